#pragma once
// A speed button: a push button worked with the mouse, or from the keyboard
// once Tab has brought the focus to it (a click never moves the focus). It
// has no shortcut. It reports every press and release of each input that
// works it (the left, right and middle mouse buttons, the pressing key, the
// fingers: pressledger.h), and a click when the left mouse button, the key
// or a finger is let go inside.
//
// A finger is a press of its own: on when it touches the button, off when
// the last finger on it comes up, wherever it is by then (a click if
// inside), and off at once when the system cancels the touch. Fingers on
// two buttons hold both, each with its own release. A disabled button takes
// no finger; a modal box that blocks the window lets go of the fingers when
// it closes (Qt drops their coming up while it blocks).
//
// Space, Enter or Return on the focused button is a press of its own (the
// key input) when the key goes down and a release inside when it comes up;
// repeats add nothing (keyrepeat.h). A key whose press was let go by
// anything else, or did not go through, is spent: it presses nothing more
// until it is let go.
// The arrow keys Left and Right ask to move the focus along the row
// (MoveAlongRow), Up and Down to the row above or below (MoveAcrossRows);
// the window knows its rows. The focus is marked inside
// the button once the keyboard has moved it.
//
// The button that got a press keeps the mouse until that button is let go,
// wherever the pointer goes. Which inputs hold it, and the promise of one
// release per press, are its TPressLedger's: if the real release can no
// longer arrive (the button is hidden, disabled or destroyed, or the mouse
// was taken away and let go elsewhere), the release is reported then; a
// press whose handler (SetPressHandler) fails is followed by none.
//
// Assistive technology sees it through accessiblespeedbutton.h, once the
// program has installed that (RunPanel).

#include "keyrepeat.h"
#include "pressledger.h"

#include <QTimer>
#include <QWidget>
#include <functional>

class QTouchEvent;

class TSpeedButton : public QWidget {
    Q_OBJECT
public:
    explicit TSpeedButton(QWidget *parent = nullptr);

    ~TSpeedButton() override;

    QString text() const { return m_text; }
    void setText(const QString &text);
    bool isDown() const { return m_down; }

    // The inputs holding it (a mask of panel::TInput).
    unsigned heldInputs() const { return m_ledger.Held(); }
    // A key release waiting to tell whether it was a repeat.
    bool keyUpPending() const { return m_keyRepeat.Pending(); }

    // Runs for every press; returns whether it went through. Without one,
    // every press goes through.
    void SetPressHandler(std::function<bool(panel::TInput)> handler) { m_pressHandler = std::move(handler); }

    // Every input still holding it let go, none inside (no click): each
    // release is reported (MouseUp), and its fingers are forgotten.
    void releaseHeld();
    // A left press and release inside, as a quick click would give; nothing
    // when the button is disabled.
    void pressAndRelease();

signals:
    void Click();
    // A release of any input, the key's and the fingers' too (the name is
    // the handlers': SpeedButton49MouseUp).
    void MouseUp(panel::TInput input);
    // Left (-1) or Right (+1) pressed with the focus here.
    void MoveAlongRow(int direction);
    // Up (-1) or Down (+1) pressed with the focus here.
    void MoveAcrossRows(int direction);

protected:
    bool event(QEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void keyReleaseEvent(QKeyEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;
    void hideEvent(QHideEvent *e) override;
    void changeEvent(QEvent *e) override;
    void paintEvent(QPaintEvent *e) override;

private:
    void touchEvent(QTouchEvent *e);
    void fingersGone();
    void setDown(bool down);
    void press(panel::TInput input);

    QString m_text;
    bool m_down = false;
    panel::TPressLedger m_ledger;
    std::function<bool(panel::TInput)> m_pressHandler;
    // The key told from its repeats; the timer of a release's grace.
    panel::TKeyRepeat m_keyRepeat;
    QTimer *m_keyUpLater = nullptr;
    // The key that pressed it last (Space, Enter or Return).
    int m_pressKey = Qt::Key_Space;
};
