#pragma once
// A panel window on a pseudo-terminal (PanelOnPty), and the bench the
// window tests work it on (PanelBench): its modal windows worked by a
// driver and its pauses recorded instead of slept.

#include "forminternals.h"
#include "comsetupfrm.h"
#include "modaldriver.h"
#include "ptypair.h"
#include "qtestsupport.h"
#include "unit1.h"
#include "widgetplaces.h"

#include <QComboBox>
#include <QPushButton>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Panel states by name in QCOMPARE's report.
inline char *toString(const std::optional<TPanelState> &state)
{
    if (!state)
        return qstrdup("(no state: the enabled flags match none)");
    return qstrdup(panel::StateName(*state));
}
inline char *toString(const TPanelState &state) { return toString(std::optional(state)); }

// A stand-in for the kernel's tty class directory listing two ports, with
// nothing known of what is behind them.
class FakeTtyClass {
public:
    FakeTtyClass()
    {
        for (const char *name : {"ttyFAKE1", "ttyFAKE0"})
            QDir(m_dir.path()).mkpath(QString(name) + "/device");
    }
    std::string path() const { return m_dir.path().toStdString(); }

    // A USB adapter's port: its entry's "device" links into a device tree
    // of its own, to an interface below the USB device, which holds the ids
    // and the strings given (an empty one is left out), as the kernel lays
    // them out.
    void addUsbAdapter(const QString &name, const QByteArray &product, const QByteArray &manufacturer,
                       const QByteArray &serial)
    {
        const QString usb = m_devices.path() + "/usb1/1-" + QString::number(++m_adapters);
        const QString tty = usb + "/1-" + QString::number(m_adapters) + ":1.0/" + name;
        QDir().mkpath(tty);
        const std::pair<const char *, QByteArray> attributes[] = {
            {"idVendor", "0403"}, {"idProduct", "6001"},
            {"product", product}, {"manufacturer", manufacturer}, {"serial", serial}};
        for (const auto &[attribute, value] : attributes) {
            QFile file(usb + "/" + attribute);
            if (!value.isEmpty() && file.open(QIODevice::WriteOnly))
                file.write(value + "\n");
        }
        QDir(m_dir.path()).mkpath(name);
        QFile::link(tty, m_dir.path() + "/" + name + "/device");
    }

private:
    QTemporaryDir m_dir;
    QTemporaryDir m_devices;
    int m_adapters = 0;
};

// The panel window (TForm1) with its port pointed at the slave of a pty
// standing in for the board, whose master is kept here for reading what
// the panel sends, and the port's lock files in a directory of its own.
// Neither shown nor opened yet: each user does that in its own order.
// Whatever the window uses as it goes (a keeper, a record of its pauses)
// must outlive it: a fixture that adds such things lets the window go
// first (window.reset()) in its destructor.
struct PanelOnPty {
    PtyPair pty;
    std::unique_ptr<PtyPair> replacement; // a board plugged in anew (plugInAnew)
    QTemporaryDir locks;                  // the port's lock directory
    std::unique_ptr<TForm1> window;

    PanelOnPty() { newWindow(); }

    std::string lockDirectory() const { return locks.path().toStdString(); }

    // The board the panel's frames go to: the pty, or the one plugged in
    // since.
    PtyPair &board() { return replacement ? *replacement : pty; }

    // The operator's choice of port, made outside the dialog (a pty has no
    // entry in the tty class directory); `alsoSet` may change the other
    // settings with it.
    void pointAt(const std::string &device, const std::function<void(seriallink::TComSettings &)> &alsoSet = {})
    {
        seriallink::TComSettings s = portOf(*window).Settings();
        s.Port = device;
        if (alsoSet)
            alsoSet(s);
        portOf(*window).SetSettings(s);
    }

    // Shows the window and waits for the window system to expose it;
    // false when it never does.
    bool show()
    {
        window->show();
        return QTest::qWaitForWindowExposed(window.get());
    }

    // Opens the port as "Ouvrir" does; whether it is open.
    bool open()
    {
        window->SpeedButton69Click();
        return portOf(*window).Connected();
    }

    // The program started again on the same board: the old window goes
    // (and its port with it), a new one takes its place.
    void startAgain()
    {
        window.reset();
        newWindow();
    }

    // The board unplugged and another plugged in, on a new pty: the old
    // one's far end goes (a port still open on it is hung up). The new pty
    // is made while the old one is there, so it is another device. The
    // port is left where it was: pointing it at the new board is the
    // operator's part.
    PtyPair &plugInAnew()
    {
        auto plugged = std::make_unique<PtyPair>();
        board().closeMaster();
        replacement = std::move(plugged);
        return *replacement;
    }

private:
    // The port starts on COM1; the test board sits on the pty.
    void newWindow()
    {
        window = std::make_unique<TForm1>();
        portOf(*window).SetLockDirectory(lockDirectory());
        pointAt(board().slavePath());
    }
};

// The window tests' bench: the panel on a pty, shown, listing two fake
// ports, its modal windows worked by a driver and its pauses recorded.
struct PanelBench : PanelOnPty {
    TForm1 &form = *window;
    FakeTtyClass ttyClass;
    ModalDriver modals;
    std::vector<std::chrono::milliseconds> pauses;
    const std::function<void(std::chrono::milliseconds)> productPause = logicOf(form).Pause; // the product's own

    PanelBench()
    {
        form.PortListDirectory = ttyClass.path();
        logicOf(form).Pause = [this](std::chrono::milliseconds d) { pauses.push_back(d); };
        if (!show())
            qFatal("panel window not exposed");
    }
    // The window goes first: it may pause as it goes.
    ~PanelBench() { window.reset(); }

    // The mouse, as the window system delivers it: to the window at a
    // point, from where Qt passes it on (to the button holding the mouse, if any).
    QWindow *windowHandle() const { return form.windowHandle(); }
    QPoint centreOf(const QWidget *w) const { return ::centreOf(form, w); }
    void click(const QWidget *w, Qt::MouseButton b = Qt::LeftButton)
    {
        QTest::mouseClick(windowHandle(), b, {}, centreOf(w));
    }
    void doubleClick(const QWidget *w) { QTest::mouseDClick(windowHandle(), Qt::LeftButton, {}, centreOf(w)); }
    void press(const QWidget *w, Qt::MouseButton b = Qt::LeftButton)
    {
        QTest::mousePress(windowHandle(), b, {}, centreOf(w));
    }
    void release(const QWidget *w, Qt::MouseButton b = Qt::LeftButton) { releaseAt(centreOf(w), b); }
    void releaseAt(QPoint p, Qt::MouseButton b = Qt::LeftButton)
    {
        QTest::mouseRelease(windowHandle(), b, {}, p);
    }
    void moveTo(QPoint p) { QTest::mouseMove(windowHandle(), p); }

    // Visits the settings dialog; `choose` may change its lists first.
    void configure(bool ok = true, std::function<void(seriallink::TComSetupFrm *)> choose = {})
    {
        modals.onDialog([ok, choose](QWidget *w) {
            auto *dialog = qobject_cast<seriallink::TComSetupFrm *>(w);
            QVERIFY(dialog);
            if (choose)
                choose(dialog);
            (ok ? dialog->OkButton : dialog->CancelButton)->click();
        });
        click(form.SpeedButton68);
        QVERIFY(!modals.dialogStepsLeft());
    }

    void configureAndOpen()
    {
        configure();
        click(form.SpeedButton69);
        QCOMPARE(form.State(), TPanelState::Connected);
    }
};
