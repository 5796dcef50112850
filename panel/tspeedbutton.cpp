#include "tspeedbutton.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace {
constexpr Qt::MouseButtons reported = Qt::LeftButton | Qt::RightButton | Qt::MiddleButton;
}

TSpeedButton::TSpeedButton(QWidget *parent) : QPushButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    // Paints every pixel itself: pressing and letting go repaints just the button.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoDefault(false);
    setCheckable(false);
}

TSpeedButton::~TSpeedButton() { releaseHeld(); }

void TSpeedButton::press(Qt::MouseButton button)
{
    if (!(reported & button))
        return;
    if (m_held & button)
        release(button); // its release never reached us
    m_held |= button;
    if (button == Qt::LeftButton)
        setDown(true);
    emit MouseDown(button);
}

void TSpeedButton::release(Qt::MouseButton button)
{
    if (!(m_held & button))
        return;
    m_held &= ~Qt::MouseButtons(button);
    if (button == Qt::LeftButton)
        setDown(false);
    emit MouseUp(button);
}

void TSpeedButton::releaseHeld()
{
    for (Qt::MouseButton b : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton})
        release(b);
}

// A held button that the mouse no longer has down was let go where we could
// not see it (another program took the mouse, a modal box got the release).
void TSpeedButton::forgetReleasedElsewhere(Qt::MouseButtons stillDown)
{
    for (Qt::MouseButton b : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton})
        if ((m_held & b) && !(stillDown & b))
            release(b);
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
    return QPushButton::event(e);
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
    const Qt::MouseButton button = e->button();
    const bool wasHeld = m_held & button;
    const bool inside = rect().contains(e->position().toPoint());
    release(button);
    if (wasHeld && button == Qt::LeftButton && inside)
        emit Click();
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
    QPushButton::hideEvent(e);
}

void TSpeedButton::changeEvent(QEvent *e)
{
    if (e->type() == QEvent::EnabledChange && !isEnabled())
        releaseHeld();
    QPushButton::changeEvent(e);
}

// Nothing on the panel is worked from the keyboard.
void TSpeedButton::keyPressEvent(QKeyEvent *e) { e->ignore(); }
void TSpeedButton::keyReleaseEvent(QKeyEvent *e) { e->ignore(); }

// The style's raised face, with the caption over all of it but a 2-pixel
// border: the style's own text margins would clip the longer captions.
void TSpeedButton::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    painter.fillRect(rect(), palette().window());
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text.clear();
    painter.drawControl(QStyle::CE_PushButton, option);
    const int shift = isDown() ? 1 : 0;
    painter.drawItemText(rect().adjusted(2 + shift, shift, -2 + shift, shift), Qt::AlignCenter,
                         palette(), isEnabled(), text(), QPalette::ButtonText);
}
