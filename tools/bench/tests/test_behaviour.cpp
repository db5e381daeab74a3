// Behaviour written once, run on every engine through bench::Board: the
// firmware's sources on the simulated board (bench_tests) and the firmware
// image on the emulated chip (bench_emu_tests, in `ctest --preset emu`).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <bench/board.h>
#include <bench/inputs.h>
#include <bench/units.h>

namespace bench {
namespace {

constexpr Cycles MS = CYCLES_PER_MS;
constexpr Cycles PRESS = 100 * MS;

template <class Engine>
class Behaviour : public testing::Test {
protected:
    void SetUp() override {
        board = Engine::make();
        apply_default_inputs(*board);
        board->power_up();
        board->run_for(1000 * MS);  // past the splash, on the work screen
        ASSERT_FALSE(board->halted());
        ASSERT_EQ(board->firmware().prog_state, 0) << "not on the work screen";
    }
    std::unique_ptr<Board> board;
};

TYPED_TEST_SUITE_P(Behaviour);

// Receiving in band-data mode, the filter follows each band of the table;
// codes past the last band leave it where it is.
TYPED_TEST_P(Behaviour, BandDataSelectsTheBandsFilter) {
    Board& b = *this->board;
    for (const auto& band : BANDS) {
        set_band_data(b, band.code);
        b.run_for(50 * MS);
        EXPECT_EQ(lpf_code(b), band.code) << band.name;
    }
    set_band_data(b, BAND_CODES - 1);
    b.run_for(50 * MS);
    EXPECT_EQ(lpf_code(b), BANDS.back().code) << "a code that names no band";
}

// The lamp follows PTT; the attenuation is in force only while transmitting.
TYPED_TEST_P(Behaviour, PttLightsTheLampAndAppliesTheAttenuator) {
    Board& b = *this->board;
    EXPECT_FALSE(lamp_lit(b));
    b.drive(PTT_IN, true);
    b.run_for(50 * MS);
    EXPECT_TRUE(lamp_lit(b));
    EXPECT_EQ(att_code(b), 0u);
    press_button(b, LADDER_ACTION, PRESS, PRESS);  // one step of the sweep: 0.5 dB
    EXPECT_EQ(att_code(b), 1u);
    b.drive(PTT_IN, false);
    b.run_for(50 * MS);
    EXPECT_FALSE(lamp_lit(b));
    EXPECT_EQ(att_code(b), 0u);
    b.drive(PTT_IN, true);
    b.run_for(50 * MS);
    EXPECT_EQ(att_code(b), 1u) << "the code survives between transmissions";
}

// MODE opens the settings menu and, pressed again, goes back to work.
TYPED_TEST_P(Behaviour, ModeButtonChangesTheMode) {
    Board& b = *this->board;
    press_button(b, LADDER_MODE, PRESS, PRESS);
    EXPECT_EQ(b.firmware().prog_state, 1);
    press_button(b, LADDER_MODE, PRESS, PRESS);
    EXPECT_EQ(b.firmware().prog_state, 2);
    press_button(b, LADDER_MODE, PRESS, PRESS);
    EXPECT_EQ(b.firmware().prog_state, 0);
}

// Without its supply sensor, or with an I2C line shorted, the firmware keeps
// working: PTT still switches the lamp, and the screen keeps being drawn.
TYPED_TEST_P(Behaviour, SensorFaultsDoNotStopTheFirmware) {
    Board& b = *this->board;
    const std::string before = glass_text(b);
    b.detach_ina226();
    b.run_for(500 * MS);
    EXPECT_NE(glass_text(b), before) << "the supply readout does not show the missing sensor";
    for (const Line line : {I2C_SDA, I2C_SCL}) {
        b.short_i2c_line(line, true);
        const unsigned frames = b.frames();
        b.drive(PTT_IN, true);
        b.run_for(500 * MS);
        EXPECT_FALSE(b.halted());
        EXPECT_TRUE(lamp_lit(b));
        EXPECT_GT(b.frames(), frames) << "the display stopped with the bus shorted";
        b.drive(PTT_IN, false);
        b.short_i2c_line(line, false);
        b.run_for(100 * MS);
        EXPECT_FALSE(lamp_lit(b));
    }
}

REGISTER_TYPED_TEST_SUITE_P(Behaviour, BandDataSelectsTheBandsFilter, PttLightsTheLampAndAppliesTheAttenuator,
                            ModeButtonChangesTheMode, SensorFaultsDoNotStopTheFirmware);

#ifdef BENCH_ON_EMULATOR
struct Emulator {
    static std::unique_ptr<Board> make() { return make_emulator_board(AMP_EMU_IMAGE); }
};
INSTANTIATE_TYPED_TEST_SUITE_P(Emulated, Behaviour, Emulator);
#else
struct Simulated {
    static std::unique_ptr<Board> make() { return make_sim_board(); }
};
INSTANTIATE_TYPED_TEST_SUITE_P(Simulated, Behaviour, Simulated);
#endif

}  // namespace
}  // namespace bench
