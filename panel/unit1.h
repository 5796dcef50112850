#pragma once
// TForm1: the panel window. It owns every control and the serial port
// ComPort1, and has one handler for each control event: the four link
// buttons move the panel between its three states, and each of the 82
// output events sends one frame.

#include "comport.h"
#include "outputbuttons.h"
#include "portlist.h"
#include "tspeedbutton.h"

#include <QWidget>
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QFrame;
class QGroupBox;
class QLabel;

enum class TPanelState { Unconfigured, Ready, Connected };

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    // Destroyed after the other members, before the controls (children,
    // deleted by ~QWidget afterwards): ~TForm1 cuts the controls off from
    // the form before that, see there.
    seriallink::TComPort ComPort1;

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
    // SpeedButton1 ... SpeedButton70 by number.
    TSpeedButton *SpeedButton(int number) const { return m_speedButtons.at(number - 1); }

    // The state the enabled flags show; empty if they match none.
    std::optional<TPanelState> State() const;

    // The pause after every frame written; replaceable so that a test can
    // record pauses instead of waiting them out.
    std::function<void(std::chrono::milliseconds)> Pause;
    // Where the settings dialog reads the system's serial ports from.
    std::string PortListDirectory = seriallink::SystemTtyClass;

    // Runs the handler of that name ("FormCreate", "SpeedButton49MouseDown",
    // ...) as its control's event does: an error ends it and is shown in the
    // error box. Returns whether it ran through. Throws std::invalid_argument
    // for a name that is not one of the 87.
    bool Handler(std::string_view name);
    std::vector<std::string> HandlerNames() const;

    void FormCreate();
    void SpeedButton67Click();
    void SpeedButton68Click();
    void SpeedButton69Click();
    void SpeedButton70Click();
    void SendFrame(const std::string &frame);

private:
    void SetState(TPanelState state);
    std::array<QWidget *, 7> stateControls() const; // in the order of the state table
    struct NamedHandler {
        int button; // 0: the window's own
        int channel; // the momentary output a press or release drives; 0: none
        panel::ButtonEvent event;
        std::function<void()> run;
    };
    bool run(const NamedHandler &handler);
    void closePort();
    void wire(TSpeedButton *button, const NamedHandler &handler);

    std::array<TSpeedButton *, 70> m_speedButtons {};
    std::map<std::string, NamedHandler, std::less<>> m_handlers;
    bool m_tearingDown = false;
};
