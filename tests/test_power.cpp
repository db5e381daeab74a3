// Power and SWR readout: the formula steps and the power row as drawn.
#include <gtest/gtest.h>

#include <acquisition/adc.h>
#include <app/corvel.h>
#include <board/board.h>
#include <support/firmware.h>

namespace {

// Readouts drawn straight into the frame buffer, with the default settings.
class PowerRow : public ::testing::Test {
protected:
    // No start-up runs here, so the settings are given by hand, and the buffer is cleaned so that
    // text left by an earlier test is not read.
    void SetUp() override {
        Settings_PA[SET_BACKLIGHT] = 1;
        Settings_PA[SET_POWER_CTRL] = 1;
        Settings_PA[SET_LPF_MODE] = 1;
        Settings_PA[SET_OUT_Z] = 50;
        att_data = 0;
        LCD_Clean_Buffer_Frame();
    }
    // Counts go straight into adc_out and PTT into its flag, without the ADC or the input line.
    // Results land in the power variables and the frame buffer; no LCD_Update follows, so the text
    // helpers read the frame and not the glass.
    static void measure(uint16_t forward, uint16_t reflected, bool transmitting = true) {
        adc_out[1] = forward;
        adc_out[2] = reflected;
        flag_ptt_on = transmitting ? 1 : 0;
        POWER_measurement();
    }
    static std::string power_text(bool highlighted = true) { return fw::frame_text_at(90, 1, highlighted); }
    static std::string swr_text() { return fw::frame_text_at(90, 13); }
    static std::string att_text() { return fw::frame_text_at(58, 1); }
};

}  // namespace

TEST_F(PowerRow, DetectorPairsWhileTransmitting) {
    struct Case {
        uint16_t forward, reflected;
        uint8_t ohms;
        float net;
        const char* power;
        const char* swr;
    };
    const Case cases[] = {
        {4095, 0, 50, 76.23f, "76.2", "1.10"},
        {4095, 0, 75, 50.82f, "50.8", "1.10"},
        {2000, 1000, 50, 13.64f, "13.6", "3.30"},
        {2000, 1900, 50, 1.77f, "1.8", "9.99"},  // SWR 42.9, capped
        {1000, 900, 50, 0.86f, "0.9", "---"},    // below 1 W
        {1000, 792, 50, 1.694f, "1.7", "9.48"},
        {1000, 802, 50, 1.622f, "1.6", "9.99"},  // SWR 9.48; 10.01 capped
        // The nearest pairs either side of 1 W (no pair of counts gives 1 W exactly).
        {1805, 1743, 50, 0.99999f, "1.0", "---"},
        {732, 562, 50, 1.000003f, "1.0", "8.37"},
        // Where a count either way, a full scale of 4094 or 4096, or
        // truncation would print another last digit: power, then SWR.
        {2095, 0, 50, 19.952f, "20.0", "1.10"},
        {2068, 0, 50, 19.441f, "19.4", "1.10"},
        {1000, 453, 50, 3.613f, "3.6", "2.92"},
        {1000, 467, 50, 3.554f, "3.6", "3.03"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.forward << "/" << c.reflected << " at " << int{c.ohms} << " ohm");
        Settings_PA[SET_OUT_Z] = c.ohms;
        LCD_Clean_Buffer_Frame();
        measure(c.forward, c.reflected);
        EXPECT_NEAR(currentPwr, c.net, 0.005f);
        EXPECT_EQ(power_text(), c.power);
        EXPECT_EQ(swr_text(), c.swr);
    }
}

// No pair of counts lands on 1 W exactly, so the edge itself is set by hand:
// 1 W shows the SWR, the float just below it does not.
TEST_F(PowerRow, SwrShownFromExactlyOneWatt) {
    // SWR_measurement is called directly because POWER_measurement would compute currentPwr anew
    // from the counts. Volts of 2 and 1 give 1.1 * 3 / 1 = 3.30.
    flag_ptt_on = 1;
    rawFor = 2.0f;
    rawRef = 1.0f;
    for (const auto& [net, text] : {std::pair{1.0f, "3.30"}, std::pair{0x1.fffffep-1f, "---"}}) {
        currentPwr = net;
        LCD_Clean_Buffer_Frame();
        SWR_measurement();
        EXPECT_EQ(swr_text(), text) << "net power " << net;
    }
}

TEST_F(PowerRow, FullScaleVoltsAndWatts) {
    measure(4095, 0);
    EXPECT_FLOAT_EQ(rawFor, 3.3f);
    EXPECT_FLOAT_EQ(rawRef, 0.0f);
    EXPECT_NEAR(powerFor, 76.23f, 0.001f);
    EXPECT_EQ(powerRef, 0.0f);
}

TEST_F(PowerRow, DetectorVoltsRoundedOnceFromDoublePrecision) {
    // Both checks need exact equality: EXPECT_FLOAT_EQ accepts values up to 4 units in the last
    // place apart and would pass either rounding.
    measure(7, 7);
    // count x 3.3 / 4095 in double, then to float; an all-single computation
    // ends one step higher, at 0x1.71b0b6p-8.
    EXPECT_EQ(rawFor, 0x1.71b0b4p-8f);
    EXPECT_EQ(rawRef, 0x1.71b0b4p-8f);
}

TEST_F(PowerRow, ReflectedAboveForwardShowsZeroAndKeepsTheSwrField) {
    // Draws an SWR first, so there is something to keep. The second pair would give a negative net
    // power, which is held at zero.
    measure(2000, 1000);
    ASSERT_EQ(swr_text(), "3.30");
    measure(1000, 2000);
    EXPECT_EQ(currentPwr, 0.0f);
    EXPECT_GT(powerRef, powerFor);
    EXPECT_EQ(power_text(), "0.0");
    EXPECT_EQ(swr_text(), "3.30") << "the SWR field keeps its last drawing";
}

TEST_F(PowerRow, ReceivingShowsDashesBlackOnWhite) {
    measure(2000, 1000);
    measure(2000, 1000, false);
    EXPECT_EQ(power_text(false), "---");
    EXPECT_EQ(swr_text(), "---");
    EXPECT_EQ(att_text(), "-0.0") << "attenuation shown while receiving too";
    EXPECT_FALSE(fw::frame(87, 1)) << "power field not highlighted";
}

TEST_F(PowerRow, HighlightFillsThePowerFieldWhileTransmitting) {
    measure(2000, 1000);
    // The glyphs are white inside the bar, so it is checked around them: left of the text, right
    // of where the reader stopped, and along the bottom row.
    const auto r = fw::read_text(fw::frame, 90, 1, true);
    EXPECT_TRUE(fw::area_is(fw::frame, 87, 1, 89, 11, true));
    EXPECT_TRUE(fw::area_is(fw::frame, r.end_x, 1, 127, 11, true));
    EXPECT_TRUE(fw::area_is(fw::frame, 87, 11, 127, 11, true));
}

TEST_F(PowerRow, AttenuationTexts) {
    const std::pair<uint8_t, const char*> cases[] = {{0, "-0.0"}, {1, "-0.5"}, {21, "-10.5"}, {63, "-31.5"}};
    for (const auto& [code, text] : cases) {
        LCD_Clean_Buffer_Frame();
        att_data = code;
        measure(2000, 1000);
        EXPECT_EQ(att_text(), text) << "code " << int{code};
        EXPECT_TRUE(fw::area_is(fw::frame, 56, 0, 56, 11, true)) << "separator at x 56";
    }
}

TEST_F(PowerRow, AttenuatorControlOffDrawsNoAttenuationAndNoHighlight) {
    Settings_PA[SET_POWER_CTRL] = 0;
    // A non-zero code would show as -10.5 if it were drawn; the blank area includes the separator
    // column 56.
    att_data = 21;
    measure(2000, 1000);
    EXPECT_TRUE(fw::area_is(fw::frame, 56, 0, 85, 11, false));
    EXPECT_EQ(power_text(false), "13.6");
}
