#include "startup.h"

#include "endsignals.h"
#include "keeper.h"
#include "unit1.h"

#include <QApplication>
#include <QIcon>
#include <optional>

namespace {
// The name of the desktop entry, the icon and the AppStream metadata.
constexpr const char *ApplicationId = "org.panneau16.Panneau16";
}

int RunPanel(int argc, char *argv[], const std::function<void(TForm1 &, seriallink::TKeeper &)> &shown)
{
    // Before anything else, while this is the only thread and the process
    // is small: the keeper that switches a held momentary output off
    // however this process ends.
    std::optional<seriallink::TKeeper> keeper(std::in_place, KeeperProcessName);
    EndSignals::IgnoreBrokenPipes();
    Q_INIT_RESOURCE(panneau16);
    int endedBy = 0;
    int status = 0;
    {
        QApplication application(argc, argv);
        QApplication::setStyle("Fusion");
        QGuiApplication::setDesktopFileName(ApplicationId);
        QApplication::setWindowIcon(
            QIcon::fromTheme(ApplicationId, QIcon(QString(":/icons/") + ApplicationId + ".svg")));
        TForm1 Form1;
        Form1.AttachKeeper(*keeper);
        // A signal that would end the program ends it as closing the window does.
        EndSignals endSignals([&](int sig) {
            endedBy = sig;
            Form1.close();
            QCoreApplication::quit();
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
