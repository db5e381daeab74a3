// Settings menu on the running firmware.
#include <gtest/gtest.h>

#include <algorithm>

#include <app/corvel.h>
#include <board/board.h>
#include <support/firmware.h>

namespace {

constexpr std::string_view MENU_CHARS = "0123456789ABCDвклыручн";

// Rows are 12 pixels apart from y 12, so row 3 is read at y 48. Pass selected to match the row's
// state, since the selected row has its text on a black bar.
std::string value_text(unsigned row, bool selected = false) {
    return fw::glass_text_at(100, static_cast<int>(12 + 12 * row), selected, MENU_CHARS);
}

// A selected row is a black bar across the screen.
bool row_selected(unsigned row) {
    const int y = static_cast<int>(12 + 12 * row);
    // The strip has to be dark throughout, and it stays one pixel inside the row so that a
    // neighbour's bar cannot count: row 0 covers y 13 to 22.
    return fw::area_is(fw::glass, 90, y + 1, 99, y + 10, true);  // between label and value
}

// A failed ASSERT_EQ here returns from this helper only; the calling test runs on with the failure
// recorded.
void enter_menu() {
    fw::power_up();
    fw::press(fw::KEY_MODE);
    ASSERT_EQ(PROG_state, MODE_SETUP);
}

}  // namespace

TEST(Menu, DefaultsAfterPowerUpAndBandStillFollowed) {
    enter_menu();
    EXPECT_EQ(value_text(0, true), "вкл");
    EXPECT_EQ(value_text(1), "вкл");
    EXPECT_EQ(value_text(2), "ABCD");
    EXPECT_EQ(value_text(3), "50");
    EXPECT_TRUE(row_selected(0));
    EXPECT_FALSE(row_selected(1));

    drive_band_code(7);
    sim::run_for_ms(30);
    EXPECT_EQ(LPF_active, 7);
}

TEST(Menu, NextWalksTheRowsAndWrapsToTheFirst) {
    enter_menu();
    for (unsigned row : {1u, 2u, 3u, 0u}) {
        fw::press(fw::KEY_NEXT);
        EXPECT_EQ(sel_param, row);
        // Checking the other rows too proves that the old bar was erased.
        for (unsigned r = 0; r < 4; ++r) EXPECT_EQ(row_selected(r), r == row) << "row " << r << " after " << row;
    }
}

TEST(Menu, ActionTogglesOutputImpedance) {
    enter_menu();
    // Three steps from row 0 reach row 3. The setting starts at 50, so the first press gives 75
    // and the third ends there again.
    fw::press(fw::KEY_NEXT, 3);
    for (const char* ohms : {"75", "50", "75"}) {
        fw::press(fw::KEY_ACTION);
        EXPECT_EQ(value_text(3, true), ohms);
    }
    EXPECT_EQ(Settings_PA[SET_OUT_Z], 75);
}

TEST(Menu, BacklightSwitchedBeforeTheRedraw) {
    enter_menu();
    ASSERT_TRUE(sim::backlight_on());
    sim::enable_trace(true);
    // Dropping the earlier entries makes both searches below find what this press caused.
    sim::clear_trace();
    fw::press(fw::KEY_ACTION);
    EXPECT_FALSE(sim::backlight_on());
    EXPECT_EQ(value_text(0, true), "выкл");
    const auto& t = sim::trace();
    const auto off = std::find(t.begin(), t.end(), line_write(LCD_BACKLIGHT, false));
    const auto first_page = std::find(t.begin(), t.end(), sim::Call{sim::Op::SpiByte, {0xB0, 0}});  // page 0, command
    ASSERT_NE(off, t.end());
    ASSERT_NE(first_page, t.end()) << "the menu was sent again";
    EXPECT_LT(off - t.begin(), first_page - t.begin());

    fw::press(fw::KEY_ACTION);
    EXPECT_TRUE(sim::backlight_on());
}

TEST(Menu, SelectionKeptAcrossTheModeRing) {
    enter_menu();
    fw::press(fw::KEY_NEXT, 2);
    fw::press(fw::KEY_MODE, 3);  // calibration, work, settings again
    ASSERT_EQ(PROG_state, MODE_SETUP);
    EXPECT_EQ(sel_param, 2);
    EXPECT_TRUE(row_selected(2));
    EXPECT_FALSE(row_selected(0));
}

TEST(Menu, ModeRefusedWhileTransmittingOtherButtonsAct) {
    enter_menu();
    drive(PTT_IN, true);
    // While the key is held its press stays pending and the mode does not change. The release
    // discards it, so the later NEXT press must not bring a late mode change.
    fw::hold(fw::KEY_MODE);
    EXPECT_EQ(PROG_state, MODE_SETUP);
    EXPECT_EQ(BUT_press, BTN_MODE) << "pending";
    fw::release();
    EXPECT_EQ(BUT_press, BTN_NONE) << "dropped once the release settled";
    fw::press(fw::KEY_NEXT);
    EXPECT_EQ(sel_param, 1);
    EXPECT_EQ(PROG_state, MODE_SETUP);
}
