// Settings menu: four rows (backlight, power change, filter control, output
// impedance); NEXT moves the selection, ACTION changes the selected setting.
#include <acquisition/adc.h>
#include <app/corvel.h>
#include <board/board.h>
#include <display/cp1251.h>
#include <display/gmg12864.h>
#include "texts.h"

// Shows the four settings and edits them in RAM through Settings_PA. PROG_mode_setup draws the
// frame, lets MENU_move add the rows, then polls until a press is accepted and returns. PROG_mode
// enters it again while PROG_state stays MODE_SETUP, so the menu is rebuilt from a clean buffer
// after each step. sel_param lives outside the function, which keeps the selected row across those
// entries.
uint8_t sel_param;

constexpr std::array<std::array<uint8_t, 14>, 4> MENU_index{
    cp1251::record<14>("Подсветка"),
    cp1251::record<14>("Изм. мощность"),
    cp1251::record<14>("Упр. ФНЧ"),
    cp1251::record<14>("Выходное Z"),
};

constexpr std::array<std::array<uint8_t, 5>, 4> MENU_param_index{
    cp1251::record<5>("вкл"),
    cp1251::record<5>("выкл"),
    cp1251::record<5>("ручн"),
    cp1251::record<5>("ABCD"),
};

namespace {

constexpr auto TXT_SETUP_TITLE = cp1251::text<"НАСТРОЙКИ:">();
enum : uint8_t { VAL_ON = 0, VAL_OFF = 1, VAL_MANUAL = 2, VAL_ABCD = 3 };
constexpr uint8_t LAST_ROW = 3;
constexpr uint8_t VALUE_X = 100;

// A setting that is neither 0 nor 1 gives a null pointer, and MENU_move then draws the label
// without a value.
const uint8_t* on_off(uint8_t value) {
    if (value == 1) return MENU_param_index[VAL_ON].data();
    if (value == 0) return MENU_param_index[VAL_OFF].data();
    return nullptr;
}

}  // namespace

void PROG_mode_setup(void) {
    LCD_Clean_Buffer_Frame();
    LCD_Output_String(0, 0, TXT_SETUP_TITLE.data(), 0, 0);
    LCD_Draw_Line(0, 11, 127, 11, 1);
    LCD_Draw_Line(0, 63, 127, 63, 1);
    // MENU_move ends with LCD_Update, so the title and lines drawn above go out together with the
    // rows.
    MENU_move(sel_param);

    for (;;) {
        if (flag_ptt_on == 0 && Settings_PA[SET_LPF_MODE] != 0) LPF_external_command();
        // Keeps the scans going: the button reading depends on them.
        if (end_adc_flag == 1) ADC_1_start_conversion();
        READ_button();

        if (BUT_press == BTN_NEXT) {
            ++sel_param;
            // Row 3 is followed by row 0.
            if (sel_param > LAST_ROW) sel_param = 0;
            MENU_move(sel_param);
            break;
        }
        if (BUT_press == BTN_ACTION) {
            // Nothing is redrawn here; the new value appears when the next entry calls MENU_move.
            MENU_change_param(sel_param);
            break;
        }
        if (BUT_press == BTN_MODE && flag_ptt_on != 1) {
            PROG_state = MODE_CALIBRATE;
            break;
        }
        // Anything else, a refused mode press included, stays in BUT_press.
    }
    BUT_press = BTN_NONE;
}

void MENU_move(uint8_t sel) {
    for (uint8_t row = 0; row <= LAST_ROW; ++row) {
        const auto y = static_cast<uint8_t>(12 + 12 * row);
        // Five bytes are just enough for the largest setting: three digits of 255, the line feed
        // and the terminator. The buffer belongs to this pass of the loop, so value must be drawn
        // before the pass ends.
        char number[5] = {};
        const uint8_t* value = nullptr;
        switch (row) {
            case 0:
                value = on_off(Settings_PA[SET_BACKLIGHT]);
                break;
            case 1:
                value = on_off(Settings_PA[SET_POWER_CTRL]);
                break;
            case 2:
                if (Settings_PA[SET_LPF_MODE] == 1) value = MENU_param_index[VAL_ABCD].data();
                if (Settings_PA[SET_LPF_MODE] == 0) value = MENU_param_index[VAL_MANUAL].data();
                break;
            default:
                corvel_text::format(number, "%d\n", static_cast<int>(Settings_PA[SET_OUT_Z]));
                value = corvel_text::bytes(number);
                break;
        }

        // Only the text is drawn for these rows. The bar of a row that lost the selection goes
        // away when PROG_mode_setup cleans the buffer on its next entry.
        if (row != sel) {
            LCD_Output_String(0, y, MENU_index[row].data(), 0, 0);
            if (value != nullptr) LCD_Output_String(VALUE_X, y, value, 0, 0);
            continue;
        }
        // Selected: a black bar across the screen, label and value in white.
        LCD_Output_String(0, y, MENU_index[row].data(), 0, 1);
        // Fills the gap between the end of the label and the value column. It has to come before
        // the value is drawn, since that moves lastPxString_X.
        LCD_Draw_Rectangle_Filled(lastPxString_X, static_cast<uint8_t>(y + 1), 99, 9, 1);
        if (value != nullptr) {
            LCD_Output_String(VALUE_X, y, value, 0, 1);
            LCD_Draw_Rectangle_Filled(lastPxString_X, static_cast<uint8_t>(y + 1), 127, 9, 1);
        }
    }
    LCD_Update();
}

void MENU_change_param(uint8_t sel) {
    // Values other than 0 and 1 are left as they are.
    auto toggle = [](uint8_t& setting) {
        if (setting == 1) {
            setting = 0;
        } else if (setting == 0) {
            setting = 1;
        }
    };
    switch (sel) {
        case 0:
            toggle(Settings_PA[SET_BACKLIGHT]);
            // The backlight needs this call to follow its setting at once. The other three
            // settings are read from Settings_PA where they are used.
            LED_display(Settings_PA[SET_BACKLIGHT]);
            break;
        case 1:
            toggle(Settings_PA[SET_POWER_CTRL]);
            break;
        case 2:
            toggle(Settings_PA[SET_LPF_MODE]);
            break;
        case 3:
            // GET_power divides by this value, so going from 50 to 75 shows two thirds of the
            // watts for the same detector volts. Any other stored value stays unchanged.
            if (Settings_PA[SET_OUT_Z] == 50) {
                Settings_PA[SET_OUT_Z] = 75;
            } else if (Settings_PA[SET_OUT_Z] == 75) {
                Settings_PA[SET_OUT_Z] = 50;
            }
            break;
        default:
            break;
    }
}
