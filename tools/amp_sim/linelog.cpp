/*
 * Turns raw level changes of the board's lines into readable log text. LineDecoder keeps its own
 * copy of the levels, taken from the board once and then updated by each change passed to apply,
 * so changes must be applied in the order they happened. The free functions do the naming,
 * grouping and formatting and keep no state.
 */
#include "linelog.h"

#include <cstdio>

#include "front_end.h"

namespace amp_sim {

namespace {
bool in(Line l, const auto& lines) {
    for (const Line& x : lines)
        if (x == l) return true;
    return false;
}
}  // namespace

const char* line_name(Line l) {
    for (const auto& entry : BOARD_LINES)
        if (entry.line == l) return entry.name;
    return "?";
}

unsigned line_group(Line l) {
    if (in(l, ATT_LINES)) return 0;
    if (in(l, LPF_LINES)) return 1;
    if (in(l, BAND_LINES)) return 2;
    // Groups 0 to 2 are taken, so single lines start at 3: port 1, pin 5 gives 3 + 16 + 5 = 24.
    return 3 + static_cast<unsigned>(l.port) * 16 + l.pin;
}

std::string format_ms(Cycles t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f ms", static_cast<double>(t) / static_cast<double>(CYCLES_PER_MS));
    return buf;
}

std::string format_att(unsigned code) {
    char buf[16];
    // The code counts half decibels: 21 gives 21 / 2 = 10 and a remainder of 1, so "10.5 dB".
    std::snprintf(buf, sizeof buf, "%u.%u dB", code / 2, code % 2 ? 5u : 0u);
    return buf;
}

std::string describe_band(unsigned code) {
    return std::to_string(code) + " (" + band_name(code) + ")";
}

LineDecoder::LineDecoder(const Board& e) {
    for (const auto& entry : BOARD_LINES)
        levels_[static_cast<std::size_t>(entry.line.port)][entry.line.pin] = e.level(entry.line);
}

// The first line in the list is bit 0.
unsigned LineDecoder::code(const Line* lines, std::size_t n) const {
    unsigned c = 0;
    for (std::size_t bit = 0; bit < n; ++bit) c |= (at(lines[bit]) ? 1u : 0u) << bit;
    return c;
}

std::optional<std::string> LineDecoder::apply(const LineChange& c) {
    // Stored before decoding, so the code includes this change. A code moving from 1 to 2 one line
    // at a time is told as two steps, through 0 or 3.
    levels_[static_cast<std::size_t>(c.line.port)][c.line.pin] = c.level;
    std::string what;
    if (c.line == PTT_LED) {
        what = c.level == line_level(PTT_LED, true) ? "lamp lit" : "lamp dark";
    } else if (c.line == LCD_BACKLIGHT) {
        what = c.level == line_level(LCD_BACKLIGHT, true) ? "backlight on" : "backlight off";
    } else if (c.line == PTT_IN) {
        what = c.level ? "PTT in: transmit" : "PTT in: receive";
    } else if (in(c.line, ATT_LINES)) {
        what = "attenuator " + format_att(code(ATT_LINES.data(), ATT_LINES.size()));
    } else if (in(c.line, LPF_LINES)) {
        what = "filter code " + describe_band(code(LPF_LINES.data(), LPF_LINES.size()));
    } else if (in(c.line, BAND_LINES)) {
        what = "band data " + describe_band(code(BAND_LINES.data(), BAND_LINES.size()));
    } else {
        return std::nullopt;
    }
    char buf[160];
    std::snprintf(buf, sizeof buf, "%14s  %-13s %-4s  %s", format_ms(c.time).c_str(), line_name(c.line),
                  c.level ? "high" : "low", what.c_str());
    return std::string(buf);
}

}  // namespace amp_sim
