#include <app/corvel.h>

#include <bench/inputs.h>
#include <bench/units.h>

namespace bench {

void set_band_data(Board& b, unsigned code) {
    for (std::size_t bit = 0; bit < BAND_LINES.size(); ++bit) b.drive(BAND_LINES[bit], (code >> bit) & 1u);
}

void set_power(Board& b, Channel detector, double watts) {
    const double ohms = impedance_of(b.powered() ? b.firmware().settings[SET_OUT_Z] : 50);
    b.set_adc(detector, watts_to_count(watts, ohms));
}

void set_current(Board& b, double amps) {
    b.set_adc(Channel::Current, amps_to_count(amps));
}

void set_supply(Board& b, double volts) {
    b.set_ina226_register(volts_to_ina226(volts));
}

void hold_button(Board& b, uint16_t ladder_count) {
    b.set_adc(Channel::Keys, ladder_count);
}

void release_buttons(Board& b) {
    b.set_adc(Channel::Keys, LADDER_NONE);
}

void press_button(Board& b, uint16_t ladder_count, Cycles held, Cycles settle) {
    hold_button(b, ladder_count);
    b.run_for(held);
    release_buttons(b);
    b.run_for(settle);
}

void apply_default_inputs(Board& b) {
    b.drive(PTT_IN, false);
    set_band_data(b, 0);
    release_buttons(b);
    set_current(b, 0.0);
    b.set_adc(Channel::Forward, 0);
    b.set_adc(Channel::Reflected, 0);
    b.attach_ina226(DEFAULT_INA226_ADDRESS, volts_to_ina226(DEFAULT_SUPPLY_V));
    // A board power-cycled in place keeps what was shorted before.
    for (const Line line : SHORTABLE_LINES) b.short_i2c_line(line, false);
}

}  // namespace bench
