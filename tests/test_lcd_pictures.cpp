// Pictures of the display: the text form of a screen and the PNG look.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <pictures/pictures.h>

namespace {

std::string temp_png(const char* name) {
    return (std::filesystem::temp_directory_path() / (std::string("amp_pictures_") + name + ".png")).string();
}

}  // namespace

TEST(Pictures, TextFormRoundTripsAndRejectsBadLines) {
    pictures::Bitmap b(128, 64);
    b.set(0, 0, true);
    b.set(127, 63, true);
    b.set(64, 31, true);
    const std::string text = pictures::to_text(b);
    EXPECT_EQ(text.size(), 129u * 64u);
    EXPECT_EQ(text.substr(0, 3), "#..");
    EXPECT_EQ(pictures::from_text(text), b);

    // Rows of unequal length, a character that is neither ink nor ground, and a text without rows
    // must each throw instead of giving a bitmap.
    EXPECT_THROW(pictures::from_text("##.\n#.\n"), std::invalid_argument);
    EXPECT_THROW(pictures::from_text("#x.\n"), std::invalid_argument);
    EXPECT_THROW(pictures::from_text(""), std::invalid_argument);
}

// The byte index is page * 128 + column, and bit 0 is the top row of its page. Index 128 + 5 is
// page 1, column 5; 0x04 is bit 2, so y = 8 + 2 = 10.
TEST(Pictures, FrameBufferLayoutIsPageMajor) {
    uint8_t frame[1024] = {};
    frame[0] = 0x01;        // (0, 0)
    frame[128 + 5] = 0x04;  // (5, 10)
    frame[1023] = 0x80;     // (127, 63)
    const auto b = pictures::from_frame_buffer(frame);
    // The count catches stray dark pixels, which the three position checks below would miss.
    int dark = 0;
    for (bool d : b.dark) dark += d ? 1 : 0;
    EXPECT_EQ(dark, 3);
    EXPECT_TRUE(b.at(0, 0));
    EXPECT_TRUE(b.at(5, 10));
    EXPECT_TRUE(b.at(127, 63));
}

TEST(Pictures, PngShowsDarkPixelsOnTheGlassWithSeams) {
    pictures::Bitmap b(128, 64);
    b.set(0, 0, true);
    b.set(127, 63, true);
    // A 2x2 block of ink at (10,10): no seam runs through it.
    for (const int x : {10, 11})
        for (const int y : {10, 11}) b.set(x, y, true);
    for (const bool backlight : {true, false}) {
        // At scale 4 with a border of 8, pixel (x, y) starts at 8 + 4x, 8 + 4y. Three columns and
        // rows show the pixel and the fourth is the seam: pixel (0,0) covers 8 to 10, its seam is
        // 11 and pixel (1,0) starts at 12.
        const pictures::Look look{.scale = 4, .gap = true, .backlight = backlight, .border = 8};
        const std::string path = temp_png(backlight ? "lit" : "dark");
        pictures::write_png(path, b, look);
        const auto image = pictures::read_png(path);
        std::filesystem::remove(path);
        ASSERT_EQ(image.width, 128 * 4 + 16);
        ASSERT_EQ(image.height, 64 * 4 + 16);
        const auto ink = pictures::ink_colour(backlight);
        const auto ground = pictures::ground_colour(backlight);
        EXPECT_EQ(image.at(0, 0), ground) << "margin";
        EXPECT_EQ(image.at(8, 8), ink) << "pixel (0,0)";
        EXPECT_EQ(image.at(10, 10), ink);
        EXPECT_EQ(image.at(11, 10), pictures::seam_colour(backlight)) << "seam after pixel (0,0)";
        EXPECT_EQ(image.at(12, 8), ground) << "pixel (1,0)";
        EXPECT_EQ(image.at(8 + 127 * 4 + 1, 8 + 63 * 4 + 1), ink) << "pixel (127,63)";
        // Seams between ink pixels are ink, seams at the block's edge are not.
        const int x0 = 8 + 10 * 4;
        // The block starts at 48. Offset 3 is the seam inside it, at 51; offset 7 is the seam
        // after pixel 11, at 55, where the neighbour is ground.
        const int y0 = 8 + 10 * 4;
        EXPECT_EQ(image.at(x0 + 3, y0 + 1), ink) << "seam between (10,10) and (11,10)";
        EXPECT_EQ(image.at(x0 + 1, y0 + 3), ink) << "seam between (10,10) and (10,11)";
        EXPECT_EQ(image.at(x0 + 3, y0 + 3), ink) << "corner inside the block";
        EXPECT_EQ(image.at(x0 + 7, y0 + 1), pictures::seam_colour(backlight)) << "seam right of the block";
        EXPECT_EQ(image.at(x0 + 1, y0 + 7), pictures::seam_colour(backlight)) << "seam under the block";
    }
    EXPECT_NE(pictures::ground_colour(true), pictures::ground_colour(false));
    EXPECT_NE(pictures::ink_colour(true), pictures::ink_colour(false));
}

// The browser's PNG files: libpng must read back exactly the picture drawn,
// across many stored blocks (the glass is about 430 kB of rows) and in one.
TEST(Pictures, StoredPngReadsBackAsDrawn) {
    pictures::Bitmap b(128, 64);
    // One dark pixel in each row, two columns further each time, from (0,0) to (126,63), so
    // swapped or shifted rows show up in the comparison.
    for (int i = 0; i < 64; ++i) b.set(i * 2, i, true);
    for (const int scale : {4, 1}) {
        const auto drawn = pictures::render(b, {.scale = scale, .gap = true, .backlight = scale == 4, .border = 8});
        const std::string path = temp_png(scale == 4 ? "stored4" : "stored1");
        {
            // The inner scope closes the stream, which flushes it; otherwise read_png could open a
            // file whose end is still in the stream's buffer.
            std::ofstream out(path, std::ios::binary);
            out << pictures::png_stored(drawn);
        }
        const auto image = pictures::read_png(path);
        std::filesystem::remove(path);
        ASSERT_EQ(image.width, drawn.width);
        ASSERT_EQ(image.height, drawn.height);
        EXPECT_TRUE(image.pixels == drawn.pixels) << "scale " << scale;
    }
}
