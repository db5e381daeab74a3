// Work screen on the running firmware: readout start, rows and button rules.
#include <gtest/gtest.h>

#include <acquisition/adc.h>
#include <app/corvel.h>
#include <board/board.h>
#include <support/firmware.h>

namespace {

// Settings row `row` toggled through the menu, then back on the work screen.
void toggle_setting(unsigned row) {
    // Must start on the work screen. NEXT is pressed once per row, so row 2 takes two presses. The
    // ASSERT at the end leaves only this helper, not the calling test, so callers check the
    // setting themselves.
    fw::press(fw::KEY_MODE);
    fw::press(fw::KEY_NEXT, row);
    fw::press(fw::KEY_ACTION);
    fw::press(fw::KEY_MODE, 2);
    ASSERT_EQ(PROG_state, MODE_WORK);
}

}  // namespace

TEST(WorkScreen, PowerSwrAndCurrentFieldsAppearWithTheFirstFilterStep) {
    sim::set_adc(fw::CH_CURRENT, 1600);
    fw::power_up(120);
    // With this flag still 0 the fields checked next must be blank, while the voltage and band
    // rows are already drawn.
    EXPECT_EQ(end_adc_filter_flag, 0);
    EXPECT_TRUE(fw::area_is(fw::glass, 57, 1, 85, 11, false)) << "attenuation";
    EXPECT_TRUE(fw::area_is(fw::glass, 87, 1, 126, 11, false)) << "power";
    EXPECT_TRUE(fw::area_is(fw::glass, 87, 13, 126, 23, false)) << "SWR";
    EXPECT_TRUE(fw::area_is(fw::glass, 64, 37, 126, 47, false)) << "current";
    EXPECT_EQ(fw::glass_text_at(3, 37), "Uв: ???");
    EXPECT_EQ(fw::glass_text_at(96, 25, false, "0123456789м"), "160м");

    // The fields appear in two stages: first placeholders, then, once the filter has filled, the
    // current for count 1600.
    sim::run_for_ms(200);
    EXPECT_EQ(fw::glass_text_at(58, 1), "-0.0");
    EXPECT_EQ(fw::glass_text_at(90, 1), "---");
    EXPECT_EQ(fw::glass_text_at(90, 13), "---");
    EXPECT_EQ(fw::glass_text_at(66, 37), "Iа: ???") << "the median has not filled yet";
    sim::run_for_ms(fw::FILTER_FILLED_MS);
    EXPECT_EQ(fw::glass_text_at(66, 37), "Iа: 1.2");
}

TEST(WorkScreen, NextTogglesTheRowWhileReceivingOnly) {
    fw::power_up();
    fw::press(fw::KEY_NEXT);
    EXPECT_EQ(sel_work_param, 1);
    fw::press(fw::KEY_NEXT);
    EXPECT_EQ(sel_work_param, 0);

    drive(PTT_IN, true);
    fw::press(fw::KEY_NEXT);
    EXPECT_EQ(sel_work_param, 0) << "refused while transmitting";
    drive(PTT_IN, false);
    // Gives the work screen time to act on a press wrongly held over from the transmission; the
    // row must still be 0.
    sim::run_for_ms(50);
    EXPECT_EQ(sel_work_param, 0) << "its release had settled: dropped";
}

TEST(WorkScreen, ActionOnThePowerRowStepsOnlyWhileTransmitting) {
    fw::power_up();
    // The power row is selected after power-up, so ACTION needs no NEXT before it. While receiving
    // it must neither step the code nor leave the work screen.
    fw::press(fw::KEY_ACTION);
    EXPECT_EQ(att_data, 0) << "receiving";
    EXPECT_EQ(PROG_state, MODE_WORK);
    drive(PTT_IN, true);
    fw::press(fw::KEY_ACTION);
    EXPECT_EQ(att_data, 1);
    EXPECT_EQ(att_lines_code(), 1u);
}

TEST(WorkScreen, AttenuatorControlOffNeitherStepsNorShows) {
    fw::power_up();
    toggle_setting(1);
    // Confirms that row 1 really is the power control setting and that the toggle turned it off;
    // otherwise the checks below would test something else.
    ASSERT_EQ(Settings_PA[SET_POWER_CTRL], 0);
    drive(PTT_IN, true);
    fw::press(fw::KEY_ACTION);
    EXPECT_EQ(att_data, 0);
    EXPECT_TRUE(fw::area_is(fw::glass, 56, 1, 85, 11, false)) << "no attenuation field";
    EXPECT_FALSE(fw::glass(100, 11)) << "power field not highlighted";
}

TEST(WorkScreen, ActionOnTheBandRowStepsOnlyInManualModeWhileReceiving) {
    drive_band_code(3);
    fw::power_up();
    // Moves the selection from the power row to the band row, where ACTION would step the filter
    // if manual mode were on.
    fw::press(fw::KEY_NEXT);
    fw::press(fw::KEY_ACTION);
    EXPECT_EQ(LPF_active, 3) << "band data followed: no manual step";

    toggle_setting(2);
    ASSERT_EQ(Settings_PA[SET_LPF_MODE], 0);
    // The row selection has to survive the trip through the menu, since the next ACTION relies on
    // the band row still being selected.
    ASSERT_EQ(sel_work_param, 1);
    // Code 6 tells the two modes apart: a manual step from 3 gives 4, whereas following the lines
    // would take the filter away from that value.
    drive_band_code(6);  // no longer followed
    fw::press(fw::KEY_ACTION);
    EXPECT_EQ(LPF_active, 4);
    EXPECT_EQ(lpf_lines_code(), 4u);

    drive(PTT_IN, true);
    fw::press(fw::KEY_ACTION);
    EXPECT_EQ(LPF_active, 4) << "frozen while transmitting";
}
