// amp_pictures_tool: pictures of the display for the documentation.
//
//   amp_pictures_tool docs <dir>                 glyphs.png, sample.png,
//                                                sample_backlight_off.png and
//                                                wiring.svg (the board's wiring)
//   amp_pictures_tool glyphs <out.png> [first last] [--scale N] [--per-row N]
//                                                part of the glyph sheet, for
//                                                a close look while drawing
//   amp_pictures_tool render <screen.txt> <out.png> [--backlight-off] [--scale N]
//                                                a screen in text form as PNG
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <board/board.h>
#include <display/cp1251.h>
#include <display/gmg12864.h>
#include <pictures/pictures.h>
#include <pictures/wiring.h>

namespace {

// UTF-8 -> Windows-1251 bytes with the line feed the firmware's texts end with.
std::vector<uint8_t> text(const std::string& utf8) {
    std::vector<uint8_t> out(utf8.size() + 1);
    const int n = cp1251::encode(utf8.data(), utf8.size(), out.data(), out.size());
    if (n < 0) throw std::invalid_argument("not Windows-1251: " + utf8);
    out.resize(static_cast<std::size_t>(n));
    out.push_back('\n');
    return out;
}

void put(uint8_t x, uint8_t y, const std::string& utf8, uint8_t inversion = 0) {
    const auto bytes = text(utf8);
    LCD_Output_String(x, y, bytes.data(), 0, inversion);
}

// Every code 32..255 with its number, drawn plain and inverted (the inverted
// copy shows the glyph's cell: columns 0..width).
pictures::Bitmap glyph_sheet(int first = 32, int last = 255, int per_row = 8) {
    constexpr int CELL_W = 44;
    constexpr int CELL_H = 13;
    const int rows = (last - first) / per_row + 1;
    pictures::Bitmap sheet(per_row * CELL_W + 2, rows * CELL_H + 2);
    for (int code = first; code <= last; ++code) {
        const int i = code - first;
        const int x = 2 + (i % per_row) * CELL_W;
        const int y = (i / per_row) * CELL_H;
        const std::string number = std::to_string(code);
        pictures::draw_text(sheet, x, y, number);
        pictures::draw_glyph(sheet, x + 21, y, static_cast<uint8_t>(code));
        pictures::draw_glyph(sheet, x + 32, y, static_cast<uint8_t>(code), true);
    }
    return sheet;
}

// A work-style screen drawn by the firmware's own primitives and shown on the
// simulated glass.
pictures::Bitmap sample_screen() {
    HAL_Init();  // the tick that HAL_Delay counts
    MX_GPIO_Init();
    MX_SPI1_Init();
    LCD_Init();
    LCD_Draw_Rectangle(0, 0, 127, 63, 1);
    for (uint8_t y : {12, 24, 36, 48}) LCD_Draw_Line(1, y, 126, y, 1);
    put(3, 1, "Мощность");
    put(78, 1, "76.2");
    put(104, 1, "Вт");
    put(3, 13, "КСВ");
    put(78, 13, "1.10");
    put(3, 25, "Диапазон ФНЧ");
    put(98, 25, "40м");
    put(3, 37, "Uв: 12.0");
    put(66, 37, "Iа: 1.2");
    LCD_Draw_Rectangle_Filled(1, 49, 125, 13, 1);
    // Inverted texts clear a strip after narrow glyphs; fill it back, as the
    // screens do after every field.
    put(3, 50, "Аттенюатор", 1);
    LCD_Draw_Rectangle_Filled(lastPxString_X, 51, static_cast<uint8_t>(77 - lastPxString_X), 9, 1);
    put(78, 50, "6.5 дБ", 1);
    LCD_Draw_Rectangle_Filled(lastPxString_X, 51, static_cast<uint8_t>(126 - lastPxString_X), 9, 1);
    LCD_Update();
    return pictures::from_glass();
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

int usage() {
    std::fprintf(stderr,
                 "usage: amp_pictures_tool docs <dir>\n"
                 "       amp_pictures_tool glyphs <out.png> [first last] [--scale N] [--per-row N]\n"
                 "       amp_pictures_tool render <screen.txt> <out.png> [--backlight-off] [--scale N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        if (args.size() == 2 && args[0] == "docs") {
            const std::string dir = args[1];
            std::filesystem::create_directories(dir);
            pictures::write_png(dir + "/glyphs.png", glyph_sheet(),
                                {.scale = 3, .gap = true, .backlight = true, .border = 9});
            const auto screen = sample_screen();
            pictures::write_png(dir + "/sample.png", screen);
            pictures::write_png(dir + "/sample_backlight_off.png", screen, {.backlight = false});
            std::ofstream(dir + "/wiring.svg", std::ios::binary) << pictures::wiring_svg();
            return 0;
        }
        if (args.size() >= 2 && args[0] == "glyphs") {
            int first = 32;
            int last = 255;
            pictures::Look look{.scale = 5};
            int per_row = 8;
            std::size_t i = 2;
            if (args.size() >= 4 && args[2] != "--scale") {
                first = std::stoi(args[2]);
                last = std::stoi(args[3]);
                i = 4;
            }
            if (first < 32 || last > 255 || first > last) return usage();
            for (; i < args.size(); ++i) {
                if (args[i] == "--scale" && i + 1 < args.size()) {
                    look.scale = std::stoi(args[++i]);
                } else if (args[i] == "--per-row" && i + 1 < args.size()) {
                    per_row = std::stoi(args[++i]);
                } else {
                    return usage();
                }
            }
            if (per_row < 1) return usage();
            pictures::write_png(args[1], glyph_sheet(first, last, per_row), look);
            return 0;
        }
        if (args.size() >= 3 && args[0] == "render") {
            pictures::Look look;
            for (std::size_t i = 3; i < args.size(); ++i) {
                if (args[i] == "--backlight-off") {
                    look.backlight = false;
                } else if (args[i] == "--scale" && i + 1 < args.size()) {
                    look.scale = std::stoi(args[++i]);
                } else {
                    return usage();
                }
            }
            pictures::write_png(args[2], pictures::from_text(read_file(args[1])), look);
            return 0;
        }
        return usage();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "amp_pictures_tool: %s\n", e.what());
        return 1;
    }
}
