// The panel worked with fingers on a touchscreen, as the window system hands
// touches to Qt (begin, move, end, and the cancel a compositor sends when it
// takes a touch for a gesture of its own), its port on a pseudo-terminal.

#include "buttonframes.h"
#include "panelbench.h"
#include "privatelocks.h"

#include <QtTest>
#include <algorithm>
#include <map>
#include <utility>
#include <qpa/qwindowsysteminterface.h>

namespace {

struct Step {
    enum Kind { Down, Move, Up, Cancel, MouseDown, MouseUp, MouseClick } kind;
    int finger; // touch point id (Down, Move, Up)
    int button; // where: a button's number, 0 for an empty spot of the window
    const char *frames; // what reaches the line then, in any order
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
    QPointingDevice *m_touchscreen = QTest::createTouchDevice(QInputDevice::DeviceType::TouchScreen);
private slots:
    void fingers_data();
    void fingers();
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
    b.form.Panel.Pause = [&](std::chrono::milliseconds) {
        do
            line += b.pty.read(2000, 1);
        while (!line.empty() && line.back() != '#');
    };
    QWindow *window = b.windowHandle();
    const auto where = [&](int button) {
        return button ? b.centreOf(b.form.SpeedButton(button)) : QPoint(580, 480);
    };
    std::map<int, QPoint> fingers; // down, and where
    std::unique_ptr<QTest::QTouchEventSequence> touch;
    for (const Step &step : steps) {
        const QPoint at = where(step.button);
        if (!touch)
            touch = std::make_unique<QTest::QTouchEventSequence>(QTest::touchEvent(window, m_touchscreen, false));
        // Every finger down is in every touch event: the ones not moving stand still.
        const auto others = [&] {
            for (const auto &[id, p] : fingers)
                if (id != step.finger)
                    touch->stationary(id);
        };
        switch (step.kind) {
        case Step::Down:
        case Step::Move:
            if (step.kind == Step::Down)
                touch->press(step.finger, at);
            else
                touch->move(step.finger, at);
            others();
            fingers[step.finger] = at;
            touch->commit();
            break;
        case Step::Up:
            touch->release(step.finger, at);
            others();
            fingers.erase(step.finger);
            touch->commit();
            break;
        case Step::Cancel:
            QWindowSystemInterface::handleTouchCancelEvent<QWindowSystemInterface::SynchronousDelivery>(
                window, m_touchscreen);
            fingers.clear();
            touch.reset();
            break;
        case Step::MouseDown: b.press(b.form.SpeedButton(step.button)); break;
        case Step::MouseUp: b.release(b.form.SpeedButton(step.button)); break;
        case Step::MouseClick: b.click(b.form.SpeedButton(step.button)); break;
        }
        QCOMPARE(framesOf(std::exchange(line, {}) + b.pty.receive(0)), framesOf(step.frames));
    }
    QVERIFY(fingers.empty());
    for (int n = 1; n <= 66; ++n)
        QVERIFY2(!b.form.SpeedButton(n)->heldButtons(), qPrintable(QString::number(n)));
    QVERIFY(b.modals.takeErrors().isEmpty());
}

QTEST_MAIN(TestTouch)
#include "tst_touch.moc"
