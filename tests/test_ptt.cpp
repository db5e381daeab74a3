// PTT handler: follows the level of PTT_IN on every edge, lamp and attenuator with it.
#include <gtest/gtest.h>

#include <app/corvel.h>
#include <board/board.h>
#include <support/board_lines.h>

namespace {

// Lines and EXTI set up as at start-up, att_data as the first start-up step leaves it,
// PTT interrupts let in.
class Ptt : public ::testing::Test {
protected:
    void SetUp() override {
        HAL_Init();
        MX_GPIO_Init();
        PE4302_change_att(0);         // 255 -> 0, sweeping up
        HAL_NVIC_EnableIRQ(PTT_IRQ);  // as start-up lets PTT edges in
    }
    // Drive PTT_IN and let the edge interrupt run.
    static void ptt(bool high) {
        drive(PTT_IN, high);
        sim::advance(100);
    }
    static void step_att(unsigned n) {
        for (unsigned i = 0; i < n; ++i) PE4302_change_att(0);
    }
};

}  // namespace

TEST_F(Ptt, EdgesSetFlagLampAndAttenuator) {
    struct Case {
        bool level;
        uint8_t flag;
        bool lamp_lit;
    };
    for (const Case c : {Case{true, 1, true}, Case{false, 0, false}, Case{true, 1, true}}) {
        ptt(c.level);
        EXPECT_EQ(flag_ptt_on, c.flag);
        EXPECT_EQ(active(PTT_LED), c.lamp_lit) << "lamp lit while transmitting";
        EXPECT_EQ(att_lines_code(), 0u);
    }
}

TEST_F(Ptt, CodeSteppedDuringTransmissionIsKeptForTheNext) {
    ptt(true);
    step_att(10);
    ASSERT_EQ(att_lines_code(), 10u);
    ptt(false);
    EXPECT_EQ(att_lines_code(), 0u) << "0 dB while receiving";
    EXPECT_EQ(att_data, 10) << "the user's code is kept";
    ptt(true);
    EXPECT_EQ(att_lines_code(), 10u);
    EXPECT_EQ(att_data, 10);
}

TEST_F(Ptt, RepeatedRunWhileHighRestoresTheSavedCode) {
    ptt(true);
    step_att(4);
    ptt(false);  // saves 4
    ptt(true);
    step_att(3);  // 7
    // A glitch re-runs the handler with the line still high.
    HAL_GPIO_EXTI_Callback(GPIO_PIN_15);
    EXPECT_EQ(att_data, 4);
    EXPECT_EQ(att_lines_code(), 4u);
    EXPECT_EQ(flag_ptt_on, 1);
}

TEST_F(Ptt, BounceEndsInTheStateOfTheFinalLevel) {
    ptt(true);
    step_att(5);
    // A burst of edges faster than the handler can be re-entered.
    for (bool finally_high : {false, true}) {
        for (int i = 0; i < 7; ++i) {
            drive(PTT_IN, i % 2 == 0);
            sim::advance(3);
        }
        ptt(finally_high);
        EXPECT_EQ(flag_ptt_on, finally_high ? 1 : 0);
        EXPECT_EQ(active(PTT_LED), finally_high);
        EXPECT_EQ(att_lines_code(), finally_high ? 5u : 0u);
        EXPECT_EQ(att_data, 5);
    }
}

TEST_F(Ptt, OtherPinMasksChangeNothing) {
    ptt(true);
    step_att(2);
    drive(PTT_IN, false);  // the level changed, but no interrupt is delivered yet
    for (uint16_t mask : {uint16_t{0x0000}, uint16_t{0x4000}, uint16_t{0x8001}, uint16_t{0x0001}}) {
        HAL_GPIO_EXTI_Callback(mask);
        EXPECT_EQ(flag_ptt_on, 1);
        EXPECT_EQ(att_data, 2);
        EXPECT_EQ(att_lines_code(), 2u);
        EXPECT_TRUE(active(PTT_LED));
    }
}

// The edge interrupt is held off while the main loop steps the attenuator, so
// an edge lands before or after the step: afterwards the lines always show
// what the handler applied and att_data keeps the stepped code.
TEST_F(Ptt, ReleaseDuringAStepLandsAfterIt) {
    ptt(true);
    step_att(9);
    for (sim::Cycles delay = 0; delay < 24; ++delay) {
        const sim::Cycles start = sim::now();
        sim::at(start + delay, [] { drive(PTT_IN, false); });
        PE4302_change_att(0);
        sim::advance(50);
        EXPECT_EQ(flag_ptt_on, 0) << "delay " << delay;
        EXPECT_EQ(att_lines_code(), 0u) << "delay " << delay;
        EXPECT_EQ(att_data, 10) << "delay " << delay;
        ptt(true);
        EXPECT_EQ(att_lines_code(), 10u) << "delay " << delay;
        att_data = 9;  // back to where the next stepped code is 10 again
    }
}
