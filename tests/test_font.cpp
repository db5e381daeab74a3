// The font table: widths that fix every layout, the blank margin and cell
// limits, the reference records, and a glyph for every character.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>

#include <display/font_tahoma_8.h>

namespace {

// Widths of codes 32..255.
constexpr std::array<uint8_t, 224> WIDTHS{
    5, 2, 4, 8, 6, 8, 8, 2, 4, 4, 6, 8, 3, 4, 2, 4,  // 32
    6, 4, 6, 6, 6, 6, 6, 6, 6, 6, 2, 3, 7, 8, 7, 5,  // 48
    8, 7, 6, 7, 7, 6, 6, 7, 7, 4, 5, 6, 5, 8, 7, 8,  // 64
    6, 8, 7, 6, 6, 7, 6, 8, 6, 6, 6, 4, 4, 4, 8, 7,  // 80
    3, 6, 6, 5, 6, 6, 4, 6, 6, 2, 3, 6, 2, 8, 6, 6,  // 96
    6, 6, 4, 5, 4, 6, 6, 8, 6, 6, 5, 4, 2, 4, 8, 4,  // 112
    8, 6, 3, 5, 5, 8, 6, 6, 7, 7, 8, 4, 8, 7, 8, 7,  // 128
    7, 3, 3, 5, 5, 5, 7, 8, 5, 7, 8, 4, 8, 6, 7, 6,  // 144
    5, 5, 5, 5, 6, 6, 2, 6, 6, 8, 6, 6, 7, 4, 8, 4,  // 160
    5, 6, 4, 2, 5, 6, 6, 2, 6, 8, 5, 6, 3, 6, 5, 4,  // 176
    7, 6, 6, 6, 8, 6, 8, 6, 7, 7, 7, 7, 8, 7, 8, 7,  // 192
    6, 7, 6, 7, 8, 6, 8, 7, 8, 8, 8, 8, 6, 7, 8, 7,  // 208
    6, 6, 6, 5, 7, 6, 8, 5, 6, 6, 6, 6, 6, 6, 6, 6,  // 224
    6, 5, 6, 6, 8, 6, 6, 6, 8, 8, 7, 8, 6, 5, 8, 6,  // 240
};

// Codes whose glyphs use column 0, which is otherwise the blank gap to the preceding character.
// The test also demands ink there, so an entry that no longer applies fails.
constexpr std::array<unsigned, 9> LEFT_COLUMN_CODES{64, 137, 151, 153, 154, 169, 174, 185, 254};

// Byte 0 of a record is the width and bytes 1..10 are the rows from the top, with bit 7 as the
// leftmost column. The code must be 32..255; 'A' (65) is entry 33.
const uint8_t* record(unsigned code) {
    return font_tahoma_8[code - 32];
}

// Starts at byte 1, because the width in byte 0 is non-zero even for a blank glyph.
bool has_ink(unsigned code) {
    for (unsigned k = 1; k <= 10; ++k) {
        if (record(code)[k] != 0) return true;
    }
    return false;
}

}  // namespace

TEST(Font, EveryRecordKeepsItsWidthMarginAndCell) {
    const std::set<unsigned> left_column(LEFT_COLUMN_CODES.begin(), LEFT_COLUMN_CODES.end());
    for (unsigned code = 32; code <= 255; ++code) {
        const uint8_t width = record(code)[0];
        EXPECT_EQ(width, WIDTHS[code - 32]) << "code " << code;
        // Mask of the columns to the right of the glyph: width 5 gives 0xFF >> 5 = 0x07, the last
        // three. The width check above does not stop the test, so the guard also keeps a wrong,
        // large width from becoming an undefined shift.
        const uint8_t beyond = width < 8 ? static_cast<uint8_t>(0xFFu >> width) : 0;
        uint8_t column0 = 0;
        for (unsigned k = 1; k <= 10; ++k) {
            EXPECT_EQ(record(code)[k] & beyond, 0) << "ink at or beyond the width: code " << code << " row " << k - 1;
            // Collects bit 7 of all ten rows, so ink in any one of them counts.
            column0 = static_cast<uint8_t>(column0 | (record(code)[k] & 0x80u));
        }
        if (left_column.count(code) != 0) {
            EXPECT_NE(column0, 0) << "code " << code << " is drawn into column 0";
        } else {
            EXPECT_EQ(column0, 0) << "column 0 must stay blank: code " << code;
        }
    }
}

// All 11 bytes are compared, width included. In 'A', the row 0x7E is the crossbar over columns
// 1..6.
TEST(Font, ReferenceRecordsByteForByte) {
    const uint8_t zero[11] = {0x06, 0x00, 0x38, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x38, 0x00};
    const uint8_t dot[11] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x40, 0x00};
    const uint8_t a[11] = {0x07, 0x00, 0x18, 0x18, 0x24, 0x24, 0x24, 0x7E, 0x42, 0x42, 0x00};
    EXPECT_EQ(std::memcmp(record('0'), zero, 11), 0);
    EXPECT_EQ(std::memcmp(record('.'), dot, 11), 0);
    EXPECT_EQ(std::memcmp(record('A'), a, 11), 0);
}

// Only the space, the no-break space and the one unassigned byte are blank.
TEST(Font, EveryCharacterHasAGlyph) {
    for (unsigned code = 32; code <= 255; ++code) {
        const bool blank_by_design = code == 32 || code == 152 || code == 160;
        // Works both ways: a missing glyph fails, and so does ink in one of the three blank codes.
        EXPECT_EQ(has_ink(code), !blank_by_design) << "code " << code;
    }
}

// Within the Russian alphabet no two letters may look alike.
TEST(Font, CyrillicLettersAreAllDistinct) {
    // Compares each of the 64 * 63 / 2 = 2016 pairs once. Codes 168 and 184 (Ё and ё) lie outside
    // this range and are not compared. The width is part of the comparison, so equal ink with
    // different widths counts as distinct.
    for (unsigned a = 192; a <= 255; ++a) {
        for (unsigned b = a + 1; b <= 255; ++b) {
            EXPECT_NE(std::memcmp(record(a), record(b), 11), 0) << "codes " << a << " and " << b;
        }
    }
}
