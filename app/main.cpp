// panneau16: the control panel for a board with 16 switchable outputs.

#include "endsignals.h"
#include "guard.h"
#include "unit1.h"

#include <QApplication>
#include <QIcon>

namespace {
// The name of the desktop entry, the icon and the AppStream metadata.
constexpr const char *ApplicationId = "org.panneau16.Panneau16";
}

int main(int argc, char *argv[])
{
    // Before anything else, while this is the only thread: the guard that
    // switches a held momentary output off however this process ends.
    std::unique_ptr<panel::TGuard> guard = panel::TGuard::Start();
    EndSignals::IgnoreBrokenPipes();
    int endedBy = 0;
    int status = 0;
    {
        QApplication application(argc, argv);
        QApplication::setStyle("Fusion");
        QGuiApplication::setDesktopFileName(ApplicationId);
        QApplication::setWindowIcon(
            QIcon::fromTheme(ApplicationId, QIcon(QString(":/icons/") + ApplicationId + ".svg")));
        TForm1 Form1;
        if (guard) {
            Form1.ComPort1.SetWatcher(guard.get());
            Form1.Panel.Held().SetObserver(guard.get());
        }
        // A signal that would end the program ends it as closing the window does.
        EndSignals endSignals([&](int sig) {
            endedBy = sig;
            Form1.close();
            QCoreApplication::quit();
        });
        Form1.show();
        status = application.exec();
    }
    if (endedBy) {
        // ~TGuard first: it waits for the guard, which leaves at once.
        guard.reset();
        EndSignals::EndAs(endedBy);
    }
    return status;
}
