/*
 * Rebuilds the picture on the glass from the bytes sent to the controller. command() sets the
 * modes and the page and column address, data() stores a byte there and moves the column on, and
 * pixel() works out one dot from RAM and the modes when asked. Two-byte commands span two
 * command() calls, linked by the expect flags.
 */
#include <parts/st7565.h>

#include <cstddef>

#include <display/st7565_commands.h>

namespace parts {

// The seed is fixed, so each new instance starts with the same noise and runs can be repeated.
St7565::St7565() {
    // Display RAM holds noise at power-up until the firmware writes it.
    uint32_t x = 0x12345678u;
    for (auto& page_bytes : ram)
        for (auto& byte : page_bytes) {
            x = x * 1664525u + 1013904223u;
            byte = static_cast<uint8_t>(x >> 24);
        }
}

// RAM and the counters survive a reset; a two-byte command still waiting for its second byte is
// dropped.
void St7565::reset_state() {
    display_on = false;
    reverse = false;
    all_on = false;
    seg_reverse = false;
    com_reverse = false;
    power = 0;
    ratio = 0;
    volume = 0x20;
    start_line = 0;
    page = 0;
    column = 0;
    expect_volume = false;
    expect_arg = false;
}

void St7565::command(uint8_t c) {
    command_bytes++;
    // Tested before decoding, because a value byte may equal a command code.
    if (expect_volume) {  // electronic volume value
        volume = st7565::electronic_volume(c);
        expect_volume = false;
        return;
    }
    if (expect_arg) {  // second byte of booster ratio / static indicator
        expect_arg = false;
        return;
    }
    using namespace st7565;
    if (c == DISPLAY_OFF || c == DISPLAY_ON) {
        display_on = c == DISPLAY_ON;
    } else if (is(c, START_LINE, START_LINE_ARG)) {
        start_line = c & START_LINE_ARG;
    } else if (is(c, PAGE_ADDRESS, PAGE_ADDRESS_ARG)) {
        page = c & PAGE_ADDRESS_ARG;
        // Selecting page 0 is what counts as a new frame.
        if (page == 0) frames++;
    } else if (is(c, COLUMN_HIGH, COLUMN_ARG)) {
        // Each half keeps the other, so they may come in either order: high 1 and low 4 give
        // column 20.
        column = static_cast<uint8_t>((column & 0x0Fu) | ((c & COLUMN_ARG) << 4));
    } else if (is(c, COLUMN_LOW, COLUMN_ARG)) {
        column = static_cast<uint8_t>((column & 0xF0u) | (c & COLUMN_ARG));
    } else if (c == ADC_NORMAL || c == ADC_REVERSE) {
        seg_reverse = c == ADC_REVERSE;
    } else if (c == DISPLAY_NORMAL || c == DISPLAY_REVERSE) {
        reverse = c == DISPLAY_REVERSE;
    } else if (c == ALL_POINTS_NORMAL || c == ALL_POINTS_ON) {
        all_on = c == ALL_POINTS_ON;
    } else if (c == BIAS_1_9 || c == BIAS_1_7 || c == NOP || c == READ_MODIFY_WRITE || c == END) {
        // bias, no-op, read-modify-write: nothing the glass shows
    } else if (c == RESET) {
        reset_state();
    } else if (is(c, COMMON_DIRECTION, COMMON_DIRECTION_ARG)) {
        com_reverse = (c & COMMON_REVERSE_BIT) != 0;
    } else if (is(c, POWER_CONTROL, POWER_CONTROL_ARG)) {
        power = c & POWER_CONTROL_ARG;
    } else if (is(c, RESISTOR_RATIO, RESISTOR_RATIO_ARG)) {
        ratio = c & RESISTOR_RATIO_ARG;
    } else if (c == ELECTRONIC_VOLUME) {
        expect_volume = true;
    } else if (c == STATIC_INDICATOR_OFF || c == STATIC_INDICATOR_ON || c == BOOSTER_RATIO) {
        expect_arg = true;
    } else {
        // The first 16 unknown codes are kept; the count goes on past them.
        if (unknown_count < unknown.size()) unknown[unknown_count] = c;
        unknown_count++;
    }
}

void St7565::data(uint8_t d) {
    data_bytes++;
    // Addresses outside the RAM are possible, and such bytes are dropped.
    if (page < ram.size() && column < ram[0].size()) ram[page][column] = d;
    // The column stops at 131 without moving to the next page, so further bytes overwrite that
    // last one.
    if (column < 131) column++;
}

bool St7565::pixel(int x, int y) const {
    if (x < 0 || x >= 128 || y < 0 || y >= 64) return false;
    if (!display_on || power != st7565::POWER_CIRCUITS_ALL) return false;
    if (all_on) return true;
    // The module wires COM so that, with the common direction reversed, RAM
    // row 0 is the top row; segment 0 is the left column.
    const int row_from_top = com_reverse ? y : (63 - y);
    const int ram_row = (row_from_top + start_line) % 64;
    // RAM is four columns wider than the glass: reversed, x 0 reads column 131 and x 127 reads
    // column 4.
    const int col = seg_reverse ? 131 - x : x;
    const bool bit = (ram[static_cast<std::size_t>(ram_row / 8)][static_cast<std::size_t>(col)] >> (ram_row % 8)) & 1u;
    return bit != reverse;
}

}  // namespace parts
