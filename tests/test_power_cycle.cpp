// A power cycle in the same process on the simulated board: the firmware's
// storage back to its image, the chip and parts afresh, the inputs from
// outside kept; the start that follows must be the first one's again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <acquisition/ina226.h>
#include <app/corvel.h>
#include <board/board.h>
#include <support/board_lines.h>

namespace {

struct Seen {
    std::string glass;
    std::vector<bool> outputs;
    unsigned filter = 0;
};

Seen seen() {
    Seen s{sim::glass_text(), {}, lpf_lines_code()};
    for (const auto& e : BOARD_LINES)
        if (e.role == LineRole::Output) s.outputs.push_back(level(e.line));
    return s;
}

void inputs(unsigned band, bool ptt) {
    sim::set_adc(ADC_KEYS.pin, ladder::NONE);
    sim::attach_ina226(0x40, 9600);
    drive_band_code(band);
    drive(PTT_IN, ptt);
}

TEST(PowerCycle, StartsAgainAsTheFirstPowerUpDid) {
    inputs(8, true);
    sim::power_up();
    sim::run_for_ms(1000);
    const Seen first = seen();
    ASSERT_EQ(first.filter, 8u);

    // Leave marks a fresh start must wipe: another screen, a stepped
    // attenuator, settings changed, the band moved by hand.
    PROG_state = MODE_SETUP;
    att_data = 20;
    Settings_PA[SET_LPF_MODE] = 0;
    Settings_PA[SET_BACKLIGHT] = 0;
    LPF_active = 4;
    vbus_calibrate = 100.0f;
    sim::run_for_ms(300);

    sim::power_cycle();
    // Before the new start runs, the storage is the image's.
    EXPECT_EQ(att_data, 255);
    EXPECT_EQ(LPF_active, 1);
    EXPECT_EQ(PROG_state, 0);
    EXPECT_EQ(flag_ptt_on, 0);
    EXPECT_EQ(Settings_PA[SET_OUT_Z], 0) << "the defaults are loaded by start-up, not by the image";
    EXPECT_EQ(vbus_calibrate, VBUS_CALIBRATE_DEFAULT);
    EXPECT_FALSE(sim::lcd_display_on()) << "the display module lost its power too";
    sim::run_for_ms(1000);
    const Seen again = seen();
    EXPECT_EQ(again.glass, first.glass);
    EXPECT_EQ(again.outputs, first.outputs);
    EXPECT_EQ(again.filter, 8u) << "the band data, kept across the cycle, name 10 m";
    EXPECT_TRUE(active(PTT_LED)) << "still keyed";

    // Inputs changed while powered off are what the next start sees.
    drive_band_code(0);
    drive(PTT_IN, false);
    sim::power_cycle();
    sim::run_for_ms(1000);
    EXPECT_EQ(lpf_lines_code(), 0u);
    EXPECT_FALSE(active(PTT_LED));
    EXPECT_FALSE(sim::halted());
}

}  // namespace
