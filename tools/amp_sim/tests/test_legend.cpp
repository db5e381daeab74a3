// The English legend against the firmware itself, on the simulated board:
// every label it explains is on the glass of the screen it describes, and
// what it says a key does now is what a press then does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <app/corvel.h>
#include <display/cp1251.h>
#include <pictures/pictures.h>

#include "legend.h"

namespace amp_sim {
namespace {

constexpr Cycles PRESS = 100 * CYCLES_PER_MS;

// Whether the label, drawn as the firmware draws texts, stands somewhere on
// the glass, black on white or white on black (a selected row).
bool on_glass(const Board& b, const std::string& utf8) {
    std::vector<uint8_t> bytes(utf8.size());
    const int n = cp1251::encode(utf8.data(), utf8.size(), bytes.data(), bytes.size());
    if (n <= 0) return false;
    pictures::Bitmap label(GLASS_W, 12);
    const int w = pictures::draw_text(
        label, 0, 0, std::string_view(reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(n)));
    for (const bool inverted : {false, true}) {
        for (int y = -1; y + 11 <= GLASS_H; ++y) {
            for (int x = 0; x + w <= GLASS_W; ++x) {
                bool same = true;
                for (int r = 1; r <= 10 && same; ++r)
                    for (int c = 0; c < w && same; ++c)
                        same = b.glass_pixel(x + c, y + r) == (label.at(c, r) != inverted);
                if (same) return true;
            }
        }
    }
    return false;
}

void expect_labels_on_glass(const Board& b, const Legend& l) {
    for (const auto& f : l.fields) {
        if (!f.shown.empty()) {
            EXPECT_TRUE(on_glass(b, f.shown)) << l.screen << ": '" << f.shown << "' not on the glass";
        }
    }
    ASSERT_EQ(l.keys.size(), 3u);
}

const std::string& action(const Legend& l) {
    return l.keys[2].meaning;
}

TEST(Legend, EveryScreenItExplainsAndWhatTheKeysDo) {
    auto b = make_sim_board();
    apply_default_inputs(*b);
    b->power_up();
    b->run_for(1000 * CYCLES_PER_MS);

    // Work screen, receiving: ACTION does nothing to the attenuator.
    Legend l = legend(b->firmware());
    EXPECT_EQ(l.screen, "Work screen");
    expect_labels_on_glass(*b, l);
    EXPECT_NE(action(l).find("only while transmitting"), std::string::npos) << action(l);

    // Transmitting on the power row: ACTION steps the attenuator, and does.
    b->drive(PTT_IN, true);
    b->run_for(50 * CYCLES_PER_MS);
    l = legend(b->firmware());
    EXPECT_NE(action(l).find("step the drive attenuator"), std::string::npos) << action(l);
    EXPECT_NE(l.keys[0].meaning.find("nothing while transmitting"), std::string::npos);
    press_button(*b, LADDER_ACTION, PRESS, PRESS);
    EXPECT_EQ(att_code(*b), 1u);
    b->drive(PTT_IN, false);
    b->run_for(50 * CYCLES_PER_MS);

    // The band row, band data mode: ACTION leaves the band alone.
    press_button(*b, LADDER_NEXT, PRESS, PRESS);
    l = legend(b->firmware());
    EXPECT_NE(action(l).find("follows the band data"), std::string::npos) << action(l);
    const unsigned band = lpf_code(*b);
    press_button(*b, LADDER_ACTION, PRESS, PRESS);
    EXPECT_EQ(lpf_code(*b), band);

    // Settings: every row on the glass; NEXT names the row it moves from.
    press_button(*b, LADDER_MODE, PRESS, PRESS);
    for (unsigned row = 0; row < 4; ++row) {
        l = legend(b->firmware());
        EXPECT_EQ(l.screen, "Settings");
        expect_labels_on_glass(*b, l);
        EXPECT_NE(l.keys[1].meaning.find(l.fields[1 + row].shown), std::string::npos) << l.keys[1].meaning;
        press_button(*b, LADDER_NEXT, PRESS, PRESS);
    }

    // Calibration: NEXT raises the multiplier, as the legend says.
    press_button(*b, LADDER_MODE, PRESS, PRESS);
    l = legend(b->firmware());
    EXPECT_EQ(l.screen, "Calibration");
    b->run_for(500 * CYCLES_PER_MS);
    expect_labels_on_glass(*b, l);
    EXPECT_NE(l.keys[1].meaning.find("up by 0.1"), std::string::npos);
}

}  // namespace
}  // namespace amp_sim
