/*
 * Builds the two-line status text from the settings, the adapter's description and the panel
 * state. StatusLine joins the pieces: LineSettingsText looks its words up in the choice tables,
 * while flow control and state go through switches. A value that none of them knows shows as "?"
 * instead of failing.
 */
#include "statusline.h"

#include "comport.h"

namespace panel {

namespace {

// A linear search for the first row with this value; the returned pointer is the table's own text,
// not a copy.
template <class Table, class E> const char *textOf(const Table &table, E value)
{
    for (const auto &choice : table)
        if (choice.value == value)
            return choice.text;
    return "?";
}

const char *parityLetter(seriallink::TParityBits parity)
{
    switch (parity) {
    case seriallink::prNone: return "N";
    case seriallink::prOdd: return "O";
    case seriallink::prEven: return "E";
    case seriallink::prMark: return "M";
    case seriallink::prSpace: return "S";
    }
    return "?";
}

const char *stateText(TPanelState state)
{
    switch (state) {
    case TPanelState::Unconfigured: return "non configuré";
    case TPanelState::Ready: return "fermé";
    case TPanelState::Connected: return "ouvert";
    }
    return "?";
}

} // namespace

std::string LineSettingsText(const seriallink::TComSettings &s)
{
    // A custom rate is printed from its number, so 250000 reads "250000"; other rates take their
    // table text.
    const std::string speed = s.BaudRate == seriallink::brCustom ? std::to_string(s.CustomBaudRate)
                                                                 : textOf(seriallink::BaudRateChoices, s.BaudRate);
    // The std::string on the left makes each + append text.
    return speed + " " + textOf(seriallink::DataBitsChoices, s.DataBits) + parityLetter(s.Parity.Bits)
        + textOf(seriallink::StopBitsChoices, s.StopBits);
}

std::string FlowControlText(const seriallink::TComFlowControl &flow)
{
    switch (seriallink::FlowControlPresetOf(flow)) {
    case seriallink::TFlowControlPreset::None: return "sans contrôle de flux";
    case seriallink::TFlowControlPreset::Hardware: return "contrôle de flux matériel (RTS/CTS)";
    case seriallink::TFlowControlPreset::Software: return "contrôle de flux logiciel (XON/XOFF)";
    case seriallink::TFlowControlPreset::Custom: return "contrôle de flux personnalisé";
    }
    return "?";
}

std::string StatusLine(const seriallink::TComSettings &s, const std::string &adapter, TPanelState state)
{
    const std::string device = seriallink::DevicePathFor(s.Port);
    // The device path is added in brackets only where it differs from the port's name, so that a
    // full path is not shown twice.
    std::string port = s.Port == device ? device : s.Port + " (" + device + ")";
    if (!adapter.empty())
        port += " : " + adapter;
    return port + "\n" + LineSettingsText(s) + ", " + FlowControlText(s.FlowControl) + " — " + stateText(state);
}

} // namespace panel
