// The board's line changes told in the amplifier's own terms: the lamp, the
// attenuator in dB, the filter code with its band, the backlight, and the
// PTT and band-data inputs. The display link's lines are left out.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "front_end.h"

namespace amp_sim {

class LineDecoder {
public:
    // Starts from the levels the engine shows now.
    explicit LineDecoder(const Board& e);
    // Applies one change; returns its log line, or nothing for lines not logged.
    std::optional<std::string> apply(const LineChange& c);

private:
    bool at(Line l) const { return levels_[static_cast<std::size_t>(l.port)][l.pin]; }
    unsigned code(const Line* lines, std::size_t n) const;
    std::array<std::array<bool, 16>, 4> levels_{};
};

// The group a logged line belongs to, for telling one operation once: the
// attenuator's six lines are one group, the filter's four and the band data's
// four; every other line is a group of its own.
unsigned line_group(Line l);

std::string format_ms(Cycles t);           // "1234.567 ms"
std::string format_att(unsigned code);     // "10.5 dB"
std::string describe_band(unsigned code);  // "2 (40m)"
const char* line_name(Line l);             // "PTT_LED"

}  // namespace amp_sim
