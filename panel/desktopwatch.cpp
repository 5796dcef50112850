#include "desktopwatch.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using panel::TDesktopEvent;

namespace {

const QString Bus = "org.freedesktop.DBus";
const QString BusPath = "/org/freedesktop/DBus";
const QString Login1 = "org.freedesktop.login1";
const QString Login1Path = "/org/freedesktop/login1";
const QString Manager = "org.freedesktop.login1.Manager";
const QString Session = "org.freedesktop.login1.Session";
const QString Properties = "org.freedesktop.DBus.Properties";

// The screen savers that say when they come on and go off: each one's
// service and interface.
const QString ScreenSavers[] = {"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver"};

// How long a bus's daemon has to answer our look before the next try, and
// how long between tries.
constexpr int LookMs = 1000;
constexpr int RetryMs = 1000;
// How long the end waits for the bus thread (see ~TDesktopWatch).
constexpr int EndWaitMs = 2000;

// The session bus only where the session names one: with no address,
// the bus library would launch a bus of its own, which outlives us and
// has no screen saver on it.
bool haveSessionBus()
{
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    return !address.isEmpty() && address != NoSessionBus;
}

QString busAddress(bool system)
{
    if (!system)
        return qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    const QString named = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
    return named.isEmpty() ? QString("unix:path=/var/run/dbus/system_bus_socket") : named;
}

// The socket of the first unix:path= or unix:abstract= address; empty
// for any other kind (then nothing is looked at first).
std::string socketOf(const QString &address, bool &abstract)
{
    for (const QString &entry : address.split(';')) {
        if (!entry.startsWith("unix:"))
            continue;
        for (const QString &pair : entry.mid(5).split(',')) {
            abstract = pair.startsWith("abstract=");
            if (pair.startsWith("path=") || abstract)
                return QByteArray::fromPercentEncoding(pair.mid(pair.indexOf('=') + 1).toUtf8()).toStdString();
        }
    }
    return {};
}

// Whether the bus's daemon answers at all within `ms`: it is asked which
// ways of logging in it offers, and any answer will do. Qt's own
// connection waits for a daemon that does not answer, in a thread that
// every connection of the process goes through (and which the program's
// end waits for): it is asked only once the daemon has just answered.
bool answers(const QString &address, int ms, const std::atomic<bool> &left)
{
    bool abstract = false;
    const std::string name = socketOf(address, abstract);
    if (name.empty())
        return true;
    sockaddr_un where {};
    where.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    if (name.size() + offset >= sizeof where.sun_path)
        return true;
    std::memcpy(where.sun_path + offset, name.data(), name.size());
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + name.size()
                                                    + (abstract ? 0 : 1));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const QDeadlineTimer deadline(ms);
    // (in slices: the watch's end does not wait for the whole look)
    const auto wait = [&](short events) {
        while (!left.load() && !deadline.hasExpired()) {
            pollfd p {fd, events, 0};
            const int n = poll(&p, 1, static_cast<int>(std::min<qint64>(deadline.remainingTime(), 100)));
            if (n > 0)
                return (p.revents & events) != 0;
            if (n < 0 && errno != EINTR)
                return false;
        }
        return false;
    };
    static const char ask[] = "\0AUTH\r\n";
    char reply = 0;
    const bool answered = (::connect(fd, reinterpret_cast<const sockaddr *>(&where), length) == 0
                           || (errno == EINPROGRESS && wait(POLLOUT)))
        && ::send(fd, ask, sizeof ask - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof ask - 1) && wait(POLLIN)
        && ::recv(fd, &reply, 1, 0) == 1;
    ::close(fd);
    return answered;
}

} // namespace

namespace desktopwatch {

TBusWorker::TBusWorker(std::shared_ptr<TDelayLock> lock, std::shared_ptr<std::atomic<bool>> left)
    : m_lock(std::move(lock)), m_left(std::move(left)), m_retry(this)
{
    m_retry.setSingleShot(true);
    m_retry.setInterval(RetryMs);
    connect(&m_retry, &QTimer::timeout, this, &TBusWorker::connectBuses);
}

// Watching again (the line opened anew): a lock or a screen saver that
// came while the line was closed was not reported then, so each is asked
// how it stands now.
void TBusWorker::Watch(bool on)
{
    m_watching = on;
    if (!on)
        return;
    connectBuses();
    if (!m_sessionPath.isEmpty())
        askLocked();
    for (auto saver = m_savers.cbegin(); saver != m_savers.cend(); ++saver)
        askActive(saver.key());
}

// The buses not joined yet, the session's first (a stopped system bus
// then holds back nothing of it); tried again each second while the line
// is open.
void TBusWorker::connectBuses()
{
    if (!m_watching)
        return;
    if (m_session.isEmpty() && haveSessionBus() && join(false) && !m_left->load())
        hookSession(m_session);
    if (m_left->load())
        return;
    if (m_system.isEmpty() && join(true) && !m_left->load())
        hookSystem(m_system);
    if (m_left->load())
        return;
    if (m_system.isEmpty() || (m_session.isEmpty() && haveSessionBus()))
        m_retry.start();
}

bool TBusWorker::join(bool system)
{
    const QString address = busAddress(system);
    if (!answers(address, LookMs, *m_left))
        return false;
    // (a name of its own for each try: a connection that failed stays
    // under its name)
    const QString name = QString("panneau16-%1-%2").arg(system ? "system" : "session").arg(++m_attempts);
    if (!QDBusConnection::connectToBus(address, name).isConnected()) {
        QDBusConnection::disconnectFromBus(name);
        return false;
    }
    (system ? m_system : m_session) = name;
    return true;
}

// Every hook takes any sender (Qt's hooks on a named service ask the bus
// for its owner, and wait for the answer): each message's sender is
// checked against the owner followed here.
void TBusWorker::hookSystem(const QString &connection)
{
    QDBusConnection bus(connection);
    bus.connect(QString(), BusPath, Bus, "NameOwnerChanged", {Login1}, QString(), this,
                SLOT(ownerChanged(QDBusMessage)));
    for (const char *name : {"PrepareForSleep", "PrepareForShutdown"})
        bus.connect(QString(), Login1Path, Manager, name, this, SLOT(managerSignal(QDBusMessage)));
    for (const char *name : {"Lock", "Unlock"})
        bus.connect(QString(), QString(), Session, name, this, SLOT(sessionSignal(QDBusMessage)));
    bus.connect(QString(), QString(), Properties, "PropertiesChanged", {Session}, QString(), this,
                SLOT(sessionProperties(QDBusMessage)));
    askOwner(connection, Login1);
}

void TBusWorker::hookSession(const QString &connection)
{
    QDBusConnection bus(connection);
    for (const QString &saver : ScreenSavers) {
        bus.connect(QString(), BusPath, Bus, "NameOwnerChanged", {saver}, QString(), this,
                    SLOT(ownerChanged(QDBusMessage)));
        // (any path: KDE's is /ScreenSaver beside /org/freedesktop/ScreenSaver)
        bus.connect(QString(), QString(), saver, "ActiveChanged", this, SLOT(saverSignal(QDBusMessage)));
        askOwner(connection, saver);
    }
}

void TBusWorker::askOwner(const QString &connection, const QString &name)
{
    QDBusMessage ask = QDBusMessage::createMethodCall(Bus, BusPath, Bus, "GetNameOwner");
    ask << name;
    auto *reply = new QDBusPendingCallWatcher(QDBusConnection(connection).asyncCall(ask), this);
    connect(reply, &QDBusPendingCallWatcher::finished, this, [this, name](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusMessage answer = w->reply();
        if (answer.type() == QDBusMessage::ReplyMessage && answer.signature() == "s")
            newOwner(name, answer.arguments().first().toString());
        else if (answer.type() == QDBusMessage::ErrorMessage)
            newOwner(name, QString());
    });
}

// NameOwnerChanged(name, old owner, new owner), from the bus itself.
void TBusWorker::ownerChanged(const QDBusMessage &message)
{
    const QList<QVariant> args = message.arguments();
    if (message.service() != Bus || message.signature() != "sss")
        return;
    newOwner(args.at(0).toString(), args.at(2).toString());
}

void TBusWorker::newOwner(const QString &name, const QString &owner)
{
    if (name != Login1) {
        if (m_savers.contains(name) || !owner.isEmpty())
            m_savers[name] = owner;
        askActive(name);
        return;
    }
    if (owner == m_logind)
        return;
    // Another logind, or none: the lock and the session the last one gave
    // are worth nothing now.
    m_logind = owner;
    ++m_generation;
    m_lockAsked = false;
    m_sessionPath.clear();
    {
        const std::lock_guard<std::mutex> hold(m_lock->mutex);
        if (m_lock->fd >= 0)
            ::close(m_lock->fd);
        m_lock->fd = -1;
    }
    if (owner.isEmpty())
        return;
    // A logind that has just come knows of no sleep or shutdown under way:
    // the machine is up (a going down that the last one announced and
    // never called off is over).
    report(TDesktopEvent::Woken);
    findSession(false);
    Take();
}

// This process's session; where it is in none, the one the login named.
void TBusWorker::findSession(bool byId)
{
    const QString id = qEnvironmentVariable("XDG_SESSION_ID");
    if (byId && id.isEmpty())
        return;
    QDBusMessage find = QDBusMessage::createMethodCall(m_logind, Login1Path, Manager,
                                                       byId ? "GetSession" : "GetSessionByPID");
    if (byId)
        find << id;
    else
        find << static_cast<uint>(getpid());
    auto *reply = new QDBusPendingCallWatcher(QDBusConnection(m_system).asyncCall(find), this);
    const quint64 generation = m_generation;
    connect(reply, &QDBusPendingCallWatcher::finished, this, [this, byId, generation](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        if (generation != m_generation)
            return;
        const QDBusMessage answer = w->reply();
        if (answer.type() == QDBusMessage::ReplyMessage && answer.signature() == "o") {
            m_sessionPath = qvariant_cast<QDBusObjectPath>(answer.arguments().first()).path();
            askLocked();
        } else if (!byId) {
            findSession(true);
        }
    });
}

// The session's LockedHint as it stands: a lock that came before the
// session was known here (the line just opened, logind back) still counts.
void TBusWorker::askLocked()
{
    QDBusMessage ask = QDBusMessage::createMethodCall(m_logind, m_sessionPath, Properties, "Get");
    ask << Session << QString("LockedHint");
    auto *reply = new QDBusPendingCallWatcher(QDBusConnection(m_system).asyncCall(ask), this);
    const quint64 generation = m_generation;
    connect(reply, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusMessage answer = w->reply();
        if (generation != m_generation || answer.type() != QDBusMessage::ReplyMessage || answer.signature() != "v")
            return;
        const QVariant hint = qvariant_cast<QDBusVariant>(answer.arguments().first()).variant();
        if (hint.metaType().id() == QMetaType::Bool && hint.toBool())
            report(TDesktopEvent::SessionLocked);
    });
}

// A screen saver's state as it stands (one already on when the line
// opens counts), asked of the owner followed here.
void TBusWorker::askActive(const QString &saver)
{
    const QString owner = m_savers.value(saver);
    if (owner.isEmpty() || m_session.isEmpty())
        return;
    const QString path = "/" + QString(saver).replace('.', '/');
    QDBusMessage ask = QDBusMessage::createMethodCall(owner, path, saver, "GetActive");
    auto *reply = new QDBusPendingCallWatcher(QDBusConnection(m_session).asyncCall(ask), this);
    connect(reply, &QDBusPendingCallWatcher::finished, this, [this, saver, owner](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusMessage answer = w->reply();
        if (m_savers.value(saver) != owner || answer.type() != QDBusMessage::ReplyMessage
            || answer.signature() != "b")
            return;
        if (answer.arguments().first().toBool())
            report(TDesktopEvent::SessionLocked);
    });
}

void TBusWorker::Take()
{
    if (m_system.isEmpty() || m_logind.isEmpty() || m_lockAsked)
        return;
    {
        const std::lock_guard<std::mutex> hold(m_lock->mutex);
        if (!m_lock->wanted || m_lock->fd >= 0)
            return;
    }
    QDBusMessage inhibit = QDBusMessage::createMethodCall(m_logind, Login1Path, Manager, "Inhibit");
    inhibit << QString("sleep:shutdown") << QString("panneau16") << QString("Switching held momentary outputs off")
            << QString("delay");
    m_lockAsked = true;
    auto *reply = new QDBusPendingCallWatcher(QDBusConnection(m_system).asyncCall(inhibit), this);
    const quint64 generation = m_generation;
    connect(reply, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusMessage answer = w->reply();
        if (generation == m_generation)
            m_lockAsked = false;
        if (answer.type() != QDBusMessage::ReplyMessage || answer.signature() != "h")
            return;
        // A descriptor of our own, apart from the reply's (which goes with
        // the reply): closing it is giving the lock back.
        const auto given = qvariant_cast<QDBusUnixFileDescriptor>(answer.arguments().first());
        const int own = given.isValid() ? fcntl(given.fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
        if (own < 0)
            return;
        const std::lock_guard<std::mutex> hold(m_lock->mutex);
        if (generation == m_generation && m_lock->wanted && m_lock->fd < 0)
            m_lock->fd = own;
        else
            ::close(own); // given back meanwhile, or logind is another one now
    });
}

bool TBusWorker::fromLogind(const QDBusMessage &message) const
{
    return !m_logind.isEmpty() && message.service() == m_logind;
}

// While the line is closed, only the session's lock and unlock: the
// panel follows them whether the line is open or not.
void TBusWorker::report(TDesktopEvent event)
{
    if (m_watching || panel::FollowedWhileClosed(event))
        emit Event(static_cast<int>(event));
}

// PrepareForSleep(coming), PrepareForShutdown(coming).
void TBusWorker::managerSignal(const QDBusMessage &message)
{
    if (!fromLogind(message) || message.path() != Login1Path || message.signature() != "b")
        return;
    const bool coming = message.arguments().first().toBool();
    if (!coming)
        report(TDesktopEvent::Woken);
    else if (message.member() == "PrepareForSleep")
        report(TDesktopEvent::SleepComing);
    else if (message.member() == "PrepareForShutdown")
        report(TDesktopEvent::ShutdownComing);
}

// The session's Lock and Unlock, without arguments.
void TBusWorker::sessionSignal(const QDBusMessage &message)
{
    if (!fromLogind(message) || m_sessionPath.isEmpty() || message.path() != m_sessionPath
        || !message.signature().isEmpty())
        return;
    if (message.member() == "Lock")
        report(TDesktopEvent::SessionLocked);
    else if (message.member() == "Unlock")
        report(TDesktopEvent::SessionUnlocked);
}

// PropertiesChanged(interface, changed, invalidated): LockedHint set or
// cleared.
void TBusWorker::sessionProperties(const QDBusMessage &message)
{
    if (!fromLogind(message) || m_sessionPath.isEmpty() || message.path() != m_sessionPath
        || message.signature() != "sa{sv}as")
        return;
    const QList<QVariant> args = message.arguments();
    if (args.at(0).toString() != Session)
        return;
    const QVariantMap changed = qdbus_cast<QVariantMap>(args.at(1));
    const auto hint = changed.constFind("LockedHint");
    if (hint == changed.cend() || hint->metaType().id() != QMetaType::Bool)
        return;
    report(hint->toBool() ? TDesktopEvent::SessionLocked : TDesktopEvent::SessionUnlocked);
}

// ActiveChanged(active), from the screen saver's owner.
void TBusWorker::saverSignal(const QDBusMessage &message)
{
    const QString owner = m_savers.value(message.interface());
    if (owner.isEmpty() || message.service() != owner || message.signature() != "b")
        return;
    report(message.arguments().first().toBool() ? TDesktopEvent::SessionLocked : TDesktopEvent::SessionUnlocked);
}

} // namespace desktopwatch

TDesktopWatch::TDesktopWatch(std::function<void(TDesktopEvent)> report, QObject *parent)
    : QObject(parent), m_report(std::move(report)), m_lock(std::make_shared<desktopwatch::TDelayLock>()),
      m_left(std::make_shared<std::atomic<bool>>(false))
{
    // (no parent: a thread that is still running must never be deleted,
    // see the destructor)
    m_thread = new QThread;
    m_thread->setObjectName("desktop buses");
    m_worker = new desktopwatch::TBusWorker(m_lock, m_left);
    m_worker->moveToThread(m_thread);
    connect(m_worker, &desktopwatch::TBusWorker::Event, this,
            [this](int event) { arrived(static_cast<TDesktopEvent>(event)); }, Qt::QueuedConnection);
    m_thread->start();
}

// The bus thread is asked to end, and waited for a moment. It waits on
// nothing but a daemon's first answer (bounded, see answers()) and on Qt's
// own bus thread: where that one is stuck (a daemon stopped right after
// it answered our look), the bus thread is left to end by itself, with
// its object, and the program ends without it. The object goes on its own
// thread, whose timers only that thread may stop.
TDesktopWatch::~TDesktopWatch()
{
    *m_alive = false;
    DropLock();
    m_left->store(true);
    QMetaObject::invokeMethod(m_worker, [worker = m_worker] {
        delete worker;
        QThread::currentThread()->quit();
    }, Qt::QueuedConnection);
    if (m_thread->wait(QDeadlineTimer(EndWaitMs)))
        delete m_thread;
}

void TDesktopWatch::Watch(bool on)
{
    m_watching = on;
    if (!on)
        std::erase_if(m_pending, [](TDesktopEvent e) { return !panel::FollowedWhileClosed(e); });
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, on] { worker->Watch(on); }, Qt::QueuedConnection);
}

void TDesktopWatch::TakeLock()
{
    {
        const std::lock_guard<std::mutex> hold(m_lock->mutex);
        m_lock->wanted = true;
        if (m_lock->fd >= 0)
            return;
    }
    QMetaObject::invokeMethod(m_worker, [worker = m_worker] { worker->Take(); }, Qt::QueuedConnection);
}

void TDesktopWatch::DropLock()
{
    const std::lock_guard<std::mutex> hold(m_lock->mutex);
    m_lock->wanted = false;
    if (m_lock->fd >= 0)
        ::close(m_lock->fd);
    m_lock->fd = -1;
}

// One event at a time: one that comes while another is being reported
// (an error box runs an event loop) waits its turn.
void TDesktopWatch::arrived(TDesktopEvent event)
{
    if (!m_watching && !panel::FollowedWhileClosed(event))
        return;
    m_pending.push_back(event);
    if (m_reporting)
        return;
    m_reporting = true;
    const std::shared_ptr<bool> alive = m_alive;
    while (!m_pending.empty()) {
        const TDesktopEvent next = m_pending.front();
        m_pending.pop_front();
        if (m_report)
            m_report(next);
        if (!*alive)
            return; // the watch went with the window meanwhile
    }
    m_reporting = false;
}
