// Supply row of the work screen: INA226 voltage on the left, ACS712 current
// on the right.
#include <acquisition/adc.h>
#include <acquisition/float_transform.h>
#include <acquisition/ina226.h>
#include <app/corvel.h>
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
        // ACS712 output is twice the pin voltage; 2.5 V at 0 A, 66 mV per ampere.
        float x = static_cast<float>(a) * 3.3f;
        x = x + x;
        x = x / 4095.0f;
        x = x - 2.5f;
        x = x / 0.066f;
        format_reading(text, PREFIX_I.data(), x);
    }
    LCD_Output_String(66, 37, corvel_text::bytes(text), 0, 0);
    LCD_Draw_Rectangle_Filled(lastPxString_X, 37, 127, 10, 0);
    LCD_Draw_Rectangle(0, 0, 127, 63, 1);
}
