#include "startup.h"

#include "accessiblespeedbutton.h"
#include "desktopwatch.h"
#include "endsignals.h"
#include "keeper.h"
#include "keeperlink.h"
#include "platformchoice.h"
#include "unit1.h"
#include "windowicon.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The name of the desktop entry, the icon and the AppStream metadata.
constexpr const char *ApplicationId = "org.panneau16.Panneau16";

QtMessageHandler toolkitMessages = nullptr;

// While the toolkit looks for a display: what it says of each one it could
// not reach is held back, and finding none ends the program with one plain
// line and status 1 (the toolkit's own end is an abort, with advice to
// reinstall).
// This depends on the toolkit's own words: the fatal message of
// QGuiApplication's platform start-up (Qt 6.4: "This application failed to
// start because no Qt platform plugin could be initialized. ...") and
// QtWayland's "Failed to create wl_display". The test of a start with no
// display (tst_endings, noDisplay) fails when a new Qt words them otherwise.
void lookingForADisplay(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtFatalMsg && message.contains("no Qt platform plugin could be initialized")) {
        std::fputs("panneau16: no graphical display found: start it in a desktop session (X11 or Wayland), "
                   "or over ssh with X forwarding (ssh -X)\n",
                   stderr);
        _exit(1); // the keeper, with no line, leaves with us
    }
    const bool aboutADisplay = QByteArray(context.category ? context.category : "").startsWith("qt.qpa")
        || message.startsWith("Failed to create wl_display");
    if (!aboutADisplay || type == QtFatalMsg)
        toolkitMessages(type, context, message);
}
// The session bus, as the session names it, or the user's own where the
// session names none ($XDG_RUNTIME_DIR/bus, named here so that everything
// in the program finds the same). With neither, the bus library would
// launch a bus of its own (dbus-launch, where dbus-x11 is installed) for
// the accessibility bridge, which outlives us and serves no screen reader:
// an address of no bus keeps it from doing so.
void settleSessionBus()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray bus = runtime + "/bus";
    struct stat st {};
    if (!runtime.isEmpty() && stat(bus.constData(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == getuid()) {
        // (an address's value: every byte but the plain ones escaped)
        QByteArray address = "unix:path=";
        for (const char c : bus) {
            if (std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-_/.\\*", c))
                address += c;
            else
                address += '%' + QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0');
        }
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        return;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", NoSessionBus);
}

// Where nobody chose the window system, the panel's choice (platformchoice.h).
void choosePlatform()
{
    const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP"), session = qgetenv("XDG_SESSION_TYPE"),
                     platform = qgetenv("QT_QPA_PLATFORM");
    const std::string chosen = panel::ChosenPlatform({desktop.constData(), session.constData(), platform.constData(),
                                                      !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"),
                                                      !qEnvironmentVariableIsEmpty("DISPLAY")});
    if (!chosen.empty())
        qputenv("QT_QPA_PLATFORM", chosen.c_str());
}

// The window icon, from the pixels compiled in.
QIcon windowIcon()
{
    QIcon icon;
    for (int i = 0; i < WindowIconImageCount; ++i) {
        const TWindowIconImage &image = WindowIconImages[i];
        icon.addPixmap(QPixmap::fromImage(QImage(reinterpret_cast<const uchar *>(image.pixels), image.size,
                                                 image.size, QImage::Format_ARGB32_Premultiplied)));
    }
    return icon;
}
} // namespace

int RunPanel(int argc, char *argv[], const std::function<void(TForm1 &, seriallink::TKeeper &)> &shown)
{
    // Before anything else, while this is the only thread and the process
    // is small: the keeper that switches a held momentary output off
    // however this process ends.
    std::optional<seriallink::TKeeper> keeper(std::in_place, KeeperProcessName);
    EndSignals::IgnoreBrokenPipes();
    int endedBy = 0;
    int status = 0;
    {
        settleSessionBus();
        choosePlatform();
        toolkitMessages = qInstallMessageHandler(lookingForADisplay);
        QApplication application(argc, argv);
        qInstallMessageHandler(toolkitMessages);
        QApplication::setStyle("Fusion");
        QGuiApplication::setDesktopFileName(ApplicationId);
        QApplication::setWindowIcon(windowIcon());
        InstallSpeedButtonAccessibility();
        TForm1 Form1;
        TKeeperLink keeperLink(*keeper, Form1);
        // A signal that would end the program ends it as closing the window
        // does; what cannot be let go now (the board holds XOFF) stays armed
        // with the keeper, the error goes to standard error, and the program
        // ends by the signal at once: nobody is there to close a box. A
        // keeper that stops or ends is replaced as soon as that happens.
        EndSignals endSignals(
            [&](int sig) {
                endedBy = sig;
                if (!Form1.ReleaseHeld(true))
                    EndSignals::EndAs(sig);
                Form1.close();
                QCoreApplication::quit();
            },
            [&] { keeper->ChildChanged(); },
            // A stop asked for by the terminal: everything held let go
            // first, then the stop; continued, the panel carries on with
            // nothing held.
            [&](int sig) {
                Form1.LetGoBeforeStop();
                EndSignals::StopAs(sig);
            });
        if (shown)
            shown(Form1, *keeper);
        Form1.show();
        status = application.exec();
    }
    if (endedBy) {
        // The keeper first: it leaves at once, nothing being armed.
        keeper.reset();
        EndSignals::EndAs(endedBy);
    }
    return status;
}
