// Physical quantities to the counts and registers the board presents, in the
// firmware's own formulas run backwards, and band names.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <acquisition/ina226.h>
#include <board/bands.h>
#include <board/board_data.h>

namespace bench {

inline constexpr unsigned ADC_MAX = analog::ADC_MAX;

inline uint16_t clamp_count(double c) {
    if (!(c > 0.0)) return 0;
    if (c >= ADC_MAX) return ADC_MAX;
    return static_cast<uint16_t>(std::lround(c));
}

// Volts at an ADC pin to its count.
inline uint16_t volts_to_count(double volts) {
    return clamp_count(volts * ADC_MAX / analog::ADC_REF_V);
}
inline double count_to_volts(uint16_t count) {
    return count * analog::ADC_REF_V / ADC_MAX;
}
// The firmware shows watts = V^2 / Z * K with V the detector's pin volts.
inline uint16_t watts_to_count(double watts, double ohms) {
    return volts_to_count(std::sqrt(watts > 0.0 ? watts * ohms / analog::DETECTOR_K : 0.0));
}
inline double count_to_watts(uint16_t count, double ohms) {
    const double v = count_to_volts(count);
    return v * v / ohms * analog::DETECTOR_K;
}
// The current sensor's output through its divider.
inline uint16_t amps_to_count(double amps) {
    using namespace analog;
    return volts_to_count((amps * ACS712_V_PER_A + ACS712_ZERO_V) / CURRENT_DIVIDER);
}
inline double count_to_amps(uint16_t count) {
    using namespace analog;
    return (count_to_volts(count) * CURRENT_DIVIDER - ACS712_ZERO_V) / ACS712_V_PER_A;
}
// INA226 bus-voltage register as the firmware scales it with its default
// multiplier (the driver's constants).
inline constexpr double VBUS_DEFAULT_MULTIPLIER = VBUS_CALIBRATE_DEFAULT;
inline constexpr double VBUS_SCALE = VBUS_DIVISOR;
inline uint16_t volts_to_ina226(double volts) {
    const double r = volts * VBUS_SCALE / VBUS_DEFAULT_MULTIPLIER;
    if (!(r > 0.0)) return 0;
    if (r >= 65535.0) return 65535;
    return static_cast<uint16_t>(std::lround(r));
}
inline double ina226_to_volts(uint16_t reg) {
    return reg * VBUS_DEFAULT_MULTIPLIER / VBUS_SCALE;
}

// The board a scenario or a panel starts from: a 13.8 V station supply on an
// INA226 at its first address.
inline constexpr double DEFAULT_SUPPLY_V = 13.8;
inline constexpr uint8_t DEFAULT_INA226_ADDRESS = 0x40;

// Button ladder counts on ADC channel 1.
inline constexpr uint16_t LADDER_NONE = ladder::NONE;
inline constexpr uint16_t LADDER_MODE = ladder::MODE.nominal();
inline constexpr uint16_t LADDER_NEXT = ladder::NEXT.nominal();
inline constexpr uint16_t LADDER_ACTION = ladder::ACTION.nominal();

// Bands by code (band data and filter code alike), named by the band table;
// codes past its last band name no band.
inline std::string band_name(unsigned code) {
    return code < BANDS.size() ? std::string(BANDS[code].name) : std::string("no band");
}
inline std::optional<unsigned> band_code(std::string_view name) {
    for (const auto& band : BANDS)
        if (band.name == name) return band.code;
    return std::nullopt;
}

// "160m 80m ... 10m", for help and error texts.
inline std::string band_names() {
    std::string out;
    for (const auto& band : BANDS) {
        if (!out.empty()) out += ' ';
        out += band.name;
    }
    return out;
}

// Impedance the firmware uses for power (its setting; 50 until start-up set it).
inline double impedance_of(uint8_t setting) {
    return setting == 75 ? 75.0 : 50.0;
}

}  // namespace bench
