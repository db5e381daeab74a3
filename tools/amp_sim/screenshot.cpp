#include "screenshot.h"

#include <png.h>

#include <array>
#include <cstdio>
#include <vector>

#include "files.h"

namespace amp_sim {

namespace {

constexpr int SCALE = 4;
constexpr int MARGIN = 4;  // glass pixels of background around the picture

using Rgb = std::array<uint8_t, 3>;
constexpr Rgb LIT_BACKGROUND{0xB4, 0xD2, 0x5A};
constexpr Rgb LIT_PIXEL{0x1C, 0x26, 0x1A};
constexpr Rgb DIM_BACKGROUND{0x4E, 0x58, 0x3C};
constexpr Rgb DIM_PIXEL{0x16, 0x1A, 0x14};

void on_png_write(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), length);
}
void on_png_flush(png_structp) {}

}  // namespace

bool write_screenshot(const Engine& e, const std::string& path, std::string& error) {
    const bool lit = backlight_on(e);
    const Rgb bg = lit ? LIT_BACKGROUND : DIM_BACKGROUND;
    const Rgb fg = lit ? LIT_PIXEL : DIM_PIXEL;
    const int w = (GLASS_W + 2 * MARGIN) * SCALE;
    const int h = (GLASS_H + 2 * MARGIN) * SCALE;
    std::vector<uint8_t> rgb(static_cast<std::size_t>(w * h * 3));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int gx = x / SCALE - MARGIN;
            const int gy = y / SCALE - MARGIN;
            const Rgb& c = e.glass_pixel(gx, gy) ? fg : bg;
            std::copy(c.begin(), c.end(), rgb.begin() + (static_cast<std::ptrdiff_t>(y) * w + x) * 3);
        }
    }

    std::string bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        error = "cannot start a PNG encoder";
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        error = "PNG encoding of " + path + " failed";
        return false;
    }
    png_set_write_fn(png, &bytes, on_png_write, on_png_flush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < h; ++y) png_write_row(png, rgb.data() + static_cast<std::ptrdiff_t>(y) * w * 3);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return write_file_atomic(path, bytes, error);
}

}  // namespace amp_sim
