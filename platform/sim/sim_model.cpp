// Device models of the simulated board (ST7565 display controller) and the
// queries and inputs that tests use.
#include <string>

#include "sim_internal.h"

namespace sim::detail {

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
    if (expect_volume) {
        volume = c & 0x3Fu;
        expect_volume = false;
        return;
    }
    if (expect_arg) {  // second byte of the booster / static indicator commands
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
        unknown.push_back(c);
    }
}

void St7565::data(uint8_t d) {
    data_bytes++;
    if (page < ram.size() && column < ram[0].size()) ram[page][column] = d;
    if (column < 131) column++;
}

}  // namespace sim::detail

namespace sim {
using namespace detail;

std::string pin_name(Pin p) {
    return std::string("P") + static_cast<char>('A' + static_cast<int>(p.port)) + std::to_string(p.pin);
}

PinMode pin_mode(Pin p) { return board().pins[static_cast<size_t>(p.port)][p.pin].mode; }
bool level(Pin p) { return pin_level(p.port, p.pin); }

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

const std::vector<LineChange>& line_log() { return board().line_log; }
void clear_line_log() { board().line_log.clear(); }
void enable_line_log(bool on) { board().line_log_on = on; }

void set_adc(unsigned channel, uint16_t count) { board().adc_in.at(channel) = count; }
uint16_t adc_input(unsigned channel) { return board().adc_in.at(channel); }
unsigned scans_started() { return board().scans_started; }
unsigned scans_completed() { return board().scans_completed; }
void set_dma_stuck(bool stuck) { board().dma_stuck = stuck; }

void attach_ina226(uint8_t address7, uint16_t reg) {
    auto& b = board();
    b.ina_attached = true;
    b.ina_answering = true;
    b.ina_address = address7;
    b.ina_bus_voltage = reg;
}
void detach_ina226() { board().ina_attached = false; }
void set_ina226_register(uint16_t reg) { board().ina_bus_voltage = reg; }
void set_ina226_answering(bool answering) { board().ina_answering = answering; }
const std::vector<I2cTransfer>& i2c_log() { return board().i2c_log; }
unsigned i2c_probes() { return board().i2c_probes; }

bool glass_pixel(int x, int y) {
    const St7565& lcd = board().lcd;
    if (x < 0 || x >= GLASS_W || y < 0 || y >= GLASS_H) return false;
    // The module wires COM so that, with the common direction reversed, RAM
    // row 0 is the top row; segment 0 is the left column.
    if (!lcd.display_on || lcd.power != 7) return false;
    if (lcd.all_on) return true;
    const int row_from_top = lcd.com_reverse ? y : (GLASS_H - 1 - y);
    const int ram_row = (row_from_top + lcd.start_line) % 64;
    const int column = lcd.seg_reverse ? 131 - x : x;
    const bool bit = (lcd.ram[static_cast<size_t>(ram_row / 8)][static_cast<size_t>(column)] >> (ram_row % 8)) & 1u;
    return bit != lcd.reverse;
}

std::string glass_text() {
    std::string s;
    s.reserve(static_cast<size_t>((GLASS_W + 1) * GLASS_H));
    for (int y = 0; y < GLASS_H; ++y) {
        for (int x = 0; x < GLASS_W; ++x) s += glass_pixel(x, y) ? '#' : '.';
        s += '\n';
    }
    return s;
}

bool lcd_display_on() { return board().lcd.display_on; }
bool backlight_on() { return pin_level(PortId::B, 13); }
unsigned lcd_data_bytes() { return board().lcd.data_bytes; }
unsigned lcd_command_bytes() { return board().lcd.command_bytes; }
unsigned lcd_frames() { return board().lcd.frames; }
std::vector<uint8_t> lcd_unknown_commands() { return board().lcd.unknown; }

}  // namespace sim
