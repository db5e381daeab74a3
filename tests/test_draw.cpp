// Drawing primitives on the frame buffer: clipping at the pixel, 8-bit
// wrap-around, the line rules, glyph cells and text advance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <display/cp1251.h>
#include <display/gmg12864.h>

namespace {

using Pixel = std::pair<int, int>;
using Pixels = std::set<Pixel>;

// The buffer holds eight bands of eight rows, 128 bytes per band, with bit 0 as the topmost row of
// its band. Pixel (127, 63) is therefore byte 7 * 128 + 127 = 1023, bit 7. There is no bounds
// check, so callers must keep x in 0..127 and y in 0..63.
bool lit(int x, int y) {
    return ((Buffer_Frame[(y / 8) * 128 + x] >> (y % 8)) & 1u) != 0;
}

Pixels lit_pixels() {
    Pixels out;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 128; ++x) {
            if (lit(x, y)) out.insert({x, y});
        }
    }
    return out;
}

// Both ends are inclusive, so block(10, 13, 5, 5) is four pixels in one row.
Pixels block(int x0, int x1, int y0, int y1) {
    Pixels out;
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) out.insert({x, y});
    }
    return out;
}

void fill_buffer(uint8_t value) {
    std::memset(Buffer_Frame, value, sizeof Buffer_Frame);
}

// Because expected is compared as a whole set, a stray pixel fails a case just as a missing one
// does.
struct DrawCase {
    const char* name;
    std::function<void()> draw;  // on an empty buffer
    Pixels expected;             // exactly the lit pixels afterwards
};

// The corners are inserted twice and the set merges them, leaving 2 * 128 + 2 * 62 = 380 pixels.
Pixels border() {
    Pixels out;
    for (int x = 0; x < 128; ++x) out.insert({x, 0}), out.insert({x, 63});
    for (int y = 0; y < 64; ++y) out.insert({0, y}), out.insert({127, y});
    return out;
}

}  // namespace

TEST(Draw, ShapesLightExactlyTheirPixels) {
    // The two shallow lines share their end points but not their pixels: on a tie the line stays
    // in the row it came from, so x = 1 is in row 0 one way and row 1 the other. The filled
    // rectangle takes a width and height that add to the start inclusively: 87 with height 10 from
    // row 1 gives rows 1..11. Its right end is 8-bit, so 130 + 127 = 257 becomes 1 and the fill
    // spans 1..127; rows 250..258 likewise leave only 0..2 visible.
    const std::vector<DrawCase> cases{
        {"pixel at x 128 dropped", [] { LCD_Draw_Pixel(128, 0, 1); }, {}},
        {"pixel at y 64 dropped", [] { LCD_Draw_Pixel(0, 64, 1); }, {}},
        {"pixel at x 255 dropped", [] { LCD_Draw_Pixel(255, 10, 1); }, {}},
        {"pixel bottom-right", [] { LCD_Draw_Pixel(127, 63, 1); }, {{127, 63}}},
        {"any non-zero colour is ink", [] { LCD_Draw_Pixel(5, 9, 200); }, {{5, 9}}},
        {"line (0,0)-(4,2)", [] { LCD_Draw_Line(0, 0, 4, 2, 1); }, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}}},
        {"line (4,2)-(0,0)", [] { LCD_Draw_Line(4, 2, 0, 0, 1); }, {{4, 2}, {3, 2}, {2, 1}, {1, 1}, {0, 0}}},
        {"line of one point", [] { LCD_Draw_Line(9, 9, 9, 9, 1); }, {{9, 9}}},
        {"steep line (2,0)-(0,4)", [] { LCD_Draw_Line(2, 0, 0, 4, 1); }, {{2, 0}, {2, 1}, {1, 2}, {1, 3}, {0, 4}}},
        {"whole-screen border", [] { LCD_Draw_Rectangle(0, 0, 127, 63, 1); }, border()},
        {"fill past the right edge", [] { LCD_Draw_Rectangle_Filled(87, 1, 127, 10, 1); }, block(87, 127, 1, 11)},
        {"fill of height 0 is one row", [] { LCD_Draw_Rectangle_Filled(10, 5, 3, 0, 1); }, block(10, 13, 5, 5)},
        {"fill whose right end wraps to 1", [] { LCD_Draw_Rectangle_Filled(130, 7, 127, 0, 1); }, block(1, 127, 7, 7)},
        {"fill whose rows wrap past 255", [] { LCD_Draw_Rectangle_Filled(0, 250, 2, 8, 1); }, block(0, 2, 0, 2)},
    };
    for (const auto& c : cases) {
        fill_buffer(0);
        c.draw();
        EXPECT_EQ(lit_pixels(), c.expected) << c.name;
    }
}

TEST(Draw, ColourZeroClears) {
    fill_buffer(0xFF);
    LCD_Draw_Pixel(127, 63, 0);
    // Only bit 7 of the last byte may change: 0xFF without 0x80 is 0x7F.
    EXPECT_EQ(Buffer_Frame[1023], 0x7F);
    LCD_Draw_Rectangle_Filled(0, 0, 127, 63, 0);
    EXPECT_TRUE(lit_pixels().empty());
}

// "!" (width 2): ink in column 1 of glyph rows 1..6 and 8.
TEST(Draw, GlyphPaintsItsCellAndClearsTheStripNormalAndInverted) {
    // Glyph row k lands on y + 1 + k, so rows 1..6 become 2..7 and row 8 becomes 9.
    const Pixels ink{{1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6}, {1, 7}, {1, 9}};
    for (const uint8_t inversion : {0, 1}) {
        fill_buffer(0xFF);
        chSpacing = 0;
        LCD_Draw_Char_1_Byte(0, 0, '!', inversion);
        EXPECT_EQ(chSpacing, 3);
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 128; ++x) {
                bool expected = true;  // untouched
                if (y >= 1 && y <= 10 && x <= 8) {
                    // Columns 0..2 are the width plus one column of ground, and inversion swaps
                    // ink and ground there. Columns 3..8 come out dark either way: pixel (0, 2) is
                    // lit only when inverted, pixel (5, 2) never.
                    expected = x <= 2 && (ink.count({x, y}) != 0) != (inversion == 1);
                }
                ASSERT_EQ(lit(x, y), expected) << "inversion " << int{inversion} << " at " << x << "," << y;
            }
        }
    }
}

// Values 0 and 1 must run first, since they store the pictures that 2 and 3 are compared with. The
// last check makes sure the two pictures differ, or the comparisons would prove little.
TEST(Draw, OnlyTheLowestInversionBitCounts) {
    uint8_t reference[2][1024];
    for (uint8_t inversion = 0; inversion < 4; ++inversion) {
        fill_buffer(0x33);
        LCD_Draw_Char_1_Byte(40, 20, 0xC6, inversion);  // Ж
        if (inversion < 2) {
            std::memcpy(reference[inversion], Buffer_Frame, sizeof Buffer_Frame);
        } else {
            EXPECT_EQ(std::memcmp(reference[inversion & 1], Buffer_Frame, sizeof Buffer_Frame), 0) << int{inversion};
        }
    }
    EXPECT_NE(std::memcmp(reference[0], reference[1], sizeof Buffer_Frame), 0);
}

TEST(Draw, CodeBelow32DrawsNothingAndKeepsSpacing) {
    fill_buffer(0xA5);
    // 77 is no glyph's advance, so any write to chSpacing shows. The mixed 0xA5 background reveals
    // both set and cleared pixels.
    chSpacing = 77;
    LCD_Draw_Char_1_Byte(10, 10, 31, 1);
    EXPECT_EQ(chSpacing, 77);
    EXPECT_TRUE(std::all_of(std::begin(Buffer_Frame), std::end(Buffer_Frame), [](uint8_t b) { return b == 0xA5; }));
}

// Width-7 glyphs leave the ninth column alone; width 8 paints it as ground.
TEST(Draw, NinthColumnByWidth) {
    // The background is the opposite of what painting column 8 would leave: lit for the normal
    // glyph, dark for the inverted one.
    fill_buffer(0xFF);
    LCD_Draw_Char_1_Byte(0, 0, 'A', 0);  // width 7
    EXPECT_TRUE(lit(8, 5));
    fill_buffer(0);
    LCD_Draw_Char_1_Byte(0, 0, 'M', 1);  // width 8, inverted: column 8 lit ground
    EXPECT_TRUE(lit(8, 5));
    EXPECT_EQ(chSpacing, 9);
}

TEST(Draw, GlyphsClipAtTheEdgesAndWrapPastColumn255) {
    // Inverted "M" lights its whole ground, so every painted pixel shows.
    fill_buffer(0);
    LCD_Draw_Char_1_Byte(124, 0, 'M', 1);
    for (const auto& [x, y] : lit_pixels()) EXPECT_TRUE(x >= 124 && y >= 1 && y <= 10) << x << "," << y;
    // Without this check a call that drew nothing would pass, as the loop above would have no
    // pixels to test.
    EXPECT_TRUE(lit(127, 1));

    fill_buffer(0);
    LCD_Draw_Char_1_Byte(0, 60, 'M', 1);
    for (const auto& [x, y] : lit_pixels()) EXPECT_TRUE(y >= 61 && x <= 8) << x << "," << y;
    EXPECT_TRUE(lit(0, 63));

    fill_buffer(0);
    LCD_Draw_Char_1_Byte(252, 0, 'M', 1);  // columns 252..255 dropped, 256..260 are 0..4
    for (const auto& [x, y] : lit_pixels()) EXPECT_LE(x, 4) << x << "," << y;
    EXPECT_TRUE(lit(0, 1));
}

TEST(Draw, TextAdvancesByGlyphWidthsPlusSpacing) {
    struct TextCase {
        const char* name;
        std::vector<uint8_t> text;
        uint8_t x;
        uint8_t spacing;
        uint8_t end;
    };
    auto bytes = [](const auto& array) { return std::vector<uint8_t>(array.begin(), array.end()); };
    // Each end is the start plus every glyph's width and spacing, the last glyph included: 7 + 7 +
    // 6 from 3 gives 23, and spacing 2 adds 6 more for 29. Two widths of 8 from 250 make 266,
    // which wraps to 10.
    const std::vector<TextCase> cases{
        {"КСВ", bytes(cp1251::text<"КСВ">()), 3, 0, 23},
        {"Мощность", bytes(cp1251::text<"Мощность">()), 3, 0, 54},
        {"Диапазон ФНЧ", bytes(cp1251::text<"Диапазон ФНЧ">()), 3, 0, 79},
        {"КСВ spaced 2", bytes(cp1251::text<"КСВ">()), 3, 2, 29},
        {"empty", {'\n'}, 17, 0, 17},
        // A control code repeats the previous advance (A: 7); NUL does not end a text.
        {"A, code 1, NUL, B", {'A', 1, 0, 'B', '\n'}, 0, 0, 27},
        {"wraps past 255", {'M', 'M', '\n'}, 250, 0, 10},
    };
    for (const auto& c : cases) {
        fill_buffer(0);
        // No case ends at 0xEE, so even the empty text has to store its end position.
        lastPxString_X = 0xEE;
        LCD_Output_String(c.x, 0, c.text.data(), c.spacing, 0);
        EXPECT_EQ(lastPxString_X, c.end) << c.name;
    }
    // The empty text draws nothing at all.
    fill_buffer(0);
    // Index 4 is the "empty" row, so rows added before it would shift this. Inversion is on so
    // that painted ground would show too.
    LCD_Output_String(17, 0, cases[4].text.data(), 0, 1);
    EXPECT_TRUE(lit_pixels().empty());
}

// No caller passes either of these; both must still end and stay in bounds.
TEST(Draw, TextWithoutLineFeedStopsAfterTheLongestTextThatFits) {
    // 64 "." glyphs (the narrowest advance, 2) fill all 128 columns; the heap
    // buffer ends right after them, so reading on would be caught.
    std::vector<uint8_t> dots(64, '.');
    fill_buffer(0);
    LCD_Output_String(0, 0, dots.data(), 0, 0);
    EXPECT_EQ(lastPxString_X, 128);
    Pixels expected;
    // The dot's ink is column 1 of glyph rows 7 and 8, hence every odd column at y 8 and 9.
    for (int x = 1; x < 128; x += 2) expected.insert({x, 8}), expected.insert({x, 9});
    EXPECT_EQ(lit_pixels(), expected);
}

// Height 255 covers 256 rows, so each 8-bit row value comes up once wherever the fill starts. An
// 8-bit counter tested against 255 with <= would never end, so returning at all is part of the
// check. The second call clears columns 10..15 over all 64 rows.
TEST(Draw, FilledRectangleOfHeight255PaintsEveryRowOnce) {
    fill_buffer(0);
    LCD_Draw_Rectangle_Filled(0, 200, 127, 255, 1);
    EXPECT_EQ(lit_pixels(), block(0, 127, 0, 63));
    LCD_Draw_Rectangle_Filled(10, 30, 5, 255, 0);
    EXPECT_EQ(lit_pixels().size(), 128u * 64u - 6u * 64u);
}
