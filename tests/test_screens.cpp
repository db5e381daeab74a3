// The screens as a person sees them: the whole firmware runs from power-up on
// the simulated board and the glass is compared with reviewed references in
// tests/screens/ (AMP_UPDATE_SCREENS=1 rewrites them; review before committing).
#include <gtest/gtest.h>

#include <app/corvel.h>
#include <board/board.h>
#include <support/firmware.h>

namespace {

// A supply of 11.952 V (register 9600), 1.2 A (count 1600), a forward/reflected
// pair giving 13.6 W and SWR 3.30, band data "30м".
void bench(bool with_ina226) {
    if (with_ina226) sim::attach_ina226(0x40, 9600);
    sim::set_adc(fw::CH_CURRENT, 1600);
    sim::set_adc(fw::CH_FORWARD, 2000);
    sim::set_adc(fw::CH_REFLECTED, 1000);
    drive_band_code(3);
    fw::power_up(fw::FILTER_FILLED_MS);
}

}  // namespace

TEST(Screens, WorkReceiving) {
    bench(true);
    fw::expect_screen("work_receiving");
}

TEST(Screens, WorkTransmittingWithAttenuatorControl) {
    bench(true);
    drive(PTT_IN, true);
    fw::press(fw::KEY_ACTION, 3);  // -1.5 dB
    ASSERT_EQ(att_data, 3);
    fw::expect_screen("work_transmitting");
}

TEST(Screens, WorkBandRowSelectedInManualMode) {
    bench(true);
    fw::press(fw::KEY_MODE);     // settings
    fw::press(fw::KEY_NEXT, 2);  // filter control row
    fw::press(fw::KEY_ACTION);   // manual
    fw::press(fw::KEY_MODE, 2);  // calibration, work
    fw::press(fw::KEY_NEXT);     // band row
    ASSERT_EQ(PROG_state, MODE_WORK);
    ASSERT_EQ(sel_work_param, 1);
    fw::expect_screen("work_band_manual");
}

TEST(Screens, SettingsMenuMiddleRowSelected) {
    bench(true);
    fw::press(fw::KEY_MODE);
    fw::press(fw::KEY_NEXT);
    ASSERT_EQ(sel_param, 1);
    fw::expect_screen("menu_row1");
}

TEST(Screens, CalibrationWithIna226) {
    bench(true);
    fw::press(fw::KEY_MODE, 2);
    ASSERT_EQ(PROG_state, MODE_CALIBRATE);
    fw::expect_screen("calibration_ina226");
}

TEST(Screens, CalibrationWithoutIna226) {
    bench(false);
    fw::press(fw::KEY_MODE, 2);
    ASSERT_EQ(PROG_state, MODE_CALIBRATE);
    fw::expect_screen("calibration_no_ina226");
}

TEST(Screens, SplashShownForThreeSecondsThenBlank) {
    fw::direct_board();
    LCD_Init();
    const sim::Cycles start = sim::now();
    std::string shown;
    sim::at(start + sim::ms(2900), [&shown] { shown = sim::glass_text(); });
    Splash();
    EXPECT_GE(sim::now() - start, sim::ms(3000));
    EXPECT_LT(sim::now() - start, sim::ms(3100));
    fw::expect_screen("splash", shown);
    EXPECT_TRUE(fw::area_is(fw::glass, 0, 0, 127, 63, false));
    for (uint8_t byte : Buffer_Frame) ASSERT_EQ(byte, 0);
}
