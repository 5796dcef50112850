/*
 * Maps settings through the choice tables: baud rates to bit/s, flow-control switches to presets
 * and back.
 */
#include "comsettings.h"

namespace seriallink {

int BaudRateValue(TBaudRate rate, int customBaudRate)
{
    // Taken before the lookup because the table's brCustom row holds 0.
    if (rate == brCustom)
        return customBaudRate;
    const auto *row = FindChoice(BaudRateChoices, rate);
    return row ? row->line : 0;
}

TFlowControlPreset FlowControlPresetOf(const TComFlowControl &flow)
{
    // No row has rtsEnable, so that setting always yields Custom.
    for (const auto &p : FlowControlChoices)
        if (p.setsSwitches && flow.ControlRTS == p.rts && flow.OutCTSFlow == p.ctsFlow
            && flow.XonXoffIn == p.xonXoff && flow.XonXoffOut == p.xonXoff)
            return p.value;
    return TFlowControlPreset::Custom;
}

void ApplyFlowControlPreset(TComFlowControl &flow, TFlowControlPreset preset)
{
    const auto *p = FindChoice(FlowControlChoices, preset);
    // Custom and unknown values leave flow unchanged.
    if (!p || !p->setsSwitches)
        return;
    flow.ControlRTS = p->rts;
    flow.OutCTSFlow = p->ctsFlow;
    flow.XonXoffIn = flow.XonXoffOut = p->xonXoff;
}

} // namespace seriallink
