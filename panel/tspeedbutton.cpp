#include "tspeedbutton.h"

#include <QAccessibleWidget>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace {

constexpr Qt::MouseButtons reported = Qt::LeftButton | Qt::RightButton | Qt::MiddleButton;
constexpr Qt::MouseButton allReported[] = {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton};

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
    setFocusPolicy(Qt::NoFocus);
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
    if (button == Qt::LeftButton)
        setDown(true);
    emit MouseDown(button);
}

void TSpeedButton::release(Qt::MouseButton button, bool inside)
{
    if (!(m_held & button))
        return;
    m_held &= ~Qt::MouseButtons(button);
    if (button == Qt::LeftButton)
        setDown(false);
    emit MouseUp(button);
    if (button == Qt::LeftButton && inside)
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
    setDown(m_held & Qt::LeftButton);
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
        if ((m_held & b) && !(stillDown & b))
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
    option.state |= m_down ? QStyle::State_Sunken : QStyle::State_Raised;
    painter.drawControl(QStyle::CE_PushButton, option);
    const int shift = m_down ? 1 : 0;
    painter.drawItemText(rect().adjusted(2 + shift, shift, -2 + shift, shift), Qt::AlignCenter,
                         palette(), isEnabled(), m_text, QPalette::ButtonText);
}
