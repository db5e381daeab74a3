// The emulated board: the firmware image itself, instruction by
// instruction on a Cortex-M3 with models of the chip's peripherals.
#include <emu/emulator.h>

#include <algorithm>
#include <array>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

#include <bench/board.h>

#include "firmware_values.h"

namespace bench {
namespace {

emu::Pin pin_of(Line line) {
    return emu::Pin{static_cast<emu::Port>(line.port), line.pin};
}

class EmulatedBoard final : public Board {
public:
    explicit EmulatedBoard(const std::string& image) : b_(image) {
        const auto delay = b_.symbol("HAL_Delay");
        if (delay) {
            delay_begin_ = delay->address;
            delay_end_ = delay->address + delay->size;
            b_.break_at(delay_begin_, [this] {
                if (hook_) hook_(b_.reg(0));
            });
        }
        if (const auto tick = b_.symbol("PLT_GetTick")) {
            tick_begin_ = tick->address;
            tick_end_ = tick->address + tick->size;
        }
    }

    const char* name() const override { return "emulated firmware image"; }

    // The board sits at reset until the first run.
    void power_up() override { powered_ = true; }
    bool powered() const override { return powered_; }
    // The chip from reset, then the outside as it was: the emulator's reset
    // starts the whole board afresh, so the inputs are given again.
    void power_cycle() override {
        b_.reset();
        for (const auto& [line, high] : driven_) b_.drive(pin_of(line), high);
        for (const auto& [channel, count] : adc_) b_.set_adc(channel, count);
        if (ina_attached_) b_.attach_ina226(ina_address_, ina_register_);
        for (const Line line : SHORTABLE_LINES) b_.short_i2c_line(line, shorted(line));
        inputs_.clear();
        b_.clear_line_writes();
        reported_ = false;
        powered_ = true;
    }
    void run_for(Cycles dt) override {
        report(b_.run_for(dt));
        if (!log_on_) b_.clear_line_writes();
    }
    bool run_until(const std::function<bool()>& pred, Cycles limit) override {
        const bool held = b_.run_until(pred, limit, 1);
        report(emu::StopReason::Done);
        return held;
    }
    Cycles now() const override { return b_.cycles(); }
    bool halted() const override { return b_.halted() || !b_.error().empty(); }

    void drive(Line line, bool high) override {
        const bool old = b_.level(pin_of(line));
        b_.drive(pin_of(line), high);
        remember_drive(line, high);
        if (log_on_ && old != high) inputs_.push_back(LineChange{b_.cycles(), line, high});
    }
    void set_adc(Channel channel, uint16_t count) override {
        b_.set_adc(static_cast<unsigned>(channel), count);
        adc_[static_cast<unsigned>(channel)] = count;
    }
    uint16_t adc(Channel channel) const override { return b_.adc_input(static_cast<unsigned>(channel)); }
    void attach_ina226(uint8_t address7, uint16_t reg) override {
        b_.attach_ina226(address7, reg);
        ina_attached_ = true;
        ina_address_ = address7;
        ina_register_ = reg;
    }
    void detach_ina226() override {
        b_.detach_ina226();
        ina_attached_ = false;
    }
    void set_ina226_register(uint16_t reg) override {
        b_.set_ina226_register(reg);
        ina_register_ = reg;
    }
    void short_i2c_line(Line line, bool shorted) override {
        b_.short_i2c_line(line, shorted);
        shorts_[line == SHORTABLE_LINES[0] ? 0 : 1] = shorted;
    }

    bool level(Line line) const override { return b_.level(pin_of(line)); }
    bool glass_pixel(int x, int y) const override { return b_.glass_pixel(x, y); }
    unsigned frames() const override { return b_.lcd_frames(); }
    void enable_line_log(bool on) override { log_on_ = on; }
    std::vector<LineChange> take_line_changes() override {
        std::vector<LineChange> out = std::move(inputs_);
        inputs_.clear();
        for (const auto& w : b_.line_writes()) {
            if (w.changed) out.push_back(LineChange{w.cycle, Line{static_cast<Port>(w.pin.port), w.pin.pin}, w.level});
        }
        b_.clear_line_writes();
        std::stable_sort(out.begin(), out.end(),
                         [](const LineChange& a, const LineChange& b) { return a.time < b.time; });
        return out;
    }
    FirmwareView firmware() const override {
        return firmware_values::read_all([this](const firmware_values::Value& value, std::byte* out) {
            const auto sym = b_.symbol(std::string(value.symbol));
            // The image is built from the same declarations: a symbol that is
            // missing or of another size is a build of other sources.
            if (!sym || sym->size != value.size)
                throw std::runtime_error("the image has no " + std::to_string(value.size) + "-byte " +
                                         std::string(value.symbol));
            for (std::size_t i = 0; i < value.size; ++i)
                out[i] = static_cast<std::byte>(b_.read8(sym->address + static_cast<uint32_t>(i)));
        });
    }

    void on_delay(std::function<void(uint32_t)> hook) override { hook_ = std::move(hook); }
    bool between_passes() const override {
        const uint32_t pc = b_.pc() & ~1u;
        const bool waiting = (pc >= delay_begin_ && pc < delay_end_) || (pc >= tick_begin_ && pc < tick_end_);
        return waiting && b_.active_exceptions().empty();
    }

private:
    void report(emu::StopReason why) {
        if (why == emu::StopReason::Error && !reported_) {
            reported_ = true;
            std::cerr << "emulator: " << b_.error() << "\n";
        }
    }

    void remember_drive(Line line, bool high) {
        const auto it = std::find_if(driven_.begin(), driven_.end(), [&](const auto& d) { return d.first == line; });
        if (it == driven_.end()) {
            driven_.emplace_back(line, high);
        } else {
            it->second = high;
        }
    }
    bool shorted(Line line) const { return shorts_[line == SHORTABLE_LINES[0] ? 0 : 1]; }

    emu::Emulator b_;
    // The outside as the bench set it, given again after a power cycle.
    std::vector<std::pair<Line, bool>> driven_;
    std::map<unsigned, uint16_t> adc_;
    bool ina_attached_ = false;
    uint8_t ina_address_ = 0;
    uint16_t ina_register_ = 0;
    std::array<bool, SHORTABLE_LINES.size()> shorts_{};
    bool powered_ = false;
    bool log_on_ = true;
    bool reported_ = false;
    std::vector<LineChange> inputs_;
    std::function<void(uint32_t)> hook_;
    uint32_t delay_begin_ = 0;
    uint32_t delay_end_ = 0;
    uint32_t tick_begin_ = 0;
    uint32_t tick_end_ = 0;
};

}  // namespace

std::unique_ptr<Board> make_emulator_board(const std::string& image) {
    return std::make_unique<EmulatedBoard>(image);
}

}  // namespace bench
