// ST7565 display controller commands, after the controller's datasheet.
// Shared by the LCD driver and the simulated controller, so both speak of the
// same commands; pure data, no platform code.
//
// A command with an argument carries it in its low bits (the *_ARG masks);
// the electronic volume, the static indicator and the booster ratio take
// their argument in a second byte.
#pragma once

#include <cstdint>

namespace st7565 {

inline constexpr uint8_t DISPLAY_OFF = 0xAE;
inline constexpr uint8_t DISPLAY_ON = 0xAF;
inline constexpr uint8_t START_LINE = 0x40;  // | first RAM row shown at the top, 0..63
inline constexpr uint8_t START_LINE_ARG = 0x3F;
inline constexpr uint8_t PAGE_ADDRESS = 0xB0;  // | page 0..8
inline constexpr uint8_t PAGE_ADDRESS_ARG = 0x0F;
inline constexpr uint8_t COLUMN_HIGH = 0x10;  // | column address bits 7..4
inline constexpr uint8_t COLUMN_LOW = 0x00;   // | column address bits 3..0
inline constexpr uint8_t COLUMN_ARG = 0x0F;
inline constexpr uint8_t ADC_NORMAL = 0xA0;       // segment direction: column 0 drives SEG0
inline constexpr uint8_t ADC_REVERSE = 0xA1;      // column 131 drives SEG0
inline constexpr uint8_t DISPLAY_NORMAL = 0xA6;   // a set RAM bit is a dark pixel
inline constexpr uint8_t DISPLAY_REVERSE = 0xA7;  // inverted
inline constexpr uint8_t ALL_POINTS_NORMAL = 0xA4;
inline constexpr uint8_t ALL_POINTS_ON = 0xA5;
inline constexpr uint8_t BIAS_1_9 = 0xA2;
inline constexpr uint8_t BIAS_1_7 = 0xA3;
inline constexpr uint8_t READ_MODIFY_WRITE = 0xE0;
inline constexpr uint8_t END = 0xEE;  // of read-modify-write
inline constexpr uint8_t RESET = 0xE2;
inline constexpr uint8_t NOP = 0xE3;
inline constexpr uint8_t COMMON_DIRECTION = 0xC0;  // | COMMON_REVERSE_BIT
inline constexpr uint8_t COMMON_DIRECTION_ARG = 0x0F;
inline constexpr uint8_t COMMON_REVERSE_BIT = 0x08;
inline constexpr uint8_t COMMON_NORMAL = COMMON_DIRECTION;
inline constexpr uint8_t COMMON_REVERSE = COMMON_DIRECTION | COMMON_REVERSE_BIT;
inline constexpr uint8_t POWER_CONTROL = 0x28;  // | the circuits switched on
inline constexpr uint8_t POWER_CONTROL_ARG = 0x07;
inline constexpr uint8_t POWER_BOOSTER = 0x04;
inline constexpr uint8_t POWER_REGULATOR = 0x02;
inline constexpr uint8_t POWER_FOLLOWER = 0x01;
inline constexpr uint8_t POWER_CIRCUITS_ALL = POWER_BOOSTER | POWER_REGULATOR | POWER_FOLLOWER;
inline constexpr uint8_t POWER_ALL_ON = POWER_CONTROL | POWER_CIRCUITS_ALL;
inline constexpr uint8_t RESISTOR_RATIO = 0x20;  // | V0 regulator resistor ratio 0..7
inline constexpr uint8_t RESISTOR_RATIO_ARG = 0x07;
inline constexpr uint8_t ELECTRONIC_VOLUME = 0x81;  // then the value byte, 0..63
inline constexpr uint8_t ELECTRONIC_VOLUME_ARG = 0x3F;
inline constexpr uint8_t STATIC_INDICATOR_OFF = 0xAC;  // then the mode byte
inline constexpr uint8_t STATIC_INDICATOR_ON = 0xAD;   // then the mode byte
inline constexpr uint8_t BOOSTER_RATIO = 0xF8;         // then the ratio byte

constexpr uint8_t start_line(uint8_t row) {
    return static_cast<uint8_t>(START_LINE | (row & START_LINE_ARG));
}
// Page 0..8; the loop that sends a frame passes only valid pages.
constexpr uint8_t page_address(uint8_t page) {
    return static_cast<uint8_t>(PAGE_ADDRESS + page);
}
constexpr uint8_t column_high(uint8_t column) {
    return static_cast<uint8_t>(COLUMN_HIGH | (column >> 4));
}
constexpr uint8_t column_low(uint8_t column) {
    return static_cast<uint8_t>(COLUMN_LOW | (column & COLUMN_ARG));
}
constexpr uint8_t resistor_ratio(uint8_t ratio) {
    return static_cast<uint8_t>(RESISTOR_RATIO | (ratio & RESISTOR_RATIO_ARG));
}
// The second byte of ELECTRONIC_VOLUME.
constexpr uint8_t electronic_volume(uint8_t value) {
    return static_cast<uint8_t>(value & ELECTRONIC_VOLUME_ARG);
}
// Whether command byte c is `command` with any argument in `arg` bits.
constexpr bool is(uint8_t c, uint8_t command, uint8_t arg) {
    return (c & ~arg & 0xFFu) == command;
}

}  // namespace st7565
