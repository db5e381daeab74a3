// Drive attenuator: sweep, line patterns and apply-only calls, on the simulated board.
#include <gtest/gtest.h>

#include <app/corvel.h>
#include <board/board.h>
#include <support/board_lines.h>

namespace {

// Steps from power-up (att_data 255, sweeping up) and returns the code after each.
std::vector<unsigned> sweep(unsigned steps) {
    std::vector<unsigned> codes;
    for (unsigned i = 0; i < steps; ++i) {
        PE4302_change_att(0);
        EXPECT_EQ(att_lines_code(), att_data) << "step " << i;
        codes.push_back(att_data);
    }
    return codes;
}

// The lines set up as outputs, as start-up leaves them before the first step.
class Attenuator : public ::testing::Test {
protected:
    void SetUp() override { MX_GPIO_Init(); }
};

}  // namespace

TEST_F(Attenuator, FirstStepWrapsInitialCodeToZero) {
    ASSERT_EQ(att_data, 255);
    att_data = 255;
    PE4302_change_att(1);  // lines high, so the step below must drive them low
    ASSERT_EQ(att_lines_code(), 63u);
    PE4302_change_att(0);
    EXPECT_EQ(att_data, 0);
    EXPECT_EQ(att_lines_code(), 0u);
}

TEST_F(Attenuator, SweepTurnsAtTopAndBottom) {
    const auto codes = sweep(1 + 63 + 63 + 2);
    // 0 up to 63, back down to 0, then up again; each end appears once per turn.
    for (unsigned i = 0; i <= 63; ++i) EXPECT_EQ(codes[i], i);
    for (unsigned i = 0; i < 63; ++i) EXPECT_EQ(codes[64 + i], 62 - i);
    EXPECT_EQ(codes[127], 1u);
    EXPECT_EQ(codes[128], 2u);
}

TEST_F(Attenuator, Code45LinePattern) {
    att_data = 45;
    PE4302_change_att(1);
    EXPECT_TRUE(level(ATT_C05));
    EXPECT_FALSE(level(ATT_C1));
    EXPECT_TRUE(level(ATT_C2));
    EXPECT_TRUE(level(ATT_C4));
    EXPECT_FALSE(level(ATT_C8));
    EXPECT_TRUE(level(ATT_C16));
    EXPECT_EQ(att_data, 45);
}

TEST_F(Attenuator, ApplyOnlyChangesNeitherCodeNorDirection) {
    sweep(1 + 63);  // at 63, direction now down
    for (uint8_t code : {7, 63, 0, 200}) {
        att_data = code;
        PE4302_change_att(1);
        EXPECT_EQ(att_data, code);
        EXPECT_EQ(att_lines_code(), code & 0x3Fu);
    }
    att_data = 30;
    PE4302_change_att(0);  // still sweeping down
    EXPECT_EQ(att_data, 29);
}

TEST_F(Attenuator, ModesOtherThanOneStep) {
    PE4302_change_att(0);
    for (unsigned mode = 2; mode <= 255; ++mode) {
        att_data = 10;
        PE4302_change_att(static_cast<uint8_t>(mode));
        EXPECT_EQ(att_data, 11) << "mode " << mode;
        EXPECT_EQ(att_lines_code(), 11u) << "mode " << mode;
    }
}
