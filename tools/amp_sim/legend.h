// The screen the firmware shows, told in English: what each field means and
// what each key does on it now (the firmware's own texts stay Russian). Both
// panels show it beside the glass.
#pragma once

#include <string>
#include <vector>

#include "front_end.h"

namespace amp_sim {

struct LegendItem {
    std::string shown;    // the label as the glass shows it (UTF-8), or the key's name
    std::string meaning;  // in English
    bool operator==(const LegendItem&) const = default;
};

struct Legend {
    std::string screen;              // "Work screen", ...
    std::vector<LegendItem> fields;  // each label on the glass, in the order drawn
    std::vector<LegendItem> keys;    // MODE, NEXT, ACTION: what a press does now
    bool operator==(const Legend&) const = default;
};

// The legend of the screen `fw` is on, for the firmware's state now.
Legend legend(const FirmwareView& fw);

}  // namespace amp_sim
