#pragma once
// What the desktop's buses say, and what the panel makes of it: one table
// of every message the desktop watch follows (logind on the system bus,
// the screen savers on the session bus, and the buses' own word on who
// owns them), each with the shape its sender documents and who must have
// sent it. A message is judged from its fields alone, against the owners
// and the session followed now; one of another shape, from another sender
// or on another object means nothing. The bus side (desktopwatch.cpp) only
// decodes messages into TBusMessage, and sends the calls whose replies
// come back here.

#include "desktopevents.h"

#include <array>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace panel {

inline constexpr std::string_view DBusName = "org.freedesktop.DBus";
inline constexpr std::string_view DBusPath = "/org/freedesktop/DBus";
inline constexpr std::string_view Login1Name = "org.freedesktop.login1";
inline constexpr std::string_view Login1Path = "/org/freedesktop/login1";
inline constexpr std::string_view Login1Manager = "org.freedesktop.login1.Manager";
inline constexpr std::string_view Login1Session = "org.freedesktop.login1.Session";
inline constexpr std::string_view PropertiesInterface = "org.freedesktop.DBus.Properties";
// The screen savers that say when they come on and go off: each one's
// service, which is also its interface (its object: the name with dots as
// slashes, SaverPath).
inline constexpr std::array<std::string_view, 2> ScreenSavers {"org.freedesktop.ScreenSaver",
                                                                "org.gnome.ScreenSaver"};
std::string SaverPath(std::string_view saver);

// One argument as the table reads it: its type, and its value where that
// is a boolean or a string (an object path, a name). A variant is given
// as its contents (type and value).
struct TBusValue {
    std::string type; // "b", "s", "o", "h", "as", "a{sv}"...
    bool flag = false;
    std::string text;
};

enum class TBusKind { Signal, Reply, Error };

struct TBusMessage {
    TBusKind kind = TBusKind::Signal;
    // A reply's (or an error's) interface and member are the call's.
    std::string sender, path, interface, member, signature;
    std::vector<TBusValue> args;
    // The entries of the first string-to-variant map among the arguments.
    std::vector<std::pair<std::string, TBusValue>> properties;
    // For a reply: the call's first argument (the name whose owner was
    // asked).
    std::string asked;
};

// Who must have sent a message.
enum class TBusSender {
    Bus,    // the bus's daemon itself
    Logind, // logind's owner followed now (none followed: nobody)
    Saver,  // the owner of the screen saver named by the interface
    Anyone, // (an error: ours, the bus's or the callee's)
};

enum class TBusPath {
    Fixed,   // the row's path
    Session, // our session's object, once known
    Any,     // (KDE's screen saver is on /ScreenSaver beside the usual path)
};

// What a row reads of the message.
enum class TBusReads {
    Nothing,
    Flag,        // a boolean, the first argument
    VariantFlag, // a variant whose contents must be a boolean
    LockedHint,  // PropertiesChanged of the session: its changed LockedHint, a boolean
    OwnerChange, // NameOwnerChanged(name, old owner, new owner) of a name followed
    Owner,       // the owner asked for (an error: none)
    SessionPath, // the session's object path
    Descriptor,  // the delay lock's descriptor
};

// What a message means to the watch.
enum class TBusMeaning {
    Nothing,
    Event,   // `event`
    Owner,   // `name` is owned by `text` now (empty: by nobody)
    Session, // our session is the object `text`
    Lock,    // the delay lock, the reply's descriptor
};

struct TBusVerdict {
    TBusMeaning meaning = TBusMeaning::Nothing;
    TDesktopEvent event {};
    std::string name, text;
    bool operator==(const TBusVerdict &) const = default;
};

struct TBusRule {
    TBusKind kind;
    std::string_view interface, member;
    TBusPath pathRule;
    std::string_view path;
    std::string_view signature;
    TBusSender sender;
    TBusReads reads;
    // The event the message means, by its flag (or always onTrue where it
    // reads none); none: nothing.
    std::optional<TDesktopEvent> onTrue, onFalse;
};

// What the watch follows now: logind's owner, our session's object there,
// and each screen saver's owner.
struct TBusFollowed {
    std::string logind, session;
    std::map<std::string, std::string, std::less<>> savers;

    bool Follows(std::string_view name) const;
};

// The table: one row for each kind, interface and member followed.
std::span<const TBusRule> BusRules();
// What a message means, given what is followed now.
TBusVerdict Meaning(const TBusMessage &message, const TBusFollowed &followed);

// A new owner of a name followed, as `followed` takes it.
enum class TOwnerChange {
    Same,        // logind's owner as before: nothing to do
    Saver,       // a screen saver's owner, noted (its state asked again)
    LogindGone,  // the lock and the session of the last one are worth nothing
    LogindCame,  // the same, and the machine is up: the session and the lock asked of it
};
TOwnerChange NewOwner(TBusFollowed &followed, std::string_view name, std::string_view owner);

} // namespace panel
