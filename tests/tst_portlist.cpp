// The port list, read from a stand-in for the kernel's tty class directory.

#include "comerror.h"
#include "portlist.h"

#include <QtTest>

using namespace seriallink;

class TestPortList : public QObject {
    Q_OBJECT
private slots:
    void listsPortsWithHardware();
    void unreadableDirectory();
};

void TestPortList::listsPortsWithHardware()
{
    QTemporaryDir sys;
    QVERIFY(sys.isValid());
    const QDir root(sys.path());
    // name, has a device behind it, contents of "type" (empty: no such file)
    const struct { const char *name; bool device; const char *type; } entries[] = {
        {"ttyUSB0", true, ""},
        {"ttyS0", true, "4"},   // a 16550A on the board
        {"ttyS1", true, "0"},   // a slot with no UART behind it
        {"ttyS10", true, "4"},
        {"ttyACM0", true, ""},
        {"tty0", false, ""},    // virtual consoles have no device
        {"ptmx", false, ""},
    };
    for (const auto &e : entries) {
        QVERIFY(root.mkpath(QString(e.name) + (e.device ? "/device" : "")));
        if (*e.type) {
            QFile type(root.filePath(QString(e.name) + "/type"));
            QVERIFY(type.open(QIODevice::WriteOnly));
            type.write(QByteArray(e.type) + "\n");
        }
    }
    const std::vector<std::string> expected = {"/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyS10", "/dev/ttyUSB0"};
    QCOMPARE(EnumComPorts(sys.path().toStdString()), expected);
}

void TestPortList::unreadableDirectory()
{
    try {
        EnumComPorts("/nonexistent/sys/class/tty");
        QFAIL("no error raised");
    } catch (const EComPort &e) {
        QCOMPARE(QString(e.what()), "Registry error (win error code: 2)");
    }
}

QTEST_GUILESS_MAIN(TestPortList)
#include "tst_portlist.moc"
