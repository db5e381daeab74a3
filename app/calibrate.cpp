// Calibration screen: raw sensor values with two decimals, and the INA226
// voltage multiplier stepped by 0.1 with NEXT (up) and ACTION (down).
#include <acquisition/adc.h>
#include <acquisition/float_transform.h>
#include <acquisition/ina226.h>
#include <app/corvel.h>
#include <board/board.h>
#include <display/cp1251.h>
#include <display/gmg12864.h>
#include "texts.h"

// Draws the fixed frame once per entry, then polls scans, buttons and the band lines until a press
// is accepted. Each accepted press ends the function, and PROG_mode enters it again while
// PROG_state is unchanged, which redraws the whole screen. CALIBRATE_param fills in the figures
// from the filtered counts and the INA226. The readouts share the globals written by split, so
// each value has to be formatted before the next one is split.
constexpr std::array<std::array<uint8_t, 15>, 2> CALIBRATE_index{
    cp1251::record<15>("Датчик INA226:"),
    cp1251::record<15>("Датчик ASC712:"),
};

namespace {

constexpr auto TXT_CALIBRATE_TITLE = cp1251::text<"КАЛИБРОВКА:">();
constexpr auto TXT_ABSENT = cp1251::text<"???">();
constexpr auto PREFIX_U_FORWARD = corvel_text::cstr<"Uп: ">();
constexpr auto PREFIX_P_FORWARD = corvel_text::cstr<"Pп: ">();
constexpr auto PREFIX_U_REFLECTED = corvel_text::cstr<"Uо: ">();
constexpr auto PREFIX_P_REFLECTED = corvel_text::cstr<"Pо: ">();

// The multiplier is not clamped: a step beyond +-200 starts it again at 0.
constexpr float VBUS_STEP = 0.1f;
constexpr float VBUS_LIMIT = 200.0f;

using Text = char[15];

void clear(Text& text) {
    for (auto& c : text) c = '\0';
}

// Rounding happens before the parts are separated, so a carry reaches the integer: 1.996 becomes 2
// and 0, shown as 2.00.
void split(float value) {
    Float_transform(value, 2, &sign_number, &integer_number, &fractional_number);
}

void print_two_decimals(Text& text, const char* prefix) {
    // The precision pads the decimals with zeros; without it 3.05 would read as 3.5.
    corvel_text::format(text, "%s%d.%.02ld\n", prefix, corvel_text::whole_part(), corvel_text::decimal_part());
}

// Detector volts and watts are never negative; were one to be, its field
// stays blank (an empty text) and the rest of its line is still cleared.
void detector_readout(Text& text, float value, const char* prefix, uint8_t x, uint8_t y) {
    clear(text);
    split(value);
    if (sign_number == 0) {
        print_two_decimals(text, prefix);
    } else {
        text[0] = '\n';
    }
    LCD_Output_String(x, y, corvel_text::bytes(text), 0, 0);
    // lastPxString_X is where the text just drawn ended. Blanking from there removes the tail of a
    // longer earlier reading.
    LCD_Draw_Rectangle_Filled(lastPxString_X, y, 127, 10, 0);
}

}  // namespace

void PROG_mode_calibrate(void) {
    LCD_Clean_Buffer_Frame();
    LCD_Output_String(0, 0, TXT_CALIBRATE_TITLE.data(), 0, 0);
    LCD_Draw_Line(0, 11, 127, 11, 1);
    LCD_Draw_Line(0, 36, 127, 36, 1);
    LCD_Draw_Line(0, 63, 127, 63, 1);
    LCD_Output_String(0, 12, CALIBRATE_index[0].data(), 0, 0);
    LCD_Output_String(0, 24, CALIBRATE_index[1].data(), 0, 0);

    for (;;) {
        if (flag_ptt_on == 0 && Settings_PA[SET_LPF_MODE] != 0) LPF_external_command();
        // READ_button decodes adc_values[0], so scans must go on even when no new figures are due.
        // The flag test keeps a second scan from starting over one in flight.
        if (end_adc_flag == 1) ADC_1_start_conversion();
        if (end_adc_filter_flag == 1) CALIBRATE_param();
        READ_button();

        if (BUT_press == BTN_NEXT) {
            // One step from 124.5 moves a 12 V reading by about 0.01 V, the last digit shown.
            vbus_calibrate = vbus_calibrate + VBUS_STEP;
            if (vbus_calibrate > VBUS_LIMIT) vbus_calibrate = 0.0f;
            break;
        }
        if (BUT_press == BTN_ACTION) {
            vbus_calibrate = vbus_calibrate - VBUS_STEP;
            if (vbus_calibrate < -VBUS_LIMIT) vbus_calibrate = 0.0f;
            break;
        }
        if (BUT_press == BTN_MODE && flag_ptt_on != 1) {
            PROG_state = MODE_WORK;
            break;
        }
        // Anything else, a refused mode press included, stays in BUT_press.
    }
    // The press is used up here; left in place, it would be acted on again at the next entry.
    BUT_press = BTN_NONE;
}

void CALIBRATE_param(void) {
    Text text = {};

    // Supply voltage, highlighted; the sign is not shown.
    const float v = INA226_vbus();
    // An exact comparison works because the driver returns this very constant on failure, not a
    // computed value.
    if (v == -1.0f) {
        corvel_text::copy(text, TXT_ABSENT);
    } else {
        split(v);
        corvel_text::format(text, "%d.%.02ld\n", corvel_text::whole_part(), corvel_text::decimal_part());
    }
    LCD_Draw_Rectangle_Filled(90, 13, 95, 9, 1);
    LCD_Output_String(95, 12, corvel_text::bytes(text), 0, 1);
    LCD_Draw_Rectangle_Filled(lastPxString_X, 13, 53, 9, 1);

    // Supply current, with its sign.
    clear(text);
    const uint16_t a = adc_out[0];
    if (a == 0) {
        corvel_text::copy(text, TXT_ABSENT);
    } else {
        static_assert(analog::CURRENT_DIVIDER == 2.0);  // the sum below doubles
        double pin = static_cast<double>(static_cast<float>(a)) * analog::ADC_REF_V;
        // Doubling undoes the divider of two ahead of the ADC pin. The product is formed in double
        // before the division, and only the result is narrowed to float.
        pin = pin + pin;
        pin = pin / analog::ADC_MAX;
        float u = static_cast<float>(pin);
        u = u - static_cast<float>(analog::ACS712_ZERO_V);
        const auto i = static_cast<float>(static_cast<double>(u) / analog::ACS712_V_PER_A);
        split(i);
        // The sign is taken before rounding, so a small negative current such as -0.003 A is shown
        // as -0.00.
        if (sign_number == 1) {
            corvel_text::format(text, "-%d.%.02ld\n", corvel_text::whole_part(), corvel_text::decimal_part());
        } else {
            corvel_text::format(text, "%d.%.02ld\n", corvel_text::whole_part(), corvel_text::decimal_part());
        }
    }
    LCD_Output_String(95, 24, corvel_text::bytes(text), 0, 0);
    LCD_Draw_Rectangle_Filled(lastPxString_X, 24, 127, 10, 0);

    GET_power();
    // GET_power has just refreshed all four values. Within each row the left field comes first,
    // because its blanking runs across the right one, which is then drawn over it.
    detector_readout(text, rawFor, PREFIX_U_FORWARD.data(), 1, 38);
    detector_readout(text, powerFor, PREFIX_P_FORWARD.data(), 64, 38);
    detector_readout(text, rawRef, PREFIX_U_REFLECTED.data(), 1, 50);
    detector_readout(text, powerRef, PREFIX_P_REFLECTED.data(), 64, 50);

    LCD_Update();
}
