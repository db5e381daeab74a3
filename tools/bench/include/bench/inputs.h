// Inputs in the board's own terms (band data, watts, amperes, volts, a
// button on the ladder), the same for every engine: what front-ends and
// tests set, converted once through the board data (bench/units.h).
#pragma once

#include <cstdint>

#include <bench/board.h>

namespace bench {

// The four band-data lines carry this code (bit 0 on the first line).
void set_band_data(Board& b, unsigned code);
// Power on a detector input at the impedance the firmware uses now.
void set_power(Board& b, Channel detector, double watts);
void set_current(Board& b, double amps);
// The sensor's bus-voltage register for this supply, as the firmware scales it.
void set_supply(Board& b, double volts);
// A button held on the ladder (its count), or none.
void hold_button(Board& b, uint16_t ladder_count);
void release_buttons(Board& b);
// A press: held this long, then let go and left alone for settle, so the
// firmware has seen the release and redrawn.
void press_button(Board& b, uint16_t ladder_count, Cycles held, Cycles settle);

// The board a scenario, a panel or a test starts from: receiving, band data
// 0, no button, no power, no current, a 13.8 V supply on the sensor at its
// first address, no I2C line shorted.
void apply_default_inputs(Board& b);

}  // namespace bench
