// Supply row of the work screen: INA226 voltage on the left, ACS712 current
// on the right.
#include <acquisition/adc.h>
#include <acquisition/float_transform.h>
#include <acquisition/ina226.h>
#include <app/corvel.h>
#include <board/board_data.h>
#include <display/cp1251.h>
#include <display/gmg12864.h>
#include "texts.h"

namespace {

constexpr auto PREFIX_U = corvel_text::cstr<"Uв: ">();
constexpr auto PREFIX_I = corvel_text::cstr<"Iа: ">();
constexpr auto TXT_U_ABSENT = cp1251::text<"Uв: ???">();
constexpr auto TXT_I_ABSENT = cp1251::text<"Iа: ???">();

// A negative reading shows as 0.0: no minus sign on this row.
template <std::size_t N>
void format_reading(char (&text)[N], const char* prefix, float value) {
    Float_transform(value, 1, &sign_number, &integer_number, &fractional_number);
    if (sign_number != 0) {
        corvel_text::format(text, "%s%d.%.01d\n", prefix, 0, 0);
    } else {
        corvel_text::format(text, "%s%d.%.01ld\n", prefix, corvel_text::whole_part(), corvel_text::decimal_part());
    }
}

}  // namespace

void U_measurement(void) {
    char text[16] = {};
    const float v = INA226_vbus();
    if (v == -1.0f) {
        corvel_text::copy(text, TXT_U_ABSENT);
    } else {
        format_reading(text, PREFIX_U.data(), v);
    }
    LCD_Output_String(3, 37, corvel_text::bytes(text), 0, 0);
    // Reaches past the divider into the current field, which I_measurement
    // redraws later in the same pass.
    LCD_Draw_Rectangle_Filled(lastPxString_X, 37, 53, 10, 0);
    LCD_Draw_Line(63, 36, 63, 48, 1);
}

void I_measurement(void) {
    char text[13] = {};
    const uint16_t a = adc_out[0];
    if (a == 0) {
        corvel_text::copy(text, TXT_I_ABSENT);
    } else {
        // The sensor's output is the pin voltage doubled (the sum: the divider halves).
        static_assert(analog::CURRENT_DIVIDER == 2.0);
        float x = static_cast<float>(a) * static_cast<float>(analog::ADC_REF_V);
        x = x + x;
        x = x / analog::ADC_MAX;
        x = x - static_cast<float>(analog::ACS712_ZERO_V);
        x = x / static_cast<float>(analog::ACS712_V_PER_A);
        format_reading(text, PREFIX_I.data(), x);
    }
    LCD_Output_String(66, 37, corvel_text::bytes(text), 0, 0);
    LCD_Draw_Rectangle_Filled(lastPxString_X, 37, 127, 10, 0);
    LCD_Draw_Rectangle(0, 0, 127, 63, 1);
}
