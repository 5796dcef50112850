#include "desktopwatch.h"

#include "busanswers.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QThread>
#include <fcntl.h>
#include <unistd.h>

using panel::TDesktopEvent;

namespace {

const QString Bus = QString::fromLatin1(panel::DBusName);
const QString BusPath = QString::fromLatin1(panel::DBusPath);
const QString Login1 = QString::fromLatin1(panel::Login1Name);
const QString Login1Path = QString::fromLatin1(panel::Login1Path);
const QString Manager = QString::fromLatin1(panel::Login1Manager);
const QString Session = QString::fromLatin1(panel::Login1Session);
const QString Properties = QString::fromLatin1(panel::PropertiesInterface);

// How long a bus's daemon has to answer our look before the next try, and
// how long between tries.
constexpr std::chrono::milliseconds LookMs {1000};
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

// One argument as the table reads it (busmeanings.h): a variant as its
// contents.
panel::TBusValue decoded(const QVariant &value)
{
    const QMetaType type = value.metaType();
    if (type == QMetaType::fromType<QDBusVariant>())
        return decoded(qvariant_cast<QDBusVariant>(value).variant());
    if (type == QMetaType::fromType<bool>())
        return {"b", value.toBool(), {}};
    if (type == QMetaType::fromType<QString>())
        return {"s", false, value.toString().toStdString()};
    if (type == QMetaType::fromType<QDBusObjectPath>())
        return {"o", false, qvariant_cast<QDBusObjectPath>(value).path().toStdString()};
    if (type == QMetaType::fromType<QDBusArgument>())
        return {qvariant_cast<QDBusArgument>(value).currentSignature().toStdString(), false, {}};
    const char *signature = QDBusMetaType::typeToSignature(type);
    return {signature ? signature : "?", false, {}};
}

panel::TBusMessage decoded(const QDBusMessage &message, panel::TBusKind kind)
{
    panel::TBusMessage m;
    m.kind = kind;
    m.sender = message.service().toStdString();
    m.path = message.path().toStdString();
    m.interface = message.interface().toStdString();
    m.member = message.member().toStdString();
    m.signature = message.signature().toStdString();
    bool mapped = false;
    for (const QVariant &argument : message.arguments()) {
        m.args.push_back(decoded(argument));
        if (m.args.back().type == "a{sv}" && !mapped) {
            mapped = true;
            const QVariantMap map = qdbus_cast<QVariantMap>(argument);
            for (auto entry = map.cbegin(); entry != map.cend(); ++entry)
                m.properties.emplace_back(entry.key().toStdString(), decoded(entry.value()));
        }
    }
    return m;
}

// A reply, or an error, to `call`: judged as the call's.
panel::TBusMessage decodedReply(const QDBusMessage &answer, const QDBusMessage &call)
{
    const bool error = answer.type() == QDBusMessage::ErrorMessage;
    panel::TBusMessage m = decoded(answer, error ? panel::TBusKind::Error : panel::TBusKind::Reply);
    m.interface = call.interface().toStdString();
    m.member = call.member().toStdString();
    m.path = call.path().toStdString();
    if (!call.arguments().isEmpty())
        m.asked = call.arguments().first().toString().toStdString();
    return m;
}

} // namespace

namespace desktopwatch {

TBusWorker::TBusWorker(std::shared_ptr<TDelayLock> lock) : m_lock(std::move(lock)), m_retry(this)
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
    if (!m_followed.session.empty())
        askLocked();
    for (const auto &saver : m_followed.savers)
        askActive(QString::fromStdString(saver.first));
}

// The watch is ending (~TDesktopWatch asked this thread to).
bool TBusWorker::leaving()
{
    return QThread::currentThread()->isInterruptionRequested();
}

// The buses not joined yet, the session's first (a stopped system bus
// then holds back nothing of it); tried again each second while the line
// is open.
void TBusWorker::connectBuses()
{
    if (!m_watching)
        return;
    if (m_session.isEmpty() && haveSessionBus() && join(false) && !leaving())
        hookSession(m_session);
    if (leaving())
        return;
    if (m_system.isEmpty() && join(true) && !leaving())
        hookSystem(m_system);
    if (leaving())
        return;
    if (m_system.isEmpty() || (m_session.isEmpty() && haveSessionBus()))
        m_retry.start();
}

// Qt's connection is asked for only once the daemon has just answered our
// look (busanswers.h).
bool TBusWorker::join(bool system)
{
    const QString address = busAddress(system);
    if (!panel::BusAnswers(address.toStdString(), LookMs, &TBusWorker::leaving))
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
// for its owner, and wait for the answer): the table checks each
// message's sender against the owner followed here.
void TBusWorker::hookSystem(const QString &connection)
{
    QDBusConnection bus(connection);
    bus.connect(QString(), BusPath, Bus, "NameOwnerChanged", {Login1}, QString(), this, SLOT(heard(QDBusMessage)));
    for (const char *name : {"PrepareForSleep", "PrepareForShutdown"})
        bus.connect(QString(), Login1Path, Manager, name, this, SLOT(heard(QDBusMessage)));
    for (const char *name : {"Lock", "Unlock"})
        bus.connect(QString(), QString(), Session, name, this, SLOT(heard(QDBusMessage)));
    bus.connect(QString(), QString(), Properties, "PropertiesChanged", {Session}, QString(), this,
                SLOT(heard(QDBusMessage)));
    askOwner(connection, Login1);
}

void TBusWorker::hookSession(const QString &connection)
{
    QDBusConnection bus(connection);
    for (const std::string_view name : panel::ScreenSavers) {
        const QString saver = QString::fromLatin1(name);
        bus.connect(QString(), BusPath, Bus, "NameOwnerChanged", {saver}, QString(), this,
                    SLOT(heard(QDBusMessage)));
        // (any path: KDE's is /ScreenSaver beside /org/freedesktop/ScreenSaver)
        bus.connect(QString(), QString(), saver, "ActiveChanged", this, SLOT(heard(QDBusMessage)));
        askOwner(connection, saver);
    }
}

// A signal of those hooked: what the table makes of it.
void TBusWorker::heard(const QDBusMessage &message)
{
    const panel::TBusVerdict verdict = panel::Meaning(decoded(message, panel::TBusKind::Signal), m_followed);
    if (verdict.meaning == panel::TBusMeaning::Event)
        report(verdict.event);
    else if (verdict.meaning == panel::TBusMeaning::Owner)
        newOwner(verdict.name, verdict.text);
}

// `call` made on `connection`; `then` given the reply and what the table
// makes of it, on this thread.
void TBusWorker::ask(const QString &connection, const QDBusMessage &call,
                     std::function<void(const QDBusMessage &, const panel::TBusVerdict &)> then)
{
    auto *reply = new QDBusPendingCallWatcher(QDBusConnection(connection).asyncCall(call), this);
    connect(reply, &QDBusPendingCallWatcher::finished, this, [this, call, then](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusMessage answer = w->reply();
        then(answer, panel::Meaning(decodedReply(answer, call), m_followed));
    });
}

void TBusWorker::askOwner(const QString &connection, const QString &name)
{
    QDBusMessage call = QDBusMessage::createMethodCall(Bus, BusPath, Bus, "GetNameOwner");
    call << name;
    ask(connection, call, [this](const QDBusMessage &, const panel::TBusVerdict &verdict) {
        if (verdict.meaning == panel::TBusMeaning::Owner)
            newOwner(verdict.name, verdict.text);
    });
}

void TBusWorker::newOwner(const std::string &name, const std::string &owner)
{
    switch (panel::NewOwner(m_followed, name, owner)) {
    case panel::TOwnerChange::Same: return;
    case panel::TOwnerChange::Saver: askActive(QString::fromStdString(name)); return;
    case panel::TOwnerChange::LogindGone:
    case panel::TOwnerChange::LogindCame: break;
    }
    // Another logind, or none: the lock the last one gave is worth nothing
    // now, nor are the replies still to come from it.
    ++m_generation;
    m_lockAsked = false;
    {
        const std::lock_guard<std::mutex> hold(m_lock->mutex);
        if (m_lock->fd >= 0)
            ::close(m_lock->fd);
        m_lock->fd = -1;
    }
    if (m_followed.logind.empty())
        return;
    // A logind that has just come knows of no sleep or shutdown under way:
    // the machine is up (a going down that the last one announced and
    // never called off is over).
    report(TDesktopEvent::Woken);
    findSession(false);
    Take();
}

QString TBusWorker::logind() const
{
    return QString::fromStdString(m_followed.logind);
}

// This process's session; where it is in none, the one the login named.
void TBusWorker::findSession(bool byId)
{
    const QString id = qEnvironmentVariable("XDG_SESSION_ID");
    if (byId && id.isEmpty())
        return;
    QDBusMessage find = QDBusMessage::createMethodCall(logind(), Login1Path, Manager,
                                                       byId ? "GetSession" : "GetSessionByPID");
    if (byId)
        find << id;
    else
        find << static_cast<uint>(getpid());
    const quint64 generation = m_generation;
    ask(m_system, find, [this, byId, generation](const QDBusMessage &, const panel::TBusVerdict &verdict) {
        if (generation != m_generation)
            return;
        if (verdict.meaning == panel::TBusMeaning::Session) {
            m_followed.session = verdict.text;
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
    QDBusMessage call = QDBusMessage::createMethodCall(logind(), QString::fromStdString(m_followed.session),
                                                       Properties, "Get");
    call << Session << QString("LockedHint");
    const quint64 generation = m_generation;
    ask(m_system, call, [this, generation](const QDBusMessage &, const panel::TBusVerdict &verdict) {
        if (generation == m_generation && verdict.meaning == panel::TBusMeaning::Event)
            report(verdict.event);
    });
}

// A screen saver's state as it stands (one already on when the line
// opens counts), asked of the owner followed here.
void TBusWorker::askActive(const QString &saver)
{
    const auto owner = m_followed.savers.find(saver.toStdString());
    if (owner == m_followed.savers.end() || owner->second.empty() || m_session.isEmpty())
        return;
    const QString path = QString::fromStdString(panel::SaverPath(saver.toStdString()));
    const QDBusMessage call = QDBusMessage::createMethodCall(QString::fromStdString(owner->second), path, saver,
                                                             "GetActive");
    // (a reply from an owner no longer followed says nothing)
    ask(m_session, call, [this](const QDBusMessage &, const panel::TBusVerdict &verdict) {
        if (verdict.meaning == panel::TBusMeaning::Event)
            report(verdict.event);
    });
}

void TBusWorker::Take()
{
    if (m_system.isEmpty() || m_followed.logind.empty() || m_lockAsked)
        return;
    {
        const std::lock_guard<std::mutex> hold(m_lock->mutex);
        if (!m_lock->wanted || m_lock->fd >= 0)
            return;
    }
    QDBusMessage inhibit = QDBusMessage::createMethodCall(logind(), Login1Path, Manager, "Inhibit");
    inhibit << QString("sleep:shutdown") << QString("panneau16") << QString("Switching held momentary outputs off")
            << QString("delay");
    m_lockAsked = true;
    const quint64 generation = m_generation;
    ask(m_system, inhibit, [this, generation](const QDBusMessage &answer, const panel::TBusVerdict &verdict) {
        if (generation == m_generation)
            m_lockAsked = false;
        if (verdict.meaning != panel::TBusMeaning::Lock)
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

// While the line is closed, only the session's lock and unlock: the
// panel follows them whether the line is open or not.
void TBusWorker::report(TDesktopEvent event)
{
    if (m_watching || panel::FollowedWhileClosed(event))
        emit Event(event);
}

} // namespace desktopwatch

TDesktopWatch::TDesktopWatch(std::function<void(TDesktopEvent)> report, QObject *parent)
    : QObject(parent), m_report(std::move(report)), m_lock(std::make_shared<desktopwatch::TDelayLock>())
{
    // (no parent: a thread that is still running must never be deleted,
    // see the destructor)
    m_thread = new QThread;
    m_thread->setObjectName("desktop buses");
    m_worker = new desktopwatch::TBusWorker(m_lock);
    m_worker->moveToThread(m_thread);
    connect(m_worker, &desktopwatch::TBusWorker::Event, this, &TDesktopWatch::arrived, Qt::QueuedConnection);
    m_thread->start();
}

// The bus thread is asked to end, and waited for a moment. It waits on
// nothing but a daemon's first answer (bounded, see BusAnswers) and on Qt's
// own bus thread: where that one is stuck (a daemon stopped right after
// it answered our look), the bus thread is left to end by itself, with
// its object, and the program ends without it. The object goes on its own
// thread, whose timers only that thread may stop.
TDesktopWatch::~TDesktopWatch()
{
    *m_alive = false;
    DropLock();
    m_thread->requestInterruption();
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
