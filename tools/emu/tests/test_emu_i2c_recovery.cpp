// A stuck I2C bus on the emulated image: the analog filter's BUSY lock, the
// sensor holding SDA low after an interrupted read, a sensor that stops
// answering. The bus is freed at start-up and in operation, the supply
// readout shows "???" only while the bus is down, and a faulted pass of the
// work loop costs at most 2 ms more than a normal one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include <board/pins.h>
#include <support/firmware.h>

#include "emu_support.h"

using namespace emu_test;

namespace {

constexpr emu::Pin emu_pin(Line line) {
    return emu::Pin{static_cast<emu::Port>(line.port), line.pin};
}

constexpr uint16_t REG_11_95V = 9600;   // "12.0"
constexpr uint16_t REG_13_75V = 11044;  // "13.7"
constexpr uint64_t PASS_BOUND_CYCLES = 2 * emu::CYCLES_PER_MS;

const emu::Emulator* shown = nullptr;
bool emu_glass(int x, int y) {
    return shown->glass_pixel(x, y);
}
std::string supply_text(const emu::Emulator& b) {
    shown = &b;
    return fw::read_text(emu_glass, 3, 37).text;
}

struct PassCost {
    uint64_t cycles = 0;
    uint64_t instructions = 0;
};

// Work-loop passes, each from the end of one 10 ms wait to the start of the
// next. `at_start` runs at the start of the first (it may run into the pass).
class Passes {
public:
    explicit Passes(emu::Emulator& b) : b_(b), delay_(fn_address(b, "HAL_Delay")) {}

    PassCost longest(int n, const std::function<void()>& at_start = {}) {
        PassCost worst;
        EXPECT_TRUE(b_.run_to(delay_, 100 * emu::CYCLES_PER_MS));
        for (int i = 0; i < n; ++i) {
            EXPECT_TRUE(b_.run_to(b_.reg(14) & ~1u, 100 * emu::CYCLES_PER_MS));
            const uint64_t c0 = b_.cycles(), i0 = b_.instructions();
            if (i == 0 && at_start) at_start();
            EXPECT_TRUE(b_.run_to(delay_, 100 * emu::CYCLES_PER_MS)) << "pass " << i << " never ended";
            worst.cycles = std::max(worst.cycles, b_.cycles() - c0);
            worst.instructions = std::max(worst.instructions, b_.instructions() - i0);
        }
        EXPECT_EQ(b_.error(), "");
        return worst;
    }

private:
    emu::Emulator& b_;
    uint32_t delay_;
};

std::string describe(const PassCost& p) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%llu cycles (%.2f ms), %llu instructions",
                  static_cast<unsigned long long>(p.cycles), static_cast<double>(p.cycles) / emu::CYCLES_PER_MS,
                  static_cast<unsigned long long>(p.instructions));
    return buf;
}

std::unique_ptr<emu::Emulator> bench() {
    auto b = make_board();
    b->set_adc(CH_KEYS, KEY_NONE);
    b->attach_ina226(0x40, REG_11_95V);
    return b;
}

}  // namespace

// The probe at start-up finds the sensor although the bus came up stuck.
TEST(EmuI2cRecovery, StartUpOnAStuckBusFindsTheSensor) {
    const struct {
        const char* name;
        std::function<void(emu::Emulator&)> fault;
    } cases[] = {
        {"analog filter locked BUSY", [](emu::Emulator& b) { b.lock_i2c_filter(); }},
        // A reset in the middle of a read: the sensor still sends its byte.
        {"sensor holds SDA for 7 pulses", [](emu::Emulator& b) { b.hold_i2c_sda(7); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = bench();
        c.fault(*b);
        run_ms(*b, 600);
        EXPECT_EQ(b->read_symbol("flag_ina226", 1), 1u);
        EXPECT_EQ(b->read_symbol("INA226_I2C_ADDRESS", 1), 0x40u);
        EXPECT_EQ(supply_text(*b), "Uв: 12.0");
        EXPECT_FALSE(b->i2c_filter_locked());
        EXPECT_TRUE(b->level(emu_pin(I2C_SDA)));
        EXPECT_TRUE(b->level(emu_pin(I2C_SCL)));
    }
}

// A fault during operation: the readout shows "???" while the bus is down,
// comes back by itself with the right voltage, and no pass meanwhile is more
// than 2 ms slower than a pass on a healthy bus.
TEST(EmuI2cRecovery, FaultInOperationCostsLittleAndClearsByItself) {
    const struct {
        const char* name;
        std::function<void(emu::Emulator&)> fault;  // at the start of a pass
        std::function<void(emu::Emulator&)> mend;   // after the faulted passes
        int faulted_passes;
        bool shows_no_reading;
        bool needs_recovery;
    } cases[] = {
        // Freed by the transfer that finds it: the reading never drops.
        {"analog filter locks BUSY", [](emu::Emulator& b) { b.lock_i2c_filter(); }, [](emu::Emulator&) {}, 2, false,
         true},
        // Ten passes of recoveries (20 pulses a pass) before the sensor lets go.
        {"sensor holds SDA for 200 pulses", [](emu::Emulator& b) { b.hold_i2c_sda(200); }, [](emu::Emulator&) {}, 6,
         true, true},
        // Caught inside the read: arbitration lost, the bus freed at once.
        {"sensor holds SDA in the middle of a read",
         [](emu::Emulator& b) {
             const size_t from = b.i2c_log().size();
             ASSERT_TRUE(
                 b.run_until([&] { return b.i2c_log().size() > from && b.i2c_log().back().address_byte == 0x81; },
                             20 * emu::CYCLES_PER_MS, 1));
             b.hold_i2c_sda(5);
         },
         [](emu::Emulator&) {}, 2, false, true},
        {"sensor stops answering", [](emu::Emulator& b) { b.set_ina226_answering(false); },
         [](emu::Emulator& b) { b.set_ina226_answering(true); }, 6, true, false},
        // Shorted to ground: each recovery gives up on the first step that does not show.
        {"SCL shorted", [](emu::Emulator& b) { b.short_i2c_line(I2C_SCL, true); },
         [](emu::Emulator& b) { b.short_i2c_line(I2C_SCL, false); }, 6, true, true},
        {"SDA shorted", [](emu::Emulator& b) { b.short_i2c_line(I2C_SDA, true); },
         [](emu::Emulator& b) { b.short_i2c_line(I2C_SDA, false); }, 6, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = bench();
        run_ms(*b, 500);
        ASSERT_EQ(supply_text(*b), "Uв: 12.0");
        Passes passes(*b);
        const PassCost healthy = passes.longest(14);  // 14 passes include a 200 ms filter step

        b->set_ina226_register(REG_13_75V);
        const unsigned swrst = b->i2c_swrst();
        const PassCost faulted = passes.longest(c.faulted_passes, [&] { c.fault(*b); });
        std::printf("[ figures  ] %s: healthy pass at most %s; faulted pass at most %s\n", c.name,
                    describe(healthy).c_str(), describe(faulted).c_str());
        EXPECT_LE(faulted.cycles, healthy.cycles + PASS_BOUND_CYCLES)
            << "healthy " << describe(healthy) << ", faulted " << describe(faulted);
        if (c.needs_recovery) {
            EXPECT_GT(b->i2c_swrst(), swrst) << "the peripheral was reset";
        }
        if (c.shows_no_reading) {
            EXPECT_EQ(supply_text(*b), "Uв: ???");
        }

        c.mend(*b);
        run_ms(*b, 300);
        EXPECT_EQ(supply_text(*b), "Uв: 13.7") << "the new voltage, read on the freed bus";
        EXPECT_FALSE(b->i2c_filter_locked());
        EXPECT_TRUE(b->level(emu_pin(I2C_SDA)));
        EXPECT_EQ(b->read_symbol("flag_ina226", 1), 1u);
    }
}

// A recovery clocks at most 9 pulses while SDA is held, then one more
// with its START and STOP, so a sensor that needs 10 is freed by one
// recovery and one that needs 11 takes a second.
TEST(EmuI2cRecovery, RecoveryClocksAtMostNinePulsesThenAStop) {
    for (const unsigned held : {1u, 9u, 10u, 11u}) {
        SCOPED_TRACE(held);
        auto b = bench();
        run_ms(*b, 500);
        const unsigned before = b->i2c_scl_pulses();
        Passes(*b).longest(1, [&] { b->hold_i2c_sda(held); });
        const unsigned pulses = b->i2c_scl_pulses() - before;
        // Transmit and receive of one pass: a recovery each while the bus is held.
        const unsigned first = std::min(held, 9u) + 1u;
        EXPECT_EQ(pulses, held <= 10u ? first : first + 1u + 1u);
        EXPECT_TRUE(b->level(emu_pin(I2C_SDA)));
    }
}

// What the sensor sees of a recovery: the pulses it needs, then a START
// (SDA falling while SCL is high) and a STOP on a bus it has let go. A
// sensor holding SDA for exactly 9 pulses is freed by the ninth; stopping
// at 8 would make the START while SDA is still held, one no device sees.
TEST(EmuI2cRecovery, StartAndStopFollowTheLastPulseTheSensorNeeds) {
    for (const unsigned held : {8u, 9u}) {
        SCOPED_TRACE(held);
        auto b = bench();
        run_ms(*b, 500);
        b->clear_line_writes();
        Passes(*b).longest(1, [&] { b->hold_i2c_sda(held); });
        // The lines' edges as the bus shows them (a write that changed nothing is no edge).
        bool scl = true;
        unsigned pulses = 0, starts = 0, stops = 0, pulses_before_start = 0;
        for (const auto& w : b->line_writes()) {
            if (!w.changed) continue;
            if (w.pin == emu_pin(I2C_SCL)) {
                pulses += w.level ? 1u : 0u;
                scl = w.level;
            } else if (w.pin == emu_pin(I2C_SDA) && scl) {
                if (!w.level) {
                    ++starts;
                    pulses_before_start = pulses;
                } else if (starts > 0) {
                    ++stops;  // (SDA let go at a pulse's rise shows as one before the START)
                }
            }
        }
        EXPECT_EQ(starts, 1u);
        EXPECT_EQ(pulses_before_start, held);
        EXPECT_EQ(stops, 1u);
        EXPECT_TRUE(b->level(emu_pin(I2C_SDA)));
        EXPECT_EQ(supply_text(*b), "Uв: 12.0");
    }
}

// A sensor that stops answering between the pointer write and the read
// (its supply browning out): that pass has no reading and shows "???", not
// the 0.0 V of a receive buffer nothing was read into.
TEST(EmuI2cRecovery, ReadRefusedAfterThePointerWriteShowsNoReading) {
    auto b = bench();
    run_ms(*b, 500);
    ASSERT_EQ(supply_text(*b), "Uв: 12.0");
    const size_t from = b->i2c_log().size();
    ASSERT_TRUE(b->run_until(
        [&] {
            const auto& log = b->i2c_log();
            return log.size() > from && log.back().address_byte == 0x80 && !log.back().data.empty();
        },
        20 * emu::CYCLES_PER_MS, 1));
    b->set_ina226_answering(false);
    // The end of that pass, then the next one's screen update, which sends
    // what it drew, before the next reading is drawn.
    ASSERT_TRUE(b->run_to(fn_address(*b, "HAL_Delay"), 20 * emu::CYCLES_PER_MS));
    ASSERT_TRUE(b->run_to(fn_address(*b, "U_measurement"), 20 * emu::CYCLES_PER_MS));
    ASSERT_EQ(b->i2c_log().back().address_byte, 0x81) << "the read came after the pointer write";
    EXPECT_FALSE(b->i2c_log().back().acknowledged);
    EXPECT_EQ(supply_text(*b), "Uв: ???");
    b->set_ina226_answering(true);
    run_ms(*b, 100);
    EXPECT_EQ(supply_text(*b), "Uв: 12.0");
}
