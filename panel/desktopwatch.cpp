#include "desktopwatch.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QDBusArgument>
#include <fcntl.h>
#include <unistd.h>

namespace {

const QString Login1 = "org.freedesktop.login1";
const QString Login1Path = "/org/freedesktop/login1";
const QString Manager = "org.freedesktop.login1.Manager";
const QString Session = "org.freedesktop.login1.Session";
const QString Properties = "org.freedesktop.DBus.Properties";

// The screen savers that say when they come on: service and interface.
const char *const ScreenSavers[] = {"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver"};

QDBusConnection systemBus() { return QDBusConnection::systemBus(); }

// The session bus only where the session names one: with no address,
// the bus library would launch a bus of its own, which outlives us and
// has no screen saver on it.
bool haveSessionBus() { return !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"); }

} // namespace

TDesktopWatch::TDesktopWatch(std::function<void(panel::TDesktopEvent)> react, QObject *parent)
    : QObject(parent), m_react(std::move(react))
{
}

TDesktopWatch::~TDesktopWatch()
{
    unwatch();
    dropLock();
}

void TDesktopWatch::apply(panel::TDesktopEvent event)
{
    using panel::TDesktopEvent;
    using panel::TSleepLock;
    const bool goingDown = event == TDesktopEvent::SleepComing || event == TDesktopEvent::ShutdownComing;
    if (event == TDesktopEvent::LineOpened) {
        m_open = true;
        watch();
    }
    // (an open line is an awake machine; a closed one hears of no waking)
    m_goingDown = goingDown || (m_goingDown && event != TDesktopEvent::Woken && event != TDesktopEvent::LineOpened
                                && event != TDesktopEvent::LineClosed);
    const panel::TDesktopResponse response = panel::ResponseTo(event);
    if (response.releaseHeld && m_react)
        m_react(event); // (an error box runs an event loop: a waking may come meanwhile)
    if (event == TDesktopEvent::LineClosed) {
        m_open = false;
        unwatch();
    }
    switch (response.lock) {
    case TSleepLock::Take:
        if (m_open)
            takeLock();
        break;
    case TSleepLock::Drop:
        if (!goingDown || m_goingDown) // not when the machine woke meanwhile
            dropLock();
        break;
    case TSleepLock::Keep: break;
    }
}

void TDesktopWatch::watch()
{
    if (m_watching)
        return;
    m_watching = true;
    subscribe(true);
    QDBusConnection system = systemBus();
    if (system.isConnected()) {
        // This process's session; where it is in none, the one the login
        // named.
        QDBusMessage find = QDBusMessage::createMethodCall(Login1, Login1Path, Manager, "GetSessionByPID");
        find << static_cast<uint>(getpid());
        m_triedSessionId = false;
        system.callWithCallback(find, this, SLOT(sessionFound(QDBusMessage)), SLOT(sessionNotFound(QDBusError)));
    }
}

void TDesktopWatch::unwatch()
{
    if (!m_watching)
        return;
    m_watching = false;
    subscribe(false);
    m_sessionPath.clear();
}

// Every signal watched while the line is open, subscribed to or not alike:
// the machine's sleep and shutdown, the session's (once it is known, see
// subscribeSession), the screen savers'.
void TDesktopWatch::subscribe(bool on)
{
    QDBusConnection system = systemBus();
    if (system.isConnected()) {
        hook(on, system, Login1, Login1Path, Manager, "PrepareForSleep", SLOT(prepareForSleep(bool)));
        hook(on, system, Login1, Login1Path, Manager, "PrepareForShutdown", SLOT(prepareForShutdown(bool)));
    }
    subscribeSession(on);
    if (haveSessionBus())
        for (const char *saver : ScreenSavers)
            // (any path: KDE's is /ScreenSaver beside /org/freedesktop/ScreenSaver)
            hook(on, QDBusConnection::sessionBus(), saver, QString(), saver, "ActiveChanged",
                 SLOT(screenSaverActive(bool)));
}

void TDesktopWatch::subscribeSession(bool on)
{
    QDBusConnection system = systemBus();
    if (m_sessionPath.isEmpty() || !system.isConnected())
        return;
    hook(on, system, Login1, m_sessionPath, Session, "Lock", SLOT(sessionLocked(QDBusMessage)));
    hook(on, system, Login1, m_sessionPath, Properties, "PropertiesChanged",
         SLOT(sessionPropertiesChanged(QDBusMessage)));
}

void TDesktopWatch::hook(bool on, QDBusConnection bus, const QString &service, const QString &path,
                         const QString &interface, const char *name, const char *slot)
{
    if (on)
        bus.connect(service, path, interface, name, this, slot);
    else
        bus.disconnect(service, path, interface, name, this, slot);
}

void TDesktopWatch::sessionFound(const QDBusMessage &reply)
{
    if (!m_watching || !m_sessionPath.isEmpty() || reply.arguments().isEmpty())
        return;
    watchSession(qvariant_cast<QDBusObjectPath>(reply.arguments().first()).path());
}

void TDesktopWatch::sessionNotFound(const QDBusError &)
{
    const QString id = qEnvironmentVariable("XDG_SESSION_ID");
    if (!m_watching || m_triedSessionId || id.isEmpty())
        return;
    m_triedSessionId = true;
    QDBusMessage find = QDBusMessage::createMethodCall(Login1, Login1Path, Manager, "GetSession");
    find << id;
    systemBus().callWithCallback(find, this, SLOT(sessionFound(QDBusMessage)), SLOT(sessionNotFound(QDBusError)));
}

void TDesktopWatch::watchSession(const QString &path)
{
    if (path.isEmpty())
        return;
    m_sessionPath = path;
    subscribeSession(true);
}

void TDesktopWatch::prepareForSleep(bool coming)
{
    apply(coming ? panel::TDesktopEvent::SleepComing : panel::TDesktopEvent::Woken);
}

void TDesktopWatch::prepareForShutdown(bool coming)
{
    apply(coming ? panel::TDesktopEvent::ShutdownComing : panel::TDesktopEvent::Woken);
}

void TDesktopWatch::sessionLocked(const QDBusMessage &message)
{
    if (message.path() == m_sessionPath)
        apply(panel::TDesktopEvent::SessionLocked);
}

// PropertiesChanged(interface, changed, invalidated): LockedHint set.
void TDesktopWatch::sessionPropertiesChanged(const QDBusMessage &message)
{
    const QList<QVariant> args = message.arguments();
    if (message.path() != m_sessionPath || args.size() < 2 || args.at(0).toString() != Session)
        return;
    const QVariantMap changed = qdbus_cast<QVariantMap>(args.at(1));
    if (changed.value("LockedHint").toBool())
        apply(panel::TDesktopEvent::SessionLocked);
}

void TDesktopWatch::screenSaverActive(bool active)
{
    if (active)
        apply(panel::TDesktopEvent::SessionLocked);
}

void TDesktopWatch::takeLock()
{
    if (m_lockFd >= 0 || m_lockAsked || m_goingDown)
        return;
    QDBusConnection system = systemBus();
    if (!system.isConnected())
        return;
    QDBusMessage inhibit = QDBusMessage::createMethodCall(Login1, Login1Path, Manager, "Inhibit");
    inhibit << QString("sleep:shutdown") << QString("panneau16")
            << QString("Switching held momentary outputs off") << QString("delay");
    m_lockAsked = system.callWithCallback(inhibit, this, SLOT(lockTaken(QDBusMessage)), SLOT(lockRefused(QDBusError)));
}

// The lock is a descriptor of our own, apart from the reply's (which goes
// with the reply): closing it is giving the lock back.
void TDesktopWatch::lockTaken(const QDBusMessage &reply)
{
    m_lockAsked = false;
    if (reply.arguments().isEmpty())
        return;
    const auto fd = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().first());
    if (!fd.isValid())
        return;
    const int own = fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return;
    if (!m_open || m_goingDown || m_lockFd >= 0) {
        ::close(own); // the line closed, or the machine is going, meanwhile
        return;
    }
    m_lockFd = own;
}

void TDesktopWatch::lockRefused(const QDBusError &) { m_lockAsked = false; }

void TDesktopWatch::dropLock()
{
    if (m_lockFd >= 0)
        ::close(m_lockFd);
    m_lockFd = -1;
}
