// panneau16: the control panel for a board with 16 switchable outputs.

#include "endsignals.h"
#include "lastresort.h"
#include "unit1.h"

#include <QApplication>
#include <QIcon>

namespace {
// The name of the desktop entry, the icon and the AppStream metadata.
constexpr const char *ApplicationId = "org.panneau16.Panneau16";
}

int main(int argc, char *argv[])
{
    // Whatever ends the program, a held momentary output is switched off.
    panel::lastresort::Install();
    QApplication application(argc, argv);
    QApplication::setStyle("Fusion");
    QGuiApplication::setDesktopFileName(ApplicationId);
    QApplication::setWindowIcon(
        QIcon::fromTheme(ApplicationId, QIcon(QString(":/icons/") + ApplicationId + ".svg")));
    int endedBy = 0;
    int status = 0;
    {
        TForm1 Form1;
        Form1.ComPort1.SetWatcher(&panel::lastresort::LineWatcher());
        Form1.Panel.Held().SetObserver(&panel::lastresort::HeldObserver());
        // A signal to end ends the program as closing the window does.
        EndSignals endSignals([&](int sig) {
            endedBy = sig;
            Form1.close();
            QCoreApplication::quit();
        });
        Form1.show();
        status = application.exec();
    }
    if (endedBy)
        EndSignals::EndAs(endedBy);
    return status;
}
