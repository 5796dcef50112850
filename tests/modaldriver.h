#pragma once
// Works the modal windows that a handler opens while the test waits in it:
// error boxes are read and closed, dialogs are handed to the step queued for
// them. Polls QApplication::activeModalWidget() from a timer.

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <deque>
#include <functional>

class ModalDriver : public QObject {
public:
    struct ErrorBox {
        QString caption, text;
        QMessageBox::Icon icon;
        QString informative; // below the message
    };

    explicit ModalDriver(int pollMs = 5)
    {
        connect(&m_timer, &QTimer::timeout, this, &ModalDriver::poll);
        m_timer.start(pollMs);
    }

    // The next modal window that is not a message box goes to this step,
    // which must close it.
    void onDialog(std::function<void(QWidget *)> step) { m_steps.push_back(std::move(step)); }

    // A modal window the test opened itself and closes itself.
    void leaveOpen(QWidget *w) { m_leaveOpen = w; }

    QList<ErrorBox> takeErrors() { return std::exchange(m_errors, {}); }
    bool dialogStepsLeft() const { return !m_steps.empty(); }

private:
    void poll()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || modal == m_leaveOpen)
            return;
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            m_errors.append({box->windowTitle(), box->text(), box->icon(), box->informativeText()});
            box->button(QMessageBox::Ok)->click();
        } else if (!m_steps.empty()) {
            auto step = std::move(m_steps.front());
            m_steps.pop_front();
            step(modal);
        } else {
            modal->close(); // nobody expected it; the test will notice what is missing
        }
    }

    QTimer m_timer;
    std::deque<std::function<void(QWidget *)>> m_steps;
    QList<ErrorBox> m_errors;
    QPointer<QWidget> m_leaveOpen;
};
