// Whole-system test helpers: running the firmware on the simulated board,
// pressing buttons on the ladder, reading texts back from the screen, and
// comparing the glass with reviewed reference screens.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <board/board.h>
#include <display/cp1251.h>
#include <display/font_tahoma_8.h>
#include <display/gmg12864.h>
#include <sim/board.h>
#include <support/board_lines.h>

namespace fw {

// ADC channels (channel = pin number) and ladder counts, one inside each button window.
inline constexpr unsigned CH_KEYS = ADC_KEYS.pin;
inline constexpr unsigned CH_CURRENT = ADC_CURRENT.pin;
inline constexpr unsigned CH_FORWARD = ADC_FORWARD.pin;
inline constexpr unsigned CH_REFLECTED = ADC_REFLECTED.pin;
inline constexpr uint16_t KEY_NONE = ladder::NONE;
inline constexpr uint16_t KEY_MODE = ladder::MODE.nominal();
inline constexpr uint16_t KEY_NEXT = ladder::NEXT.nominal();
inline constexpr uint16_t KEY_ACTION = ladder::ACTION.nominal();

// Long enough for three equal samples (a pass is a little over 10 ms), with margin.
inline constexpr double SETTLE_MS = 80;
// The median filter needs seven 200 ms steps before a steady input shows on
// all three channels.
inline constexpr double FILTER_FILLED_MS = 1700;

// Powers the board with no button pressed (unless a key is given) and lets it run.
inline void power_up(double run_ms = 300, uint16_t key = KEY_NONE) {
    sim::set_adc(CH_KEYS, key);
    sim::power_up();
    sim::run_for_ms(run_ms);
}

// For firmware functions called directly, without power-up: the tick, the
// lines, the ADC with its DMA, the display link and the bus set up as
// start-up leaves them (the display driver waits on the SPI state, and the
// mode loops start scans).
inline void direct_board() {
    sim::set_adc(CH_KEYS, KEY_NONE);
    HAL_Init();
    MX_GPIO_Init();
    HAL_NVIC_EnableIRQ(PTT_IRQ);
    MX_DMA_Init();
    MX_ADC1_Init();
    MX_I2C1_Init();
    MX_SPI1_Init();
}

inline void hold(uint16_t key) {
    sim::set_adc(CH_KEYS, key);
    sim::run_for_ms(SETTLE_MS);
}

inline void release() {
    hold(KEY_NONE);
}

// Press, let the debounce take it, release and let the release settle.
inline void press(uint16_t key) {
    hold(key);
    release();
}

inline void press(uint16_t key, unsigned times) {
    for (unsigned i = 0; i < times; ++i) press(key);
}

// ---- reading the screen -------------------------------------------------------------

using PixelSource = bool (*)(int x, int y);
inline bool glass(int x, int y) {
    return sim::glass_pixel(x, y);
}
inline bool frame(int x, int y) {
    return ((Buffer_Frame[x + (y / 8) * 128] >> (y % 8)) & 1u) != 0;
}

// True when every pixel of columns x0..x1, rows y0..y1 has the given colour.
inline bool area_is(PixelSource px, int x0, int y0, int x1, int y1, bool lit) {
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            if (px(x, y) != lit) return false;
    return true;
}

inline std::vector<uint8_t> to_cp1251(std::string_view utf8) {
    std::vector<uint8_t> out(utf8.size());
    const int n = cp1251::encode(utf8.data(), utf8.size(), out.data(), out.size());
    EXPECT_GE(n, 0) << "not Windows-1251: " << utf8;
    out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return out;
}

inline std::string to_utf8(uint8_t byte) {
    char bytes[3] = {};
    return std::string(bytes, static_cast<std::size_t>(cp1251::to_utf8(byte, bytes)));
}

// Whether the glyph of code sits with its cell at (x, y): its columns 0..w
// (column w is the blank one the next glyph starts on) over rows y+1..y+10.
inline bool glyph_at(PixelSource px, int x, int y, uint8_t code, bool inverted) {
    const auto& g = font_tahoma_8[code - 32];
    const int w = g[0];
    for (int row = 0; row < 10; ++row) {
        for (int c = 0; c <= w; ++c) {
            if (x + c > 127) break;
            const bool ink = c < 8 && ((g[1 + row] >> (7 - c)) & 1u) != 0;
            if (px(x + c, y + 1 + row) != (ink != inverted)) return false;
        }
    }
    return true;
}

struct TextRead {
    std::string text;  // UTF-8
    int end_x;         // where the next glyph would start
};

inline constexpr std::string_view READOUT_CHARS = "0123456789.-?: UвIаPпом";

// Reads a text drawn at (x, y) back from the pixels, glyph by glyph, using
// the characters given; stops at a run of plain ground or at anything else.
inline TextRead read_text(PixelSource px, int x, int y, bool inverted = false,
                          std::string_view chars_utf8 = READOUT_CHARS) {
    const auto chars = to_cp1251(chars_utf8);
    TextRead r{"", x};
    while (r.end_x < 128) {
        if (area_is(px, r.end_x, y + 1, std::min(r.end_x + 8, 127), y + 10, inverted)) break;
        int best_w = -1;
        uint8_t best = 0;
        for (uint8_t code : chars) {
            const int w = font_tahoma_8[code - 32][0];
            if (w > best_w && glyph_at(px, r.end_x, y, code, inverted)) {
                best_w = w;
                best = code;
            }
        }
        if (best_w < 0) break;
        r.text += to_utf8(best);
        r.end_x += best_w;
    }
    // Blank ground before something that is not text (a divider) reads as spaces.
    while (!r.text.empty() && r.text.back() == ' ') {
        r.text.pop_back();
        r.end_x -= font_tahoma_8[' ' - 32][0];
    }
    return r;
}

inline std::string glass_text_at(int x, int y, bool inverted = false, std::string_view chars = READOUT_CHARS) {
    return read_text(glass, x, y, inverted, chars).text;
}

inline std::string frame_text_at(int x, int y, bool inverted = false, std::string_view chars = READOUT_CHARS) {
    return read_text(frame, x, y, inverted, chars).text;
}

// ---- reference screens --------------------------------------------------------------

inline std::string screen_path(const std::string& name) {
    return std::string(AMP_SOURCE_DIR) + "/tests/screens/" + name + ".txt";
}

// Compares the glass with tests/screens/<name>.txt. AMP_UPDATE_SCREENS=1
// writes the reference instead (review it before committing).
inline void expect_screen(const std::string& name, const std::string& actual = sim::glass_text()) {
    const std::string path = screen_path(name);
    const char* update = std::getenv("AMP_UPDATE_SCREENS");
    if (update != nullptr && std::string(update) == "1") {
        std::ofstream(path) << actual;
        std::cout << "wrote " << path << "\n" << actual;
        return;
    }
    std::ifstream in(path);
    ASSERT_TRUE(in.good()) << "no reference screen " << path << " (AMP_UPDATE_SCREENS=1 writes it)";
    std::stringstream expected;
    expected << in.rdbuf();
    if (expected.str() == actual) return;
    std::istringstream e(expected.str()), a(actual);
    std::string el, al, diff;
    for (int row = 0; row < 64; ++row) {
        std::getline(e, el);
        std::getline(a, al);
        if (el != al) diff += "row " + std::to_string(row) + "\n  want " + el + "\n  have " + al + "\n";
    }
    ADD_FAILURE() << "screen differs from " << path << "\n" << diff << "whole screen:\n" << actual;
}

}  // namespace fw
