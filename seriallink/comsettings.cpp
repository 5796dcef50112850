#include "comsettings.h"

#include <array>

namespace seriallink {

int BaudRateValue(TBaudRate rate, int customBaudRate)
{
    static constexpr std::array<int, br256000 + 1> rates = {
        0, 110, 300, 600, 1200, 2400, 4800, 9600, 14400,
        19200, 38400, 56000, 57600, 115200, 128000, 256000};
    return rate == brCustom ? customBaudRate : rates.at(rate);
}

namespace {
struct PresetSwitches {
    TFlowControlPreset preset;
    TRTSFlowControl rts;
    bool ctsFlow;
    bool xonXoff;
};
constexpr std::array<PresetSwitches, 3> presets = {{
    {TFlowControlPreset::Hardware, rtsHandshake, true, false},
    {TFlowControlPreset::Software, rtsDisable, false, true},
    {TFlowControlPreset::None, rtsDisable, false, false},
}};
} // namespace

TFlowControlPreset FlowControlPresetOf(const TComFlowControl &flow)
{
    for (const auto &p : presets)
        if (flow.ControlRTS == p.rts && flow.OutCTSFlow == p.ctsFlow
            && flow.XonXoffIn == p.xonXoff && flow.XonXoffOut == p.xonXoff)
            return p.preset;
    return TFlowControlPreset::Custom;
}

void ApplyFlowControlPreset(TComFlowControl &flow, TFlowControlPreset preset)
{
    for (const auto &p : presets)
        if (p.preset == preset) {
            flow.ControlRTS = p.rts;
            flow.OutCTSFlow = p.ctsFlow;
            flow.XonXoffIn = flow.XonXoffOut = p.xonXoff;
        }
}

} // namespace seriallink
