/*
 * Models the display controller from the bytes it is sent to the pixels on the glass. Command
 * bytes set the display state and the write position, and data bytes go into display RAM at that
 * position. Nothing is rendered ahead: pixel() works out each dot from RAM and the current state
 * when asked, so a later command changes how bytes already stored are shown.
 */
#include <sim/st7565.h>

#include <cstddef>

namespace sim {

St7565::St7565() {
    // Display RAM holds noise at power-up until the firmware writes it.
    uint32_t x = 0x12345678u;
    for (auto& page_bytes : ram)
        for (auto& byte : page_bytes) {
            // The fixed seed makes the noise the same on every run; the top byte is used because
            // the low bits of such a generator repeat quickly.
            x = x * 1664525u + 1013904223u;
            byte = static_cast<uint8_t>(x >> 24);
        }
}

// RAM and the byte, frame and unknown-command counters are left alone.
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
    // Awaited arguments come before decoding, as they can look like commands: 0x81 then 0x2F sets
    // volume 47, not power.
    if (expect_volume) {  // electronic volume value
        volume = c & 0x3Fu;
        expect_volume = false;
        return;
    }
    if (expect_arg) {  // second byte of booster ratio / static indicator
        expect_arg = false;
        return;
    }
    if (c == 0xAE || c == 0xAF) {
        display_on = c == 0xAF;
    } else if ((c & 0xC0) == 0x40) {
        start_line = c & 0x3Fu;
    } else if ((c & 0xF0) == 0xB0) {
        page = c & 0x0Fu;
        if (page == 0) frames++;
    } else if ((c & 0xF0) == 0x10) {
        // The column arrives as two nibbles: 0x12 then 0x04 gives 0x24, column 36.
        column = static_cast<uint8_t>((column & 0x0Fu) | ((c & 0x0Fu) << 4));
    } else if ((c & 0xF0) == 0x00) {
        column = static_cast<uint8_t>((column & 0xF0u) | (c & 0x0Fu));
    } else if (c == 0xA0 || c == 0xA1) {
        seg_reverse = c == 0xA1;
    } else if (c == 0xA6 || c == 0xA7) {
        reverse = c == 0xA7;
    } else if (c == 0xA4 || c == 0xA5) {
        all_on = c == 0xA5;
    } else if (c == 0xA2 || c == 0xA3 || c == 0xE3 || c == 0xE0 || c == 0xEE) {
        // bias, no-op, read-modify-write: nothing the glass shows
    } else if (c == 0xE2) {
        reset_state();
    } else if ((c & 0xF0) == 0xC0) {
        com_reverse = (c & 0x08) != 0;
    } else if ((c & 0xF8) == 0x28) {
        power = c & 0x07u;
    } else if ((c & 0xF8) == 0x20) {
        ratio = c & 0x07u;
    } else if (c == 0x81) {
        expect_volume = true;
    } else if (c == 0xAC || c == 0xAD || c == 0xF8) {
        expect_arg = true;
    } else {
        if (unknown_count < unknown.size()) unknown[unknown_count] = c;
        unknown_count++;
    }
}

void St7565::data(uint8_t d) {
    data_bytes++;
    // A command can set pages up to 15 and columns up to 255, so bytes outside RAM are dropped.
    if (page < ram.size() && column < ram[0].size()) ram[page][column] = d;
    if (column < 131) column++;
}

bool St7565::pixel(int x, int y) const {
    if (x < 0 || x >= 128 || y < 0 || y >= 64) return false;
    if (!display_on || power != 7) return false;
    if (all_on) return true;
    // The module wires COM so that, with the common direction reversed, RAM
    // row 0 is the top row; segment 0 is the left column.
    const int row_from_top = com_reverse ? y : (63 - y);
    // With com_reverse set and start_line 8, y = 60 wraps to RAM row 4: page 0, bit 4.
    const int ram_row = (row_from_top + start_line) % 64;
    const int col = seg_reverse ? 131 - x : x;
    const bool bit = (ram[static_cast<std::size_t>(ram_row / 8)][static_cast<std::size_t>(col)] >> (ram_row % 8)) & 1u;
    return bit != reverse;
}

}  // namespace sim
