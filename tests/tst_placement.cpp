// Where the window opens on screens of every size, at the desktop's
// scale: centred where it fits, and never above or left of the work area
// where it does not (its title bar stays in reach). Each screen is Qt's
// offscreen platform told its size (a configuration file of its own), in
// a process of its own: the platform is chosen once per process.

#include "forminternals.h"

#include <QApplication>
#include <QScreen>
#include <QTemporaryFile>
#include <QTest>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The window's place on a screen of `width` x `height` physical pixels at
// `scale`, as "x y" in the screen's own (logical) pixels, or what went wrong.
std::string placedOn(int width, int height, int scale)
{
    QTemporaryFile config;
    if (!config.open())
        return "no configuration file";
    config.write(QString(R"({"screens": [{"name": "s", "x": 0, "y": 0, "width": %1, "height": %2,)"
                         R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": %3}]})")
                     .arg(width / scale)
                     .arg(height / scale)
                     .arg(scale)
                     .toUtf8());
    config.flush();
    int out[2];
    if (pipe(out) != 0)
        return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        ::close(out[0]);
        const QByteArray platform = "offscreen:configfile=" + config.fileName().toLocal8Bit();
        qputenv("QT_QPA_PLATFORM", platform);
        int argc = 1;
        char name[] = "tst_placement";
        char *argv[] = {name, nullptr};
        QApplication application(argc, argv);
        TForm1 form;
        const QString said = QString("%1 %2").arg(form.x()).arg(form.y());
        (void)!::write(out[1], said.toUtf8().constData(), static_cast<size_t>(said.toUtf8().size()));
        _exit(0);
    }
    ::close(out[1]);
    char buf[64] = {};
    const ssize_t n = ::read(out[0], buf, sizeof buf - 1);
    ::close(out[0]);
    waitpid(child, nullptr, 0);
    return n > 0 ? std::string(buf) : std::string("the child said nothing");
}

} // namespace

class TestPlacement : public QObject {
    Q_OBJECT
private slots:
    void placed_data();
    void placed();
};

void TestPlacement::placed_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("scale");
    QTest::addColumn<QString>("at");
    // (the window is 592 x 513 with its frame, in logical pixels)
    QTest::newRow("1920 x 1080 at 100 %: centred") << 1920 << 1080 << 1 << "663 283";
    QTest::newRow("1280 x 900 at 100 %: centred") << 1280 << 900 << 1 << "343 193";
    QTest::newRow("1280 x 900 at 200 %: too low, at the top") << 1280 << 900 << 2 << "23 0";
    QTest::newRow("1024 x 768 at 200 %: too small, at the top left") << 1024 << 768 << 2 << "0 0";
}

void TestPlacement::placed()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, scale);
    QFETCH(QString, at);
    QCOMPARE(QString::fromStdString(placedOn(width, height, scale)), at);
}

QTEST_GUILESS_MAIN(TestPlacement)
#include "tst_placement.moc"
