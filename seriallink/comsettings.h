#pragma once
// Settings of a serial port, held in memory only. The default-constructed
// value is what every run starts with: COM1, 9600 bit/s, 8 data bits, no
// parity, 1 stop bit, no flow control.

#include <bitset>
#include <string>

namespace seriallink {

enum TBaudRate {
    brCustom, br110, br300, br600, br1200, br2400, br4800, br9600, br14400,
    br19200, br38400, br56000, br57600, br115200, br128000, br256000
};
enum TDataBits { dbFive, dbSix, dbSeven, dbEight };
enum TStopBits { sbOneStopBit, sbOne5StopBits, sbTwoStopBits };
enum TParityBits { prNone, prOdd, prEven, prMark, prSpace };
enum TDTRFlowControl { dtrDisable, dtrEnable, dtrHandshake };
enum TRTSFlowControl { rtsDisable, rtsEnable, rtsHandshake, rtsToggle };
enum TComEvent {
    evRxChar, evTxEmpty, evRxFlag, evRing, evBreak, evCTS, evDSR, evError, evRLSD, evRx80Full
};
inline constexpr int ComEventCount = evRx80Full + 1;
using TComEvents = std::bitset<ComEventCount>;

struct TComParity {
    TParityBits Bits = prNone;
    bool Check = false;   // parity checking on reception
    bool Replace = false; // replacement of characters with a parity error

    bool operator==(const TComParity &) const = default;
};

struct TComFlowControl {
    bool OutCTSFlow = false;
    bool OutDSRFlow = false;
    TDTRFlowControl ControlDTR = dtrDisable;
    TRTSFlowControl ControlRTS = rtsDisable;
    bool XonXoffOut = false;
    bool XonXoffIn = false;
    bool DSRSensitivity = false;
    bool TxContinueOnXoff = false;
    char XonChar = 17;
    char XoffChar = 19;

    bool operator==(const TComFlowControl &) const = default;
};

struct TComBuffer {
    int InputSize = 1024;
    int OutputSize = 1024;

    bool operator==(const TComBuffer &) const = default;
};

// Milliseconds; a write gives up after WriteTotalConstant + WriteTotalMultiplier x length.
struct TComTimeouts {
    int ReadInterval = -1;
    int ReadTotalConstant = 0;
    int ReadTotalMultiplier = 0;
    int WriteTotalConstant = 1000;
    int WriteTotalMultiplier = 100;

    bool operator==(const TComTimeouts &) const = default;
};

struct TComSettings {
    std::string Port = "COM1";
    TBaudRate BaudRate = br9600;
    int CustomBaudRate = 9600; // used only with brCustom
    TDataBits DataBits = dbEight;
    TStopBits StopBits = sbOneStopBit;
    TComParity Parity;
    TComFlowControl FlowControl;
    bool DiscardNull = false;
    TComBuffer Buffer;
    TComTimeouts Timeouts;
    TComEvents Events = TComEvents().set(); // all kinds; nothing here listens to them

    bool operator==(const TComSettings &) const = default;
};

// Bit/s for a baud-rate setting; brCustom gives the custom rate.
int BaudRateValue(TBaudRate rate, int customBaudRate);

// Flow-control presets offered to the operator. A preset sets RTS control,
// CTS output flow and both software switches, and leaves the rest alone.
enum class TFlowControlPreset { Hardware, Software, None, Custom };
TFlowControlPreset FlowControlPresetOf(const TComFlowControl &flow);
void ApplyFlowControlPreset(TComFlowControl &flow, TFlowControlPreset preset);

} // namespace seriallink
