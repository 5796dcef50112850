#include "tspeedbutton.h"

#include "fingers.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTouchEvent>
#include <optional>
#include <utility>

using panel::TInput;

namespace {

std::optional<TInput> inputOf(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton: return TInput::Left;
    case Qt::RightButton: return TInput::Right;
    case Qt::MiddleButton: return TInput::Middle;
    default: return std::nullopt;
    }
}

// A mouse input's button.
Qt::MouseButton buttonOf(TInput input)
{
    switch (input) {
    case TInput::Left: return Qt::LeftButton;
    case TInput::Right: return Qt::RightButton;
    case TInput::Middle: return Qt::MiddleButton;
    default: return Qt::NoButton;
    }
}

// The mouse buttons down, as the ledger counts inputs.
unsigned inputsOf(Qt::MouseButtons buttons)
{
    unsigned mask = 0;
    for (TInput input : panel::AllInputs)
        if (panel::IsMouse(input) && (buttons & buttonOf(input)))
            mask |= static_cast<unsigned>(input);
    return mask;
}

bool isPressKey(const QKeyEvent *e)
{
    return e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
}

// The fingers on the window, one table for every button.
panel::TFingers<TSpeedButton> &fingers()
{
    static panel::TFingers<TSpeedButton> table;
    return table;
}

// The pressing keys spent by an interruption, one table for every button.
panel::TSpentKeys &spentKeys()
{
    static panel::TSpentKeys table;
    return table;
}

// Milliseconds on the monotonic clock, for when a key's event came in.
std::uint64_t nowMs()
{
    static const QElapsedTimer started = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return static_cast<std::uint64_t>(started.elapsed());
}

} // namespace

TSpeedButton::TSpeedButton(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::TabFocus);
    // Fingers are taken as they are, not as the mouse Qt would make of the
    // first one: a touch the system cancels must let the button go.
    setAttribute(Qt::WA_AcceptTouchEvents);
    m_keyUpLater = new QTimer(this);
    m_keyUpLater->setSingleShot(true);
    m_keyUpLater->setInterval(panel::TKeyRepeat::GraceMs);
    connect(m_keyUpLater, &QTimer::timeout, this, [this] {
        if (m_keyRepeat.GraceOver() == panel::TKeyRepeat::TStep::Release)
            m_ledger.Release(TInput::Key, true);
    });
    // Paints every pixel itself: pressing and letting go repaints just the button.
    setAttribute(Qt::WA_OpaquePaintEvent);

    // The key is spent when its press does not go through (refused, or
    // failed: its repeats must not try again), or when it is let go by
    // anything but its own coming up.
    m_ledger.Pressed = [this](TInput input) {
        setDown(m_ledger.Down());
        const bool through = !m_pressHandler || m_pressHandler(input);
        if (!through && input == TInput::Key)
            spentKeys().Spend(m_pressKey);
        return through;
    };
    m_ledger.Released = [this](TInput input, bool click) {
        if (input == TInput::Key) {
            m_keyUpLater->stop();
            m_keyRepeat.Forget();
            if (!click)
                spentKeys().Spend(m_pressKey);
        }
        setDown(m_ledger.Down());
        emit MouseUp(input);
        if (click)
            emit Click();
    };
}

TSpeedButton::~TSpeedButton() { releaseHeld(); }

void TSpeedButton::setText(const QString &text)
{
    m_text = text;
    update();
}

void TSpeedButton::setDown(bool down)
{
    if (down != m_down) {
        m_down = down;
        update();
    }
}

// A press, and the face as it stands after it (a press that did not go
// through is forgotten).
void TSpeedButton::press(TInput input)
{
    m_ledger.Press(input);
    setDown(m_ledger.Down());
}

void TSpeedButton::releaseHeld()
{
    fingers().Forget(this);
    m_ledger.ReleaseAll();
}

void TSpeedButton::pressAndRelease()
{
    if (!isEnabled() || m_ledger.IsHeld(TInput::Left))
        return;
    press(TInput::Left);
    m_ledger.Release(TInput::Left, true);
}

bool TSpeedButton::event(QEvent *e)
{
    switch (e->type()) {
    case QEvent::Enter:
    case QEvent::Leave:
        // A held button that the mouse no longer has down was let go where
        // we could not see it (another program took the mouse, a modal box
        // got the release).
        if (m_ledger.AnyHeld())
            m_ledger.ReleaseGoneElsewhere(inputsOf(QGuiApplication::mouseButtons()));
        break;
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        // A disabled button takes no finger, as it takes no mouse (its own
        // were let go when it was disabled), but passes on the coming up
        // of others' that Qt hands it.
        if (e->type() == QEvent::TouchBegin && !isEnabled()) {
            e->ignore();
            return false;
        }
        touchEvent(static_cast<QTouchEvent *>(e));
        return true;
    default:
        break;
    }
    return QWidget::event(e);
}

// The fingers on the button hold it from the first one down to the last one
// up (inside: a tap); a touch the system takes away (a gesture of the
// compositor, the window losing the screen) lets every finger go at once.
void TSpeedButton::touchEvent(QTouchEvent *e)
{
    if (e->type() == QEvent::TouchCancel) {
        for (TSpeedButton *holder : fingers().Cancel())
            holder->m_ledger.Lost(TInput::Touch);
        e->accept();
        return;
    }
    for (const QEventPoint &point : e->points()) {
        const bool inside = rect().contains(point.position().toPoint());
        switch (point.state()) {
        case QEventPoint::Pressed: {
            if (!isEnabled())
                break;
            bool first = false;
            if (TSpeedButton *before = fingers().Down(point.id(), this, first); before && !fingers().Holds(before))
                before->m_ledger.Release(TInput::Touch, false); // its coming up never reached us
            if (!m_ledger.IsHeld(TInput::Touch)) {
                window()->installEventFilter(this); // for a box that blocks the window
                press(TInput::Touch);
            }
            break;
        }
        case QEventPoint::Released: {
            bool last = false;
            if (TSpeedButton *holder = fingers().Up(point.id(), last); holder && last)
                holder->m_ledger.Release(
                    TInput::Touch, holder->rect().contains(holder->mapFromGlobal(point.globalPosition()).toPoint()));
            break;
        }
        default:
            if (fingers().HolderOf(point.id()) == this && m_ledger.IsHeld(TInput::Touch))
                setDown(inside);
            break;
        }
    }
    e->accept();
}

// Every finger of this button's is gone without coming up here.
void TSpeedButton::fingersGone()
{
    fingers().Forget(this);
    m_ledger.Lost(TInput::Touch);
}

void TSpeedButton::keyPressEvent(QKeyEvent *e)
{
    if (isPressKey(e) && spentKeys().Swallow(e->key(), e->timestamp(), nowMs(), e->isAutoRepeat())) {
        // held through an interruption: nothing until it is let go
    } else if (isPressKey(e)) {
        using Step = panel::TKeyRepeat::TStep;
        const Step step = m_keyRepeat.Down(e->timestamp(), e->isAutoRepeat(), m_ledger.IsHeld(TInput::Key));
        if (!m_keyRepeat.Pending())
            m_keyUpLater->stop();
        if (step == Step::Release || step == Step::ReleaseThenPress)
            m_ledger.Release(TInput::Key, true);
        if (step == Step::Press || step == Step::ReleaseThenPress) {
            m_pressKey = e->key();
            press(TInput::Key);
        }
    } else if (e->key() == Qt::Key_Left || e->key() == Qt::Key_Right) {
        emit MoveAlongRow(e->key() == Qt::Key_Right ? 1 : -1);
    } else if (e->key() == Qt::Key_Up || e->key() == Qt::Key_Down) {
        emit MoveAcrossRows(e->key() == Qt::Key_Down ? 1 : -1);
    } else {
        QWidget::keyPressEvent(e);
        return;
    }
    e->accept();
}

void TSpeedButton::keyReleaseEvent(QKeyEvent *e)
{
    if (!isPressKey(e)) {
        QWidget::keyReleaseEvent(e);
        return;
    }
    spentKeys().Up(e->key(), e->timestamp(), nowMs());
    if (m_keyRepeat.Up(e->timestamp(), e->isAutoRepeat(), m_ledger.IsHeld(TInput::Key))
        == panel::TKeyRepeat::TStep::StartGrace)
        m_keyUpLater->start();
    e->accept();
}

// While a modal box blocks the window, Qt drops the fingers' moves and
// their coming up: once it is gone, the fingers held here are let go.
bool TSpeedButton::eventFilter(QObject *watched, QEvent *e)
{
    if (watched == window() && e->type() == QEvent::WindowUnblocked)
        fingersGone();
    return QWidget::eventFilter(watched, e);
}

// The key cannot come up here any more: the press ends as a release
// outside would (the off frame of a momentary output, no click).
void TSpeedButton::focusOutEvent(QFocusEvent *e)
{
    if (!m_ledger.Reporting(TInput::Key) && m_keyRepeat.Pending())
        m_ledger.Release(TInput::Key, true); // the key came up here
    else
        m_ledger.Lost(TInput::Key);
    QWidget::focusOutEvent(e);
}

void TSpeedButton::mousePressEvent(QMouseEvent *e)
{
    m_ledger.ReleaseGoneElsewhere(inputsOf(e->buttons() & ~Qt::MouseButtons(e->button())));
    if (const auto input = inputOf(e->button()))
        press(*input);
    e->accept();
}

// The second press of a double-click is a press like any other. Where the
// platform already delivered it as a press, the button is held and this is
// the same press reported twice.
void TSpeedButton::mouseDoubleClickEvent(QMouseEvent *e)
{
    if (const auto input = inputOf(e->button()); input && !m_ledger.IsHeld(*input))
        press(*input);
    e->accept();
}

void TSpeedButton::mouseReleaseEvent(QMouseEvent *e)
{
    if (const auto input = inputOf(e->button()))
        m_ledger.Release(*input, rect().contains(e->position().toPoint()));
    e->accept();
}

void TSpeedButton::mouseMoveEvent(QMouseEvent *e)
{
    if (m_ledger.IsHeld(TInput::Left))
        setDown(rect().contains(e->position().toPoint()));
    e->accept();
}

void TSpeedButton::hideEvent(QHideEvent *e)
{
    releaseHeld();
    QWidget::hideEvent(e);
}

void TSpeedButton::changeEvent(QEvent *e)
{
    if (e->type() == QEvent::EnabledChange && !isEnabled())
        releaseHeld();
    QWidget::changeEvent(e);
}

// The style's raised push-button face, with the caption over all of it but a
// 2-pixel border: the style's own text margins would clip the longer captions.
void TSpeedButton::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    painter.fillRect(rect(), palette().window());
    QStyleOptionButton option;
    option.initFrom(this);
    option.features = QStyleOptionButton::None;
    option.state &= ~QStyle::State_HasFocus; // the one focus mark is drawn below
    option.state |= m_down ? QStyle::State_Sunken : QStyle::State_Raised;
    painter.drawControl(QStyle::CE_PushButton, option);
    const int shift = m_down ? 1 : 0;
    painter.drawItemText(rect().adjusted(2 + shift, shift, -2 + shift, shift), Qt::AlignCenter,
                         palette(), isEnabled(), m_text, QPalette::ButtonText);
    // The keyboard's focus, once the keyboard has moved it: the style's
    // focus frame, inside the face.
    if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = rect().adjusted(3, 3, -3, -3);
        focus.backgroundColor = palette().button().color();
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}
