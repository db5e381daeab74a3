// Test helpers: board lines as the simulated board names them.
#pragma once

#include <board/pins.h>
#include <sim/board.h>

inline sim::Pin pin_of(Line line) {
    return sim::Pin{static_cast<sim::PortId>(line.port), line.pin};
}
inline bool level(Line line) {
    return sim::level(pin_of(line));
}
inline void drive(Line line, bool high) {
    sim::drive(pin_of(line), high);
}
// The line at the level its name means (lamp lit, display selected), as the board data has it.
inline bool active(Line line) {
    return level(line) == line_level(line, true);
}

// Attenuator code shown by the six lines.
inline unsigned att_lines_code() {
    unsigned code = 0;
    for (unsigned bit = 0; bit < ATT_LINES.size(); ++bit) code |= (level(ATT_LINES[bit]) ? 1u : 0u) << bit;
    return code;
}

inline unsigned lpf_lines_code() {
    unsigned code = 0;
    for (unsigned bit = 0; bit < LPF_LINES.size(); ++bit) code |= (level(LPF_LINES[bit]) ? 1u : 0u) << bit;
    return code;
}

inline void drive_band_code(unsigned code) {
    for (unsigned bit = 0; bit < BAND_LINES.size(); ++bit) drive(BAND_LINES[bit], (code >> bit) & 1u);
}

// The trace entry of one line written by a set/reset store.
inline sim::Call line_write(Line line, bool high) {
    return {sim::Op::LineWrite, {static_cast<uint32_t>(line.port), line.pin, high ? 1u : 0u}};
}
