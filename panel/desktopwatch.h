#pragma once
// The desktop's events that interrupt a hold, from the buses, while the
// line is open: logind on the system bus (the machine about to sleep or
// shut down, this session locked or its LockedHint set) and the screen
// saver on the session bus (the freedesktop one and GNOME's coming on).
// While the line is open it holds logind's delay lock on sleep and
// shutdown, so that the held channels are let go before the machine goes;
// the lock is given back once they are, and taken again on waking.
//
// Nothing here waits: every call on a bus is asynchronous. Without a
// system bus, without logind, without a session bus (none is ever
// launched for us) or without a screen saver, the panel works as it does
// without them, and says nothing about it.

#include "desktopevents.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>

class TDesktopWatch : public QObject {
    Q_OBJECT
public:
    // `react` does what ResponseTo asks of the held channels.
    explicit TDesktopWatch(std::function<void(panel::TDesktopEvent)> react, QObject *parent = nullptr);
    ~TDesktopWatch() override;

    void LineOpened() { apply(panel::TDesktopEvent::LineOpened); }
    void LineClosed() { apply(panel::TDesktopEvent::LineClosed); }

    // Whether logind's delay lock is held now.
    bool HoldsSleepLock() const { return m_lockFd >= 0; }

private slots:
    void prepareForSleep(bool coming);
    void prepareForShutdown(bool coming);
    void sessionLocked(const QDBusMessage &message);
    void sessionPropertiesChanged(const QDBusMessage &message);
    void screenSaverActive(bool active);
    void lockTaken(const QDBusMessage &reply);
    void lockRefused(const QDBusError &error);
    void sessionFound(const QDBusMessage &reply);
    void sessionNotFound(const QDBusError &error);

private:
    void apply(panel::TDesktopEvent event);
    void watch();
    void unwatch();
    void subscribe(bool on);
    void subscribeSession(bool on);
    void hook(bool on, QDBusConnection bus, const QString &service, const QString &path, const QString &interface,
              const char *name, const char *slot);
    void watchSession(const QString &path);
    void takeLock();
    void dropLock();

    std::function<void(panel::TDesktopEvent)> m_react;
    bool m_open = false;
    bool m_watching = false;
    bool m_lockAsked = false;
    bool m_triedSessionId = false;
    // Between the machine's going to sleep or shutting down and its waking.
    bool m_goingDown = false;
    int m_lockFd = -1;
    QString m_sessionPath;
};
