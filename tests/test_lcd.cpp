// LCD link: the controller set-up and the frame transfer as they appear on the
// lines and the SPI bus, and what the simulated glass shows afterwards.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <board/board.h>
#include <board/pins.h>
#include <display/gmg12864.h>
#include <pictures/pictures.h>
#include <sim/board.h>
#include <support/board_lines.h>

namespace {

sim::Call cmd(unsigned byte) {
    return {sim::Op::SpiByte, {byte, 0}};
}

sim::Call data(unsigned byte) {
    return {sim::Op::SpiByte, {byte, 1}};
}

sim::Call delay(unsigned ms) {
    return {sim::Op::Delay, {ms}};
}

// A command as the wire shows it: A0 low around the byte, high after.
void add_command(std::vector<sim::Call>& out, unsigned byte) {
    out.push_back(line_write(LCD_A0, false));
    out.push_back(cmd(byte));
    out.push_back(line_write(LCD_A0, true));
}

// The trace reduced to line changes, SPI bytes and delays.
std::vector<sim::Call> wire_trace() {
    std::vector<sim::Call> out;
    for (const auto& entry : sim::trace()) {
        if (entry.op == sim::Op::LineWrite || entry.op == sim::Op::SpiByte || entry.op == sim::Op::Delay)
            out.push_back(entry);
    }
    return out;
}

std::vector<sim::Call> expected_update(const uint8_t* frame) {
    std::vector<sim::Call> out{line_write(LCD_CS, false)};
    for (unsigned page = 0; page < 8; ++page) {
        add_command(out, 0x10);
        add_command(out, 0x00);
        add_command(out, 0xB0 + page);
        for (unsigned column = 0; column < 128; ++column) out.push_back(data(frame[page * 128 + column]));
    }
    out.push_back(line_write(LCD_CS, true));
    return out;
}

bool glass_blank() {
    return sim::glass_text().find('#') == std::string::npos;
}

// Lines and SPI set up as start-up leaves them, with the tick running for the delays.
class LcdLink : public ::testing::Test {
protected:
    void SetUp() override {
        HAL_Init();
        MX_GPIO_Init();
        MX_SPI1_Init();
    }
};

}  // namespace

TEST_F(LcdLink, InitResetsConfiguresAndSendsAnEmptyFrame) {
    for (auto& byte : Buffer_Frame) byte = 0x5A;
    sim::enable_trace(true);
    LCD_Init();

    std::vector<sim::Call> expected{line_write(LCD_CS, false), line_write(LCD_RST, false), delay(10),
                                    line_write(LCD_RST, true), delay(10)};
    const std::vector<std::pair<unsigned, unsigned>> commands{{0xA2, 1}, {0xA0, 0}, {0xC8, 1}, {0x27, 1}, {0x2F, 1},
                                                              {0x81, 0}, {0x0F, 1}, {0x40, 1}, {0xAF, 0}, {0xA6, 1}};
    for (const auto& [byte, delay_ms] : commands) {
        add_command(expected, byte);
        if (delay_ms != 0) expected.push_back(delay(delay_ms));
    }
    expected.push_back(line_write(LCD_CS, true));
    const uint8_t zeros[1024] = {};
    for (const auto& entry : expected_update(zeros)) expected.push_back(entry);

    EXPECT_EQ(wire_trace(), expected);
    for (unsigned i = 0; i < 1024; ++i) ASSERT_EQ(Buffer_Frame[i], 0) << "element " << i;
    EXPECT_TRUE(sim::lcd_display_on());
    EXPECT_TRUE(sim::lcd_unknown_commands().empty());
    // The controller's RAM held noise; the empty frame replaced all of it.
    EXPECT_TRUE(glass_blank());
}

TEST_F(LcdLink, UpdateSendsEveryByteInPageOrderWithA0HighForData) {
    LCD_Init();
    for (unsigned i = 0; i < 1024; ++i) Buffer_Frame[i] = static_cast<uint8_t>(i * 7 + i / 128);
    LINE_Write(LCD_A0, false);  // whatever A0 was, the address commands leave it high
    sim::clear_trace();
    sim::enable_trace(true);
    const unsigned commands_before = sim::lcd_command_bytes();
    const unsigned data_before = sim::lcd_data_bytes();
    LCD_Update();
    EXPECT_EQ(wire_trace(), expected_update(Buffer_Frame));
    EXPECT_EQ(sim::lcd_command_bytes() - commands_before, 24u);
    EXPECT_EQ(sim::lcd_data_bytes() - data_before, 1024u);
}

TEST_F(LcdLink, CornerPixelsShowAtTheSameCornersOfTheGlass) {
    LCD_Init();
    Buffer_Frame[0] = 0x01;     // (0, 0)
    Buffer_Frame[1023] = 0x80;  // (127, 63)
    EXPECT_TRUE(glass_blank()) << "nothing reaches the glass before an update";
    LCD_Update();
    std::string expected(static_cast<std::size_t>(129 * 64), '.');
    for (std::size_t y = 0; y < 64; ++y) expected[y * 129 + 128] = '\n';
    expected[0] = '#';
    expected[63 * 129 + 127] = '#';
    EXPECT_EQ(sim::glass_text(), expected);
}

TEST_F(LcdLink, GlassShowsTheFrameBufferBitForBit) {
    LCD_Init();
    LCD_Draw_Rectangle(0, 0, 127, 63, 1);
    LCD_Draw_Line(3, 60, 120, 2, 1);
    LCD_Draw_Rectangle_Filled(90, 40, 20, 9, 1);
    const uint8_t text[] = {'A', '0', '.', 0xCA, 0xD1, 0xC2, '\n'};
    LCD_Output_String(5, 5, text, 0, 1);
    LCD_Update();
    EXPECT_EQ(pictures::to_text(pictures::from_glass()), pictures::to_text(pictures::from_frame_buffer(Buffer_Frame)));
}

TEST_F(LcdLink, CleaningTheBufferLeavesTheGlassUntilTheNextUpdate) {
    LCD_Init();
    LCD_Draw_Pixel(60, 21, 1);
    LCD_Update();
    ASSERT_TRUE(sim::glass_pixel(60, 21));
    const unsigned bytes_before = sim::lcd_data_bytes() + sim::lcd_command_bytes();
    LCD_Clean_Buffer_Frame();
    EXPECT_EQ(sim::lcd_data_bytes() + sim::lcd_command_bytes(), bytes_before);
    EXPECT_TRUE(sim::glass_pixel(60, 21));
    LCD_Update();
    EXPECT_TRUE(glass_blank());
}

// The transmit's contract, as the register backend keeps it too: a busy handle
// or bad arguments are refused without a byte on the wire, and a sent byte
// leaves the handle ready.
TEST_F(LcdLink, TransmitRefusesABusyHandleAndBadArguments) {
    uint8_t byte = 0x5A;
    LINE_Write(LCD_A0, true);
    sim::clear_trace();
    sim::enable_trace(true);
    hspi1.State = HAL_SPI_STATE_BUSY_TX;
    EXPECT_EQ(HAL_SPI_Transmit(&hspi1, &byte, 1, HAL_MAX_DELAY), HAL_BUSY);
    EXPECT_EQ(HAL_SPI_GetState(&hspi1), HAL_SPI_STATE_BUSY_TX);
    hspi1.State = HAL_SPI_STATE_READY;
    EXPECT_EQ(HAL_SPI_Transmit(&hspi1, nullptr, 1, HAL_MAX_DELAY), HAL_ERROR);
    EXPECT_EQ(HAL_SPI_Transmit(&hspi1, &byte, 0, HAL_MAX_DELAY), HAL_ERROR);
    EXPECT_TRUE(wire_trace().empty());
    EXPECT_EQ(HAL_SPI_Transmit(&hspi1, &byte, 1, HAL_MAX_DELAY), HAL_OK);
    EXPECT_EQ(HAL_SPI_GetState(&hspi1), HAL_SPI_STATE_READY);
    EXPECT_EQ(wire_trace(), std::vector<sim::Call>{data(0x5A)});
}
