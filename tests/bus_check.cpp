// What the desktop watch makes of the buses' messages, with no bus and no
// Qt: every message the panel follows as a row of what it means, and every
// shape it must ignore (another signature, sender, object, argument type;
// huge payloads; the malformed messages tests/desktop_bus.py sends from
// logind's own name) as a row that means nothing. And the look at whether
// a bus's daemon answers, against socket pairs and listening sockets whose
// other side the test plays: one that answers, one that never does (the
// look ends within its bound, or as soon as it is given up), one that
// closes. scripts/test also checks that nothing of Qt is linked into this
// executable.

#include "busanswers.h"
#include "busmeanings.h"
#include "check.h"

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using checks::check;
using namespace panel;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// What the rows' watch follows: logind, our session there, both screen
// savers (the test's unique names).
const std::string Logind = ":1.5", Impostor = ":1.66", FreeSaver = ":1.7", GnomeSaver = ":1.8";
const std::string C1 = "/org/freedesktop/login1/session/c1";
// The order of ScreenSavers matters here: the expected texts below spell out
// org.freedesktop.ScreenSaver for FD and org.gnome.ScreenSaver for GNOME, so swapping the two
// entries makes rows fail.
const std::string FD = std::string(ScreenSavers[0]), GNOME = std::string(ScreenSavers[1]);
const std::string MGR = std::string(Login1Manager), SES = std::string(Login1Session),
                  PROPS = std::string(PropertiesInterface), BUS = std::string(DBusName),
                  L1 = std::string(Login1Name), L1P = std::string(Login1Path), BUSP = std::string(DBusPath);

// The state a row is judged against unless it brings its own: the logind followed, our session's
// path, then each saver's name with its owner. It is built anew at each call, so a caller may
// change its copy.
TBusFollowed usual()
{
    return {Logind, C1, {{FD, FreeSaver}, {GNOME, GnomeSaver}}};
}

// A value is its D-Bus type, a boolean and a text, of which these helpers fill the one that fits
// the type. s("true") therefore carries the text but leaves the flag false: code that read the
// flag without looking at the type would take it for a false, and the row expecting "-" would
// fail.
TBusValue b(bool flag) { return {"b", flag, {}}; }
TBusValue s(std::string text) { return {"s", false, std::move(text)}; }
TBusValue o(std::string path) { return {"o", false, std::move(path)}; }
// A value known by its type alone, for the types whose content the rows do not give: descriptors,
// integers and containers.
TBusValue of(std::string type) { return {std::move(type), false, {}}; }

using Properties = std::vector<std::pair<std::string, TBusValue>>;

// The signature and the arguments are given apart and are not checked against each other, so that
// a row can make them disagree, such as a "b" whose argument is a string or is not there at all.
TBusMessage signal(std::string sender, std::string path, std::string interface, std::string member,
                   std::string signature, std::vector<TBusValue> args = {}, Properties properties = {})
{
    return {TBusKind::Signal, std::move(sender), std::move(path), std::move(interface), std::move(member),
            std::move(signature), std::move(args), std::move(properties), {}};
}

// A reply (or an error) to our call of `interface`.`member`, whose first
// argument was `asked`.
TBusMessage reply(std::string sender, std::string interface, std::string member, std::string signature,
                  std::vector<TBusValue> args, std::string asked = {}, TBusKind kind = TBusKind::Reply)
{
    // The empty third field is the path: what a reply belongs to is told by the call's interface
    // and member and by `asked`, not by an object. The other empty field is the properties, so a
    // property that was asked for comes in `args`.
    return {kind, std::move(sender), {}, std::move(interface), std::move(member), std::move(signature),
            std::move(args), {}, std::move(asked)};
}

// The session's PropertiesChanged, with `changed` as its a{sv}.
TBusMessage changed(Properties changed, std::string sender = Logind, std::string path = C1,
                    std::string interface = SES, std::string signature = "sa{sv}as")
{
    // The arguments hold only the types of the two containers; the entries themselves travel in
    // the message's properties. A row that passes "sa{ss}as" changes the message's signature
    // alone, while the second argument still says a{sv}, so such a row is ignored only if the
    // signature itself is looked at.
    return signal(std::move(sender), std::move(path), PROPS, "PropertiesChanged", std::move(signature),
                  {s(std::move(interface)), of("a{sv}"), of("as")}, std::move(changed));
}

// A verdict in a few letters: "-" nothing, "E:locked", "owner NAME=OWNER",
// "session PATH", "lock".
std::string told(const TBusVerdict &v)
{
    // There is no default, so that a compiler asked to warn about switches can point out an
    // enumerator added later. The "E:?" and "?" after the switches are expected by no row, so a
    // value that falls through shows up as a failed check.
    switch (v.meaning) {
    case TBusMeaning::Nothing: return "-";
    case TBusMeaning::Event:
        switch (v.event) {
        case TDesktopEvent::WindowHidden: return "E:hidden";
        case TDesktopEvent::SessionLocked: return "E:locked";
        case TDesktopEvent::SessionUnlocked: return "E:unlocked";
        case TDesktopEvent::SleepComing: return "E:sleep";
        case TDesktopEvent::ShutdownComing: return "E:shutdown";
        case TDesktopEvent::Woken: return "E:woken";
        }
        return "E:?";
    // An owner that is gone has an empty text, which leaves the "=" at the end: "owner
    // org.freedesktop.login1=".
    case TBusMeaning::Owner: return "owner " + v.name + "=" + v.text;
    case TBusMeaning::Session: return "session " + v.text;
    case TBusMeaning::Lock: return "lock";
    }
    return "?";
}

// One message and what told() must make of its meaning. The state followed comes last because it
// has a default: a row of three fields is judged against usual(), and a fourth field replaces it.
struct MeaningRow {
    const char *name;
    TBusMessage message;
    std::string meaning;
    TBusFollowed followed = usual();
};

// Everything the panel follows, with what it means.
std::vector<MeaningRow> followedRows()
{
    // Rows given TBusFollowed {} show that news of an owner counts before anything is followed,
    // which is how the first logind gets known. Locking is not symmetric: a signal with LockedHint
    // or ActiveChanged false means unlocked, but a reply of false to a question means nothing. A
    // bus error to GetNameOwner, or one with no sender and no arguments, is read as a name without
    // an owner, the name being taken from `asked`.
    return {
        {"NameOwnerChanged of logind", signal(BUS, BUSP, BUS, "NameOwnerChanged", "sss", {s(L1), s(Logind), s(":1.9")}),
         "owner org.freedesktop.login1=:1.9"},
        {"NameOwnerChanged, logind gone", signal(BUS, BUSP, BUS, "NameOwnerChanged", "sss", {s(L1), s(Logind), s("")}),
         "owner org.freedesktop.login1="},
        {"NameOwnerChanged of the freedesktop saver",
         signal(BUS, BUSP, BUS, "NameOwnerChanged", "sss", {s(FD), s(""), s(":1.10")}),
         "owner org.freedesktop.ScreenSaver=:1.10"},
        {"NameOwnerChanged of GNOME's saver, while logind is not followed",
         signal(BUS, BUSP, BUS, "NameOwnerChanged", "sss", {s(GNOME), s(GnomeSaver), s("")}),
         "owner org.gnome.ScreenSaver=", TBusFollowed {}},
        {"PrepareForSleep(true)", signal(Logind, L1P, MGR, "PrepareForSleep", "b", {b(true)}), "E:sleep"},
        {"PrepareForSleep(false)", signal(Logind, L1P, MGR, "PrepareForSleep", "b", {b(false)}), "E:woken"},
        {"PrepareForShutdown(true)", signal(Logind, L1P, MGR, "PrepareForShutdown", "b", {b(true)}), "E:shutdown"},
        {"PrepareForShutdown(false)", signal(Logind, L1P, MGR, "PrepareForShutdown", "b", {b(false)}), "E:woken"},
        {"session Lock", signal(Logind, C1, SES, "Lock", ""), "E:locked"},
        {"session Unlock", signal(Logind, C1, SES, "Unlock", ""), "E:unlocked"},
        {"LockedHint set", changed({{"LockedHint", b(true)}}), "E:locked"},
        {"LockedHint cleared", changed({{"LockedHint", b(false)}}), "E:unlocked"},
        {"LockedHint among other properties",
         changed({{"Active", b(true)}, {"IdleHint", b(false)}, {"LockedHint", b(true)}, {"Name", s("operator")}}),
         "E:locked"},
        {"freedesktop ActiveChanged(true)",
         signal(FreeSaver, "/org/freedesktop/ScreenSaver", FD, "ActiveChanged", "b", {b(true)}),
         "E:locked"},
        {"freedesktop ActiveChanged(false)",
         signal(FreeSaver, "/org/freedesktop/ScreenSaver", FD, "ActiveChanged", "b", {b(false)}), "E:unlocked"},
        {"KDE's ActiveChanged on /ScreenSaver", signal(FreeSaver, "/ScreenSaver", FD, "ActiveChanged", "b", {b(true)}),
         "E:locked"},
        {"GNOME ActiveChanged(true)",
         signal(GnomeSaver, "/org/gnome/ScreenSaver", GNOME, "ActiveChanged", "b", {b(true)}),
         "E:locked"},
        {"GNOME ActiveChanged(false)",
         signal(GnomeSaver, "/org/gnome/ScreenSaver", GNOME, "ActiveChanged", "b", {b(false)}), "E:unlocked"},
        // The replies to what the watch asks.
        {"GetNameOwner of logind", reply(BUS, BUS, "GetNameOwner", "s", {s(Logind)}, L1),
         "owner org.freedesktop.login1=:1.5", TBusFollowed {}},
        {"GetNameOwner of a saver", reply(BUS, BUS, "GetNameOwner", "s", {s(":1.12")}, GNOME),
         "owner org.gnome.ScreenSaver=:1.12"},
        {"GetNameOwner refused: nobody owns it",
         reply(BUS, BUS, "GetNameOwner", "s", {s("org.freedesktop.DBus.Error.NameHasNoOwner")}, L1, TBusKind::Error),
         "owner org.freedesktop.login1="},
        {"GetNameOwner not answered (an error of our own, from nobody)",
         reply("", BUS, "GetNameOwner", "s", {}, FD, TBusKind::Error), "owner org.freedesktop.ScreenSaver="},
        {"GetSessionByPID", reply(Logind, MGR, "GetSessionByPID", "o", {o(C1)}), "session " + C1},
        {"GetSession", reply(Logind, MGR, "GetSession", "o", {o(C1)}), "session " + C1},
        {"the LockedHint asked: set", reply(Logind, PROPS, "Get", "v", {b(true)}, SES), "E:locked"},
        {"the LockedHint asked: cleared, which says nothing", reply(Logind, PROPS, "Get", "v", {b(false)}, SES), "-"},
        {"freedesktop GetActive: on", reply(FreeSaver, FD, "GetActive", "b", {b(true)}), "E:locked"},
        {"GNOME GetActive: on", reply(GnomeSaver, GNOME, "GetActive", "b", {b(true)}), "E:locked"},
        {"GetActive: off, which says nothing", reply(GnomeSaver, GNOME, "GetActive", "b", {b(false)}), "-"},
        {"Inhibit: the delay lock", reply(Logind, MGR, "Inhibit", "h", {of("h")}, "sleep:shutdown"), "lock"},
    };
}

std::string huge(std::size_t n, char c = 'x') { return std::string(n, c); }

// Every shape the panel must ignore.
std::vector<MeaningRow> ignoredRows()
{
    // A hundred thousand entries, Property0 to Property99999, none of them LockedHint, to see that
    // a crowded message alone means nothing.
    Properties crowd;
    for (int i = 0; i < 100000; ++i)
        crowd.emplace_back("Property" + std::to_string(i), s(huge(16)));
    // A copy, because the plain crowd has a row of its own. The hint goes in last, so that a
    // search which stopped early or capped the number of entries would miss it.
    Properties crowdThenHint = crowd;
    crowdThenHint.emplace_back("LockedHint", b(true));
    // One row here is not ignored: LockedHint after the crowd must still mean "E:locked", which
    // shows that size by itself is no ground for refusal. The rows with an empty state guard
    // against a match of two empty strings: with no logind followed its name is "", and a message
    // whose sender is "" would equal it. The same goes for a saver whose owner is "". As told() is
    // compared whole, a message taken for a wrong event fails just as one taken for the right
    // event does.
    return {
        // desktop_bus.py's `malformed` messages, from logind's own name.
        {"malformed a{ss}: LockedHint as a string", changed({}, Logind, C1, SES, "sa{ss}as"), "-"},
        {"malformed a{ss}, even were its entries decoded",
         changed({{"LockedHint", s("true")}}, Logind, C1, SES, "sa{ss}as"),
         "-"},
        {"malformed a{sb}", changed({{"LockedHint", b(true)}}, Logind, C1, SES, "sa{sb}as"), "-"},
        {"malformed a{iv}", changed({}, Logind, C1, SES, "sa{iv}as"), "-"},
        {"malformed empty a{sv}", changed({}), "-"},
        {"malformed sleep-string: PrepareForSleep(\"true\")",
         signal(Logind, L1P, MGR, "PrepareForSleep", "s", {s("true")}), "-"},
        // Another argument type than the signature's, or none.
        {"LockedHint of type s in an a{sv}", changed({{"LockedHint", s("true")}}), "-"},
        {"LockedHint of type i", changed({{"LockedHint", of("i")}}), "-"},
        {"LockedHint of type a{sv}", changed({{"LockedHint", of("a{sv}")}}), "-"},
        {"PrepareForSleep \"b\" with a string argument",
         signal(Logind, L1P, MGR, "PrepareForSleep", "b", {s("true")}), "-"},
        {"PrepareForSleep \"b\" with no argument", signal(Logind, L1P, MGR, "PrepareForSleep", "b"), "-"},
        {"PrepareForShutdown with two booleans",
         signal(Logind, L1P, MGR, "PrepareForShutdown", "bb", {b(true), b(true)}),
         "-"},
        {"session Lock with an argument", signal(Logind, C1, SES, "Lock", "b", {b(true)}), "-"},
        {"ActiveChanged(\"true\")", signal(FreeSaver, "/ScreenSaver", FD, "ActiveChanged", "s", {s("true")}), "-"},
        {"ActiveChanged of type i", signal(FreeSaver, "/ScreenSaver", FD, "ActiveChanged", "i", {of("i")}), "-"},
        {"NameOwnerChanged \"ss\"", signal(BUS, BUSP, BUS, "NameOwnerChanged", "ss", {s(L1), s(":1.9")}), "-"},
        {"NameOwnerChanged \"sss\" short of its owner",
         signal(BUS, BUSP, BUS, "NameOwnerChanged", "sss", {s(L1), s("")}),
         "-"},
        {"the LockedHint asked, a string", reply(Logind, PROPS, "Get", "v", {s("true")}, SES), "-"},
        {"the LockedHint asked, an integer", reply(Logind, PROPS, "Get", "v", {of("u")}, SES), "-"},
        {"the LockedHint asked, not a variant", reply(Logind, PROPS, "Get", "b", {b(true)}, SES), "-"},
        {"GetActive \"s\"", reply(FreeSaver, FD, "GetActive", "s", {s("true")}), "-"},
        {"GetNameOwner \"o\"", reply(BUS, BUS, "GetNameOwner", "o", {o("/")}, L1), "-"},
        {"GetSessionByPID \"s\"", reply(Logind, MGR, "GetSessionByPID", "s", {s(C1)}), "-"},
        {"Inhibit \"u\"", reply(Logind, MGR, "Inhibit", "u", {of("u")}), "-"},
        {"Inhibit \"h\" with no descriptor", reply(Logind, MGR, "Inhibit", "h", {}), "-"},
        // Another sender.
        {"PrepareForSleep from another", signal(Impostor, L1P, MGR, "PrepareForSleep", "b", {b(true)}), "-"},
        {"PrepareForSleep from the well-known name", signal(L1, L1P, MGR, "PrepareForSleep", "b", {b(true)}), "-"},
        {"PrepareForSleep while no logind is followed",
         signal(Logind, L1P, MGR, "PrepareForSleep", "b", {b(true)}), "-",
         TBusFollowed {}},
        {"PrepareForSleep from nobody while no logind is followed",
         signal("", L1P, MGR, "PrepareForSleep", "b", {b(true)}),
         "-", TBusFollowed {}},
        {"session Lock from another", signal(Impostor, C1, SES, "Lock", ""), "-"},
        {"LockedHint from another", changed({{"LockedHint", b(true)}}, Impostor), "-"},
        {"ActiveChanged from GNOME's saver on the freedesktop interface",
         signal(GnomeSaver, "/ScreenSaver", FD, "ActiveChanged", "b", {b(true)}), "-"},
        {"ActiveChanged while that saver has no owner",
         signal(FreeSaver, "/ScreenSaver", FD, "ActiveChanged", "b", {b(true)}), "-",
         TBusFollowed {Logind, C1, {{FD, ""}}}},
        {"NameOwnerChanged from logind, not the bus",
         signal(Logind, BUSP, BUS, "NameOwnerChanged", "sss", {s(L1), s(Logind), s(":1.9")}), "-"},
        {"GetNameOwner answered by another than the bus",
         reply(Impostor, BUS, "GetNameOwner", "s", {s(Impostor)}, L1), "-"},
        {"the LockedHint asked, answered by a logind gone since",
         reply(":1.4", PROPS, "Get", "v", {b(true)}, SES), "-"},
        {"GetActive answered by an owner gone since", reply(":1.6", FD, "GetActive", "b", {b(true)}), "-"},
        {"Inhibit answered by another", reply(Impostor, MGR, "Inhibit", "h", {of("h")}), "-"},
        // Another object.
        {"PrepareForSleep on the session's object", signal(Logind, C1, MGR, "PrepareForSleep", "b", {b(true)}), "-"},
        {"session Lock of another session", signal(Logind, "/org/freedesktop/login1/session/c2", SES, "Lock", ""), "-"},
        {"session Lock before our session is known", signal(Logind, C1, SES, "Lock", ""), "-",
         TBusFollowed {Logind, "", {}}},
        {"LockedHint of another session",
         changed({{"LockedHint", b(true)}}, Logind, "/org/freedesktop/login1/session/c2"),
         "-"},
        {"NameOwnerChanged on another object",
         signal(BUS, "/", BUS, "NameOwnerChanged", "sss", {s(L1), s(""), s(":1.9")}),
         "-"},
        // Another interface or member, or a name not followed.
        {"PropertiesChanged of the manager", changed({{"LockedHint", b(true)}}, Logind, C1, MGR), "-"},
        {"PropertiesChanged of the session with no interface named",
         changed({{"LockedHint", b(true)}}, Logind, C1, ""), "-"},
        {"the manager's SessionNew", signal(Logind, L1P, MGR, "SessionNew", "so", {s("c2"), o(C1)}), "-"},
        {"Lock on the manager's interface", signal(Logind, C1, MGR, "Lock", ""), "-"},
        {"NameOwnerChanged of a name not followed",
         signal(BUS, BUSP, BUS, "NameOwnerChanged", "sss", {s("org.example.Other"), s(""), s(":1.9")}), "-"},
        {"GetNameOwner refused for a name not followed",
         reply(BUS, BUS, "GetNameOwner", "s", {}, "org.example.Other", TBusKind::Error), "-"},
        {"a signal named as a reply", signal(BUS, BUSP, BUS, "GetNameOwner", "s", {s(Logind)}), "-"},
        {"an error to GetActive", reply(FreeSaver, FD, "GetActive", "s", {s("no")}, "", TBusKind::Error), "-"},
        {"an error to the LockedHint asked", reply(Logind, PROPS, "Get", "s", {s("no")}, SES, TBusKind::Error), "-"},
        // Huge payloads.
        {"100000 properties, no LockedHint", changed(crowd), "-"},
        {"LockedHint after 100000 properties", changed(crowdThenHint), "E:locked"},
        {"a megabyte's name in NameOwnerChanged",
         signal(BUS, BUSP, BUS, "NameOwnerChanged", "sss", {s(L1 + huge(1 << 20)), s(""), s(":1.9")}), "-"},
        {"a megabyte's sender", signal(Logind + huge(1 << 20), L1P, MGR, "PrepareForSleep", "b", {b(true)}), "-"},
        {"a megabyte's interface in PropertiesChanged",
         changed({{"LockedHint", b(true)}}, Logind, C1, SES + huge(1 << 20)), "-"},
        {"a megabyte's signature", signal(Logind, L1P, MGR, "PrepareForSleep", huge(1 << 20, 'b'), {b(true)}), "-"},
        {"a megabyte's path", signal(Logind, C1 + huge(1 << 20), SES, "Lock", ""), "-"},
    };
}

// Puts each row of both tables through Meaning() and told(), and compares the texts. A failure
// names the row and gives both texts, so it can be read without a debugger.
void meanings()
{
    // Both tables are built before the first row is checked, and live until the loop ends. The
    // rows are taken by reference, since some carry a hundred thousand properties or a megabyte of
    // text.
    for (const auto &table : {followedRows(), ignoredRows()})
        for (const MeaningRow &row : table) {
            const std::string meaning = told(Meaning(row.message, row.followed));
            check(meaning == row.meaning,
                  std::string("meaning: ") + row.name + ": " + meaning + ", not " + row.meaning);
        }
}

// A new owner of a name followed: what is to be done, and what is
// followed afterwards.
void owners()
{
    // `name` labels the row in a failure; `name_` is the bus name whose owner changes, and an
    // empty `owner` means that nobody owns it now.
    struct Row {
        const char *name;
        TBusFollowed before;
        std::string name_, owner;
        TOwnerChange change;
        TBusFollowed after;
    };
    // Each row gives the state before and the state wanted after. Another logind, :1.9 in place of
    // :1.5, empties the session, which has to be found again, but leaves the savers as they were.
    // A saver that goes keeps its entry with an empty owner, while one that was never seen gets no
    // entry, though the change is still told as Saver.
    const Row rows[] = {
        {"logind as before", usual(), L1, Logind, TOwnerChange::Same, usual()},
        {"no logind, still none", {}, L1, "", TOwnerChange::Same, {}},
        {"logind comes", {}, L1, Logind, TOwnerChange::LogindCame, {Logind, "", {}}},
        {"another logind: its session to be found", usual(), L1, ":1.9", TOwnerChange::LogindCame,
         {":1.9", "", {{FD, FreeSaver}, {GNOME, GnomeSaver}}}},
        {"logind gone", usual(), L1, "", TOwnerChange::LogindGone, {"", "", {{FD, FreeSaver}, {GNOME, GnomeSaver}}}},
        {"a saver comes", {}, FD, FreeSaver, TOwnerChange::Saver, {"", "", {{FD, FreeSaver}}}},
        {"a saver gone", usual(), GNOME, "", TOwnerChange::Saver, {Logind, C1, {{FD, FreeSaver}, {GNOME, ""}}}},
        {"a saver never seen, gone", {}, GNOME, "", TOwnerChange::Saver, {}},
    };
    for (const Row &row : rows) {
        // NewOwner() changes the state it is given, so it works on a copy and the table stays as
        // written.
        TBusFollowed followed = row.before;
        const TOwnerChange change = NewOwner(followed, row.name_, row.owner);
        // Both results count: the change returned says what is to be done, and the state left
        // behind decides which senders are listened to next. The state is compared field by field,
        // so a field added to TBusFollowed has to be added here too.
        check(change == row.change && followed.logind == row.after.logind && followed.session == row.after.session
                  && followed.savers == row.after.savers,
              std::string("owners: ") + row.name);
    }
}

// Every row of the table is met by a message the panel follows, among
// the rows above (a row added to the table without one fails here).
void everyRuleFollowed()
{
    // A rule is met by a row of the same kind, interface and member. Senders, paths and signatures
    // are not compared here; that a row passes them is seen by meanings().
    for (const TBusRule &rule : BusRules()) {
        // Once true it stays true, as one row is enough. Rows that mean "-" do not count: a rule
        // whose only row was "GetActive: off" would still fail, since that row cannot show that
        // the rule does anything.
        bool met = false;
        for (const MeaningRow &row : followedRows())
            met = met
                || (row.message.kind == rule.kind && row.message.interface == rule.interface
                    && row.message.member == rule.member && row.meaning != "-");
        check(met, "rules: no followed row for " + std::string(rule.interface) + "." + std::string(rule.member));
    }
    // (where GetActive is asked)
    check(SaverPath(ScreenSavers[0]) == "/org/freedesktop/ScreenSaver", "rules: " + SaverPath(ScreenSavers[0]));
    check(SaverPath(ScreenSavers[1]) == "/org/gnome/ScreenSaver", "rules: " + SaverPath(ScreenSavers[1]));
}

void busSockets()
{
    struct Row {
        const char *address;
        std::optional<TBusSocket> socket;
    };
    // The flag is true for an abstract name, which is kept without its leading zero byte. Keys may
    // come in any order and others, such as guid, are passed over; %20 and %2c become a space and
    // a comma, while a "%" not followed by two hex digits stays as it is. Of several addresses
    // parted by ";", the tcp one is skipped and the unix one after it taken. Where no unix path or
    // abstract name is given, there is no socket.
    const Row rows[] = {
        {"unix:path=/run/dbus/system_bus_socket", TBusSocket {"/run/dbus/system_bus_socket", false}},
        {"unix:abstract=/tmp/dbus-Q2x,guid=0123", TBusSocket {"/tmp/dbus-Q2x", true}},
        {"unix:guid=0123,path=/tmp/a%20b%2cc", TBusSocket {"/tmp/a b,c", false}},
        {"unix:path=/tmp/100%", TBusSocket {"/tmp/100%", false}},
        {"unix:path=/tmp/%zz", TBusSocket {"/tmp/%zz", false}},
        {"tcp:host=localhost,port=1;unix:path=/p", TBusSocket {"/p", false}},
        {"unix:tmpdir=/tmp", std::nullopt},
        {"tcp:host=localhost,port=1", std::nullopt},
        {"disabled:", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row &row : rows)
        check(BusSocket(row.address) == row.socket, std::string("bus socket: ") + row.address);
}

// The daemon's side of the exchange on `fd`, played by the test: what it
// reads of the ask, then `how`.
enum class Daemon { Answers, Silent, Closes, ClosesAfterAsk };

// Owns `fd` from construction on and closes it when destroyed. The thread works through `this`, so
// the object has to stay where it was made; its thread member already keeps it from being copied.
struct DaemonSide {
    int fd;
    Daemon how;
    // Written by the thread without a lock, so it may be read only after the thread has been
    // joined.
    std::string heard;
    std::thread thread;

    DaemonSide(int fd, Daemon how) : fd(fd), how(how)
    {
        // Started in the body, when the other members are already set: play() reads `fd` and `how`
        // and adds to `heard` at once.
        thread = std::thread([this] { play(); });
    }
    ~DaemonSide()
    {
        // answersOnPairs() joins the thread itself to read `heard`, and joining twice would throw;
        // elsewhere the join is left to this destructor. It has to come before the close, or
        // play() could be using a descriptor that is closed or already given to something else.
        if (thread.joinable())
            thread.join();
        ::close(fd);
    }
    void play()
    {
        // A shutdown shows the other side the end of the stream, as a close would, but the
        // descriptor stays valid until the destructor closes it, so it is closed once.
        if (how == Daemon::Closes) {
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
        char byte = 0;
        // Seven bytes are the whole ask: a zero byte, the four of AUTH, and the two that end the
        // line. The loop also ends when the other side shuts down, so a look that was given up
        // before asking does not leave this thread waiting. A silent daemon just returns after it;
        // its socket stays open, so the other side sees silence and not an end.
        while (heard.size() < 7 && ::recv(fd, &byte, 1, 0) == 1)
            heard += byte;
        if (how == Daemon::Answers) {
            // A refusal is still an answer: the look is whether the daemon speaks at all, not
            // whether it lets us in. The size less one leaves out the string's closing zero, and
            // MSG_NOSIGNAL keeps a side that has already gone from ending the whole test with
            // SIGPIPE.
            static const char rejected[] = "REJECTED EXTERNAL ANONYMOUS\r\n";
            (void)!::send(fd, rejected, sizeof rejected - 1, MSG_NOSIGNAL);
        } else if (how == Daemon::ClosesAfterAsk) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
};

// The length is given because the text starts with a zero byte: without it the string would be
// built empty.
const std::string Ask("\0AUTH\r\n", 7);

// Whole milliseconds on the steady clock, which a change of the system's time does not move.
long long since(Clock::time_point start)
{
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// Over a socket pair: the answer, how long the look took against its
// bound (the look may take its bound and a loaded machine's slack, never
// less than the bound where nothing answers), and the bytes it sent.
void answersOnPairs()
{
    // `waitsOutBound` marks the rows where only the bound can end the look, and so picks which of
    // the two time limits below applies.
    struct Row {
        const char *name;
        Daemon how;
        int boundMs;
        bool givenUp; // given up at its first look
        bool answers;
        bool waitsOutBound;
    };
    // Looks that should end early get a bound of 10 s, far longer than they need, so that one
    // which wrongly waited it out stands apart from one that was merely slow. The silent daemon
    // gets 300 ms, as that row really waits it out.
    const Row rows[] = {
        {"a daemon that answers", Daemon::Answers, 10000, false, true, false},
        {"a daemon that never answers", Daemon::Silent, 300, false, false, true},
        {"a daemon that closes", Daemon::Closes, 10000, false, false, false},
        {"a daemon that closes once asked", Daemon::ClosesAfterAsk, 10000, false, false, false},
        {"a daemon that never answers, given up", Daemon::Silent, 10000, true, false, false},
    };
    for (const Row &row : rows) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
            check(false, std::string("answers: socketpair for ") + row.name);
            continue;
        }
        // (the daemon's end blocking: its side reads byte by byte)
        const int flags = fcntl(pair[1], F_GETFL);
        // Each end of the pair has its own flags, so this leaves pair[0], the end the look works
        // on, non-blocking.
        fcntl(pair[1], F_SETFL, flags & ~O_NONBLOCK);
        bool answered = false;
        long long took = 0;
        std::string heard;
        {
            // From here pair[1] belongs to `daemon`, which closes it at the end of this block;
            // pair[0] stays with the test and is closed after it.
            DaemonSide daemon(pair[1], row.how);
            const Clock::time_point start = Clock::now();
            // The given-up test returns the row's flag, so where it is set the look is told to
            // stop from the first time it asks.
            answered = AnswersOn(pair[0], milliseconds(row.boundMs), [&] { return row.givenUp; });
            // Taken before the shutdown and the join, so that only the look is measured and not
            // the end of the daemon's thread.
            took = since(start);
            ::shutdown(pair[0], SHUT_RDWR); // (the silent daemon's side ends)
            // Needed before `heard` is copied, since the thread may still be adding to it. The
            // shutdown above must come first, or a daemon still waiting for the ask would never
            // return.
            daemon.thread.join();
            heard = daemon.heard;
        }
        ::close(pair[0]);
        // Within the bound where the daemon says anything or closes; the
        // bound itself, and no more than a busy machine's slack of 10 s,
        // where it never does.
        const bool timely = row.waitsOutBound ? took >= row.boundMs * 9 / 10 && took < row.boundMs + 10000
                                              : took < row.boundMs / 2;
        check(answered == row.answers, std::string("answers: ") + row.name + ": " + (answered ? "answered" : "not"));
        // With the numbers of the rows: the silent daemon's 300 ms must give from 270 to under
        // 10300 ms, the tenth less allowing for rounding and timers; the others, bound to 10000
        // ms, must end in under 5000 ms.
        check(timely, std::string("answers: ") + row.name + ": took " + std::to_string(took) + " ms");
        // The ask is not compared where the daemon closes without reading, nor where the look is
        // given up, as it may then end before anything is sent. Elsewhere the bytes must be
        // exactly Ask, no matter how the daemon goes on.
        check(row.how == Daemon::Closes || row.givenUp || heard == Ask,
              std::string("answers: ") + row.name + ": the ask was \"" + heard + "\"");
    }
}

// Through addresses: a listening socket whose daemon answers, one that
// never accepts (the connection waits in its backlog), none at all; and
// one in the abstract namespace.
void answersAtAddresses()
{
    std::string dir = (std::filesystem::temp_directory_path() / "panneau16-bus.XXXXXX").string();
    // mkdtemp() writes the name it chose over the X's, in the string's own buffer, so from here
    // `dir` is the directory's real path.
    if (!mkdtemp(dir.data())) {
        check(false, "answers: a directory for the sockets");
        return;
    }
    struct Row {
        const char *name;
        bool abstract, listening, accepts;
        bool answers;
    };
    // The listening daemon that never accepts is still connected to, since the kernel completes
    // the connection from the backlog; only the missing answer gives it away. Where there is no
    // socket, the look fails at the connection.
    const Row rows[] = {
        {"a listening daemon that answers", false, true, true, true},
        {"a daemon that never accepts", false, true, false, false},
        {"no socket there", false, false, false, false},
        {"an abstract socket's daemon that answers", true, true, true, true},
    };
    int n = 0;
    for (const Row &row : rows) {
        // Files lie in a directory of this run's own, but abstract names are shared with other
        // processes, hence the process id in them. The row's number keeps the rows apart.
        const std::string name = row.abstract
            ? "/panneau16-bus-check-" + std::to_string(getpid()) + "-" + std::to_string(n)
            : dir + "/bus" + std::to_string(n);
        // Counted here rather than at the loop's end, so that a row left early by the `continue`
        // below does not pass its name on to the next.
        ++n;
        const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un where {};
        where.sun_family = AF_UNIX;
        // An abstract name starts after a zero byte, which the zeroed `where` already holds, so
        // the name is copied one byte further in.
        const std::size_t offset = row.abstract ? 1 : 0;
        std::memcpy(where.sun_path + offset, name.data(), name.size());
        // The exact length matters for an abstract name, where each byte counted belongs to the
        // name: passing the size of the whole structure would bind another name, padded with
        // zeros. A 30-byte abstract name gives the offset of sun_path plus 31.
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + name.size());
        if (row.listening && (::bind(listener, reinterpret_cast<sockaddr *>(&where), length) != 0
                              || ::listen(listener, 4) != 0)) {
            check(false, std::string("answers: listening for ") + row.name);
            ::close(listener);
            // The thread is not started yet, so there is nothing to join on this way out.
            continue;
        }
        // The thread uses `row` and `listener` by reference, which holds because it is joined
        // below before either goes away. For a row that does not accept it ends at once, and the
        // connection is left in the backlog.
        std::thread daemon([&] {
            if (!row.accepts)
                return;
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0)
                return;
            // Destroyed at the end of the lambda, which waits for the exchange and closes the
            // accepted socket; joining `daemon` thus waits for both threads.
            DaemonSide side(fd, Daemon::Answers);
        });
        const std::string address = (row.abstract ? "unix:abstract=" : "unix:path=") + name + ",guid=0";
        const Clock::time_point start = Clock::now();
        // As with the pairs: a long bound where an answer is due, so that a loaded machine does
        // not fail the row, and a short one where none will come.
        const int boundMs = row.answers ? 10000 : 300;
        const bool answered = BusAnswers(address, milliseconds(boundMs), {});
        const long long took = since(start);
        // Before the listener is closed, as the thread may still be using it in accept().
        daemon.join();
        ::close(listener);
        // There is no lower limit here, because without a socket the look may fail at once; the
        // upper ones are 20000 ms where an answer is due and 10300 ms elsewhere.
        check(answered == row.answers && took < boundMs + 10000,
              std::string("answers: ") + row.name + ": " + (answered ? "answered" : "not") + " in "
                  + std::to_string(took) + " ms");
    }
    // Addresses not looked at: the bus library is left to try.
    for (const std::string &address : {std::string("tcp:host=localhost,port=1"), "unix:path=/" + huge(200)})
        check(BusAnswers(address, milliseconds(300), {}), "answers: not looked at: " + address.substr(0, 30));
    // Closing a listening socket leaves its file in place, so the files go with the directory. The
    // abstract socket needs none of this: its name ends with the socket.
    std::filesystem::remove_all(dir);
}

} // namespace

int main()
{
    // The parts share no state that changes, so their order is free, and a new part has to be
    // added to this list to be run.
    for (const auto &part : {meanings, owners, everyRuleFollowed, busSockets, answersOnPairs, answersAtAddresses}) {
        // Inside the loop, so that an exception ends only the part that threw it and the others
        // still run; it is then counted as a failed check under its own text.
        try {
            part();
        } catch (const std::exception &e) {
            check(false, e.what());
        }
    }
    return checks::finish("desktop buses");
}
