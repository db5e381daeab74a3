// Button ladder, debounce and the mode ring.
#include <gtest/gtest.h>

#include <acquisition/adc.h>
#include <app/corvel.h>
#include <board/board.h>
#include <support/firmware.h>

// The window limits themselves are outside: NEXT covers 2001 to 2099, so 2000 and 2100 give no
// button. MODE starts at 0 and so has only an upper edge.
TEST(ButtonWindows, EdgesOfEachWindow) {
    struct Case {
        uint16_t reading;
        uint8_t button;
    };
    const Case cases[] = {
        {0, BTN_MODE},    {49, BTN_MODE},   {50, BTN_NONE},   {2000, BTN_NONE},   {2001, BTN_NEXT},
        {2099, BTN_NEXT}, {2100, BTN_NONE}, {2700, BTN_NONE}, {2701, BTN_ACTION}, {2799, BTN_ACTION},
        {2800, BTN_NONE}, {4095, BTN_NONE}, {1000, BTN_NONE},
    };
    for (const auto& c : cases) EXPECT_EQ(GET_button(c.reading), c.button) << "reading " << c.reading;
}

namespace {

// READ_button called directly on a ticking board, the ladder sample set by hand.
class Debounce : public ::testing::Test {
protected:
    // READ_button waits on the tick, so the tick must run. No scan is started, which leaves the
    // hand-set reading in adc_values[0] in place.
    void SetUp() override { HAL_Init(); }
    static void sample(uint16_t reading, unsigned times = 1) {
        adc_values[0] = reading;
        for (unsigned i = 0; i < times; ++i) READ_button();
    }
};

}  // namespace

TEST_F(Debounce, TakenOnTheThirdEqualSampleOncePerRun) {
    sample(fw::KEY_NEXT, 2);
    EXPECT_EQ(BUT_press, BTN_NONE) << "two samples are not a press";
    // One different sample restarts the count, so the two NEXT samples after it do not add to the
    // two before.
    sample(fw::KEY_NONE);  // the run is broken
    sample(fw::KEY_NEXT, 2);
    EXPECT_EQ(BUT_press, BTN_NONE);
    sample(fw::KEY_NEXT);
    EXPECT_EQ(BUT_press, BTN_NEXT);

    BUT_press = BTN_NONE;       // handled by a mode
    // An 8-bit counter that wrapped would reach three again twice within these 600 samples and
    // report the press anew.
    sample(fw::KEY_NEXT, 600);  // held far beyond the counter's 255
    EXPECT_EQ(BUT_press, BTN_NONE) << "holding must not repeat the press";
}

// Release is debounced like a button: its third equal sample stores BTN_NONE, even over a press no
// mode has handled.
TEST_F(Debounce, SettledReleaseOverwritesAWaitingPress) {
    sample(fw::KEY_ACTION, 3);
    ASSERT_EQ(BUT_press, BTN_ACTION);
    sample(fw::KEY_NONE, 2);
    EXPECT_EQ(BUT_press, BTN_ACTION) << "release not settled yet";
    sample(fw::KEY_NONE);
    EXPECT_EQ(BUT_press, BTN_NONE);
}

TEST_F(Debounce, EverySampleWaitsTenMilliseconds) {
    const double before = sim::now_ms();
    sample(fw::KEY_NONE, 5);
    EXPECT_GE(sim::now_ms() - before, 50.0);
    // Five waits make 50 ms, and the upper bound leaves no room for a sixth.
    EXPECT_LT(sim::now_ms() - before, 60.0);
}

TEST(Buttons, ModeHeldAtPowerUpIsTakenOnce) {
    // The key is held for the whole second, so a repeated press would move the ring on past
    // MODE_SETUP.
    fw::power_up(1000, fw::KEY_MODE);
    EXPECT_EQ(PROG_state, MODE_SETUP);
}

TEST(Buttons, ModeRingFromWorkThroughSetupAndCalibrationBack) {
    fw::power_up();
    ASSERT_EQ(PROG_state, MODE_WORK);
    const uint8_t ring[] = {MODE_SETUP, MODE_CALIBRATE, MODE_WORK};
    for (uint8_t next : ring) {
        // Each step needs the release too, since a held button counts only once.
        fw::press(fw::KEY_MODE);
        EXPECT_EQ(PROG_state, next);
        EXPECT_EQ(BUT_press, BTN_NONE);
    }
}

TEST(Buttons, RefusedModePressTakesEffectWhenTransmissionEndsWhileHeld) {
    fw::power_up();
    drive(PTT_IN, true);
    // Held without release, because a settled release would clear the pending press.
    fw::hold(fw::KEY_MODE);
    sim::run_for_ms(200);
    EXPECT_EQ(PROG_state, MODE_WORK) << "no mode change while transmitting";
    EXPECT_EQ(BUT_press, BTN_MODE) << "the refused press stays pending";

    drive(PTT_IN, false);
    // No new press is made here: the pending one is enough once receiving resumes.
    sim::run_for_ms(30);
    EXPECT_EQ(PROG_state, MODE_SETUP);
}

TEST(Buttons, RefusedModePressIsDroppedOnceItsReleaseSettles) {
    fw::power_up();
    drive(PTT_IN, true);
    fw::press(fw::KEY_MODE);
    EXPECT_EQ(BUT_press, BTN_NONE);
    drive(PTT_IN, false);
    // Long enough for many passes, so a press wrongly kept would show as a mode change.
    sim::run_for_ms(200);
    EXPECT_EQ(PROG_state, MODE_WORK);
}
