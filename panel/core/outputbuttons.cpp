/*
 * Expands the band table into single buttons, derives each button's events and frames from those,
 * and finds the neighbour for vertical arrow keys. The lists are built afresh on each call and
 * share no state, so a change to a band reaches positions, channels, handler names and navigation
 * together.
 */
#include "outputbuttons.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace panel {

using protocol::Action;

std::vector<OutputButton> OutputButtons()
{
    std::vector<OutputButton> buttons;
    buttons.reserve(OutputButtonCount);
    for (const ButtonBand &band : OutputBands())
        for (int n = band.first; n <= band.last; ++n) {
            // The offset within the band gives both place and channel: button 20 in band 17 to 32
            // has offset 3, so x is 48 + 3 * 32 = 144 and the channel is 4, named "S4 OFF".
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

namespace panel {

int ButtonAcrossRows(int number, int direction)
{
    const std::vector<OutputButton> buttons = OutputButtons();
    if (number < 1 || number > static_cast<int>(buttons.size()))
        return 0;
    // A row: the buttons of one group box at one height, the rows in button order.
    const auto rowOf = [](const OutputButton &b) { return std::pair {b.group, b.y}; };
    // Comparing with the last row alone is enough because a row's buttons are consecutive; buttons
    // 65 and 66 share group and height, so their two bands make one row.
    std::vector<std::pair<int, int>> rows;
    for (const OutputButton &b : buttons)
        if (rows.empty() || rows.back() != rowOf(b))
            rows.push_back(rowOf(b));
    // Indexing by number - 1 relies on the bands numbering the buttons from 1 without a gap.
    const OutputButton &from = buttons.at(static_cast<std::size_t>(number - 1));
    const auto here = std::find(rows.begin(), rows.end(), rowOf(from)) - rows.begin();
    const auto there = here + direction;
    if (there < 0 || there >= static_cast<long>(rows.size()))
        return 0;
    const auto across = [](const OutputButton &b) { return b.x + b.width / 2; };
    int best = 0, bestDistance = 0;
    for (const OutputButton &b : buttons) {
        if (rowOf(b) != rows[static_cast<std::size_t>(there)])
            continue;
        // Two empty optionals compare equal, hence the test that the starting button has a channel
        // at all.
        if (from.channel && b.channel == from.channel)
            return b.number;
        // Centres are compared because widths differ: going up from button 66, centre 312 + 76 =
        // 388, button 60 at 396 wins over button 59 at 364. On a tie the lower number stays.
        const int distance = std::abs(across(b) - across(from));
        if (!best || distance < bestDistance) {
            best = b.number;
            bestDistance = distance;
        }
    }
    return best;
}

} // namespace panel
