// INA226 register pointers, after the sensor's datasheet. Shared by the
// driver and the simulated sensor, so both speak of the same registers; pure
// data, no platform code.
#pragma once

#include <cstdint>

namespace ina226 {

// The byte written first in a transfer selects the register that later reads
// return (and that a write's two data bytes go to).
inline constexpr uint8_t REG_CONFIGURATION = 0x00;
inline constexpr uint8_t REG_SHUNT_VOLTAGE = 0x01;  // 2.5 uV a count, signed
inline constexpr uint8_t REG_BUS_VOLTAGE = 0x02;    // 1.25 mV a count
inline constexpr uint8_t REG_POWER = 0x03;
inline constexpr uint8_t REG_CURRENT = 0x04;
inline constexpr uint8_t REG_CALIBRATION = 0x05;
inline constexpr uint8_t REG_MASK_ENABLE = 0x06;
inline constexpr uint8_t REG_ALERT_LIMIT = 0x07;
inline constexpr uint8_t REG_MANUFACTURER_ID = 0xFE;
inline constexpr uint8_t REG_DIE_ID = 0xFF;

}  // namespace ina226
