// Calibration screen: multiplier steps and the sensor readouts.
#include <gtest/gtest.h>

#include <acquisition/adc.h>
#include <acquisition/ina226.h>
#include <app/corvel.h>
#include <board/board.h>
#include <support/firmware.h>

namespace {

std::string voltage_text() {
    return fw::frame_text_at(95, 12, true);
}

// The calibration mode run directly, one handled press per call, on a
// board set up as start-up leaves it, with the sensor found.
class CalibrationSteps : public ::testing::Test {
protected:
    void SetUp() override {
        sim::attach_ina226(0x40, 9600);
        fw::direct_board();
        INA226_init();
        Settings_PA[SET_LPF_MODE] = 0;
        Settings_PA[SET_OUT_Z] = 50;
        adc_values[0] = fw::KEY_NONE;
        for (int i = 0; i < 3; ++i) READ_button();  // the idle ladder settled
    }
    static void press(uint8_t button, unsigned times = 1) {
        for (unsigned i = 0; i < times; ++i) {
            BUT_press = button;  // as READ_button leaves a press
            PROG_mode_calibrate();
            ASSERT_EQ(BUT_press, BTN_NONE);
        }
    }
    static std::string shown_voltage() {
        CALIBRATE_param();
        return voltage_text();
    }
};

}  // namespace

TEST_F(CalibrationSteps, NextFromDefaultWrapsToZeroBeyondTwoHundred) {
    ASSERT_EQ(vbus_calibrate, 124.5f);
    press(BTN_NEXT, 754);
    EXPECT_NEAR(vbus_calibrate, 199.9f, 0.01f);
    EXPECT_EQ(shown_voltage(), "19.19");  // 9600 x 199.9 / 100000
    press(BTN_NEXT);
    EXPECT_EQ(vbus_calibrate, 0.0f);
    EXPECT_EQ(shown_voltage(), "0.00");
    EXPECT_EQ(PROG_state, MODE_WORK) << "steps do not change the mode";
    // Exactly 200 is kept: only a step beyond it starts again at 0.
    vbus_calibrate = 0x1.8fccccp+7f;  // 199.9, one step below 200.0f
    press(BTN_NEXT);
    EXPECT_EQ(vbus_calibrate, 200.0f);
    EXPECT_EQ(shown_voltage(), "19.20");
}

// Where a register count either way, a divisor or multiplier a step off, or
// truncation would print another hundredth.
TEST_F(CalibrationSteps, VoltageToTheHundredth) {
    for (const auto& [reg, text] : {std::pair{9980, "12.43"}, std::pair{10261, "12.77"}}) {
        sim::set_ina226_register(static_cast<uint16_t>(reg));
        EXPECT_EQ(shown_voltage(), text) << "register " << reg;
    }
}

TEST_F(CalibrationSteps, ActionBelowZeroShowsNoSignAndWrapsBeyondMinusTwoHundred) {
    vbus_calibrate = 0.0f;
    press(BTN_ACTION);
    EXPECT_FLOAT_EQ(vbus_calibrate, -0.1f);
    EXPECT_EQ(shown_voltage(), "0.01");  // -0.0096 V
    vbus_calibrate = -10.0f;
    EXPECT_EQ(shown_voltage(), "0.96");
    vbus_calibrate = -124.5f;  // below -1 V: a reading, not the absent sensor's -1
    EXPECT_EQ(shown_voltage(), "11.95");
    vbus_calibrate = -0x1.8fccccp+7f;  // one step above -200.0f, which is kept
    press(BTN_ACTION);
    EXPECT_EQ(vbus_calibrate, -200.0f);
    press(BTN_ACTION);
    EXPECT_EQ(vbus_calibrate, 0.0f);
}

TEST(CalibrationReadouts, CurrentWithSign) {
    fw::direct_board();
    const std::pair<uint16_t, const char*> cases[] = {
        {1, "-37.85"},   {1551, "-0.00"}, {1552, "0.02"},  {2048, "12.13"},
        {4095, "62.12"}, {0, "???"},      {1970, "10.23"},  // a count either way, 4094, 4096 or truncation: another
                                                            // hundredth
    };
    Settings_PA[SET_OUT_Z] = 50;
    for (const auto& [count, text] : cases) {
        LCD_Clean_Buffer_Frame();
        adc_out[0] = count;
        CALIBRATE_param();
        const auto r = fw::read_text(fw::frame, 95, 24);
        EXPECT_EQ(r.text, text) << "count " << count;
        EXPECT_TRUE(fw::area_is(fw::frame, r.end_x, 24, 127, 34, false));
    }
}

TEST(CalibrationReadouts, VoltageBoxWithoutSensorAndDetectorPairs) {
    fw::direct_board();
    Settings_PA[SET_OUT_Z] = 75;
    adc_out[0] = 1600;
    adc_out[1] = 4095;
    adc_out[2] = 2000;
    LCD_Clean_Buffer_Frame();
    CALIBRATE_param();
    const auto v = fw::read_text(fw::frame, 95, 12, true);
    EXPECT_EQ(v.text, "???");
    EXPECT_TRUE(fw::area_is(fw::frame, 90, 13, 94, 22, true));
    EXPECT_TRUE(fw::area_is(fw::frame, v.end_x, 13, 127, 22, true));
}

TEST(CalibrationReadouts, DetectorVoltsAndWatts) {
    fw::direct_board();
    Settings_PA[SET_OUT_Z] = 75;
    struct Case {
        uint16_t forward, reflected;
        const char *u_forward, *p_forward, *u_reflected, *p_reflected;
    };
    const Case cases[] = {
        {4095, 2000, "Uп: 3.30", "Pп: 50.82", "Uо: 1.61", "Pо: 12.12"},
        // Between them, a count either way, 4094, 4096 or truncation changes
        // a last digit of the volts and of the watts.
        {2091, 2066, "Uп: 1.69", "Pп: 13.25", "Uо: 1.66", "Pо: 12.94"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.forward << "/" << c.reflected);
        adc_out[1] = c.forward;
        adc_out[2] = c.reflected;
        LCD_Clean_Buffer_Frame();
        CALIBRATE_param();
        EXPECT_EQ(fw::frame_text_at(1, 38), c.u_forward);
        EXPECT_EQ(fw::frame_text_at(64, 38), c.p_forward);
        EXPECT_EQ(fw::frame_text_at(1, 50), c.u_reflected);
        EXPECT_EQ(fw::frame_text_at(64, 50), c.p_reflected);
    }
}

TEST(Calibration, ModeRefusedWhileTransmittingAndBandFollowed) {
    fw::power_up();
    fw::press(fw::KEY_MODE, 2);
    ASSERT_EQ(PROG_state, MODE_CALIBRATE);
    drive_band_code(4);
    sim::run_for_ms(30);
    EXPECT_EQ(LPF_active, 4);

    drive(PTT_IN, true);
    fw::hold(fw::KEY_MODE);
    EXPECT_EQ(PROG_state, MODE_CALIBRATE);
    EXPECT_EQ(BUT_press, BTN_MODE);
    fw::press(fw::KEY_NEXT);  // steps act while transmitting
    EXPECT_FLOAT_EQ(vbus_calibrate, 124.6f);
    drive(PTT_IN, false);
    fw::press(fw::KEY_MODE);
    EXPECT_EQ(PROG_state, MODE_WORK);
}
