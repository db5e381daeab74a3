// Helpers for the tests that run the firmware image on the emulated board.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <emu/board.h>

namespace emu_test {

inline constexpr emu::Pin PTT_IN{emu::Port::A, 15};
inline constexpr emu::Pin PTT_LED{emu::Port::C, 13};
inline constexpr emu::Pin LCD_BACKLIGHT{emu::Port::B, 13};
inline constexpr emu::Pin ATT_LINES[6] = {{emu::Port::A, 8}, {emu::Port::A, 9}, {emu::Port::A, 10},
                                          {emu::Port::B, 5}, {emu::Port::B, 8}, {emu::Port::B, 9}};
inline constexpr emu::Pin LPF_LINES[4] = {{emu::Port::B, 0}, {emu::Port::B, 1}, {emu::Port::B, 3}, {emu::Port::B, 4}};
inline constexpr emu::Pin BAND_LINES[4] = {
    {emu::Port::A, 11}, {emu::Port::A, 12}, {emu::Port::B, 14}, {emu::Port::B, 15}};

// ADC channels and ladder counts (one inside each button window).
inline constexpr unsigned CH_KEYS = 1, CH_CURRENT = 2, CH_FORWARD = 3, CH_REFLECTED = 4;
inline constexpr uint16_t KEY_NONE = 4095, KEY_MODE = 0, KEY_NEXT = 2050, KEY_ACTION = 2750;
inline constexpr double SETTLE_MS = 80;           // three equal button samples, with margin
inline constexpr double FILTER_FILLED_MS = 1700;  // seven filter steps

inline constexpr int EXC_SYSTICK = 15;
inline constexpr int EXC_DMA1_CH1 = 16 + 11;
inline constexpr int EXC_EXTI15_10 = 16 + 40;

// The image built with the tests; AMP_EMU_IMAGE in the environment names another
// (e.g. a deliberately broken build, to see a test catch the fault).
inline std::string image_path() {
    const char* env = std::getenv("AMP_EMU_IMAGE");
    return env && *env ? env : AMP_EMU_IMAGE;
}

inline std::unique_ptr<emu::Board> make_board(emu::Options o = {}) {
    return std::make_unique<emu::Board>(image_path(), o);
}

inline unsigned att_lines(const emu::Board& b) {
    unsigned code = 0;
    for (unsigned i = 0; i < 6; ++i) code |= (b.level(ATT_LINES[i]) ? 1u : 0u) << i;
    return code;
}

inline unsigned lpf_lines(const emu::Board& b) {
    unsigned code = 0;
    for (unsigned i = 0; i < 4; ++i) code |= (b.level(LPF_LINES[i]) ? 1u : 0u) << i;
    return code;
}

inline void drive_band(emu::Board& b, unsigned code) {
    for (unsigned i = 0; i < 4; ++i) b.drive(BAND_LINES[i], (code >> i) & 1u);
}

// Runs and fails the test on an emulation error (unknown register, fault, ...).
inline void run_ms(emu::Board& b, double ms) {
    b.run_for_ms(ms);
    ASSERT_EQ(b.error(), "") << "at " << b.now_ms() << " ms";
}

inline void press(emu::Board& b, uint16_t key) {
    b.set_adc(CH_KEYS, key);
    run_ms(b, SETTLE_MS);
    b.set_adc(CH_KEYS, KEY_NONE);
    run_ms(b, SETTLE_MS);
}

inline uint32_t fn_address(const emu::Board& b, const std::string& name) {
    auto s = b.symbol(name);
    EXPECT_TRUE(s && s->function) << name << " is not a function of the image";
    return s ? s->address : 0;
}

}  // namespace emu_test
