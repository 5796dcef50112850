#pragma once
// TForm1: the panel window. It lays out every control, owns the serial port
// ComPort1, and hands each control event to the panel's logic (TPanel) by
// the handler's name: the four link buttons move the panel between its
// three states, and each output event (panel::OutputEvents()) sends one
// frame.

#include "comport.h"
#include "desktopevents.h"
#include "outputbuttons.h"
#include "panelcore.h"
#include "panelstate.h"
#include "portlist.h"
#include "tspeedbutton.h"

#include <QWidget>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QFrame;
class QGroupBox;
class QLabel;
class QTimer;
class TDesktopWatch;

using panel::TPanelState;

// What the window's sign (whole, and in short beside the keeper's) and a
// line on standard error say of what the look for other programs holding
// the line could not see.
struct TUnseenTexts {
    QString whole, brief;
    std::string errorLine;
};
TUnseenTexts UnseenTexts(const seriallink::TUnseen &unseen);

class TForm1 : public QWidget, private panel::TPanelHost {
    Q_OBJECT
public:
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;


    // The link buttons, numbered on after the output buttons.
    static constexpr int LinkButtonCount = 4;
    static constexpr int ButtonCount = panel::OutputButtonCount + LinkButtonCount;
    TSpeedButton *SpeedButton67; // "Quitter"
    TSpeedButton *SpeedButton68; // configuration
    TSpeedButton *SpeedButton69; // open
    TSpeedButton *SpeedButton70; // close
    QGroupBox *GroupBox1;
    QGroupBox *GroupBox2;
    QGroupBox *GroupBox3;
    QGroupBox *GroupBox4;
    QLabel *Label1;
    QLabel *Label2;
    QFrame *Panel1;
    // Shown while no keeper protects the line (keeperlink.h).
    QLabel *KeeperWarning;
    // Shown while the line is open and the look for other programs holding
    // it could not read every process (TComPort::Unseen).
    QLabel *UnseenWarning;
    // The port, its adapter, its line settings and whether it is open
    // (panel::StatusLine), always shown above the signs.
    QLabel *LineStatus;
    // Shown while a press that turns an output on is refused, and why
    // (TPanel::Refusing).
    QLabel *RefusedSign;
    // Shown once the keeper switched held outputs off because the panel did
    // not answer, until the next press goes through.
    QLabel *UnansweredSign;
    // SpeedButton1 ... SpeedButton<ButtonCount> by number.
    TSpeedButton *SpeedButton(int number) const { return m_speedButtons.at(number - 1); }

    // The state the enabled flags show; empty if they match none.
    std::optional<TPanelState> State() const { return Logic.State(); }

    // Where the settings dialog reads the system's serial ports from.
    std::string PortListDirectory = seriallink::SystemTtyClass;

    // Runs the handler of that name ("FormCreate", "SpeedButton49MouseDown",
    // ...) as its control's event does: an error ends it and is shown in the
    // error box. Returns whether it ran through (an output refused while
    // the session is locked or the machine going down did not). Throws
    // std::invalid_argument for a name that is not one of HandlerNames().
    bool Handler(std::string_view name);
    std::vector<std::string> HandlerNames() const;

    void FormCreate() { Logic.FormCreate(); }
    void SpeedButton67Click() { Logic.QuitClick(); }
    void SpeedButton68Click() { Logic.ConfigureClick(); }
    void SpeedButton69Click() { Logic.OpenClick(); }
    void SpeedButton70Click() { Logic.CloseClick(); }

    // Every held momentary channel let go, as "Fermer" does, and every
    // button still held let go without sending more (its face comes up):
    // what anything that interrupts a hold does. A failure is shown in the
    // error box (one at a time), or written on standard error when `ending`
    // (the program ends now: no box may wait on the operator); the off
    // frames that did not go are owed, and tried again until they go.
    // Returns whether every channel went.
    bool ReleaseHeld(bool ending = false);
    // The same before the process stops (Ctrl+Z): no box (nobody could
    // close it while stopped), a failure on standard error, and what did
    // not go owed as ever (the keeper's watch writes it meanwhile).
    void LetGoBeforeStop();
    // The desktop's event, as the panel's logic answers it.
    void DesktopEvent(panel::TDesktopEvent event);
    // The desktop's buses watched while the line is open.
    TDesktopWatch &Desktop() { return *m_desktop; }

    // What the line's keeper needs of the window (keeperlink.h): the panel's
    // logic wires the keeper in, and the sign says whether one protects the
    // line.
    void AttachKeeper(seriallink::TKeeper &keeper) { Logic.AttachKeeper(keeper); }
    void ShowNoKeeper(bool shown);

protected:
    void closeEvent(QCloseEvent *e) override;
    void showEvent(QShowEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    // The tests stand in for the operator's dialog and record the pauses
    // (tests/forminternals.h).
    friend struct TForm1Internals;

    // Destroyed after the other members, before the controls (children,
    // deleted by ~QWidget afterwards): ~TForm1 cuts the controls off from
    // the form before that, see there.
    seriallink::TComPort ComPort1;
    // The panel's logic, over ComPort1 and this window.
    panel::TPanel Logic {*this, ComPort1};

    // TPanelHost
    void SetEnabled(panel::TControl control, bool enabled) override;
    bool IsEnabled(panel::TControl control) const override;
    void EditSettings(seriallink::TComPort &port) override;
    void Terminate() override;
    void LineChanged(bool open, panel::TSleepLock lock) override;
    void WatchFired(const std::vector<int> &channels, bool owed) override;
    void WatchChanged() override;
    void StateChanged() override;

    // The constructor's steps, in its order.
    TSpeedButton *makeButton(QWidget *parent, int number, QRect geometry, const QString &caption);
    void makeLinkButtons();
    void makeGroups();
    void makeStatusAndSigns();
    void makeOutputButtons();
    void findStateControls();
    void wireHandlers();
    void placeOnScreen();
    void startWatches();

    QWidget *control(panel::TControl control) const;
    struct NamedHandler {
        int button; // 0: the window's own
        panel::ButtonEvent event;
        std::function<bool()> run; // false: it did not go through (refused)
    };
    bool run(const NamedHandler &handler);
    void wire(TSpeedButton *button, const NamedHandler &handler);

    void focusAlongRow(TSpeedButton *from, int direction);
    void focusAcrossRows(TSpeedButton *from, int direction);
    void showStatus();
    void catchUp();
    void showRefusal();
    void showUnseen();
    void placeSigns();
    void tellOnce(const QString &problem);
    void settleOwedLater(int pauseMs = 0);
    void settleOwed();
    void applySleepLock(panel::TSleepLock lock);

    std::array<TSpeedButton *, ButtonCount> m_speedButtons {};
    // panel::Controls' widgets, in its order.
    std::array<QWidget *, panel::Controls.size()> m_controls {};
    std::map<std::string, NamedHandler, std::less<>> m_handlers;
    bool m_tearingDown = false;
    TDesktopWatch *m_desktop = nullptr;
    bool m_lineOpen = false;
    bool m_releaseBoxUp = false;
    QTimer *m_owedRetry = nullptr;
    // The keeper's watch: the signs of life, while they are due.
    QTimer *m_signsOfLife = nullptr;
    // The link button greyed out with the focus by the state change under way.
    std::optional<panel::TControl> m_focusLost;
};
