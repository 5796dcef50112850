// The panel worked with fingers on a touchscreen, as the window system hands
// touches to Qt (begin, move, end, and the cancel a compositor sends when it
// takes a touch for a gesture of its own), its port on a pseudo-terminal.

#include "forminternals.h"
#include "buttonframes.h"
#include "panelbench.h"
#include "privatelocks.h"
#include "touchscreen.h"

#include <QDialog>
#include <QTest>
#include <algorithm>
#include <map>
#include <utility>
#include <qpa/qwindowsysteminterface.h>

namespace {

struct Step {
    enum Kind { Down, Move, Up, Cancel, MouseDown, MouseUp, MouseClick, Block, Unblock } kind;
    int finger; // touch point id (Down, Move, Up)
    int button; // where: a button's number, 0 for an empty spot of the window
    const char *frames; // what reaches the line then, in any order
};

// Fingers on a window's touchscreen, as the window system reports them:
// every finger down is in every touch event, the ones not moving standing still.
class Fingers {
public:
    Fingers(QWindow *window, QPointingDevice *device) : m_window(window), m_device(device) {}
    void down(int finger, QPoint at) { step(finger, at, QEventPoint::Pressed); }
    void move(int finger, QPoint at) { step(finger, at, QEventPoint::Updated); }
    void up(int finger, QPoint at) { step(finger, at, QEventPoint::Released); }
    // The system takes the touch away: every finger.
    void cancel()
    {
        QWindowSystemInterface::handleTouchCancelEvent<QWindowSystemInterface::SynchronousDelivery>(m_window,
                                                                                                   m_device);
        m_down.clear();
        m_touch.reset();
    }
    bool anyDown() const { return !m_down.empty(); }

private:
    void step(int finger, QPoint at, QEventPoint::State state)
    {
        if (!m_touch)
            m_touch = std::make_unique<QTest::QTouchEventSequence>(QTest::touchEvent(m_window, m_device, false));
        if (state == QEventPoint::Pressed)
            m_touch->press(finger, at);
        else if (state == QEventPoint::Updated)
            m_touch->move(finger, at);
        else
            m_touch->release(finger, at);
        for (const auto &[id, p] : m_down)
            if (id != finger)
                m_touch->stationary(id);
        if (state == QEventPoint::Released)
            m_down.erase(finger);
        else
            m_down[finger] = at;
        m_touch->commit();
    }

    QWindow *m_window;
    QPointingDevice *m_device;
    std::map<int, QPoint> m_down;
    std::unique_ptr<QTest::QTouchEventSequence> m_touch;
};

// Frames one by one, sorted: fingers let go together may come in either order.
QStringList framesOf(const std::string &bytes)
{
    QStringList frames = QString::fromStdString(bytes).split('#', Qt::SkipEmptyParts);
    std::sort(frames.begin(), frames.end());
    return frames;
}

} // namespace

Q_DECLARE_METATYPE(QList<Step>)

class TestTouch : public QObject {
    Q_OBJECT
    PrivateLockDirectory m_locks;
    QPointingDevice *m_touchscreen = ownedTouchscreen(this);
private slots:
    void fingers_data();
    void fingers();
    void disabledButtonsTakeNoFinger_data();
    void disabledButtonsTakeNoFinger();
};

void TestTouch::fingers_data()
{
    QTest::addColumn<QList<Step>>("steps");
    using S = Step;
    QTest::newRow("a finger holds S3, up inside")
        << QList<S> {{S::Down, 1, 51, "S3N$#"}, {S::Up, 1, 51, "S3F$#"}};
    QTest::newRow("a finger holds S3, slides off and comes up outside")
        << QList<S> {{S::Down, 1, 51, "S3N$#"}, {S::Move, 1, 52, ""}, {S::Move, 1, 0, ""}, {S::Up, 1, 0, "S3F$#"}};
    QTest::newRow("a cancelled touch lets S3 go at once")
        << QList<S> {{S::Down, 1, 51, "S3N$#"}, {S::Cancel, 0, 0, "S3F$#"}};
    QTest::newRow("a tap after a cancelled touch, the same finger id")
        << QList<S> {{S::Down, 1, 51, "S3N$#"}, {S::Cancel, 0, 0, "S3F$#"}, {S::Down, 1, 5, ""}, {S::Up, 1, 5, "S5N$#"}};
    QTest::newRow("a tap after a cancelled touch, another finger id")
        << QList<S> {{S::Down, 1, 51, "S3N$#"}, {S::Cancel, 0, 0, "S3F$#"}, {S::Down, 2, 5, ""}, {S::Up, 2, 5, "S5N$#"}};
    QTest::newRow("a momentary held after a cancelled touch, the same finger id")
        << QList<S> {{S::Down, 1, 51, "S3N$#"}, {S::Cancel, 0, 0, "S3F$#"}, {S::Down, 1, 53, "S5N$#"},
                     {S::Up, 1, 53, "S5F$#"}};
    QTest::newRow("cancelled twice, the same finger id")
        << QList<S> {{S::Down, 1, 51, "S3N$#"}, {S::Cancel, 0, 0, "S3F$#"}, {S::Down, 1, 53, "S5N$#"},
                     {S::Cancel, 0, 0, "S5F$#"}, {S::Down, 1, 51, "S3N$#"}, {S::Up, 1, 51, "S3F$#"}};
    QTest::newRow("a momentary held after a cancelled touch on a button since greyed")
        << QList<S> {{S::MouseClick, 0, 70, ""}, {S::Down, 1, 69, ""}, {S::Cancel, 0, 0, ""},
                     {S::MouseClick, 0, 69, ""}, {S::Down, 1, 51, "S3N$#"}, {S::Up, 1, 51, "S3F$#"}};
    QTest::newRow("cancelled after sliding onto S4")
        << QList<S> {{S::Down, 1, 51, "S3N$#"}, {S::Move, 1, 52, ""}, {S::Cancel, 0, 0, "S3F$#"}};
    QTest::newRow("a second finger holds S5 too, each its own off frame")
        << QList<S> {{S::Down, 1, 51, "S3N$#"}, {S::Down, 2, 53, "S5N$#"},
                     {S::Up, 2, 53, "S5F$#"}, {S::Up, 1, 51, "S3F$#"}};
    QTest::newRow("two fingers cancelled together")
        << QList<S> {{S::Down, 1, 51, "S3N$#"}, {S::Down, 2, 64, "S16N$#"}, {S::Cancel, 0, 0, "S3F$#S16F$#"}};
    QTest::newRow("two fingers on S3 hold it until the last comes up")
        << QList<S> {{S::Down, 1, 51, "S3N$#"}, {S::Down, 2, 51, ""}, {S::Up, 1, 51, ""}, {S::Up, 2, 51, "S3F$#"}};
    QTest::newRow("a tap on ON S5 while a finger holds S3")
        << QList<S> {{S::Down, 1, 51, "S3N$#"}, {S::Down, 2, 5, ""}, {S::Up, 2, 5, "S5N$#"}, {S::Up, 1, 51, "S3F$#"}};
    QTest::newRow("a tap on toggle S7 that slides off clicks nothing")
        << QList<S> {{S::Down, 1, 39, ""}, {S::Move, 1, 0, ""}, {S::Up, 1, 0, ""}};
    QTest::newRow("all off by a tap")
        << QList<S> {{S::Down, 1, 66, ""}, {S::Up, 1, 66, "F$#"}};
    QTest::newRow("a finger and the mouse on S3, each its own release")
        << QList<S> {{S::MouseDown, 0, 51, "S3N$#"}, {S::Down, 1, 51, "S3N$#"},
                     {S::Up, 1, 51, "S3F$#"}, {S::MouseUp, 0, 51, "S3F$#"}};
    QTest::newRow("the mouse on S3 outlives a cancelled finger on S3")
        << QList<S> {{S::MouseDown, 0, 51, "S3N$#"}, {S::Down, 1, 51, "S3N$#"},
                     {S::Cancel, 0, 0, "S3F$#"}, {S::MouseUp, 0, 51, "S3F$#"}};
    QTest::newRow("Fermer by mouse while fingers hold S3 and S12")
        << QList<S> {{S::Down, 1, 60, "S12N$#"}, {S::Down, 2, 51, "S3N$#"},
                     {S::MouseClick, 0, 70, "S3F$#S12F$#"}, {S::Up, 1, 60, ""}, {S::Up, 2, 51, ""}};
    // A modal box blocks the window: Qt drops the fingers' moves, and their
    // coming up but for the last one's (which it turns into a cancel).
    QTest::newRow("the last finger lifted while a box blocks")
        << QList<S> {{S::Down, 1, 51, "S3N$#"}, {S::Block, 0, 0, ""}, {S::Up, 1, 51, "S3F$#"}, {S::Unblock, 0, 0, ""}};
    QTest::newRow("one of two fingers lifted while a box blocks: both off when it closes")
        << QList<S> {{S::Down, 1, 51, "S3N$#"}, {S::Down, 2, 53, "S5N$#"}, {S::Block, 0, 0, ""},
                     {S::Up, 1, 51, ""}, {S::Unblock, 0, 0, "S3F$#S5F$#"}, {S::Up, 2, 53, ""}};
    QTest::newRow("Fermer by a second finger while one holds S3")
        << QList<S> {{S::Down, 1, 51, "S3N$#"}, {S::Down, 2, 70, ""}, {S::Up, 2, 70, "S3F$#"}, {S::Up, 1, 51, ""}};
}

// Each step's frames, and nothing else, reach the line right after it.
void TestTouch::fingers()
{
    QFETCH(QList<Step>, steps);
    PanelBench b;
    CHECKED(b.configureAndOpen());
    // Each frame read off the line in the pause that follows it: closing a
    // pseudo-terminal discards what its far end has not read yet.
    std::string line;
    logicOf(b.form).Pause = [&](std::chrono::milliseconds) {
        do
            line += b.pty.read(2000, 1);
        while (!line.empty() && line.back() != '#');
    };
    const auto where = [&](int button) {
        return button ? b.centreOf(b.form.SpeedButton(button)) : QPoint(580, 480);
    };
    Fingers fingers(b.windowHandle(), m_touchscreen);
    QDialog blocker;
    for (const Step &step : steps) {
        const QPoint at = where(step.button);
        switch (step.kind) {
        case Step::Down: fingers.down(step.finger, at); break;
        case Step::Move: fingers.move(step.finger, at); break;
        case Step::Up: fingers.up(step.finger, at); break;
        case Step::Cancel: fingers.cancel(); break;
        case Step::MouseDown: b.press(b.form.SpeedButton(step.button)); break;
        case Step::MouseUp: b.release(b.form.SpeedButton(step.button)); break;
        case Step::MouseClick: b.click(b.form.SpeedButton(step.button)); break;
        case Step::Block:
            blocker.setWindowModality(Qt::ApplicationModal);
            b.modals.leaveOpen(&blocker);
            blocker.show();
            QVERIFY(QTest::qWaitForWindowExposed(&blocker));
            break;
        case Step::Unblock: blocker.close(); break;
        }
        QCOMPARE(framesOf(std::exchange(line, {}) + b.pty.receive(0)), framesOf(step.frames));
    }
    QVERIFY(!fingers.anyDown());
    for (int n = 1; n <= OutputButtonCount; ++n)
        QVERIFY2(!b.form.SpeedButton(n)->heldInputs(), qPrintable(QString::number(n)));
    QVERIFY(b.modals.takeErrors().isEmpty());
}

// A finger on a button that cannot be used now does nothing, as the mouse
// does: no handler, no frame, no box, no dialog.
void TestTouch::disabledButtonsTakeNoFinger_data()
{
    QTest::addColumn<int>("state"); // 0 unconfigured, 1 ready, 2 connected
    QTest::addColumn<int>("button");
    QTest::newRow("unconfigured: Ouvrir") << 0 << 69;
    QTest::newRow("unconfigured: Fermer") << 0 << 70;
    QTest::newRow("unconfigured: S3") << 0 << 51;
    QTest::newRow("ready: Fermer") << 1 << 70;
    QTest::newRow("ready: S3") << 1 << 51;
    QTest::newRow("ready: ON S5") << 1 << 5;
    QTest::newRow("connected: Configuration") << 2 << 68;
    QTest::newRow("connected: Ouvrir") << 2 << 69;
}

void TestTouch::disabledButtonsTakeNoFinger()
{
    QFETCH(int, state);
    QFETCH(int, button);
    PanelBench b;
    if (state == 1)
        CHECKED(b.configure());
    if (state == 2)
        CHECKED(b.configureAndOpen());
    const auto before = b.form.State();
    TSpeedButton *target = b.form.SpeedButton(button);
    QVERIFY(!target->isEnabled() || !target->parentWidget()->isEnabled());
    Fingers fingers(b.windowHandle(), m_touchscreen);
    fingers.down(1, b.centreOf(target));
    QVERIFY(!target->heldInputs());
    fingers.up(1, b.centreOf(target));
    QTest::qWait(20); // a dialog or a box would be up by now
    QCOMPARE(b.form.State(), before);
    QCOMPARE(portOf(b.form).Connected(), state == 2);
    QCOMPARE(b.pty.receive(0), std::string());
    QVERIFY(b.modals.takeErrors().isEmpty());
}

QTEST_MAIN(TestTouch)
#include "tst_touch.moc"
