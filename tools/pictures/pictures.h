// Pictures of the display for people: monochrome bitmaps rendered to PNG with
// the look of the real module (dark pixels on the lit yellow-green glass, or
// the grey glass with the backlight off), and the plain-text form of a screen
// (64 lines of 128 '#'/'.') used for reference screens.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pictures {

inline constexpr int SCREEN_W = 128;
inline constexpr int SCREEN_H = 64;

// A monochrome picture of any size; true = dark pixel.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<bool> dark;

    Bitmap() = default;
    Bitmap(int w, int h)
        : width(w), height(h), dark(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), false) {}
    bool at(int x, int y) const { return dark[index(x, y)]; }
    void set(int x, int y, bool on) {
        if (x >= 0 && x < width && y >= 0 && y < height) dark[index(x, y)] = on;
    }
    std::size_t index(int x, int y) const {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
    }
    bool operator==(const Bitmap&) const = default;
};

// The 128x64 screen held in a page-major frame buffer (1024 bytes, bit y%8 of
// element (y/8)*128 + x).
Bitmap from_frame_buffer(const uint8_t* buffer);
// What the simulated glass shows now.
Bitmap from_glass();

// Text form: one line per row, '#' dark, '.' background, lines ended by '\n'.
std::string to_text(const Bitmap& bitmap);
// Reads the text form; throws std::invalid_argument when the lines are ragged
// or hold other characters.
Bitmap from_text(std::string_view text);

struct Look {
    int scale = 4;          // screen pixels become scale x scale blocks
    bool gap = true;        // leave a 1-pixel seam between blocks, like the glass
    bool backlight = true;  // lit yellow-green, or grey when off
    int border = 8;         // glass margin around the picture, in output pixels
};

// Writes the bitmap as an 8-bit RGB PNG; throws std::runtime_error on failure
// (libpng's compressed form on the host, png_stored in the browser).
void write_png(const std::string& path, const Bitmap& bitmap, const Look& look = {});
// The simulated glass as it looks now, lit or not as the backlight line says.
void write_glass_png(const std::string& path, int scale = 4);

// Pixels of a PNG as read back (RGB), for checks.
struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;
    Rgb at(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
    }
};
RgbImage read_png(const std::string& path);

// The picture write_png draws, before it is encoded.
RgbImage render(const Bitmap& bitmap, const Look& look = {});
// A PNG file's bytes, its deflate stream stored uncompressed: for builds with
// no PNG or zlib library (the browser's, where both would be downloads).
std::string png_stored(const RgbImage& image);

// The colours of the look.
Rgb ground_colour(bool backlight);
Rgb ink_colour(bool backlight);
Rgb seam_colour(bool backlight);

// Draws one glyph of font_tahoma_8 into a bitmap of any size, laid out as on
// the screen (rows y+1..y+10, columns x..x+width); returns the advance.
int draw_glyph(Bitmap& bitmap, int x, int y, uint8_t code, bool inverted = false);
// Draws Windows-1251 bytes; returns the x after the text.
int draw_text(Bitmap& bitmap, int x, int y, std::string_view cp1251_bytes);

}  // namespace pictures
