#include "outputbuttons.h"

namespace panel {

using protocol::Action;

const std::vector<ButtonBand> &OutputBands()
{
    static const std::vector<ButtonBand> bands = {
        {1, 16, 1, 48, 24, 32, 25, 25, ButtonRole::On, nullptr, "ON"},
        {17, 32, 1, 48, 72, 32, 25, 25, ButtonRole::Off, nullptr, "OFF"},
        {33, 48, 2, 32, 24, 32, 25, 25, ButtonRole::Toggle, nullptr, "bascule"},
        {49, 64, 3, 32, 24, 32, 25, 25, ButtonRole::Momentary, nullptr, "momentané"},
        {65, 65, 4, 96, 24, 0, 145, 25, ButtonRole::AllOn, "Mettre toutes les sorties ON",
         "Toutes les sorties ON"},
        {66, 66, 4, 312, 24, 0, 153, 25, ButtonRole::AllOff, "Mettre toutes les sorties OFF",
         "Toutes les sorties OFF"},
    };
    return bands;
}

std::vector<OutputButton> OutputButtons()
{
    std::vector<OutputButton> buttons;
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
