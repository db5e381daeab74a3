// Helpers for the tests that run the firmware image on the emulated board.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <board/bands.h>
#include <emu/emulator.h>

namespace emu_test {

// Board lines are the board data's (PTT_IN, ATT_LINES, ...): the board takes them directly.

// ADC channels (channel = pin number) and ladder counts (one inside each button window).
inline constexpr unsigned CH_KEYS = ADC_KEYS.pin, CH_CURRENT = ADC_CURRENT.pin, CH_FORWARD = ADC_FORWARD.pin,
                          CH_REFLECTED = ADC_REFLECTED.pin;
inline constexpr uint16_t KEY_NONE = ladder::NONE, KEY_MODE = ladder::MODE.nominal(), KEY_NEXT = ladder::NEXT.nominal(),
                          KEY_ACTION = ladder::ACTION.nominal();
inline constexpr double SETTLE_MS = 80;           // three equal button samples, with margin
inline constexpr double FILTER_FILLED_MS = 1700;  // seven filter steps

using emu::EXC_DMA1_CH1;
using emu::EXC_EXTI15_10;
using emu::EXC_SYSTICK;

// The image built with the tests; AMP_EMU_IMAGE in the environment names another
// (e.g. a deliberately broken build, to see a test catch the fault).
inline std::string image_path() {
    const char* env = std::getenv("AMP_EMU_IMAGE");
    return env && *env ? env : AMP_EMU_IMAGE;
}

inline std::unique_ptr<emu::Emulator> make_board(emu::Options o = {}) {
    return std::make_unique<emu::Emulator>(image_path(), o);
}

// The line at the level its name means (lamp lit, display selected), as the board data has it.
inline bool active(const emu::Emulator& b, ::Line line) {
    return b.level(line) == line_level(line, true);
}

inline unsigned att_lines(const emu::Emulator& b) {
    unsigned code = 0;
    for (unsigned i = 0; i < ATT_LINES.size(); ++i) code |= (b.level(ATT_LINES[i]) ? 1u : 0u) << i;
    return code;
}

inline unsigned lpf_lines(const emu::Emulator& b) {
    unsigned code = 0;
    for (unsigned i = 0; i < LPF_LINES.size(); ++i) code |= (b.level(LPF_LINES[i]) ? 1u : 0u) << i;
    return code;
}

inline void drive_band(emu::Emulator& b, unsigned code) {
    for (unsigned i = 0; i < 4; ++i) b.drive(BAND_LINES[i], (code >> i) & 1u);
}

// Runs and fails the test on an emulation error (unknown register, fault, ...).
inline void run_ms(emu::Emulator& b, double ms) {
    b.run_for_ms(ms);
    ASSERT_EQ(b.error(), "") << "at " << b.now_ms() << " ms";
}

inline void press(emu::Emulator& b, uint16_t key) {
    b.set_adc(CH_KEYS, key);
    run_ms(b, SETTLE_MS);
    b.set_adc(CH_KEYS, KEY_NONE);
    run_ms(b, SETTLE_MS);
}

inline uint32_t fn_address(const emu::Emulator& b, const std::string& name) {
    auto s = b.symbol(name);
    EXPECT_TRUE(s && s->function) << name << " is not a function of the image";
    return s ? s->address : 0;
}

// The band start-up falls back on: one step from the band the image starts with.
inline unsigned start_band() {
    static const unsigned band = [] {
        auto b = make_board();
        EXPECT_TRUE(b->run_to(fn_address(*b, "main"), 10 * emu::CYCLES_PER_MS)) << b->error();
        const unsigned initial = b->read_symbol("LPF_active", 1);
        return initial >= LAST_BAND ? 0u : initial + 1;
    }();
    return band;
}

// The filter start-up leaves for band data `code`: its band, or the start band.
inline unsigned band_for(unsigned code) {
    return code < BAND_COUNT ? code : start_band();
}

}  // namespace emu_test
