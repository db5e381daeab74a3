// Queries and inputs of the simulated board that tests use.
#include <algorithm>
#include <string>

#include <acquisition/ina226_registers.h>

#include "sim_internal.h"

namespace sim {
using namespace detail;

std::string pin_name(Pin p) {
    return std::string("P") + static_cast<char>('A' + static_cast<int>(p.port)) + std::to_string(p.pin);
}

PinMode pin_mode(Pin p) {
    return board().pins[static_cast<size_t>(p.port)][p.pin].mode;
}
bool level(Pin p) {
    return pin_level(p.port, p.pin);
}

void drive(Pin p, bool high) {
    PinState& s = board().pins[static_cast<size_t>(p.port)][p.pin];
    const bool old = pin_level(p.port, p.pin);
    s.driven = true;
    s.drive_level = high;
    on_input_change(p.port, p.pin, old);
}

void release(Pin p) {
    PinState& s = board().pins[static_cast<size_t>(p.port)][p.pin];
    const bool old = pin_level(p.port, p.pin);
    s.driven = false;
    on_input_change(p.port, p.pin, old);
}

const std::vector<LineChange>& line_log() {
    return board().line_log;
}
void clear_line_log() {
    board().line_log.clear();
}
void enable_line_log(bool on) {
    board().line_log_on = on;
}

void set_adc(unsigned channel, uint16_t count) {
    board().adc_in.at(channel) = count;
}
uint16_t adc_input(unsigned channel) {
    return board().adc_in.at(channel);
}
unsigned scans_started() {
    return board().scans_started;
}
unsigned scans_completed() {
    return board().scans_completed;
}
void set_dma_stuck(bool stuck) {
    board().dma_stuck = stuck;
}

namespace detail {

// Power off and on: the chip and the parts on the board start afresh (pins
// floating, peripherals and the display module as at power-up, the sensor
// with its power-on settings); what is outside stays: the lines driven from
// outside, the analogue inputs, the sensor's address and what it measures,
// shorted lines, and the test's logs, hooks and injected failures. Time goes
// on; events the chip had scheduled are dropped with it.
void power_cycle_board() {
    SimBoard& old = board();
    SimBoard b;
    b.now = old.now;
    b.event_seq = old.event_seq;
    for (std::size_t port = 0; port < b.pins.size(); ++port) {
        for (std::size_t pin = 0; pin < b.pins[port].size(); ++pin) {
            b.pins[port][pin].driven = old.pins[port][pin].driven;
            b.pins[port][pin].drive_level = old.pins[port][pin].drive_level;
        }
    }
    b.line_log = std::move(old.line_log);
    b.line_log_on = old.line_log_on;
    b.adc_in = old.adc_in;
    b.dma_stuck = old.dma_stuck;
    if (old.ina.attached) b.ina.attach(old.ina.address, old.ina.register_value(ina226::REG_BUS_VOLTAGE));
    b.ina.answering = old.ina.answering;
    b.i2c_log = std::move(old.i2c_log);
    b.i2c_scl_shorted = old.i2c_scl_shorted;
    b.i2c_sda_shorted = old.i2c_sda_shorted;
    b.trace_on = old.trace_on;
    b.trace = std::move(old.trace);
    b.fail_countdown = std::move(old.fail_countdown);
    b.delay_hook = std::move(old.delay_hook);
    old = std::move(b);
}

}  // namespace detail

void attach_ina226(uint8_t address7, uint16_t reg) {
    board().ina.attach(address7, reg);
}
void detach_ina226() {
    board().ina.attached = false;
}
void set_ina226_register(uint16_t reg) {
    board().ina.set_measurement(ina226::REG_BUS_VOLTAGE, reg);
}
void set_ina226_answering(bool answering) {
    board().ina.answering = answering;
}
const std::vector<I2cTransfer>& i2c_log() {
    return board().i2c_log;
}
unsigned i2c_probes() {
    return board().i2c_probes;
}
void lock_i2c_filter() {
    board().i2c_filter_locked = true;
}
bool i2c_filter_locked() {
    return board().i2c_filter_locked;
}
void hold_i2c_sda(unsigned pulses) {
    board().ina.hold_sda(pulses);
}
unsigned i2c_recoveries() {
    return board().i2c_recoveries;
}
void short_i2c_line(Line line, bool shorted) {
    (line == I2C_SCL ? board().i2c_scl_shorted : board().i2c_sda_shorted) = shorted;
}

const std::vector<std::string>& order_violations() {
    return board().order_violations;
}
void clear_order_violations() {
    board().order_violations.clear();
}

bool glass_pixel(int x, int y) {
    return board().lcd.pixel(x, y);
}

std::string glass_text() {
    std::string s;
    s.reserve(static_cast<size_t>(GLASS_W + 1) * GLASS_H);
    for (int y = 0; y < GLASS_H; ++y) {
        for (int x = 0; x < GLASS_W; ++x) s += glass_pixel(x, y) ? '#' : '.';
        s += '\n';
    }
    return s;
}

bool lcd_display_on() {
    return board().lcd.display_on;
}
bool backlight_on() {
    return pin_level(LCD_BACKLIGHT) == line_level(LCD_BACKLIGHT, true);
}
unsigned lcd_data_bytes() {
    return board().lcd.data_bytes;
}
unsigned lcd_command_bytes() {
    return board().lcd.command_bytes;
}
unsigned lcd_frames() {
    return board().lcd.frames;
}
std::vector<uint8_t> lcd_unknown_commands() {
    const parts::St7565& lcd = board().lcd;
    return {lcd.unknown.begin(), lcd.unknown.begin() + std::min<size_t>(lcd.unknown_count, lcd.unknown.size())};
}

}  // namespace sim
