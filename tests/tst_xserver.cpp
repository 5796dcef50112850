// The display the no-server rows pick (freeDisplay): none where anything
// could answer an X client, the abstract socket that X clients try first
// included; and a private Xvfb's display counts as taken.

#include "xserver.h"

#include <QTest>

#include <cstddef>
#include <cstring>
#include <optional>

#include <sys/stat.h>

namespace {

// What holds display :n in a row.
enum class Holder {
    AbstractSocket, // a listener on @/tmp/.X11-unix/Xn, with no file anywhere
    SocketFile,     // a listener on /tmp/.X11-unix/Xn
    LockFile,       // /tmp/.Xn-lock, as a server starting writes it first
    Xvfb,           // a server of XServer's
};

// A listener on the X socket of display :n, abstract or in /tmp; -1 when
// it could not be made.
int listenOn(int n, bool abstract)
{
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path + (abstract ? 1 : 0), sizeof address.sun_path - 2);
    const socklen_t size = offsetof(sockaddr_un, sun_path) + path.size() + 1;
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&address), size) != 0 || listen(s, 1) != 0) {
        if (s >= 0)
            ::close(s);
        return -1;
    }
    return s;
}

} // namespace

Q_DECLARE_METATYPE(Holder)

class TestXServer : public QObject {
    Q_OBJECT
private slots:
    void takenDisplaySkipped_data();
    void takenDisplaySkipped();
};

void TestXServer::takenDisplaySkipped_data()
{
    QTest::addColumn<Holder>("holder");
    QTest::newRow("a listener on the abstract socket only") << Holder::AbstractSocket;
    QTest::newRow("a listener on the socket's file") << Holder::SocketFile;
    QTest::newRow("a lock file") << Holder::LockFile;
    QTest::newRow("a private Xvfb") << Holder::Xvfb;
}

void TestXServer::takenDisplaySkipped()
{
    QFETCH(Holder, holder);
    std::optional<XServer> server;
    int n = freeDisplay(), listener = -1;
    const std::string number = std::to_string(n), lock = "/tmp/.X" + number + "-lock",
                      socketFile = "/tmp/.X11-unix/X" + number;
    switch (holder) {
    case Holder::AbstractSocket:
    case Holder::SocketFile:
        // (made as Xvfb makes it where it is missing: anyone's to use)
        if (holder == Holder::SocketFile && mkdir("/tmp/.X11-unix", 01777) == 0)
            chmod("/tmp/.X11-unix", 01777);
        listener = listenOn(n, holder == Holder::AbstractSocket);
        QVERIFY2(listener >= 0, strerror(errno));
        break;
    case Holder::LockFile: {
        const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        QVERIFY2(fd >= 0, strerror(errno));
        ::close(fd);
        break;
    }
    case Holder::Xvfb:
        server.emplace();
        QVERIFY2(!server->display().empty(), server->log().c_str());
        n = std::atoi(server->display().c_str() + 1);
        break;
    }
    const bool taken = displayTaken(n);
    const int picked = freeDisplay(n);
    if (listener >= 0)
        ::close(listener);
    if (holder == Holder::SocketFile)
        ::unlink(socketFile.c_str());
    if (holder == Holder::LockFile)
        ::unlink(lock.c_str());
    QVERIFY2(taken, qPrintable(QString("display :%1 counted as free").arg(n)));
    QVERIFY(picked > n);
    // Gone, the display is free again (a server's may be another's at once).
    if (holder != Holder::Xvfb)
        QVERIFY2(!displayTaken(n), qPrintable(QString("display :%1 still counted as taken").arg(n)));
}

QTEST_MAIN(TestXServer)
#include "tst_xserver.moc"
