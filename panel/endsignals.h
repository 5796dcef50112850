#pragma once
// Every signal that would end the program and is not a fault of its own
// (SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, the real-time
// signals, ...) ends it in order, through the event loop: the handler only
// writes the signal's number into a pipe, which a socket notifier watches
// (no timer, no polling). Faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT,
// SIGTRAP, SIGSYS) keep their default action: the line's keeper covers them.
// SIGCHLD (a child ended, stopped or went on) comes the same way, as often
// as it comes, for whoever watches the children.

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <vector>

class EndSignals : public QObject {
public:
    // `end` runs on the event loop's thread for the first of the signals;
    // `childChanged`, when given, for every SIGCHLD.
    explicit EndSignals(std::function<void(int)> end, std::function<void()> childChanged = {});
    ~EndSignals() override;

    // A write to a pipe or socket nobody reads any more (a standard error
    // whose terminal went away) fails with EPIPE instead of ending us.
    static void IgnoreBrokenPipes();

    // The signals handled here.
    static std::vector<int> Handled();

    // Ends the process as the signal would have, with its default action.
    [[noreturn]] static void EndAs(int sig);

private:
    void received();

    std::function<void(int)> m_end;
    std::function<void()> m_childChanged;
    bool m_ended = false;
    QSocketNotifier *m_notifier = nullptr;
};
