// Behaviour written once, run on every engine through bench::Board: the
// firmware's sources on the simulated board (bench_tests) and the firmware
// image on the emulated chip (bench_emu_tests, in `ctest --preset emu`).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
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

// Power-ups of their own: a board powers up once per process, so each runs
// in a child process (forked while the test has no other thread).
template <class Engine>
class PowerUp : public testing::Test {
protected:
    // The filter code a board powered up with PTT high and this band data
    // shows after a second, or -1 when the child failed.
    static int keyed_filter(unsigned code) {
        int fds[2];
        if (pipe(fds) != 0) return -1;
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            auto b = Engine::make();
            apply_default_inputs(*b);
            set_band_data(*b, code);
            b->drive(PTT_IN, true);
            b->power_up();
            b->run_for(1000 * MS);
            const int out = b->halted() || !lamp_lit(*b) ? -1 : static_cast<int>(lpf_code(*b));
            const bool ok = write(fds[1], &out, sizeof out) == static_cast<ssize_t>(sizeof out);
            _exit(ok ? 0 : 1);
        }
        close(fds[1]);
        int out = -1;
        if (read(fds[0], &out, sizeof out) != static_cast<ssize_t>(sizeof out)) out = -1;
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : -1;
    }
};

TYPED_TEST_SUITE_P(PowerUp);

// Keyed from power-up, the amplifier transmits through the filter of the band
// the transceiver names, for every band (the loops never move the filter
// while PTT is high, so start-up's choice is the one RF meets).
TYPED_TEST_P(PowerUp, KeyedAtPowerUpEveryBandTransmitsThroughItsOwnFilter) {
    unsigned right = 0;
    for (const auto& band : BANDS) {
        const int filter = TestFixture::keyed_filter(band.code);
        EXPECT_EQ(filter, band.code) << band.name;
        right += filter == band.code ? 1 : 0;
    }
    std::printf("[ figures  ] keyed at power-up: %u of %zu bands through their own filter\n", right, BANDS.size());
}

// A power cycle in place starts the board as its first power-up did, with
// the inputs as they are: screen, settings and attenuator back to their
// start, the filter the band data's.
TYPED_TEST_P(PowerUp, PowerCycleStartsAgainAsTheFirstPowerUpDid) {
    auto b = TypeParam::make();
    apply_default_inputs(*b);
    set_band_data(*b, 8);
    b->drive(PTT_IN, true);
    b->power_up();
    b->run_for(1000 * MS);
    const std::string glass = glass_text(*b);
    ASSERT_EQ(lpf_code(*b), 8u);
    // Another screen and a stepped attenuator, then the same inputs again.
    press_button(*b, LADDER_ACTION, PRESS, PRESS);
    EXPECT_EQ(att_code(*b), 1u);
    b->drive(PTT_IN, false);
    b->run_for(50 * MS);
    press_button(*b, LADDER_MODE, PRESS, PRESS);
    ASSERT_EQ(b->firmware().prog_state, 1);
    b->drive(PTT_IN, true);

    b->power_cycle();
    EXPECT_LT(b->now(), MS) << "time counts from the new power-up";
    b->run_for(1000 * MS);
    EXPECT_FALSE(b->halted());
    EXPECT_EQ(b->firmware().prog_state, 0);
    EXPECT_EQ(att_code(*b), 0u) << "the attenuator starts at 0 dB";
    EXPECT_EQ(lpf_code(*b), 8u);
    EXPECT_TRUE(lamp_lit(*b));
    EXPECT_EQ(glass_text(*b), glass);
}

REGISTER_TYPED_TEST_SUITE_P(PowerUp, KeyedAtPowerUpEveryBandTransmitsThroughItsOwnFilter,
                            PowerCycleStartsAgainAsTheFirstPowerUpDid);

#ifdef BENCH_ON_EMULATOR
struct Emulator {
    static std::unique_ptr<Board> make() { return make_emulator_board(AMP_EMU_IMAGE); }
};
INSTANTIATE_TYPED_TEST_SUITE_P(Emulated, Behaviour, Emulator);
INSTANTIATE_TYPED_TEST_SUITE_P(Emulated, PowerUp, Emulator);
#else
struct Simulated {
    static std::unique_ptr<Board> make() { return make_sim_board(); }
};
INSTANTIATE_TYPED_TEST_SUITE_P(Simulated, Behaviour, Simulated);
INSTANTIATE_TYPED_TEST_SUITE_P(Simulated, PowerUp, Simulated);
#endif

}  // namespace
}  // namespace bench
