#pragma once
// TForm1: the panel window. It owns every control and the serial port
// ComPort1, and has one handler for each control event: the four link
// buttons move the panel between its three states, and each of the 82
// output events sends one frame.

#include "comport.h"
#include "portlist.h"
#include "tspeedbutton.h"

#include <QWidget>
#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

class QFrame;
class QGroupBox;
class QLabel;

enum class TPanelState { Unconfigured, Ready, Connected };

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    // First member: the controls' handlers may use it until the very end.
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

    void FormCreate();
    void SpeedButton67Click();
    void SpeedButton68Click();
    void SpeedButton69Click();
    void SpeedButton70Click();
    void SendFrame(const std::string &frame);

private:
    void SetState(TPanelState state);
    std::array<QWidget *, 7> stateControls() const; // in the order of the state table
    template <class Handler> auto guarded(Handler handler);

    std::array<TSpeedButton *, 70> m_speedButtons {};
};
