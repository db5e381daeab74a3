/*
 * Turns a screen, taken from a frame buffer, the simulated glass or its text form, into a Bitmap,
 * and a Bitmap into text, a coloured image or PNG bytes. A picture goes from Bitmap through
 * render, which scales it and picks a colour for each output pixel, to an RgbImage that png_stored
 * can wrap in PNG framing with no compression library. Glyph drawing writes straight into a Bitmap
 * and relies on Bitmap::set to clip at the edges. The functions here keep no state between calls;
 * only the glass and backlight readings depend on the simulator's current state.
 */
#include "pictures/pictures.h"

#include <algorithm>
#include <stdexcept>

#include <display/font_tahoma_8.h>
#include <sim/board.h>

namespace pictures {

Bitmap from_frame_buffer(const uint8_t* buffer) {
    Bitmap b(SCREEN_W, SCREEN_H);
    for (int y = 0; y < SCREEN_H; ++y) {
        // Eight rows share one byte, lowest bit on top: pixel (5, 10) is bit 2 of element 1 * 128
        // + 5 = 133.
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
    // A final line feed leaves nothing behind it, so it adds no row; a blank line after the rows
    // does become a row and fails the width check below.
    while (!text.empty()) {
        const auto end = text.find('\n');
        lines.push_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    if (lines.empty() || lines[0].empty()) throw std::invalid_argument("picture text is empty");
    // The first line sets the width that all the others must match.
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

RgbImage render(const Bitmap& bitmap, const Look& look) {
    if (look.scale < 1 || look.border < 0) throw std::invalid_argument("bad picture look");
    RgbImage image;
    image.width = bitmap.width * look.scale + 2 * look.border;
    image.height = bitmap.height * look.scale + 2 * look.border;
    const Rgb ground = ground_colour(look.backlight);
    const Rgb ink = ink_colour(look.backlight);
    const Rgb seam = seam_colour(look.backlight);
    // Below a scale of 3 the seam would take up half of each block or all of it, so it is dropped.
    const bool seams = look.gap && look.scale >= 3;

    image.pixels.reserve(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
    for (int oy = 0; oy < image.height; ++oy) {
        for (int ox = 0; ox < image.width; ++ox) {
            Rgb c = ground;
            const int px = ox - look.border;
            const int py = oy - look.border;
            // This test must come before the divisions: they truncate toward zero, so a border
            // pixel at px = -1 would otherwise land in column 0.
            if (px >= 0 && py >= 0 && px < bitmap.width * look.scale && py < bitmap.height * look.scale) {
                // The seam shows only between unlit pixels: where ink meets ink
                // it is ink, so inverted text stays solid.
                const int bx = px / look.scale;
                const int by = py / look.scale;
                const bool right = seams && px % look.scale == look.scale - 1;
                const bool below = seams && py % look.scale == look.scale - 1;
                // Bitmap::at has no bounds check, and x = width would read the start of the next
                // row. Neighbours past the right or bottom edge count as unlit, so the last column
                // and row end in a seam.
                auto ink_at = [&](int x, int y) { return x < bitmap.width && y < bitmap.height && bitmap.at(x, y); };
                bool dark = ink_at(bx, by);
                if (right) dark = dark && ink_at(bx + 1, by);
                if (below) dark = dark && ink_at(bx, by + 1);
                // Where two seams cross, four blocks meet, and the corner is ink only if all four
                // are dark.
                if (right && below) dark = dark && ink_at(bx + 1, by + 1);
                c = dark ? ink : right || below ? seam : ground;
            }
            image.pixels.push_back(c);
        }
    }
    return image;
}

namespace {

uint32_t crc32(const uint8_t* data, std::size_t n, uint32_t crc = 0) {
    crc = ~crc;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        // Bitwise CRC-32, lowest bit first: 0u - (crc & 1u) is all ones or zero, so the polynomial
        // is applied only when a one is shifted out.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void put32(std::string& out, uint32_t v) {
    // High byte first, as PNG fields and the Adler-32 trailer require.
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFFu);
}

void chunk(std::string& out, const char* type, const std::string& data) {
    // The length counts the data alone, while the CRC covers the type as well.
    put32(out, static_cast<uint32_t>(data.size()));
    const std::string body = type + data;
    out += body;
    put32(out, crc32(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
}

}  // namespace

std::string png_stored(const RgbImage& image) {
    // The raw rows, each after its filter byte (0: none).
    std::string raw;
    raw.reserve(static_cast<std::size_t>(image.height) * (1 + static_cast<std::size_t>(image.width) * 3));
    for (int y = 0; y < image.height; ++y) {
        raw += '\0';
        for (int x = 0; x < image.width; ++x) {
            const Rgb c = image.at(x, y);
            raw += static_cast<char>(c.r);
            raw += static_cast<char>(c.g);
            raw += static_cast<char>(c.b);
        }
    }
    // A zlib stream of stored deflate blocks (at most 65 535 bytes each).
    std::string z = "\x78\x01";
    constexpr std::size_t BLOCK = 65535;
    for (std::size_t at = 0; at < raw.size(); at += BLOCK) {
        const std::size_t n = std::min(BLOCK, raw.size() - at);
        // Bit 0 marks the last block and the zero type bits mean stored. The length follows low
        // byte first, then its complement: 66,000 raw bytes give blocks of 65,535 and 465, the
        // second starting 01 D1 01 2E FE.
        z += static_cast<char>(at + n >= raw.size() ? 1 : 0);
        z += static_cast<char>(n & 0xFFu);
        z += static_cast<char>(n >> 8);
        z += static_cast<char>(~n & 0xFFu);
        z += static_cast<char>((~n >> 8) & 0xFFu);
        z.append(raw, at, n);
    }
    uint32_t a = 1, b = 0;  // Adler-32 of the raw data
    for (const char ch : raw) {
        // Reducing at every byte keeps both sums below 65521, so neither can overflow and each
        // fits its half of the trailer.
        a = (a + static_cast<uint8_t>(ch)) % 65521u;
        b = (b + a) % 65521u;
    }
    put32(z, (b << 16) | a);

    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    put32(header, static_cast<uint32_t>(image.width));
    put32(header, static_cast<uint32_t>(image.height));
    // The explicit length is needed because the literal holds zero bytes; without it the string
    // would end after two.
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, deflate, no interlace
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", z);
    chunk(png, "IEND", "");
    return png;
}

void write_glass_png(const std::string& path, int scale) {
    write_png(path, from_glass(), Look{.scale = scale, .gap = true, .backlight = sim::backlight_on(), .border = 8});
}

// Each glyph is a width byte and ten row bytes, leftmost pixel in the top bit. The cell is one
// column wider than the returned advance, so the next glyph in a text overwrites that last column.
// Codes below 32, such as a line feed, draw nothing and do not advance.
int draw_glyph(Bitmap& bitmap, int x, int y, uint8_t code, bool inverted) {
    if (code < 32) return 0;
    const uint8_t* glyph = font_tahoma_8[code - 32];
    const int width = glyph[0];
    for (int k = 0; k < 10; ++k) {
        for (int c = 0; c <= width; ++c) {
            // A row byte has only eight columns; the c < 8 test keeps the shift count from going
            // negative and leaves further columns blank.
            const bool ink = c < 8 && ((glyph[1 + k] >> (7 - c)) & 1u) != 0;
            bitmap.set(x + c, y + 1 + k, ink != inverted);
        }
    }
    return width;
}

int draw_text(Bitmap& bitmap, int x, int y, std::string_view cp1251_bytes) {
    // The cast keeps codes 128..255 positive where char is signed.
    for (const char ch : cp1251_bytes) x += draw_glyph(bitmap, x, y, static_cast<uint8_t>(ch));
    return x;
}

}  // namespace pictures
