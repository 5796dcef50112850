#pragma once
// A push button worked with the mouse only: it never takes keyboard focus and
// has no shortcut. It reports a click (left press and left release inside),
// and every press and release of the left, right and middle mouse buttons.
//
// The button that got a press keeps the mouse until that button is let go,
// wherever the pointer goes. Every reported press is followed by exactly one
// reported release: if the real release can no longer arrive (the button is
// hidden, disabled or destroyed, or the mouse was taken away and let go
// elsewhere), the release is reported then.

#include <QPushButton>

class TSpeedButton : public QPushButton {
    Q_OBJECT
public:
    explicit TSpeedButton(QWidget *parent = nullptr);
    ~TSpeedButton() override;

    Qt::MouseButtons heldButtons() const { return m_held; }

    // Reports the release of every button still held.
    void releaseHeld();
    // Stops waiting for this button's release, which will not be reported.
    void forgetPress(Qt::MouseButton button) { m_held &= ~Qt::MouseButtons(button); setDown(m_held & Qt::LeftButton); }

signals:
    void Click();
    void MouseDown(Qt::MouseButton button);
    void MouseUp(Qt::MouseButton button);

protected:
    bool event(QEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void hideEvent(QHideEvent *e) override;
    void changeEvent(QEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void keyReleaseEvent(QKeyEvent *e) override;
    void paintEvent(QPaintEvent *e) override;

private:
    void press(Qt::MouseButton button);
    void release(Qt::MouseButton button);
    void forgetReleasedElsewhere(Qt::MouseButtons stillDown);

    Qt::MouseButtons m_held;
};
