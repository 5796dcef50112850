// Renders the panel window and the settings dialog to PNG files, the way
// the operator sees them:
//   render_panel PANEL.png [SETUP.png [UNGUARDED.png [START.png READY.png]]]
// The panel is shown connected, to a pseudo-terminal standing in for the
// board; the third picture is the panel where no line keeper can be
// started; the last two are the panel as it starts (nothing configured)
// and once configured (the port not open yet).

#include "forminternals.h"
#include "comsetupfrm.h"
#include "keeper.h"
#include "nofork.h"
#include "panelbench.h"
#include "startup.h"
#include "keeperlink.h"
#include "unit1.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setStyle("Fusion");
    if (argc < 2)
        return 2;

    PanelOnPty panel;
    TForm1 &form = *panel.window;
    if (argc > 5) {
        form.show();
        QApplication::processEvents();
        if (!form.grab().save(argv[4]))
            return 1;
        logicOf(form).SetState(TPanelState::Ready); // as after "Configuration", OK
        QApplication::processEvents();
        if (!form.grab().save(argv[5]))
            return 1;
    }
    panel.open();
    form.show();
    // (what this machine's look could not read is this machine's: the
    // picture shows the panel as an operator's desktop has it)
    form.UnseenWarning->hide();
    QApplication::processEvents();
    if (!form.grab().save(argv[1]))
        return 1;

    if (argc > 2) {
        // (on a USB adapter, as the system describes it)
        seriallink::TComSettings settings = portOf(form).Settings();
        settings.Port = "/dev/ttyUSB0";
        seriallink::TComSetupFrm setup(settings,
                                       {{"/dev/ttyS0", "built-in serial port (serial8250)"},
                                        {"/dev/ttyUSB0", "FT232R USB UART — FTDI — A50285BI"}},
                                       &form);
        setup.show();
        QApplication::processEvents();
        if (!setup.grab().save(argv[2]))
            return 1;
    }

    if (argc > 3) {
        if (!forbidNewProcesses())
            return 1;
        seriallink::TKeeper keeper(KeeperProcessName);
        TForm1 unguarded;
        TKeeperLink link(keeper, unguarded);
        unguarded.show();
        QApplication::processEvents();
        if (!unguarded.grab().save(argv[3]))
            return 1;
    }
    return 0;
}
