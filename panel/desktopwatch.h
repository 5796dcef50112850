#pragma once
// The desktop's events, as the buses tell them, while the line is open (the
// session's lock and unlock also while it is closed, once it has been
// open: a session locked meanwhile is still locked as the line opens):
// logind on the system bus (the machine about to sleep or shut down, or
// woken; this session locked or unlocked, by its signals or its LockedHint)
// and the screen savers on the session bus (the freedesktop one and
// GNOME's, coming on or going off). What each message means is the
// table's (busmeanings.h), and what each event does the core's
// (desktopevents.h); this only joins the buses, hooks and asks, decodes
// what comes back for the table, and keeps logind's delay lock on sleep
// and shutdown while the window wants it.
//
// The window's thread never waits on a bus: every bus operation is made
// on a thread of the watch's own, and its events come back to the window
// queued. A bus that answers late (its daemon stopped) is joined late; a
// bus or a logind that comes back is followed again. Without a system bus,
// without logind, without a session bus (none is ever launched for us) or
// without a screen saver, the panel works as it does without them, and
// says nothing about it.

#include "busmeanings.h"
#include "desktopevents.h"

#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QThread;

namespace desktopwatch {

// logind's delay lock: the descriptor logind gave, ours to close, shared
// by the window's thread and the bus thread. Shared rather than handed
// over in queued calls: the window gives the lock back (DropLock) at once,
// on its own thread, once it has let go of what it held before a sleep,
// while the bus thread may be busy for a second looking at a daemon that
// does not answer; and a descriptor that logind gives after the lock was
// given back is closed at once (`wanted` cleared meanwhile).
struct TDelayLock {
    std::mutex mutex;
    bool wanted = false;
    int fd = -1;
};

// Every bus operation, on the watch's thread.
class TBusWorker : public QObject {
    Q_OBJECT
public:
    explicit TBusWorker(std::shared_ptr<TDelayLock> lock);

    void Watch(bool on);
    // Asks logind for the lock, where it is wanted and not held.
    void Take();

signals:
    void Event(panel::TDesktopEvent event);

private slots:
    void heard(const QDBusMessage &message);

private:
    static bool leaving();
    void connectBuses();
    bool join(bool system);
    void hookSystem(const QString &connection);
    void hookSession(const QString &connection);
    void ask(const QString &connection, const QDBusMessage &call,
             std::function<void(const QDBusMessage &, const panel::TBusVerdict &)> then);
    void askOwner(const QString &connection, const QString &name);
    void newOwner(const std::string &name, const std::string &owner);
    QString logind() const;
    void findSession(bool byId);
    void askLocked();
    void askActive(const QString &saver);
    void report(panel::TDesktopEvent event);

    std::shared_ptr<TDelayLock> m_lock;
    QTimer m_retry;
    bool m_watching = false;
    int m_attempts = 0;
    QString m_system, m_session; // the connections' names, once joined
    // The unique names that own logind and the screen savers now, and our
    // session's object.
    panel::TBusFollowed m_followed;
    // Bumped whenever logind's owner changes: replies to an older one are
    // worth nothing.
    quint64 m_generation = 0;
    bool m_lockAsked = false;
};

} // namespace desktopwatch

// The session bus address that names no bus (RunPanel sets it where the
// session has none, so that no bus is launched for us).
inline constexpr const char *NoSessionBus = "disabled:";

class TDesktopWatch : public QObject {
    Q_OBJECT
public:
    // `report` is called on this object's thread, one event at a time.
    explicit TDesktopWatch(std::function<void(panel::TDesktopEvent)> report, QObject *parent = nullptr);
    ~TDesktopWatch() override;

    // Watches the buses while the line is open (on), or only the session's
    // lock and unlock (off).
    void Watch(bool on);
    // logind's delay lock on sleep and shutdown: wanted (taken, and taken
    // again whenever logind comes back) or not (given back at once).
    void TakeLock();
    void DropLock();

private:
    void arrived(panel::TDesktopEvent event);

    std::function<void(panel::TDesktopEvent)> m_report;
    std::shared_ptr<desktopwatch::TDelayLock> m_lock;
    QThread *m_thread = nullptr;
    desktopwatch::TBusWorker *m_worker = nullptr;
    bool m_watching = false;
    // Events not yet reported: one is being reported (which may run an
    // event loop), or the watch is gone meanwhile.
    std::deque<panel::TDesktopEvent> m_pending;
    bool m_reporting = false;
    // Whether this object is still there once a report returns (the window,
    // and the watch with it, may have gone meanwhile): the window's thread
    // only, never seen by the bus thread.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
