#include "pictures/pictures.h"

#include <png.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include <display/font_tahoma_8.h>
#include <sim/board.h>

namespace pictures {

Bitmap from_frame_buffer(const uint8_t* buffer) {
    Bitmap b(SCREEN_W, SCREEN_H);
    for (int y = 0; y < SCREEN_H; ++y) {
        for (int x = 0; x < SCREEN_W; ++x) b.set(x, y, ((buffer[(y / 8) * SCREEN_W + x] >> (y % 8)) & 1u) != 0);
    }
    return b;
}

Bitmap from_glass() {
    Bitmap b(SCREEN_W, SCREEN_H);
    for (int y = 0; y < SCREEN_H; ++y) {
        for (int x = 0; x < SCREEN_W; ++x) b.set(x, y, sim::glass_pixel(x, y));
    }
    return b;
}

std::string to_text(const Bitmap& bitmap) {
    std::string s;
    s.reserve(static_cast<std::size_t>(bitmap.width + 1) * static_cast<std::size_t>(bitmap.height));
    for (int y = 0; y < bitmap.height; ++y) {
        for (int x = 0; x < bitmap.width; ++x) s += bitmap.at(x, y) ? '#' : '.';
        s += '\n';
    }
    return s;
}

Bitmap from_text(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        lines.push_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    if (lines.empty() || lines[0].empty()) throw std::invalid_argument("picture text is empty");
    Bitmap b(static_cast<int>(lines[0].size()), static_cast<int>(lines.size()));
    for (int y = 0; y < b.height; ++y) {
        const auto line = lines[static_cast<std::size_t>(y)];
        if (static_cast<int>(line.size()) != b.width) {
            throw std::invalid_argument("picture text line " + std::to_string(y + 1) + " has " +
                                        std::to_string(line.size()) + " characters, expected " +
                                        std::to_string(b.width));
        }
        for (int x = 0; x < b.width; ++x) {
            const char c = line[static_cast<std::size_t>(x)];
            if (c != '#' && c != '.') {
                throw std::invalid_argument("picture text line " + std::to_string(y + 1) + " holds '" +
                                            std::string(1, c) + "'");
            }
            b.set(x, y, c == '#');
        }
    }
    return b;
}

// The lit glass of the module is yellow-green with near-black pixels; unlit it
// is a dull grey with the pixels only somewhat darker.
Rgb ground_colour(bool backlight) {
    return backlight ? Rgb{0xB4, 0xCC, 0x3A} : Rgb{0x8E, 0x93, 0x82};
}
Rgb ink_colour(bool backlight) {
    return backlight ? Rgb{0x1E, 0x2A, 0x12} : Rgb{0x4A, 0x4E, 0x44};
}
Rgb seam_colour(bool backlight) {
    return backlight ? Rgb{0xA6, 0xBD, 0x34} : Rgb{0x86, 0x8B, 0x7B};
}

namespace {

struct PngWrite {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngWrite() { png_destroy_write_struct(&png, &info); }
};

struct PngRead {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngRead() { png_destroy_read_struct(&png, &info, nullptr); }
};

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

void write_png(const std::string& path, const Bitmap& bitmap, const Look& look) {
    if (look.scale < 1 || look.border < 0) throw std::invalid_argument("bad picture look");
    const int width = bitmap.width * look.scale + 2 * look.border;
    const int height = bitmap.height * look.scale + 2 * look.border;
    const Rgb ground = ground_colour(look.backlight);
    const Rgb ink = ink_colour(look.backlight);
    const Rgb seam = seam_colour(look.backlight);
    const bool seams = look.gap && look.scale >= 3;

    std::vector<uint8_t> rows(static_cast<std::size_t>(width * height * 3));
    for (int oy = 0; oy < height; ++oy) {
        for (int ox = 0; ox < width; ++ox) {
            Rgb c = ground;
            const int px = ox - look.border;
            const int py = oy - look.border;
            if (px >= 0 && py >= 0 && px < bitmap.width * look.scale && py < bitmap.height * look.scale) {
                // The seam shows only between unlit pixels: where ink meets ink
                // it is ink, so inverted text stays solid.
                const int bx = px / look.scale;
                const int by = py / look.scale;
                const bool right = seams && px % look.scale == look.scale - 1;
                const bool below = seams && py % look.scale == look.scale - 1;
                auto ink_at = [&](int x, int y) { return x < bitmap.width && y < bitmap.height && bitmap.at(x, y); };
                bool dark = ink_at(bx, by);
                if (right) dark = dark && ink_at(bx + 1, by);
                if (below) dark = dark && ink_at(bx, by + 1);
                if (right && below) dark = dark && ink_at(bx + 1, by + 1);
                c = dark ? ink : right || below ? seam : ground;
            }
            uint8_t* p = &rows[(static_cast<std::size_t>(oy) * width + ox) * 3];
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
        }
    }

    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) throw std::runtime_error("cannot create " + path);
    PngWrite w;
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (w.png == nullptr) throw std::runtime_error("libpng: no write struct");
    w.info = png_create_info_struct(w.png);
    if (w.info == nullptr) throw std::runtime_error("libpng: no info struct");
    if (setjmp(png_jmpbuf(w.png))) throw std::runtime_error("libpng: cannot write " + path);
    png_init_io(w.png, file.get());
    png_set_IHDR(w.png, w.info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(w.png, w.info);
    for (int y = 0; y < height; ++y) png_write_row(w.png, &rows[static_cast<std::size_t>(y) * width * 3]);
    png_write_end(w.png, nullptr);
}

void write_glass_png(const std::string& path, int scale) {
    write_png(path, from_glass(), Look{.scale = scale, .gap = true, .backlight = sim::backlight_on(), .border = 8});
}

RgbImage read_png(const std::string& path) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) throw std::runtime_error("cannot open " + path);
    PngRead r;
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (r.png == nullptr) throw std::runtime_error("libpng: no read struct");
    r.info = png_create_info_struct(r.png);
    if (r.info == nullptr) throw std::runtime_error("libpng: no info struct");
    RgbImage image;
    std::vector<uint8_t> data;
    if (setjmp(png_jmpbuf(r.png))) throw std::runtime_error("libpng: cannot read " + path);
    png_init_io(r.png, file.get());
    png_read_info(r.png, r.info);
    png_set_expand(r.png);
    png_set_strip_16(r.png);
    png_set_strip_alpha(r.png);
    png_set_gray_to_rgb(r.png);
    png_read_update_info(r.png, r.info);
    image.width = static_cast<int>(png_get_image_width(r.png, r.info));
    image.height = static_cast<int>(png_get_image_height(r.png, r.info));
    const std::size_t stride = png_get_rowbytes(r.png, r.info);
    data.resize(stride * static_cast<std::size_t>(image.height));
    for (int y = 0; y < image.height; ++y) png_read_row(r.png, &data[stride * static_cast<std::size_t>(y)], nullptr);
    png_read_end(r.png, nullptr);
    image.pixels.reserve(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const uint8_t* p = &data[stride * static_cast<std::size_t>(y) + static_cast<std::size_t>(x) * 3];
            image.pixels.push_back(Rgb{p[0], p[1], p[2]});
        }
    }
    return image;
}

int draw_glyph(Bitmap& bitmap, int x, int y, uint8_t code, bool inverted) {
    if (code < 32) return 0;
    const uint8_t* glyph = font_tahoma_8[code - 32];
    const int width = glyph[0];
    for (int k = 0; k < 10; ++k) {
        for (int c = 0; c <= width; ++c) {
            const bool ink = c < 8 && ((glyph[1 + k] >> (7 - c)) & 1u) != 0;
            bitmap.set(x + c, y + 1 + k, ink != inverted);
        }
    }
    return width;
}

int draw_text(Bitmap& bitmap, int x, int y, std::string_view cp1251_bytes) {
    for (const char ch : cp1251_bytes) x += draw_glyph(bitmap, x, y, static_cast<uint8_t>(ch));
    return x;
}

}  // namespace pictures
