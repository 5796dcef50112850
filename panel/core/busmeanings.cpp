/*
 * Judges each bus message against one constant table and keeps track of whose messages count.
 * Meaning finds the row by kind, interface and member, checks sender, path and signature, then
 * reads the arguments the row asks for into a verdict. It changes nothing: an Owner verdict takes
 * effect when NewOwner writes it into the followed state, against which later messages are judged.
 * Anything that fails a check gives the default verdict, Nothing.
 */
#include "busmeanings.h"

#include <algorithm>

namespace panel {

namespace {

using E = TDesktopEvent;
using K = TBusKind;
using P = TBusPath;
using R = TBusReads;
using S = TBusSender;

// Every message the watch follows. (Replies are matched to our calls by
// the bus library; their sender is still the one the call went to.)
constexpr TBusRule Rules[] = {
    // interface, member; path; signature; sender; what it reads; its event if true, if false
    {K::Signal, DBusName, "NameOwnerChanged", P::Fixed, DBusPath, "sss", S::Bus, R::OwnerChange, {}, {}},
    {K::Signal, Login1Manager, "PrepareForSleep", P::Fixed, Login1Path, "b", S::Logind, R::Flag, E::SleepComing,
     E::Woken},
    {K::Signal, Login1Manager, "PrepareForShutdown", P::Fixed, Login1Path, "b", S::Logind, R::Flag,
     E::ShutdownComing, E::Woken},
    {K::Signal, Login1Session, "Lock", P::Session, {}, "", S::Logind, R::Nothing, E::SessionLocked, {}},
    {K::Signal, Login1Session, "Unlock", P::Session, {}, "", S::Logind, R::Nothing, E::SessionUnlocked, {}},
    {K::Signal, PropertiesInterface, "PropertiesChanged", P::Session, {}, "sa{sv}as", S::Logind, R::LockedHint,
     E::SessionLocked, E::SessionUnlocked},
    {K::Signal, ScreenSavers[0], "ActiveChanged", P::Any, {}, "b", S::Saver, R::Flag, E::SessionLocked,
     E::SessionUnlocked},
    {K::Signal, ScreenSavers[1], "ActiveChanged", P::Any, {}, "b", S::Saver, R::Flag, E::SessionLocked,
     E::SessionUnlocked},
    // The replies to what the watch asks: who owns a name (none: an error),
    // our session (by our process, else by the login's session id), the
    // session's LockedHint and a screen saver's state as they stand (one
    // locked or on before the line opened counts; off says nothing), and
    // the delay lock.
    {K::Reply, DBusName, "GetNameOwner", P::Any, {}, "s", S::Bus, R::Owner, {}, {}},
    {K::Error, DBusName, "GetNameOwner", P::Any, {}, {}, S::Anyone, R::Owner, {}, {}},
    {K::Reply, Login1Manager, "GetSessionByPID", P::Any, {}, "o", S::Logind, R::SessionPath, {}, {}},
    {K::Reply, Login1Manager, "GetSession", P::Any, {}, "o", S::Logind, R::SessionPath, {}, {}},
    {K::Reply, PropertiesInterface, "Get", P::Any, {}, "v", S::Logind, R::VariantFlag, E::SessionLocked, {}},
    {K::Reply, ScreenSavers[0], "GetActive", P::Any, {}, "b", S::Saver, R::Flag, E::SessionLocked, {}},
    {K::Reply, ScreenSavers[1], "GetActive", P::Any, {}, "b", S::Saver, R::Flag, E::SessionLocked, {}},
    {K::Reply, Login1Manager, "Inhibit", P::Any, {}, "h", S::Logind, R::Descriptor, {}, {}},
};

// Meaning stops at the first row that matches these three fields, so a second row with the same
// ones would never be reached, even with another path or sender.
constexpr bool unique()
{
    for (const TBusRule &a : Rules)
        for (const TBusRule &b : Rules)
            if (&a != &b && a.kind == b.kind && a.interface == b.interface && a.member == b.member)
                return false;
    return true;
}
static_assert(unique(), "one row for each kind, interface and member");

// The first test wants onTrue on exactly the rows that yield events. onFalse stays optional on
// flag rows: a GetActive reply of false has none and so means nothing.
constexpr bool eventsWhereRead()
{
    for (const TBusRule &r : Rules) {
        const bool flagged = r.reads == R::Flag || r.reads == R::VariantFlag || r.reads == R::LockedHint;
        if ((flagged || r.reads == R::Nothing) != r.onTrue.has_value())
            return false;
        if (!flagged && r.onFalse)
            return false;
    }
    return true;
}
static_assert(eventsWhereRead(), "an event where the row reads a flag or nothing, and only there");

// The bus signs with its own well-known name; logind and the savers are compared with the owner
// recorded in `followed`. An empty owner is refused first, or a message with an empty sender would
// match it.
bool fromWhom(const TBusRule &rule, const TBusMessage &m, const TBusFollowed &followed)
{
    switch (rule.sender) {
    case S::Bus: return m.sender == DBusName;
    case S::Logind: return !followed.logind.empty() && m.sender == followed.logind;
    case S::Saver: {
        // A saver's interface is also its service name, so it serves as the key to the owner
        // NewOwner stored.
        const auto owner = followed.savers.find(m.interface);
        return owner != followed.savers.end() && !owner->second.empty() && m.sender == owner->second;
    }
    case S::Anyone: return true;
    }
    return false;
}

// Until the session's path is known, rows tied to it match no message, so a Lock signal arriving
// earlier is dropped.
bool onWhich(const TBusRule &rule, const TBusMessage &m, const TBusFollowed &followed)
{
    switch (rule.pathRule) {
    case P::Fixed: return m.path == rule.path;
    case P::Session: return !followed.session.empty() && m.path == followed.session;
    case P::Any: return true;
    }
    return false;
}

// The argument `i`, where it is of `type`.
const TBusValue *argument(const TBusMessage &m, std::size_t i, std::string_view type)
{
    // Null covers both a missing argument and one of another type, so callers need a single test.
    return i < m.args.size() && m.args[i].type == type ? &m.args[i] : nullptr;
}

TBusVerdict event(const TBusRule &rule, bool flag)
{
    const std::optional<TDesktopEvent> e = flag ? rule.onTrue : rule.onFalse;
    if (!e)
        return {};
    return {TBusMeaning::Event, *e, {}, {}};
}

} // namespace

std::string SaverPath(std::string_view saver)
{
    // For example, "org.gnome.ScreenSaver" becomes "/org/gnome/ScreenSaver".
    std::string path = "/" + std::string(saver);
    std::replace(path.begin(), path.end(), '.', '/');
    return path;
}

bool TBusFollowed::Follows(std::string_view name) const
{
    return name == Login1Name || std::find(ScreenSavers.begin(), ScreenSavers.end(), name) != ScreenSavers.end();
}

std::span<const TBusRule> BusRules()
{
    return Rules;
}

TBusVerdict Meaning(const TBusMessage &m, const TBusFollowed &followed)
{
    const auto rule = std::find_if(std::begin(Rules), std::end(Rules), [&](const TBusRule &r) {
        return r.kind == m.kind && r.interface == m.interface && r.member == m.member;
    });
    // An error's signature is not compared: its arguments describe the failure, and the error row
    // reads none of them.
    if (rule == std::end(Rules) || !fromWhom(*rule, m, followed) || !onWhich(*rule, m, followed)
        || (m.kind != K::Error && m.signature != rule->signature))
        return {};
    switch (rule->reads) {
    case R::Nothing: return event(*rule, true);
    case R::Flag:
        if (const TBusValue *flag = argument(m, 0, "b"))
            return event(*rule, flag->flag);
        return {};
    case R::VariantFlag:
        // (a variant is given as its contents: of any type but a boolean,
        // it says nothing)
        if (const TBusValue *flag = argument(m, 0, "b"))
            return event(*rule, flag->flag);
        return {};
    // The signal names the interface whose properties changed. The session object can report other
    // interfaces too, and a change that leaves LockedHint out says nothing about the lock.
    case R::LockedHint: {
        const TBusValue *interface = argument(m, 0, "s");
        if (!interface || interface->text != Login1Session)
            return {};
        const auto hint = std::find_if(m.properties.begin(), m.properties.end(),
                                       [](const auto &entry) { return entry.first == "LockedHint"; });
        if (hint == m.properties.end() || hint->second.type != "b")
            return {};
        return event(*rule, hint->second.flag);
    }
    // Argument 1, the old owner, is not read. An empty new owner is passed on as it is, meaning
    // the name was given up.
    case R::OwnerChange: {
        const TBusValue *name = argument(m, 0, "s");
        const TBusValue *owner = argument(m, 2, "s");
        if (!name || !owner || !followed.Follows(name->text))
            return {};
        return {TBusMeaning::Owner, {}, name->text, owner->text};
    }
    // A reply carries only the owner, so the name comes from the call, kept in `asked`. An error
    // becomes an empty owner, the same verdict as a name given up.
    case R::Owner: {
        if (!followed.Follows(m.asked))
            return {};
        if (m.kind == K::Error)
            return {TBusMeaning::Owner, {}, m.asked, {}};
        if (const TBusValue *owner = argument(m, 0, "s"))
            return {TBusMeaning::Owner, {}, m.asked, owner->text};
        return {};
    }
    case R::SessionPath:
        if (const TBusValue *path = argument(m, 0, "o"))
            return {TBusMeaning::Session, {}, {}, path->text};
        return {};
    case R::Descriptor: return argument(m, 0, "h") ? TBusVerdict {TBusMeaning::Lock, {}, {}, {}} : TBusVerdict {};
    }
    return {};
}

// Expects a name that Follows accepts: whatever is not logind's is filed as a saver.
TOwnerChange NewOwner(TBusFollowed &followed, std::string_view name, std::string_view owner)
{
    if (name != Login1Name) {
        // A known saver that loses its owner keeps its entry with an empty text, which fromWhom
        // treats as nobody; an unknown one without an owner adds no entry.
        const auto known = followed.savers.find(name);
        if (known != followed.savers.end())
            known->second = owner;
        else if (!owner.empty())
            followed.savers.emplace(name, owner);
        return TOwnerChange::Saver;
    }
    // The same owner can be learned twice, from the signal and from the GetNameOwner reply. The
    // first gives LogindCame; the second must return here, before the session path found meanwhile
    // is cleared.
    if (owner == followed.logind)
        return TOwnerChange::Same;
    followed.logind = owner;
    // The path was given by the previous owner, so session rows must match nothing until a new
    // Session verdict is stored.
    followed.session.clear();
    return owner.empty() ? TOwnerChange::LogindGone : TOwnerChange::LogindCame;
}

} // namespace panel
