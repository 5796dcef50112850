#include "endsignals.h"

#include <cerrno>
#include <csignal>
#include <iterator>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

// Catchable, ending the process by default, and not raised by a fault of the
// program's own.
constexpr int otherEndings[] = {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT,
                                SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR};

int signalPipe[2] = {-1, -1};

void onEndSignal(int sig)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    (void)!::write(signalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

EndSignals::EndSignals(std::function<void(int)> end, std::function<void()> childChanged,
                       std::function<void(int)> stop)
    : m_end(std::move(end)), m_childChanged(std::move(childChanged)), m_stop(std::move(stop))
{
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &EndSignals::received);
    struct sigaction action {};
    action.sa_handler = onEndSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int sig : Handled())
        sigaction(sig, &action, nullptr);
    if (m_childChanged)
        sigaction(SIGCHLD, &action, nullptr); // without SA_NOCLDSTOP: stops count too
    if (m_stop)
        for (int sig : Stops)
            sigaction(sig, &action, nullptr);
}

std::vector<int> EndSignals::Handled()
{
    std::vector<int> handled(std::begin(otherEndings), std::end(otherEndings));
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        handled.push_back(sig);
    return handled;
}

void EndSignals::IgnoreBrokenPipes() { signal(SIGPIPE, SIG_IGN); }

EndSignals::~EndSignals()
{
    // From here on the signals end the process at once again.
    for (int sig : Handled())
        signal(sig, SIG_DFL);
    if (m_childChanged)
        signal(SIGCHLD, SIG_DFL);
    if (m_stop)
        for (int sig : Stops)
            signal(sig, SIG_DFL);
}

void EndSignals::received()
{
    unsigned char byte = 0;
    while (::read(signalPipe[0], &byte, 1) == 1) {
        if (byte == SIGCHLD) {
            m_childChanged();
        } else if (byte == SIGTSTP || byte == SIGTTIN || byte == SIGTTOU) {
            if (!m_ended)
                m_stop(byte);
        } else if (!m_ended) {
            m_ended = true; // the first one ends the program; later ones add nothing
            m_end(byte);
        }
    }
}

void EndSignals::StopAs(int sig)
{
    struct sigaction handled {};
    sigaction(sig, nullptr, &handled);
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig); // (stopped here until continued; a process group without
                // a parent in the session is not stopped by it, as ever)
    sigaction(sig, &handled, nullptr);
}

void EndSignals::EndAs(int sig)
{
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig); // not reached
}
