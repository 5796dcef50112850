// The panel worked from the keyboard alone: Tab to a button, Space, Enter
// or Return to press it, the arrow keys along a row; the port on a
// pseudo-terminal, key events delivered to the window as the window system
// delivers them.

#include "forminternals.h"
#include "buttonframes.h"
#include "errordisplay.h"
#include "panelbench.h"
#include "privatelocks.h"

#include <QTest>
#include <algorithm>

namespace {

// A key, as the window system delivers it to the active window, from where
// Qt passes it to the focus widget; a repeat of a held key goes to the
// focus widget directly (QTest has no repeat for windows).
void key(QWindow *window, QEvent::Type type, Qt::Key k, bool autoRepeat = false)
{
    if (autoRepeat) {
        QKeyEvent e(type, k, Qt::NoModifier, k == Qt::Key_Space ? " " : QString(), true);
        QApplication::sendEvent(QApplication::focusWidget(), &e);
    } else if (type == QEvent::KeyPress) {
        QTest::keyPress(window, k);
    } else {
        QTest::keyRelease(window, k);
        // until the button has told a release from a repeat
        for (int i = 0; i < 400; ++i) {
            const auto buttons = QApplication::activeWindow()
                ? QApplication::activeWindow()->findChildren<TSpeedButton *>()
                : QList<TSpeedButton *>();
            if (std::none_of(buttons.begin(), buttons.end(), [](auto *b) { return b->keyUpPending(); }))
                break;
            QTest::qWait(5);
        }
    }
}

// A repeat as an X server sends it and Qt does not always mark it: a
// release and a press of the same time.
void unmarkedRepeat(Qt::Key k)
{
    const ulong time = 1000000 + static_cast<ulong>(QDateTime::currentMSecsSinceEpoch() % 1000000);
    for (QEvent::Type type : {QEvent::KeyRelease, QEvent::KeyPress}) {
        QKeyEvent e(type, k, Qt::NoModifier, k == Qt::Key_Space ? " " : QString());
        e.setTimestamp(time);
        QApplication::sendEvent(QApplication::focusWidget(), &e);
    }
}

QString focusName()
{
    QWidget *w = QApplication::focusWidget();
    return w ? w->objectName() : QString("(none)");
}

} // namespace

class TestKeyboard : public QObject {
    Q_OBJECT
    PrivateLockDirectory m_locks;

private slots:
    void pressKeys_data();
    void pressKeys();
    void autoRepeatSendsNothingMore();
    void focusLostWhileHeld_data();
    void focusLostWhileHeld();
    void pressRefusedWhileInterrupted_data();
    void pressRefusedWhileInterrupted();
    void failedOnFrameIsNotFollowedByOff();
    void tabOrder_data();
    void tabOrder();
    void arrowsMoveTheFocus();
    void clickLeavesTheFocusAlone();
    void focusMarkOnlyAfterTheKeyboard();
    void focusGoesToTheLinkButtonInItsPlace_data();
    void focusGoesToTheLinkButtonInItsPlace();

private:
    // A connected panel, active, with the focus on this button.
    static bool focusOn(PanelBench &b, TSpeedButton *button)
    {
        b.form.activateWindow();
        if (!QTest::qWaitForWindowActive(&b.form))
            return false;
        button->setFocus(Qt::TabFocusReason);
        return button->hasFocus();
    }
};

// Each kind of button with each pressing key: key down, then key up.
void TestKeyboard::pressKeys_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("pressKey");
    QTest::addColumn<QString>("onDown");
    QTest::addColumn<QString>("onUp");
    const struct {
        const char *name;
        int button;
        QString onDown, onUp;
    } kinds[] = {
        {"ON row", 5, "", "S5N$#"},
        {"OFF row", 28, "", "S12F$#"},
        {"toggle", 42, "", "S10T$#"},
        {"momentary", 51, "S3N$#", "S3F$#"},
        {"all on", 65, "", "N$#"},
        {"all off", 66, "", "F$#"},
    };
    const struct {
        const char *name;
        Qt::Key key;
    } keys[] = {{"Space", Qt::Key_Space}, {"Return", Qt::Key_Return}, {"Enter", Qt::Key_Enter}};
    for (const auto &kind : kinds)
        for (const auto &k : keys)
            QTest::addRow("%s, %s", kind.name, k.name) << kind.button << int(k.key) << kind.onDown << kind.onUp;
}

void TestKeyboard::pressKeys()
{
    QFETCH(int, button);
    QFETCH(int, pressKey);
    QFETCH(QString, onDown);
    QFETCH(QString, onUp);
    PanelBench b;
    CHECKED(b.configureAndOpen());
    QVERIFY(focusOn(b, b.form.SpeedButton(button)));
    key(b.windowHandle(), QEvent::KeyPress, Qt::Key(pressKey));
    QCOMPARE(b.pty.receive(onDown.size()), onDown.toStdString());
    QVERIFY(b.form.SpeedButton(button)->isDown());
    key(b.windowHandle(), QEvent::KeyRelease, Qt::Key(pressKey));
    QCOMPARE(b.pty.receive(onUp.size()), onUp.toStdString());
    QVERIFY(!b.form.SpeedButton(button)->isDown());
    QCOMPARE(b.pauses.size(), std::size_t(onDown.isEmpty() ? 1 : 2));
    QVERIFY(b.modals.takeErrors().isEmpty());
    QVERIFY(logicOf(b.form).Held().Held().empty());
}

// A key held down repeats as release-press pairs, marked as repeats or not;
// the output goes on once and off once.
void TestKeyboard::autoRepeatSendsNothingMore()
{
    PanelBench b;
    CHECKED(b.configureAndOpen());
    QVERIFY(focusOn(b, b.form.SpeedButton(53)));
    key(b.windowHandle(), QEvent::KeyPress, Qt::Key_Space);
    QCOMPARE(b.pty.receive(5), std::string("S5N$#"));
    for (int i = 0; i < 20; ++i) {
        key(b.windowHandle(), QEvent::KeyRelease, Qt::Key_Space, true);
        key(b.windowHandle(), QEvent::KeyPress, Qt::Key_Space, true);
    }
    for (int i = 0; i < 20; ++i) {
        unmarkedRepeat(Qt::Key_Space);
        QTest::qWait(1 + i % 3);
    }
    QTest::qWait(2 * panel::TKeyRepeat::GraceMs);
    QCOMPARE(b.pty.receive(0), std::string());
    QVERIFY(logicOf(b.form).Held().IsHeld(5));
    key(b.windowHandle(), QEvent::KeyRelease, Qt::Key_Space);
    QCOMPARE(b.pty.receive(5), std::string("S5F$#"));
    QVERIFY(!logicOf(b.form).Held().IsHeld(5));
}

// Whatever takes the focus from a button whose key is down, or interrupts
// the hold (the session locked, the window off the screen), lets the
// output go: the off frame, as for a lost mouse release, and no click.
void TestKeyboard::focusLostWhileHeld_data()
{
    QTest::addColumn<QString>("how");
    for (const char *how : {"Tab", "Shift+Tab", "hidden", "error box", "closed", "session locked", "window off the screen"})
        QTest::newRow(how) << QString(how);
}

void TestKeyboard::focusLostWhileHeld()
{
    QFETCH(QString, how);
    PanelBench b;
    CHECKED(b.configureAndOpen());
    QVERIFY(focusOn(b, b.form.SpeedButton(56)));
    key(b.windowHandle(), QEvent::KeyPress, Qt::Key_Return);
    QCOMPARE(b.pty.receive(5), std::string("S8N$#"));
    if (how == "Tab") {
        key(b.windowHandle(), QEvent::KeyPress, Qt::Key_Tab);
    } else if (how == "Shift+Tab") {
        key(b.windowHandle(), QEvent::KeyPress, Qt::Key_Backtab);
    } else if (how == "hidden") {
        b.form.SpeedButton(56)->hide();
    } else if (how == "error box") {
        ShowErrorMessage(&b.form, "a box from elsewhere");
        QCOMPARE(b.modals.takeErrors().size(), 1);
    } else if (how == "session locked") {
        b.form.DesktopEvent(panel::TDesktopEvent::SessionLocked);
    } else if (how == "window off the screen") {
        b.form.DesktopEvent(panel::TDesktopEvent::WindowHidden);
    } else {
        b.form.close();
    }
    QCOMPARE(b.pty.receive(5), std::string("S8F$#"));
    QVERIFY(!logicOf(b.form).Held().IsHeld(8));
    // The key is spent: its repeats press nothing, marked or not, wherever
    // the focus is now.
    if (QApplication::focusWidget()) {
        for (int i = 0; i < 5; ++i) {
            unmarkedRepeat(Qt::Key_Return);
            key(b.windowHandle(), QEvent::KeyRelease, Qt::Key_Return, true);
            key(b.windowHandle(), QEvent::KeyPress, Qt::Key_Return, true);
        }
        QTest::qWait(2 * panel::TKeyRepeat::GraceMs);
    }
    // The key comes up wherever the focus is now: nothing more.
    key(b.windowHandle(), QEvent::KeyRelease, Qt::Key_Return);
    QCOMPARE(b.pty.receive(0), std::string());
    QVERIFY(b.modals.takeErrors().isEmpty());
    if (how == "closed")
        return;
    // Let go, it presses again, as usual (once the session is back).
    if (how == "session locked")
        b.form.DesktopEvent(panel::TDesktopEvent::SessionUnlocked);
    b.form.SpeedButton(56)->show();
    QTest::qWait(5); // (a press of another time than the release)
    QVERIFY(focusOn(b, b.form.SpeedButton(56)));
    key(b.windowHandle(), QEvent::KeyPress, Qt::Key_Return);
    QCOMPARE(b.pty.receive(5), std::string("S8N$#"));
    key(b.windowHandle(), QEvent::KeyRelease, Qt::Key_Return);
    QCOMPARE(b.pty.receive(5), std::string("S8F$#"));
}

// While the session is locked, or the machine is going to sleep or
// shutting down, no press switches an output on: the mouse's and the key's
// go nowhere (no frame, no box, nothing at their release), and a key held
// through the end of it stays spent; once the session is back, or the
// machine awake, a new press works.
void TestKeyboard::pressRefusedWhileInterrupted_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("until");
    QTest::addColumn<bool>("byKey");
    using panel::TDesktopEvent;
    const struct {
        const char *name;
        TDesktopEvent from, until;
    } spells[] = {
        {"locked", TDesktopEvent::SessionLocked, TDesktopEvent::SessionUnlocked},
        {"sleep coming", TDesktopEvent::SleepComing, TDesktopEvent::Woken},
        {"shutdown coming", TDesktopEvent::ShutdownComing, TDesktopEvent::Woken},
    };
    for (const auto &spell : spells)
        for (bool byKey : {false, true})
            QTest::addRow("%s, %s", spell.name, byKey ? "Space" : "mouse")
                << int(spell.from) << int(spell.until) << byKey;
}

void TestKeyboard::pressRefusedWhileInterrupted()
{
    QFETCH(int, from);
    QFETCH(int, until);
    QFETCH(bool, byKey);
    PanelBench b;
    CHECKED(b.configureAndOpen());
    TSpeedButton *s3 = b.form.SpeedButton(51);
    QVERIFY(focusOn(b, s3));
    b.form.DesktopEvent(panel::TDesktopEvent(from));
    // Each kind of button that switches on: nothing. One that switches off
    // still does.
    for (int button : {5, 39, 65})
        b.click(b.form.SpeedButton(button));
    b.click(b.form.SpeedButton(28));
    QCOMPARE(b.pty.receive(6), std::string("S12F$#"));
    if (byKey)
        key(b.windowHandle(), QEvent::KeyPress, Qt::Key_Space);
    else
        b.press(s3);
    QCOMPARE(b.pty.receive(0), std::string());
    QVERIFY(!logicOf(b.form).Held().IsHeld(3));
    b.form.DesktopEvent(panel::TDesktopEvent(until));
    if (byKey) {
        // held through the end of it: its repeats press nothing
        unmarkedRepeat(Qt::Key_Space);
        key(b.windowHandle(), QEvent::KeyPress, Qt::Key_Space, true);
        key(b.windowHandle(), QEvent::KeyRelease, Qt::Key_Space);
    } else {
        b.release(s3);
    }
    QCOMPARE(b.pty.receive(0), std::string());
    QVERIFY(b.modals.takeErrors().isEmpty());
    QTest::qWait(5); // (a press of another time than the release)
    if (byKey)
        key(b.windowHandle(), QEvent::KeyPress, Qt::Key_Space);
    else
        b.press(s3);
    QCOMPARE(b.pty.receive(5), std::string("S3N$#"));
    if (byKey)
        key(b.windowHandle(), QEvent::KeyRelease, Qt::Key_Space);
    else
        b.release(s3);
    QCOMPARE(b.pty.receive(5), std::string("S3F$#"));
}

// As with the mouse: the error box of a failed on frame, and no off frame
// (which would fail again, with a second box) when the key comes up.
void TestKeyboard::failedOnFrameIsNotFollowedByOff()
{
    PanelBench b;
    CHECKED(b.configureAndOpen());
    QVERIFY(focusOn(b, b.form.SpeedButton(49)));
    b.pty.closeMaster();
    key(b.windowHandle(), QEvent::KeyPress, Qt::Key_Space);
    auto errors = b.modals.takeErrors();
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors[0].text, "WriteFile function failed (win error code: 5)");
    key(b.windowHandle(), QEvent::KeyRelease, Qt::Key_Space);
    QVERIFY(b.modals.takeErrors().isEmpty());
    QVERIFY(!logicOf(b.form).Held().IsHeld(1));
}

// Tab goes round the enabled buttons in reading order; the disabled ones,
// and those in disabled groups, are skipped as the mouse cannot reach them.
void TestKeyboard::tabOrder_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QStringList>("cycle");
    QTest::newRow("Unconfigured") << "Unconfigured" << QStringList {"SpeedButton68", "SpeedButton67"};
    QTest::newRow("Ready") << "Ready" << QStringList {"SpeedButton68", "SpeedButton69", "SpeedButton67"};
    QStringList connected {"SpeedButton70", "SpeedButton67"};
    for (int n = 1; n <= OutputButtonCount; ++n)
        connected << QString("SpeedButton%1").arg(n);
    QTest::newRow("Connected") << "Connected" << connected;
}

void TestKeyboard::tabOrder()
{
    QFETCH(QString, state);
    QFETCH(QStringList, cycle);
    PanelBench b;
    if (state != "Unconfigured")
        CHECKED(b.configure());
    if (state == "Connected")
        b.click(b.form.SpeedButton69);
    QCOMPARE(b.form.State(), std::optional(panel::TPanelState(
                                 state == "Unconfigured" ? 0 : state == "Ready" ? 1 : 2)));
    QVERIFY(focusOn(b, b.form.findChild<TSpeedButton *>(cycle.first())));
    QStringList forward {focusName()}, backward {focusName()};
    for (int i = 0; i < cycle.size(); ++i) {
        key(b.windowHandle(), QEvent::KeyPress, Qt::Key_Tab);
        forward << focusName();
    }
    QCOMPARE(forward, cycle + QStringList {cycle.first()});
    for (int i = 0; i < cycle.size(); ++i) {
        key(b.windowHandle(), QEvent::KeyPress, Qt::Key_Backtab);
        backward << focusName();
    }
    QStringList reversed(cycle.rbegin(), cycle.rend());
    QCOMPARE(backward, QStringList {cycle.first()} + reversed);
    QCOMPARE(b.pty.receive(0), std::string());
}

void TestKeyboard::arrowsMoveTheFocus()
{
    PanelBench b;
    CHECKED(b.configureAndOpen());
    const struct {
        int from;
        Qt::Key arrow;
        int to;
    } moves[] = {
        {1, Qt::Key_Right, 2},    {2, Qt::Key_Left, 1},     {1, Qt::Key_Left, 1},   // first of the ON row
        {16, Qt::Key_Right, 16},  {17, Qt::Key_Right, 18},  {64, Qt::Key_Left, 63}, // ends, other rows
        {65, Qt::Key_Right, 66},  {66, Qt::Key_Right, 66},  {70, Qt::Key_Right, 70}, // a column, not a row
        // Up and Down: the same channel in the row above or below, across
        // the four rows of sixteen; below the momentary row, the nearer of
        // the two advanced buttons; nothing beyond the ends.
        {3, Qt::Key_Down, 19},    {19, Qt::Key_Down, 35},   {35, Qt::Key_Down, 51},
        {51, Qt::Key_Up, 35},     {35, Qt::Key_Up, 19},     {19, Qt::Key_Up, 3},
        {3, Qt::Key_Up, 3},       {16, Qt::Key_Down, 32},   {50, Qt::Key_Down, 65},
        {63, Qt::Key_Down, 66},   {66, Qt::Key_Down, 66},   {65, Qt::Key_Up, 53},
        {70, Qt::Key_Down, 70},
    };
    for (const auto &m : moves) {
        QVERIFY(focusOn(b, b.form.SpeedButton(m.from)));
        key(b.windowHandle(), QEvent::KeyPress, m.arrow);
        key(b.windowHandle(), QEvent::KeyRelease, m.arrow);
        QCOMPARE(focusName(), QString("SpeedButton%1").arg(m.to));
    }
    QCOMPARE(b.pty.receive(0), std::string());
}

void TestKeyboard::clickLeavesTheFocusAlone()
{
    PanelBench b;
    CHECKED(b.configureAndOpen());
    QVERIFY(focusOn(b, b.form.SpeedButton67));
    b.click(b.form.SpeedButton(5));
    QCOMPARE(b.pty.receive(5), std::string("S5N$#"));
    QCOMPARE(focusName(), QString("SpeedButton67"));
    b.press(b.form.SpeedButton(50));
    b.release(b.form.SpeedButton(50));
    QCOMPARE(b.pty.receive(10), std::string("S2N$#S2F$#"));
    QCOMPARE(focusName(), QString("SpeedButton67"));
}

// The mark shows where the keyboard has moved the focus, inside the
// button; a button that has the focus only because the window gave it its
// first one looks as it always did.
void TestKeyboard::focusMarkOnlyAfterTheKeyboard()
{
    PanelBench b;
    CHECKED(b.configureAndOpen());
    TSpeedButton *s7 = b.form.SpeedButton(7);
    b.form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&b.form));
    const QImage plain = s7->grab().toImage();
    s7->setFocus(Qt::OtherFocusReason);
    b.form.setAttribute(Qt::WA_KeyboardFocusChange, false);
    QCOMPARE(s7->grab().toImage(), plain);
    QVERIFY(focusOn(b, b.form.SpeedButton(6)));
    key(b.windowHandle(), QEvent::KeyPress, Qt::Key_Right);
    QCOMPARE(focusName(), QString("SpeedButton7"));
    const QImage marked = s7->grab().toImage();
    QVERIFY(marked != plain);
    // The border and the caption's place are untouched: the mark is inside.
    for (int x = 0; x < marked.width(); ++x)
        QCOMPARE(marked.pixel(x, 0), plain.pixel(x, 0));
}


// A link button pressed with Space that greys itself out hands the focus
// to the link button in its place, never to "Quitter": Space twice never
// ends the program.
void TestKeyboard::focusGoesToTheLinkButtonInItsPlace_data()
{
    QTest::addColumn<int>("pressed");
    QTest::addColumn<QString>("before"); // the state it is pressed in
    QTest::addColumn<QString>("heir");
    QTest::newRow("Ouvrir") << 69 << "Ready" << "SpeedButton70";
    QTest::newRow("Fermer") << 70 << "Connected" << "SpeedButton69";
    QTest::newRow("Ouvrir, then Space again (Fermer): Ouvrir") << 69 << "Ready, again" << "SpeedButton69";
}

void TestKeyboard::focusGoesToTheLinkButtonInItsPlace()
{
    QFETCH(int, pressed);
    QFETCH(QString, before);
    QFETCH(QString, heir);
    PanelBench b;
    CHECKED(b.configure());
    if (before == "Connected")
        b.click(b.form.SpeedButton69);
    QVERIFY(focusOn(b, b.form.SpeedButton(pressed)));
    const auto space = [&] {
        key(b.windowHandle(), QEvent::KeyPress, Qt::Key_Space);
        key(b.windowHandle(), QEvent::KeyRelease, Qt::Key_Space);
    };
    space();
    if (before.endsWith("again"))
        space();
    QCOMPARE(focusName(), heir);
    QVERIFY(b.form.isVisible());
    QVERIFY(!b.form.SpeedButton67->hasFocus());
}

QTEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
