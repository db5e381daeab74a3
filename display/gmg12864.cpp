// GMG12864 (ST7565) display: the SPI link that initialises the controller and
// copies the frame buffer to it, and the drawing primitives that build the
// frame buffer pixel by pixel.
#include <display/gmg12864.h>

#include <array>

#include <board/board.h>
#include <board/pins.h>
#include <display/font_tahoma_8.h>
#include <display/st7565_commands.h>

uint8_t Buffer_Frame[1024];
uint8_t chSpacing;
uint8_t lastPxString_X;

namespace {

constexpr uint8_t LINE_FEED = 10;
constexpr uint8_t FIRST_CODE = 32;
constexpr uint8_t GLYPH_ROWS = 10;
constexpr uint8_t PAGES = 8;
constexpr uint8_t COLUMNS = 128;

// A text needs its line feed within this many bytes: with the narrowest
// advance of 2 columns no longer text fits on the 128 columns. A text without
// one stops here instead of running on through memory.
constexpr uint8_t MAX_TEXT_BYTES = 64;

struct InitStep {
    uint8_t command;
    uint8_t delay_ms;  // 0: none
};

// Controller set-up after the hardware reset, sent in this order.
constexpr std::array<InitStep, 10> INIT_SEQUENCE{{
    {st7565::BIAS_1_9, 1},
    {st7565::ADC_NORMAL, 0},      // segment direction normal: column 0 is the left edge
    {st7565::COMMON_REVERSE, 1},  // common direction reversed: page 0 is the top
    {st7565::resistor_ratio(7), 1},
    {st7565::POWER_ALL_ON, 1},  // booster, regulator and follower
    {st7565::ELECTRONIC_VOLUME, 0},
    {st7565::electronic_volume(15), 1},  // contrast 15 of 63
    {st7565::start_line(0), 1},
    {st7565::DISPLAY_ON, 0},
    {st7565::DISPLAY_NORMAL, 1},  // not inverted
}};

// One byte on the wire, then wait until the peripheral is ready again. Inline,
// and the byte taken where it lies: the frame's 1 024 bytes pass through here,
// and a call or a copy costs a good part of a byte's time on the wire.
[[gnu::always_inline]] inline void send_byte(uint8_t* byte) {
    HAL_SPI_Transmit(&hspi1, byte, 1, HAL_MAX_DELAY);
    while (HAL_SPI_GetState(&hspi1) != HAL_SPI_STATE_READY) {
    }
}

}  // namespace

void LCD_Send_Command(uint8_t command) {
    LINE_Write(LCD_A0, false);
    send_byte(&command);
    LINE_Write(LCD_A0, true);
}

void LCD_Clean_Buffer_Frame(void) {
    for (auto& byte : Buffer_Frame) byte = 0;
}

void LCD_Update(void) {
    LINE_SetActive(LCD_CS, true);
    for (uint8_t page = 0; page < PAGES; ++page) {
        LCD_Send_Command(st7565::column_high(0));
        LCD_Send_Command(st7565::column_low(0));
        LCD_Send_Command(st7565::page_address(page));
        uint8_t* const row = &Buffer_Frame[static_cast<std::size_t>(page) * COLUMNS];
        for (uint8_t* byte = row; byte != row + COLUMNS; ++byte) send_byte(byte);
    }
    LINE_SetActive(LCD_CS, false);
}

void LCD_Init(void) {
    LINE_SetActive(LCD_CS, true);
    LINE_SetActive(LCD_RST, true);
    HAL_Delay(10);
    LINE_SetActive(LCD_RST, false);
    HAL_Delay(10);
    for (const auto& step : INIT_SEQUENCE) {
        LCD_Send_Command(step.command);
        if (step.delay_ms != 0) HAL_Delay(step.delay_ms);
    }
    LINE_SetActive(LCD_CS, false);
    LCD_Clean_Buffer_Frame();
    LCD_Update();
}

void LCD_Draw_Pixel(uint8_t x, uint8_t y, uint8_t colour) {
    if ((x & 0x80u) != 0 || y > 63) return;
    uint8_t& byte = Buffer_Frame[x + (y / 8) * COLUMNS];
    const auto bit = static_cast<uint8_t>(1u << (y % 8));
    if (colour != 0) {
        byte = static_cast<uint8_t>(byte | bit);
    } else {
        byte = static_cast<uint8_t>(byte & ~bit);
    }
}

void LCD_Draw_Line(uint8_t x0, uint8_t y0, uint8_t x1, uint8_t y1, uint8_t colour) {
    const int dx = x1 > x0 ? x1 - x0 : x0 - x1;
    const int dy = y1 > y0 ? y1 - y0 : y0 - y1;
    const int sx = x1 > x0 ? 1 : -1;
    const int sy = y1 > y0 ? 1 : -1;
    int err = dx - dy;
    uint8_t x = x0;
    uint8_t y = y0;
    for (;;) {
        LCD_Draw_Pixel(x, y, colour);
        if (x == x1 && y == y1) return;
        const int e2 = 2 * err;
        if (e2 > -dy) {
            err -= dy;
            x = static_cast<uint8_t>(x + sx);
        }
        if (e2 < dx) {
            err += dx;
            y = static_cast<uint8_t>(y + sy);
        }
    }
}

void LCD_Draw_Rectangle(uint8_t x, uint8_t y, uint8_t width, uint8_t height, uint8_t colour) {
    const auto right = static_cast<uint8_t>(x + width);
    const auto bottom = static_cast<uint8_t>(y + height);
    LCD_Draw_Line(x, y, x, bottom, colour);
    LCD_Draw_Line(x, y, right, y, colour);
    LCD_Draw_Line(right, y, right, bottom, colour);
    LCD_Draw_Line(x, bottom, right, bottom, colour);
}

void LCD_Draw_Rectangle_Filled(uint8_t x, uint8_t y, uint8_t width, uint8_t height, uint8_t colour) {
    const auto right = static_cast<uint8_t>(x + width);
    // The counter is wider than the height, so a height of 255 paints all
    // 256 row values once and ends.
    for (unsigned i = 0; i <= height; ++i) {
        const auto row = static_cast<uint8_t>(y + i);
        LCD_Draw_Line(x, row, right, row, colour);
    }
}

void LCD_Draw_Char_1_Byte(uint8_t x, uint8_t y, uint8_t code, uint8_t inversion) {
    if (code < FIRST_CODE) return;
    const uint8_t* glyph = font_tahoma_8[code - FIRST_CODE];
    const uint8_t width = glyph[0];
    chSpacing = static_cast<uint8_t>(width + 1);
    const uint8_t ground = inversion & 1u;
    for (uint8_t k = 0; k < GLYPH_ROWS; ++k) {
        const auto row = static_cast<uint8_t>(y + 1 + k);
        const uint8_t bits = glyph[1 + k];
        for (uint8_t c = 0; c <= width; ++c) {
            const uint8_t ink = c < 8 ? (bits >> (7 - c)) & 1u : 0u;
            LCD_Draw_Pixel(static_cast<uint8_t>(x + c), row, ink ^ ground);
        }
        // Glyphs of width 6 or less clear the rest of the 9-column cell; a
        // width-7 glyph leaves column 8 as it was.
        if (width + 1 <= 7) {
            for (unsigned c = width + 1u; c <= 8; ++c) LCD_Draw_Pixel(static_cast<uint8_t>(x + c), row, 0);
        }
    }
}

void LCD_Output_String(uint8_t x, uint8_t y, const uint8_t* text, uint8_t spacing, uint8_t inversion) {
    uint8_t cx = x;
    for (uint8_t n = 0; n < MAX_TEXT_BYTES && text[n] != LINE_FEED; ++n) {
        LCD_Draw_Char_1_Byte(cx, y, text[n], inversion);
        cx = static_cast<uint8_t>(cx + chSpacing - 1 + spacing);
    }
    lastPxString_X = cx;
}
