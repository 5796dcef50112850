#include "tspeedbutton.h"

#include <QAccessibleWidget>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <utility>

namespace {

// The pressing key (Space, Enter, Return) counts as a mouse button of its
// own, one no mouse has: a key and the left mouse button held together are
// two presses, each with its own release.
constexpr Qt::MouseButton KeyButton = Qt::ExtraButton24;
constexpr Qt::MouseButtons reported = Qt::LeftButton | Qt::RightButton | Qt::MiddleButton | KeyButton;
constexpr Qt::MouseButton allReported[] = {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton, KeyButton};
// Buttons that push the face down and click when let go inside.
constexpr Qt::MouseButtons clicking = Qt::LeftButton | KeyButton;

bool isPressKey(const QKeyEvent *e)
{
    return e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
}

// What assistive technology sees: a push button named by its accessible
// name or its caption, pressed while held, with one action while enabled.
class AccessibleSpeedButton : public QAccessibleWidget {
public:
    explicit AccessibleSpeedButton(TSpeedButton *button) : QAccessibleWidget(button, QAccessible::Button) {}

    TSpeedButton *button() const { return static_cast<TSpeedButton *>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && button()->accessibleName().isEmpty())
            return button()->text();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.pressed = button()->isDown();
        return s;
    }
    QStringList actionNames() const override
    {
        return button()->isEnabled() ? QStringList {pressAction()} : QStringList {};
    }
    void doAction(const QString &name) override
    {
        // Queued: a handler may show a modal window, and the caller (a
        // request from the accessibility bus) must not wait for it.
        if (name == pressAction() && button()->isEnabled())
            QMetaObject::invokeMethod(button(), &TSpeedButton::pressAndRelease, Qt::QueuedConnection);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }
};

QAccessibleInterface *accessibleFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("TSpeedButton") && object && object->isWidgetType())
        return new AccessibleSpeedButton(static_cast<TSpeedButton *>(object));
    return nullptr;
}

} // namespace

TSpeedButton::TSpeedButton(QWidget *parent) : QWidget(parent)
{
    static const bool accessible = (QAccessible::installFactory(accessibleFactory), true);
    (void)accessible;
    setFocusPolicy(Qt::TabFocus);
    m_keyUpLater = new QTimer(this);
    m_keyUpLater->setSingleShot(true);
    m_keyUpLater->setInterval(KeyRepeatGraceMs);
    connect(m_keyUpLater, &QTimer::timeout, this, &TSpeedButton::keyUp);
    // Paints every pixel itself: pressing and letting go repaints just the button.
    setAttribute(Qt::WA_OpaquePaintEvent);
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

void TSpeedButton::press(Qt::MouseButton button)
{
    if (!(reported & button))
        return;
    if (m_held & button)
        release(button, false); // its release never reached us
    m_held |= button;
    if (clicking & button)
        setDown(true);
    // The focus may go while the press is reported (the error box of a
    // failed on frame): that press is let go once it has been reported,
    // unless its handler forgot it.
    m_reportingPress = button;
    emit MouseDown(button);
    m_reportingPress = Qt::NoButton;
    if (std::exchange(m_focusLostMeanwhile, false))
        release(button, false);
}

void TSpeedButton::release(Qt::MouseButton button, bool inside)
{
    if (!(m_held & button))
        return;
    if (button == KeyButton)
        m_keyUpLater->stop();
    m_held &= ~Qt::MouseButtons(button);
    if (clicking & button)
        setDown(m_held & clicking);
    emit MouseUp(button);
    if ((clicking & button) && inside)
        emit Click();
}

void TSpeedButton::releaseHeld()
{
    for (Qt::MouseButton b : allReported)
        release(b, false);
}

void TSpeedButton::forgetPress(Qt::MouseButton button)
{
    m_held &= ~Qt::MouseButtons(button);
    setDown(m_held & clicking);
}

void TSpeedButton::pressAndRelease()
{
    if (!isEnabled() || (m_held & Qt::LeftButton))
        return;
    press(Qt::LeftButton);
    release(Qt::LeftButton, true);
}

// A held button that the mouse no longer has down was let go where we could
// not see it (another program took the mouse, a modal box got the release).
void TSpeedButton::forgetReleasedElsewhere(Qt::MouseButtons stillDown)
{
    for (Qt::MouseButton b : allReported)
        if (b != KeyButton && (m_held & b) && !(stillDown & b))
            release(b, false);
}

bool TSpeedButton::event(QEvent *e)
{
    switch (e->type()) {
    case QEvent::Enter:
    case QEvent::Leave:
        if (m_held)
            forgetReleasedElsewhere(QGuiApplication::mouseButtons());
        break;
    default:
        break;
    }
    return QWidget::event(e);
}

void TSpeedButton::keyPressEvent(QKeyEvent *e)
{
    if (isPressKey(e)) {
        if (m_keyUpLater->isActive()) {
            // The release just before had this press's time: a repeat.
            if (e->timestamp() == m_keyUpTime) {
                m_keyUpLater->stop();
                e->accept();
                return;
            }
            keyUp(); // a new press soon after: the last one ends first
        }
        if (!e->isAutoRepeat() && !(m_held & KeyButton))
            press(KeyButton);
    } else if (e->key() == Qt::Key_Left || e->key() == Qt::Key_Right) {
        focusAlongRow(e->key() == Qt::Key_Right ? 1 : -1);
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
    if (!e->isAutoRepeat() && (m_held & KeyButton)) {
        m_keyUpTime = e->timestamp();
        m_keyUpLater->start();
    }
    e->accept();
}

void TSpeedButton::keyUp()
{
    m_keyUpLater->stop();
    release(KeyButton, true);
}

// The key cannot come up here any more: the press ends as a release
// outside would (the off frame of a momentary output, no click).
void TSpeedButton::focusOutEvent(QFocusEvent *e)
{
    if (m_reportingPress == KeyButton)
        m_focusLostMeanwhile = true;
    else if (m_keyUpLater->isActive())
        keyUp(); // the key came up here
    else
        release(KeyButton, false);
    QWidget::focusOutEvent(e);
}

// The nearest enabled button beside this one in its row, if any.
void TSpeedButton::focusAlongRow(int direction)
{
    TSpeedButton *next = nullptr;
    for (TSpeedButton *b : parentWidget()->findChildren<TSpeedButton *>(Qt::FindDirectChildrenOnly)) {
        const int dx = (b->x() - x()) * direction;
        if (b->y() == y() && dx > 0 && b->isEnabled() && b->isVisible()
            && (!next || dx < (next->x() - x()) * direction))
            next = b;
    }
    if (!next)
        return;
    next->setFocus(Qt::TabFocusReason);
    window()->setAttribute(Qt::WA_KeyboardFocusChange); // marked, as after Tab
}

void TSpeedButton::mousePressEvent(QMouseEvent *e)
{
    forgetReleasedElsewhere(e->buttons() & ~Qt::MouseButtons(e->button()));
    press(e->button());
    e->accept();
}

// The second press of a double-click is a press like any other. Where the
// platform already delivered it as a press, the button is held and this is
// the same press reported twice.
void TSpeedButton::mouseDoubleClickEvent(QMouseEvent *e)
{
    if (!(m_held & e->button()))
        press(e->button());
    e->accept();
}

void TSpeedButton::mouseReleaseEvent(QMouseEvent *e)
{
    release(e->button(), rect().contains(e->position().toPoint()));
    e->accept();
}

void TSpeedButton::mouseMoveEvent(QMouseEvent *e)
{
    if (m_held & Qt::LeftButton)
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
