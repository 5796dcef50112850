// The port list, read from a stand-in for the kernel's tty class directory.

#include "comerror.h"
#include "portlist.h"

#include <QTest>

using namespace seriallink;

class TestPortList : public QObject {
    Q_OBJECT
private slots:
    void listsPortsWithHardware();
    void describesWhatIsBehindEachPort();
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

// A stand-in for sysfs: devices under devices/, the tty class entries'
// "device" links pointing into it, as the kernel lays them out.
void TestPortList::describesWhatIsBehindEachPort()
{
    QTemporaryDir sys;
    const QDir root(sys.path());
    const auto write = [&](const QString &file, const QByteArray &text) {
        QVERIFY(root.mkpath(QFileInfo(root.filePath(file)).path()));
        QFile f(root.filePath(file));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text + "\n");
    };
    const auto link = [&](const QString &from, const QString &to) {
        QVERIFY(root.mkpath(QFileInfo(root.filePath(from)).path()));
        QVERIFY(root.mkpath(to));
        QVERIFY(QFile::link(root.filePath(to), root.filePath(from)));
    };
    // An FTDI adapter with all three strings; the tty sits on an interface
    // below the USB device.
    write("devices/usb1/1-1/idVendor", "0403");
    write("devices/usb1/1-1/idProduct", "6001");
    write("devices/usb1/1-1/product", "FT232R USB UART");
    write("devices/usb1/1-1/manufacturer", "FTDI");
    write("devices/usb1/1-1/serial", "A50285BI");
    link("class/tty/ttyUSB0/device", "devices/usb1/1-1/1-1:1.0/ttyUSB0");
    // An adapter that reports no strings at all.
    write("devices/usb1/1-2/idVendor", "1a86");
    write("devices/usb1/1-2/idProduct", "7523");
    link("class/tty/ttyUSB1/device", "devices/usb1/1-2/1-2:1.0/ttyUSB1");
    // A built-in UART, and a slot with no UART behind it (left out).
    link("devices/platform/serial8250/driver", "bus/platform/drivers/serial8250");
    link("class/tty/ttyS0/device", "devices/platform/serial8250");
    write("class/tty/ttyS0/type", "4");
    link("class/tty/ttyS1/device", "devices/platform/serial8250");
    write("class/tty/ttyS1/type", "0");

    std::vector<std::pair<std::string, std::string>> got;
    for (const TPortInfo &p : ListComPorts(root.filePath("class/tty").toStdString()))
        got.emplace_back(p.Path, p.Description);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"/dev/ttyS0", "built-in serial port (serial8250)"},
        {"/dev/ttyUSB0", "FT232R USB UART — FTDI — A50285BI"},
        {"/dev/ttyUSB1", "USB serial adapter 1a86:7523"},
    };
    QCOMPARE(got, expected);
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
