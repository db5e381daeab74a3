// The image on the emulated chip and the firmware on the host simulator show
// the same glass, bit for bit: after power-up and in each of the three modes,
// with and without the voltage sensor.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <sim/board.h>

#include "emu_support.h"

using namespace emu_test;

namespace {

// One scenario, played on both engines in lock step.
struct Both {
    std::unique_ptr<emu::Emulator> emu = make_board();

    void bench(bool ina226) {
        const std::pair<unsigned, uint16_t> inputs[] = {
            {CH_KEYS, KEY_NONE}, {CH_CURRENT, 1600}, {CH_FORWARD, 2000}, {CH_REFLECTED, 1000}};
        for (auto [ch, v] : inputs) {
            sim::set_adc(ch, v);
            emu->set_adc(ch, v);
        }
        if (ina226) {
            sim::attach_ina226(0x40, 9600);
            emu->attach_ina226(0x40, 9600);
        }
        for (unsigned i = 0; i < 4; ++i) {  // band data "30 m"
            sim::drive(sim::Pin{static_cast<sim::PortId>(BAND_LINES[i].port), BAND_LINES[i].pin}, (3u >> i) & 1u);
            emu->drive(BAND_LINES[i], (3u >> i) & 1u);
        }
        sim::power_up();
    }
    void run_ms(double ms) {
        sim::run_for_ms(ms);
        emu_test::run_ms(*emu, ms);
    }
    void press(uint16_t key) {
        sim::set_adc(CH_KEYS, key);
        emu->set_adc(CH_KEYS, key);
        run_ms(SETTLE_MS);
        sim::set_adc(CH_KEYS, KEY_NONE);
        emu->set_adc(CH_KEYS, KEY_NONE);
        run_ms(SETTLE_MS);
    }
    void expect_same_glass(const std::string& what) {
        const std::string s = sim::glass_text(), e = emu->glass_text();
        EXPECT_EQ(e, s) << what << ": emulated glass (first) differs from the simulator's (second)";
        EXPECT_NE(e.find('#'), std::string::npos) << what << ": blank screen";
    }
};

uint8_t prog_state(const emu::Emulator& b) {
    return static_cast<uint8_t>(b.read_symbol("PROG_state", 1));
}

}  // namespace

TEST(EmuScreens, PowerUpAndEveryModeMatchTheSimulator) {
    Both both;
    both.bench(true);
    both.run_ms(FILTER_FILLED_MS);
    ASSERT_EQ(prog_state(*both.emu), 0);
    both.expect_same_glass("work screen after power-up");

    const struct {
        uint8_t state;
        const char* name;
    } ring[] = {{1, "settings menu"}, {2, "calibration screen"}, {0, "work screen again"}};
    for (const auto& step : ring) {
        both.press(KEY_MODE);
        ASSERT_EQ(prog_state(*both.emu), step.state) << step.name;
        both.expect_same_glass(step.name);
    }
}

TEST(EmuScreens, TransmittingWithStepsMatchesTheSimulator) {
    Both both;
    both.bench(true);
    both.run_ms(FILTER_FILLED_MS);
    sim::drive(sim::Pin{sim::PortId::A, 15}, true);
    both.emu->drive(PTT_IN, true);
    both.run_ms(SETTLE_MS);
    for (int i = 0; i < 3; ++i) both.press(KEY_ACTION);
    EXPECT_EQ(both.emu->read_symbol("att_data", 1), 3u);
    EXPECT_EQ(att_lines(*both.emu), 3u);
    both.expect_same_glass("work screen transmitting at -1.5 dB");
}

TEST(EmuScreens, NoVoltageSensorShowsTheSameUnknownReading) {
    Both both;
    both.bench(false);
    both.run_ms(FILTER_FILLED_MS);
    EXPECT_EQ(both.emu->read_symbol("flag_ina226", 1), 0u);
    both.expect_same_glass("work screen without INA226");
    // Every address of the search was tried and none answered.
    unsigned probes = 0;
    for (const auto& t : both.emu->i2c_log()) {
        EXPECT_FALSE(t.acknowledged);
        EXPECT_GE(t.address_byte >> 1, 0x40);
        EXPECT_LE(t.address_byte >> 1, 0x4F);
        ++probes;
    }
    EXPECT_GE(probes, 16u);
    both.press(KEY_MODE);
    both.press(KEY_MODE);
    both.expect_same_glass("calibration screen without INA226");
}
