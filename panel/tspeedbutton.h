#pragma once
// A speed button: a push button worked with the mouse only. It never takes
// keyboard focus and has no shortcut. It reports a click (left press and
// left release inside), and every press and release of the left, right and
// middle mouse buttons.
//
// The button that got a press keeps the mouse until that button is let go,
// wherever the pointer goes. Every reported press is followed by exactly one
// reported release: if the real release can no longer arrive (the button is
// hidden, disabled or destroyed, or the mouse was taken away and let go
// elsewhere), the release is reported then.
//
// Assistive technology sees a push button whose "Press" action is a quick
// left press and release inside, through the same path as the mouse.

#include <QWidget>

class TSpeedButton : public QWidget {
    Q_OBJECT
public:
    explicit TSpeedButton(QWidget *parent = nullptr);
    ~TSpeedButton() override;

    QString text() const { return m_text; }
    void setText(const QString &text);
    bool isDown() const { return m_down; }

    Qt::MouseButtons heldButtons() const { return m_held; }

    // Reports the release of every button still held.
    void releaseHeld();
    // Stops waiting for this button's release, which will not be reported.
    void forgetPress(Qt::MouseButton button);
    // A left press and release inside, as a quick click would give; nothing
    // when the button is disabled.
    void pressAndRelease();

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
    void paintEvent(QPaintEvent *e) override;

private:
    void setDown(bool down);
    void press(Qt::MouseButton button);
    void release(Qt::MouseButton button, bool inside);
    void forgetReleasedElsewhere(Qt::MouseButtons stillDown);

    QString m_text;
    bool m_down = false;
    Qt::MouseButtons m_held;
};
