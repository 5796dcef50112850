// Every way the serial link can fail, as the operator meets it: the error
// box, the panel state and the port afterwards, and that the panel recovers
// (close, reopen, send) without a restart.

#include "forminternals.h"
#include "inchild.h"
#include "lockfiles.h"
#include "otherprogram.h"
#include "panelbench.h"
#include "privatelocks.h"

#include <QDeadlineTimer>
#include <QMessageBox>
#include <QTest>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

using namespace seriallink;
using namespace std::chrono_literals;

namespace {

const QString caption = "tst_faults";

// Root passes every permission check; to meet the check as anybody else
// would, this thread drops the capabilities that override it for a while.
class WithoutFileOverrides {
public:
    WithoutFileOverrides()
    {
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        syscall(SYS_capget, &m_header, m_saved);
        __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        syscall(SYS_capset, &m_header, lowered);
    }
    ~WithoutFileOverrides() { syscall(SYS_capset, &m_header, m_saved); }

private:
    __user_cap_header_struct m_header {};
    __user_cap_data_struct m_saved[2] {};
};

struct FaultBench : PanelBench {
    std::unique_ptr<OtherProgram> other;

    // Another program takes the board's device; we let go of our own hold
    // on it, or that program could not have it.
    void holdElsewhere(OtherProgram::Kind kind)
    {
        pty.dropSlaveHold();
        other = std::make_unique<OtherProgram>(pty.slavePath(), kind);
        QVERIFY(other->holding);
        configure();
    }
    QString lockFilePath() const
    {
        return QString::fromStdString(lockDirectory() + "/" + LockFileName(pty.slavePath()));
    }
    void writeLockFile(pid_t owner) { QVERIFY(::writeLockFile(lockFilePath().toStdString(), owner)); }
    void chooseDataBits(const char *bits)
    {
        configure(true, [bits](TComSetupFrm *d) { d->DataBitsList->setCurrentText(bits); });
    }
};

struct Fault {
    const char *name;
    std::function<void(FaultBench &)> inject; // from a connected or ready panel, as it needs
    std::function<void(FaultBench &)> act;    // what the operator does and sees fail
    QString text;
    TPanelState state;
    bool portOpen;
    std::function<void(FaultBench &)> mend;
    int atLeastMs = 0;
};

const std::vector<Fault> &faults()
{
    static const std::vector<Fault> table = {
        {"missing device",
         [](FaultBench &b) { b.pointAt("/dev/pts/no-such-device"); b.configure(); },
         [](FaultBench &b) { b.click(b.form.SpeedButton69); },
         "Unable to open com port (win error code: 2)", TPanelState::Ready, false,
         [](FaultBench &b) { b.pointAt(b.pty.slavePath()); }},
        {"held by another program's port",
         [](FaultBench &b) { b.holdElsewhere(OtherProgram::Port); },
         [](FaultBench &b) { b.click(b.form.SpeedButton69); },
         "Unable to open com port (win error code: 16)", TPanelState::Ready, false,
         [](FaultBench &b) { b.other.reset(); }},
        {"held by a plain open() in another program",
         [](FaultBench &b) { b.holdElsewhere(OtherProgram::PlainOpen); },
         [](FaultBench &b) { b.click(b.form.SpeedButton69); },
         "Unable to open com port (win error code: 16)", TPanelState::Ready, false,
         [](FaultBench &b) { b.other.reset(); }},
        {"live lock file",
         [](FaultBench &b) { b.writeLockFile(1); b.configure(); },
         [](FaultBench &b) { b.click(b.form.SpeedButton69); },
         "Unable to open com port (win error code: 16)", TPanelState::Ready, false,
         [](FaultBench &b) { QVERIFY(QFile::remove(b.lockFilePath())); }},
        {"no permission",
         [](FaultBench &b) { chmod(b.pty.slavePath().c_str(), 0); b.configure(); },
         [](FaultBench &b) { WithoutFileOverrides asAnybody; b.click(b.form.SpeedButton69); },
         "Unable to open com port (win error code: 13)", TPanelState::Ready, false,
         [](FaultBench &b) { chmod(b.pty.slavePath().c_str(), 0620); }},
        // (a USB adapter pulled out gives the same 5 from Linux's ftdi_sio:
        // scripts/test-uart)
        {"peer gone mid-session",
         [](FaultBench &b) { b.configureAndOpen(); b.pty.closeMaster(); },
         [](FaultBench &b) { b.click(b.form.SpeedButton(7)); },
         "WriteFile function failed (win error code: 5)", TPanelState::Connected, true,
         [](FaultBench &b) { b.pointAt(b.plugInAnew().slavePath()); }},
        {"XOFF stall",
         [](FaultBench &b) {
             b.configure(true, [](TComSetupFrm *d) { d->FlowControlList->setCurrentText("Software"); });
             b.click(b.form.SpeedButton69);
             QVERIFY(b.pty.sendFlowControl('\x13'));
         },
         [](FaultBench &b) { b.click(b.form.SpeedButton(7)); },
         "WriteFile function failed (win error code: 110)", TPanelState::Connected, true,
         [](FaultBench &b) {
             QVERIFY(b.pty.sendFlowControl('\x11'));
             QCOMPARE(b.pty.receive(0, 100), std::string()); // nothing of the frame, ever
         },
         1490},
        {"settings the device refuses",
         [](FaultBench &b) { b.chooseDataBits("7"); },
         [](FaultBench &b) { b.click(b.form.SpeedButton69); },
         "SetCommState function failed (win error code: 22)", TPanelState::Ready, false,
         [](FaultBench &b) { b.chooseDataBits("8"); }},
        {"unreadable port list",
         [](FaultBench &b) { b.form.PortListDirectory = "/nonexistent/sys/class/tty"; },
         [](FaultBench &b) { b.click(b.form.SpeedButton68); },
         "Registry error (win error code: 2)", TPanelState::Unconfigured, false,
         [](FaultBench &b) { b.form.PortListDirectory = b.ttyClass.path(); }},
    };
    return table;
}

} // namespace

// Runs `then` once, when the first error box is shown (while it is up).
class WhileABoxIsUp : public QObject {
public:
    explicit WhileABoxIsUp(std::function<void()> then) : m_then(std::move(then))
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *e) override
    {
        if (m_then && e->type() == QEvent::Show && qobject_cast<QMessageBox *>(watched))
            std::exchange(m_then, {})();
        return false;
    }

private:
    std::function<void()> m_then;
};

class TestFaults : public QObject {
    Q_OBJECT
    PrivateLockDirectory m_locks;
private slots:
    void matrix_data();
    void matrix();
    void owedOffFrameGoesAtXon_data();
    void owedOffFrameGoesAtXon();
    void noPermissionForAnUnprivilegedUser();
};

void TestFaults::matrix_data()
{
    QTest::addColumn<int>("row");
    for (std::size_t i = 0; i < faults().size(); ++i)
        QTest::newRow(faults()[i].name) << int(i);
}

void TestFaults::matrix()
{
    QFETCH(int, row);
    const Fault &fault = faults()[row];
    FaultBench b;
    CHECKED(fault.inject(b));
    QVERIFY(b.modals.takeErrors().isEmpty());

    const auto started = std::chrono::steady_clock::now();
    fault.act(b);
    const auto took = std::chrono::steady_clock::now() - started;
    const auto errors = b.modals.takeErrors();
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors[0].caption, caption);
    QCOMPARE(errors[0].text, fault.text);
    QCOMPARE(errors[0].icon, QMessageBox::Critical);
    QVERIFY2(!errors[0].informative.isEmpty(), "the box says what the error means"); // (its words: tst_panel)
    QCOMPARE(b.form.State(), fault.state);
    QCOMPARE(portOf(b.form).Connected(), fault.portOpen);
    QVERIFY(took >= std::chrono::milliseconds(fault.atLeastMs));
    QVERIFY(b.pauses.empty());

    // Recovery, without a restart: mend, close if open, configure if never
    // configured, open, send.
    fault.mend(b);
    if (b.form.State() == TPanelState::Connected)
        b.click(b.form.SpeedButton70);
    if (b.form.State() == TPanelState::Unconfigured)
        CHECKED(b.configure());
    b.click(b.form.SpeedButton69);
    QCOMPARE(b.form.State(), TPanelState::Connected);
    b.click(b.form.SpeedButton(16));
    QCOMPARE(b.board().receive(6), std::string("S16N$#"));
    QVERIFY(b.modals.takeErrors().isEmpty());
}

// S3 held, the board holds XOFF, and the hold is interrupted (once, or
// four times at once): the off frame cannot go. The operator is told once,
// the input is spent (its release sends nothing), and the off frame goes
// by itself as soon as the board sends XON, with no pointer crossing the
// button and whether the box is still up or not.
//
// Or "Fermer" or "Quitter" is clicked while the mouse still holds S3: the
// close ends with its error, the line stays open, the channel stays held
// by its input (whose release sends nothing), and the off frame is owed
// all the same.
void TestFaults::owedOffFrameGoesAtXon_data()
{
    QTest::addColumn<int>("interruptions");
    QTest::addColumn<QString>("closing"); // the link button's handler, or none
    QTest::newRow("one") << 1 << QString();
    QTest::newRow("four at once") << 4 << QString();
    QTest::newRow("Fermer") << 0 << QString("SpeedButton70Click");
    QTest::newRow("Quitter") << 0 << QString("SpeedButton67Click");
}

void TestFaults::owedOffFrameGoesAtXon()
{
    QFETCH(int, interruptions);
    QFETCH(QString, closing);
    FaultBench b;
    CHECKED(b.configure(true, [](TComSetupFrm *d) { d->FlowControlList->setCurrentText("Software"); }));
    TComSettings settings = portOf(b.form).Settings();
    settings.Timeouts.WriteTotalConstant = 100; // (a stalled try is over soon)
    portOf(b.form).SetSettings(settings);
    b.click(b.form.SpeedButton69);
    TSpeedButton *s3 = b.form.SpeedButton(51);
    b.press(s3);
    QCOMPARE(b.pty.receive(5), std::string("S3N$#"));
    QVERIFY(b.pty.sendFlowControl('\x13'));
    WhileABoxIsUp meanwhile([&] {
        for (int i = 1; i < interruptions; ++i)
            b.form.DesktopEvent(panel::TDesktopEvent::WindowHidden);
    });
    if (closing.isEmpty())
        b.form.DesktopEvent(panel::TDesktopEvent::WindowHidden);
    else
        QVERIFY(!b.form.Handler(closing.toStdString()));
    QCOMPARE(b.modals.takeErrors().size(), 1);
    QCOMPARE(b.form.State(), TPanelState::Connected);
    QVERIFY(portOf(b.form).Connected());
    QCOMPARE(s3->heldInputs() != 0, !closing.isEmpty());
    b.release(s3);
    b.moveTo(QPoint(580, 480));
    b.moveTo(b.centreOf(s3));
    // (the panel's own tries run from its event loop: the line is read
    // while the loop runs)
    const auto arrived = [&](std::size_t count, int boundMs) {
        std::string got;
        for (QDeadlineTimer bound(boundMs); !bound.hasExpired() && (!count || got.size() < count);) {
            QTest::qWait(10);
            got += b.pty.read(5);
        }
        return got;
    };
    QCOMPARE(arrived(0, 1200), std::string());
    QVERIFY(logicOf(b.form).Held().IsHeld(3)); // (the keeper's, meanwhile)
    QVERIFY(b.pty.sendFlowControl('\x11'));
    QCOMPARE(arrived(5, 10000), std::string("S3F$#"));
    QCOMPARE(arrived(0, 1200), std::string()); // once
    QVERIFY(logicOf(b.form).Held().Held().empty());
    QVERIFY(b.modals.takeErrors().isEmpty());
    b.press(s3);
    QCOMPARE(b.pty.receive(5), std::string("S3N$#"));
    b.release(s3);
    QCOMPARE(b.pty.receive(5), std::string("S3F$#"));
}

// The same refusal met by a process that really is somebody else: a child
// that has given up root before it opens the device.
void TestFaults::noPermissionForAnUnprivilegedUser()
{
    if (geteuid() != 0)
        QSKIP("needs root to become another user");
    const passwd *nobody = getpwnam("nobody");
    QVERIFY(nobody);
    PtyPair pty;
    const std::string message = reportFromChild([&] {
        if (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
            return std::string("could not become nobody");
        TComPort port;
        TComSettings s;
        s.Port = pty.slavePath();
        port.SetSettings(s);
        try {
            port.OpenPort();
        } catch (const EComPort &e) {
            return std::string(e.what());
        }
        return std::string("opened");
    });
    QCOMPARE(message, std::string("Unable to open com port (win error code: 13)"));
}

QTEST_MAIN(TestFaults)
#include "tst_faults.moc"
