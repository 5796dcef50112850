#pragma once
// Every signal that would end the program and is not a fault of its own
// (SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, the real-time
// signals, ...) ends it in order, through the event loop: the handler only
// writes the signal's number into a pipe, which a socket notifier watches
// (no timer, no polling). Faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT,
// SIGTRAP, SIGSYS) keep their default action: the line's keeper covers them.
// SIGCHLD (a child ended, stopped or went on) comes the same way, as often
// as it comes, for whoever watches the children. So do the stops asked
// for by a terminal (SIGTSTP: Ctrl+Z; SIGTTIN, SIGTTOU: a background job
// at its terminal), for whoever lets go first and then stops (StopAs);
// SIGSTOP cannot be caught, and the line's keeper's watch covers it.

#include <QObject>
#include <csignal>
#include <QSocketNotifier>
#include <functional>
#include <vector>

class EndSignals : public QObject {
public:
    // `end` runs on the event loop's thread for the first of the signals;
    // `childChanged`, when given, for every SIGCHLD.
    // `stop`, when given, for each of SIGTSTP, SIGTTIN and SIGTTOU; it ends
    // in StopAs.
    explicit EndSignals(std::function<void(int)> end, std::function<void()> childChanged = {},
                        std::function<void(int)> stop = {});
    ~EndSignals() override;

    // A write to a pipe or socket nobody reads any more (a standard error
    // whose terminal went away) fails with EPIPE instead of ending us.
    static void IgnoreBrokenPipes();

    // The signals handled here.
    static std::vector<int> Handled();

    // Ends the process as the signal would have, with its default action.
    [[noreturn]] static void EndAs(int sig);
    // Stops the process as the stop signal would have, and returns once
    // it is continued (SIGCONT), the signal handled here again.
    static void StopAs(int sig);
    static constexpr int Stops[] = {SIGTSTP, SIGTTIN, SIGTTOU};

private:
    void received();

    std::function<void(int)> m_end;
    std::function<void()> m_childChanged;
    std::function<void(int)> m_stop;
    bool m_ended = false;
    QSocketNotifier *m_notifier = nullptr;
};
