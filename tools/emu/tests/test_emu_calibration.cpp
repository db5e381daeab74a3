// The calibration screen's multiplier steps on the emulated image: the
// image's own single-precision arithmetic meets the bounds of +-200, each
// kept, and a step beyond one starts again at 0.
#include <gtest/gtest.h>

#include <bit>
#include <string>

#include <acquisition/ina226.h>
#include <support/firmware.h>

#include "emu_support.h"

using namespace emu_test;

namespace {

constexpr uint16_t REG_11_95V = 9600;

const emu::Emulator* shown = nullptr;
bool emu_glass(int x, int y) {
    return shown->glass_pixel(x, y);
}
// The supply voltage, white on black in its box.
std::string calibration_voltage(const emu::Emulator& b) {
    shown = &b;
    return fw::read_text(emu_glass, 95, 12, true).text;
}

float multiplier(const emu::Emulator& b) {
    return b.read_float("vbus_calibrate");
}
void set_multiplier(emu::Emulator& b, float value) {
    b.write_symbol("vbus_calibrate", 4, std::bit_cast<uint32_t>(value));
}

// On the calibration screen, the filter filled.
std::unique_ptr<emu::Emulator> calibration_screen() {
    auto b = make_board();
    b->set_adc(CH_KEYS, KEY_NONE);
    b->attach_ina226(0x40, REG_11_95V);
    run_ms(*b, FILTER_FILLED_MS);
    press(*b, KEY_MODE);
    press(*b, KEY_MODE);
    EXPECT_EQ(b->read_symbol("PROG_state", 1), 2u) << "calibration screen";
    return b;
}

}  // namespace

TEST(EmuCalibration, StepsKeepEachBoundAndWrapBeyondIt) {
    auto b = calibration_screen();
    ASSERT_EQ(multiplier(*b), VBUS_CALIBRATE_DEFAULT);
    press(*b, KEY_ACTION);
    EXPECT_FLOAT_EQ(multiplier(*b), VBUS_CALIBRATE_DEFAULT - 0.1f) << "a step down from the default";
    press(*b, KEY_NEXT);
    EXPECT_FLOAT_EQ(multiplier(*b), VBUS_CALIBRATE_DEFAULT);

    const struct {
        float from;
        uint16_t key;
        float kept, beyond;
        const char* shown;  // at the bound, 9600 counts
    } bounds[] = {
        {0x1.8fccccp+7f, KEY_NEXT, 200.0f, 0.0f, "19.20"},      // 199.9: one step below 200
        {-0x1.8fccccp+7f, KEY_ACTION, -200.0f, 0.0f, "19.20"},  // -19.2 V, shown without its sign
    };
    for (const auto& c : bounds) {
        SCOPED_TRACE(c.kept);
        set_multiplier(*b, c.from);
        press(*b, c.key);
        EXPECT_EQ(multiplier(*b), c.kept);
        run_ms(*b, 250);  // a filter step: the screen redrawn
        EXPECT_EQ(calibration_voltage(*b), c.shown);
        press(*b, c.key);
        EXPECT_EQ(multiplier(*b), c.beyond);
    }
}
