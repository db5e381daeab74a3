// The bench: one way to drive an amplifier board, whatever runs the firmware
// behind it (its sources on the simulated board, or the ARM image on the
// emulated chip). Every front-end (scenarios, the terminal and browser panels,
// soak, bench) and the tests that drive a whole board go through this
// interface, so another engine only has to provide these operations.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <board/pins.h>

namespace bench {

using Cycles = uint64_t;
inline constexpr Cycles CPU_HZ = clocks::CORE_HZ;
inline constexpr Cycles CYCLES_PER_MS = CPU_HZ / 1000;
using ::GLASS_H;
using ::GLASS_W;

// ADC channels of the board (channel = pin number of port A).
enum class Channel : uint8_t { Keys = 1, Current = 2, Forward = 3, Reflected = 4 };

struct LineChange {
    Cycles time = 0;  // since power-up
    Line line;
    bool level = false;
};

// A few firmware globals, read while the firmware is stopped between runs;
// each field is a row of tools/bench/firmware_values.h, which both engines read.
struct FirmwareView {
    uint8_t prog_state = 0;
    std::array<uint8_t, 4> settings{};
    uint8_t att_data = 0;
    uint8_t flag_ptt_on = 0;
    uint8_t but_press = 0;
    uint8_t sel_work_param = 0;  // the work screen's selected row: 0 power, 1 band
    uint8_t sel_param = 0;       // the settings menu's selected row
};

// The lines Board::short_i2c_line can short: the INA226's bus.
inline constexpr std::array<Line, 2> SHORTABLE_LINES{I2C_SCL, I2C_SDA};

class Board {
public:
    virtual ~Board() = default;
    virtual const char* name() const = 0;

    // ---- time: a power-up, then bounded runs of virtual time
    virtual void power_up() = 0;
    virtual bool powered() const = 0;
    // Power off and on in place: the firmware starts again from its image,
    // with the inputs as they are now; now() counts from the new power-up.
    virtual void power_cycle() = 0;
    virtual void run_for(Cycles dt) = 0;
    // Runs until pred() holds (asked at every step of the machine: platform
    // call, line write, instruction) or limit passes; tells whether it held.
    virtual bool run_until(const std::function<bool()>& pred, Cycles limit) = 0;
    virtual Cycles now() const = 0;
    virtual bool halted() const = 0;

    // ---- inputs
    virtual void drive(Line line, bool high) = 0;
    virtual void set_adc(Channel channel, uint16_t count) = 0;
    virtual uint16_t adc(Channel channel) const = 0;
    // A sensor that answers at address7; detach: nothing answers any more.
    virtual void attach_ina226(uint8_t address7, uint16_t bus_voltage_register) = 0;
    virtual void detach_ina226() = 0;
    virtual void set_ina226_register(uint16_t bus_voltage_register) = 0;

    // ---- faults
    // A line of SHORTABLE_LINES shorted to ground (held low for good), or the short removed.
    virtual void short_i2c_line(Line line, bool shorted) = 0;

    // ---- outputs
    virtual bool level(Line line) const = 0;
    virtual bool glass_pixel(int x, int y) const = 0;  // true = dark pixel
    virtual unsigned frames() const = 0;               // complete frames the display received
    virtual void enable_line_log(bool on) = 0;
    // Line changes (inputs and outputs) since the previous call.
    virtual std::vector<LineChange> take_line_changes() = 0;
    virtual FirmwareView firmware() const = 0;

    // ---- observation
    // Called on the firmware's side at the start of every HAL_Delay (once per
    // pass of a mode loop); it may read outputs and firmware globals.
    virtual void on_delay(std::function<void(uint32_t ms)> hook) = 0;
    // The foreground is waiting in HAL_Delay and no interrupt is running:
    // every output shows a finished state.
    virtual bool between_passes() const = 0;
};

std::unique_ptr<Board> make_sim_board();
// The firmware image on the emulated chip (library amp_bench_emu, built with the emulator).
std::unique_ptr<Board> make_emulator_board(const std::string& image);

// ---- decoded outputs (same for every engine) ---------------------------------------

inline unsigned line_code(const Board& e, const Line* lines, std::size_t n) {
    unsigned code = 0;
    for (std::size_t bit = 0; bit < n; ++bit) code |= (e.level(lines[bit]) ? 1u : 0u) << bit;
    return code;
}
inline unsigned att_code(const Board& e) {
    return line_code(e, ATT_LINES.data(), ATT_LINES.size());
}
inline unsigned lpf_code(const Board& e) {
    return line_code(e, LPF_LINES.data(), LPF_LINES.size());
}
inline unsigned band_data_code(const Board& e) {
    return line_code(e, BAND_LINES.data(), BAND_LINES.size());
}
inline bool lamp_lit(const Board& e) {
    return e.level(PTT_LED) == line_level(PTT_LED, true);
}
inline bool backlight_on(const Board& e) {
    return e.level(LCD_BACKLIGHT) == line_level(LCD_BACKLIGHT, true);
}

// 64 lines of 128 characters, '#' dark, '.' background, each ended by '\n'.
std::string glass_text(const Board& e);

}  // namespace bench
