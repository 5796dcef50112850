#pragma once
// SIGTERM, SIGINT and SIGHUP end the program in order, through the event
// loop: the handler only writes the signal's number into a pipe, which a
// socket notifier watches (no timer, no polling).

#include <QObject>
#include <QSocketNotifier>
#include <functional>

class EndSignals : public QObject {
public:
    // `end` runs on the event loop's thread for the first of the signals.
    explicit EndSignals(std::function<void(int)> end);
    ~EndSignals() override;

    // Ends the process as the signal would have, with its default action.
    [[noreturn]] static void EndAs(int sig);

private:
    void received();

    std::function<void(int)> m_end;
    QSocketNotifier *m_notifier = nullptr;
};
