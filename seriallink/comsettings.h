#pragma once
// Settings of a serial port, held in memory only. The default-constructed
// value is what every run starts with: COM1, 9600 bit/s, 8 data bits, no
// parity, 1 stop bit, no flow control.
//
// What the port does with each setting as it opens:
// - applied: Port, BaudRate (and CustomBaudRate with brCustom), DataBits,
//   StopBits, Parity.Bits and Parity.Check, FlowControl.ControlRTS,
//   OutCTSFlow (with rtsHandshake: the two only together), ControlDTR
//   (raised or dropped),
//   XonXoffOut, XonXoffIn, XonChar, XoffChar, and the write time-outs
//   (WriteTotalConstant, WriteTotalMultiplier);
// - checked: Buffer sizes must be positive (the driver keeps its own);
// - refused with EINVAL, as the line cannot do them: OutDSRFlow,
//   DSRSensitivity, dtrHandshake, rtsToggle, OutCTSFlow without
//   rtsHandshake or the other way round, 1.5 stop bits with more than 5
//   data bits (or 2 with 5), a value outside its table;
// - held and nothing more: Parity.Replace, TxContinueOnXoff, DiscardNull,
//   the read time-outs (ReadInterval, ReadTotalConstant,
//   ReadTotalMultiplier) and Events. They complete a port's settings with
//   their start values, and a caller may set them, but nothing reads them:
//   the panel writes, never reads, and listens to no event.
//
// The settings dialog (setup/comsetupfrm.h) offers six of them: Port,
// BaudRate, DataBits, StopBits, Parity.Bits and a flow-control preset,
// which sets ControlRTS, OutCTSFlow, XonXoffIn and XonXoffOut together.

#include <array>
#include <bitset>
#include <cstddef>
#include <string>

namespace seriallink {

// Each setting's type holds any int, so that a value outside its list (a
// list with no selection once gave -1) is a value the port can refuse.
enum TBaudRate : int {
    brCustom, br110, br300, br600, br1200, br2400, br4800, br9600, br14400,
    br19200, br38400, br56000, br57600, br115200, br128000, br256000
};
enum TDataBits : int { dbFive, dbSix, dbSeven, dbEight };
enum TStopBits : int { sbOneStopBit, sbOne5StopBits, sbTwoStopBits };
enum TParityBits : int { prNone, prOdd, prEven, prMark, prSpace };
enum TDTRFlowControl : int { dtrDisable, dtrEnable, dtrHandshake };
enum TRTSFlowControl : int { rtsDisable, rtsEnable, rtsHandshake, rtsToggle };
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

    // How long a write of `length` bytes may take, in milliseconds.
    constexpr long long WriteTimeoutMs(std::size_t length) const noexcept
    {
        return WriteTotalConstant + static_cast<long long>(WriteTotalMultiplier) * static_cast<long long>(length);
    }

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

// One table per setting: each value, the text the settings dialog shows for
// it, and what it means on the line where that is a number (bit/s, data
// bits, stop bits in tenths). The dialog, the port and the tests read these.
template <class E> struct TChoice {
    E value;
    const char *text;
    int line;
};

inline constexpr std::array<TChoice<TBaudRate>, 16> BaudRateChoices = {{
    {brCustom, "Custom", 0}, {br110, "110", 110}, {br300, "300", 300}, {br600, "600", 600},
    {br1200, "1200", 1200}, {br2400, "2400", 2400}, {br4800, "4800", 4800},
    {br9600, "9600", 9600}, {br14400, "14400", 14400}, {br19200, "19200", 19200},
    {br38400, "38400", 38400}, {br56000, "56000", 56000}, {br57600, "57600", 57600},
    {br115200, "115200", 115200}, {br128000, "128000", 128000}, {br256000, "256000", 256000},
}};
inline constexpr std::array<TChoice<TDataBits>, 4> DataBitsChoices = {{
    {dbFive, "5", 5}, {dbSix, "6", 6}, {dbSeven, "7", 7}, {dbEight, "8", 8},
}};
// Stop bits are counted in tenths.
inline constexpr int OneStopBit = 10;
inline constexpr int OneAndAHalfStopBits = 15;
inline constexpr int TwoStopBits = 20;
inline constexpr std::array<TChoice<TStopBits>, 3> StopBitsChoices = {{
    {sbOneStopBit, "1", OneStopBit}, {sbOne5StopBits, "1.5", OneAndAHalfStopBits}, {sbTwoStopBits, "2", TwoStopBits},
}};
inline constexpr std::array<TChoice<TParityBits>, 5> ParityChoices = {{
    {prNone, "None", 0}, {prOdd, "Odd", 0}, {prEven, "Even", 0}, {prMark, "Mark", 0}, {prSpace, "Space", 0},
}};

// Flow-control presets offered to the operator. A preset sets RTS control,
// CTS output flow and both software switches, and leaves the rest alone;
// "Custom" sets nothing.
enum class TFlowControlPreset { Hardware, Software, None, Custom };
struct TFlowControlChoice {
    TFlowControlPreset value;
    const char *text;
    bool setsSwitches;
    TRTSFlowControl rts;
    bool ctsFlow;
    bool xonXoff;
};
inline constexpr std::array<TFlowControlChoice, 4> FlowControlChoices = {{
    {TFlowControlPreset::Hardware, "Hardware", true, rtsHandshake, true, false},
    {TFlowControlPreset::Software, "Software", true, rtsDisable, false, true},
    {TFlowControlPreset::None, "None", true, rtsDisable, false, false},
    {TFlowControlPreset::Custom, "Custom", false, rtsDisable, false, false},
}};

// The row of a table that holds this value; nullptr for a value outside it.
template <class Table, class E> constexpr const typename Table::value_type *FindChoice(const Table &table, E value)
{
    for (const auto &row : table)
        if (row.value == value)
            return &row;
    return nullptr;
}

// Bit/s for a baud-rate setting; brCustom gives the custom rate. 0 for a
// value outside the table.
int BaudRateValue(TBaudRate rate, int customBaudRate);

TFlowControlPreset FlowControlPresetOf(const TComFlowControl &flow);
void ApplyFlowControlPreset(TComFlowControl &flow, TFlowControlPreset preset);

} // namespace seriallink
