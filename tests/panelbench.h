#pragma once
// A panel window on a pseudo-terminal, with its modal windows worked by a
// driver and its pauses recorded instead of slept.

#include "comsetupfrm.h"
#include "modaldriver.h"
#include "ptypair.h"
#include "qtestsupport.h"
#include "unit1.h"
#include "widgetplaces.h"

#include <QComboBox>
#include <QPushButton>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>
#include <chrono>
#include <memory>
#include <vector>

// Panel states by name in QCOMPARE's report.
inline char *toString(const std::optional<TPanelState> &state)
{
    if (!state)
        return qstrdup("(no state: the enabled flags match none)");
    return qstrdup(panel::StateName(*state));
}
inline char *toString(const TPanelState &state) { return toString(std::optional(state)); }

// A stand-in for the kernel's tty class directory listing two ports.
class FakeTtyClass {
public:
    FakeTtyClass()
    {
        for (const char *name : {"ttyFAKE1", "ttyFAKE0"})
            QDir(m_dir.path()).mkpath(QString(name) + "/device");
    }
    std::string path() const { return m_dir.path().toStdString(); }

private:
    QTemporaryDir m_dir;
};

struct PanelBench {
    PtyPair pty;
    FakeTtyClass ttyClass;
    QTemporaryDir locks; // the port's lock directory
    ModalDriver modals;
    std::vector<std::chrono::milliseconds> pauses; // before the window, which pauses as it goes
    std::unique_ptr<TForm1> window = std::make_unique<TForm1>();
    TForm1 &form = *window;
    const std::function<void(std::chrono::milliseconds)> productPause = form.Logic.Pause; // the product's own

    PanelBench()
    {
        form.PortListDirectory = ttyClass.path();
        form.ComPort1.SetLockDirectory(lockDirectory());
        form.Logic.Pause = [this](std::chrono::milliseconds d) { pauses.push_back(d); };
        // The port starts on COM1; the test board sits on the pty.
        seriallink::TComSettings s = form.ComPort1.Settings();
        s.Port = pty.slavePath();
        form.ComPort1.SetSettings(s);
        form.show();
        if (!QTest::qWaitForWindowExposed(&form))
            qFatal("panel window not exposed");
    }

    std::string lockDirectory() const { return locks.path().toStdString(); }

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
