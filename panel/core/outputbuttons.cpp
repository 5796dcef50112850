#include "outputbuttons.h"

namespace panel {

using protocol::Action;

std::vector<OutputButton> OutputButtons()
{
    std::vector<OutputButton> buttons;
    buttons.reserve(OutputButtonCount);
    for (const ButtonBand &band : OutputBands())
        for (int n = band.first; n <= band.last; ++n) {
            const int i = n - band.first;
            OutputButton b {n, band.group, band.x + band.step * i, band.y, band.width, band.height,
                            std::nullopt, band.role, {}, {}};
            if (band.caption) {
                b.caption = band.caption;
                b.accessibleName = band.accessible;
            } else {
                b.channel = i + 1;
                b.caption = "S";
                b.caption += std::to_string(i + 1);
                b.accessibleName = b.caption + " " + band.accessible;
            }
            buttons.push_back(b);
        }
    return buttons;
}

std::vector<OutputEventRow> OutputEvents()
{
    std::vector<OutputEventRow> rows;
    rows.reserve(OutputEventCount);
    for (const OutputButton &b : OutputButtons()) {
        const std::string name = "SpeedButton" + std::to_string(b.number);
        const auto add = [&](ButtonEvent event, Action action, const char *suffix) {
            rows.push_back({b.number, b.channel, event, protocol::frame(action, b.channel), name + suffix,
                            action != Action::Off});
        };
        switch (b.role) {
        case ButtonRole::On:
        case ButtonRole::AllOn: add(ButtonEvent::Click, Action::On, "Click"); break;
        case ButtonRole::Off:
        case ButtonRole::AllOff: add(ButtonEvent::Click, Action::Off, "Click"); break;
        case ButtonRole::Toggle: add(ButtonEvent::Click, Action::Toggle, "Click"); break;
        case ButtonRole::Momentary:
            add(ButtonEvent::MouseDown, Action::On, "MouseDown");
            add(ButtonEvent::MouseUp, Action::Off, "MouseUp");
            break;
        }
    }
    return rows;
}

} // namespace panel
