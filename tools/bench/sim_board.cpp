// The simulated board: the firmware's own sources run natively.
#include <app/corvel.h>
#include <board/board.h>
#include <sim/board.h>

#include <bench/board.h>

#include "firmware_values.h"

namespace bench {
namespace {

sim::Pin pin_of(Line line) {
    return sim::Pin{static_cast<sim::PortId>(line.port), line.pin};
}

class SimulatedBoard final : public Board {
public:
    const char* name() const override { return "simulated board"; }

    void power_up() override {
        sim::clear_line_log();
        start_ = sim::now();
        sim::power_up();
    }
    bool powered() const override { return sim::powered(); }
    void power_cycle() override {
        sim::clear_line_log();
        start_ = sim::now();
        sim::power_cycle();
    }
    void run_for(Cycles dt) override { sim::run_for(dt); }
    bool run_until(const std::function<bool()>& pred, Cycles limit) override { return sim::run_until(pred, limit); }
    Cycles now() const override { return sim::now() - start_; }
    bool halted() const override { return sim::halted(); }

    void drive(Line line, bool high) override { sim::drive(pin_of(line), high); }
    void set_adc(Channel channel, uint16_t count) override { sim::set_adc(static_cast<unsigned>(channel), count); }
    uint16_t adc(Channel channel) const override { return sim::adc_input(static_cast<unsigned>(channel)); }
    void attach_ina226(uint8_t address7, uint16_t reg) override { sim::attach_ina226(address7, reg); }
    void detach_ina226() override { sim::detach_ina226(); }
    void set_ina226_register(uint16_t reg) override { sim::set_ina226_register(reg); }
    void short_i2c_line(Line line, bool shorted) override { sim::short_i2c_line(line, shorted); }

    bool level(Line line) const override { return sim::level(pin_of(line)); }
    bool glass_pixel(int x, int y) const override { return sim::glass_pixel(x, y); }
    unsigned frames() const override { return sim::lcd_frames(); }
    void enable_line_log(bool on) override { sim::enable_line_log(on); }
    std::vector<LineChange> take_line_changes() override {
        std::vector<LineChange> out;
        const auto& log = sim::line_log();
        out.reserve(log.size());
        for (const auto& c : log) {
            out.push_back(LineChange{c.time - start_, Line{static_cast<Port>(c.pin.port), c.pin.pin}, c.level});
        }
        sim::clear_line_log();
        return out;
    }
    FirmwareView firmware() const override {
        return firmware_values::read_all([](const firmware_values::Value& value, std::byte* out) {
            // Read while the firmware is stopped: a plain copy of its bytes.
            std::memcpy(out, const_cast<const void*>(value.global), value.size);
        });
    }

    void on_delay(std::function<void(uint32_t)> hook) override { sim::on_delay(std::move(hook)); }
    bool between_passes() const override { return sim::in_delay() && sim::current_priority() == 256; }

private:
    sim::Cycles start_ = 0;
};

}  // namespace

std::unique_ptr<Board> make_sim_board() {
    return std::make_unique<SimulatedBoard>();
}

}  // namespace bench
