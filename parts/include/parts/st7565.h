// ST7565 display controller as the GMG12864 module wires it: 132x65 display RAM
// in pages of eight rows, command set as the driver uses it, write only; and
// the module's pins: chip select, A0 (command or data) and reset, taken by
// their meaning (the board data knows at which level each is active).
// Shared by the simulated board and the emulator of the real image, so both
// rebuild the glass the same way.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <parts/bus.h>

namespace parts {

struct St7565 {
    St7565();

    // ---- the module's pins (parts::SpiModule)
    // A write to the reset line: while it is asserted the controller resets.
    void reset_line(bool asserted) {
        if (asserted) reset_state();
    }
    // A byte clocked in on SPI, with the lines as they stand at its last bit:
    // it counts only while selected and out of reset, as data when A0 says so.
    void spi_byte(uint8_t byte, bool selected, bool data, bool in_reset) {
        if (!selected || in_reset) return;
        if (data)
            this->data(byte);
        else
            command(byte);
    }

    // ---- the controller
    void reset_state();
    void command(uint8_t c);
    void data(uint8_t d);
    // true = dark pixel; x 0..127 from the left, y 0..63 from the top
    bool pixel(int x, int y) const;

    std::array<std::array<uint8_t, 132>, 9> ram{};
    bool display_on = false;
    bool reverse = false;
    bool all_on = false;
    bool seg_reverse = false;
    bool com_reverse = false;
    uint8_t power = 0;
    uint8_t ratio = 0;
    uint8_t volume = 0x20;
    uint8_t start_line = 0;
    uint8_t page = 0;
    uint8_t column = 0;
    bool expect_volume = false;
    bool expect_arg = false;
    unsigned data_bytes = 0;
    unsigned command_bytes = 0;
    unsigned frames = 0;
    std::array<uint8_t, 16> unknown{};
    unsigned unknown_count = 0;
};
static_assert(SpiModule<St7565>);

}  // namespace parts
