// Forward/reflected detector readings: volts, watts, SWR, and the power row.
#include <acquisition/adc.h>
#include <acquisition/float_transform.h>
#include <app/corvel.h>
#include <board/board.h>
#include <display/cp1251.h>
#include <display/gmg12864.h>
#include "texts.h"

// Turns the filtered detector counts into volts, watts and net power, then draws the power, SWR
// and attenuator fields. GET_power has to run before SWR_measurement, which works from the stored
// results and not from the counts. The drawing functions do not call LCD_Update, so sending the
// buffer is left to their caller.
float rawFor;
float rawRef;
float powerFor;
float powerRef;
float currentPwr;

namespace {

constexpr auto TXT_NO_READING = cp1251::text<"---">();

void split(float value, uint8_t digits) {
    Float_transform(value, digits, &sign_number, &integer_number, &fractional_number);
}

}  // namespace

void GET_power(void) {
    // Pin volts in double precision, multiplication first, then back to float.
    rawFor = static_cast<float>(adc_out[1] * analog::ADC_REF_V / analog::ADC_MAX);
    rawRef = static_cast<float>(adc_out[2] * analog::ADC_REF_V / analog::ADC_MAX);
    const float z = static_cast<float>(Settings_PA[SET_OUT_Z]);
    constexpr auto k = static_cast<float>(analog::DETECTOR_K);
    powerFor = rawFor * rawFor / z * k;
    powerRef = rawRef * rawRef / z * k;
    const float d = powerFor - powerRef;
    // Reflected power above forward counts as zero net power, never as a negative figure.
    currentPwr = d < 0.0f ? 0.0f : d;
}

void SWR_measurement(void) {
    char text[16] = {};
    if (flag_ptt_on != 1 || currentPwr < 1.0f) {
        corvel_text::copy(text, TXT_NO_READING);
    } else {
        // With positive impedance and detector factor, the 1 W minimum means rawFor exceeds
        // rawRef, so the divisor is above zero. For 2.0 V and 0.5 V the ratio is 1.667, and times
        // 1.1 it shows as 1.83.
        const float ratio = (rawFor + rawRef) / (rawFor - rawRef);
        split(static_cast<float>(ratio * 1.1), 2);
        if (sign_number != 0) {
            corvel_text::copy(text, TXT_NO_READING);
        } else if (integer_number > 9) {
            // The test uses the rounded integer part, so 9.996, which rounds to 10.00, is also
            // held at 9.99.
            corvel_text::format(text, "%d.%.02d\n", 9, 99);
        } else {
            corvel_text::format(text, "%d.%.02ld\n", corvel_text::whole_part(), corvel_text::decimal_part());
        }
    }
    LCD_Output_String(90, 13, corvel_text::bytes(text), 0, 0);
    LCD_Draw_Rectangle_Filled(lastPxString_X, 13, 127, 10, 0);
}

void POWER_measurement(void) {
    char text[7] = {};
    if (flag_ptt_on == 1) {
        GET_power();
        if (currentPwr > 0.0f) SWR_measurement();
        split(currentPwr, 1);
        corvel_text::format(text, "%d.%.01ld\n", corvel_text::whole_part(), corvel_text::decimal_part());
    } else {
        corvel_text::copy(text, TXT_NO_READING);
        // With PTT off, this call puts dashes in the SWR field too.
        SWR_measurement();
    }

    // White on black while the action button steps the attenuator.
    const uint8_t h = (Settings_PA[SET_POWER_CTRL] == 1 && flag_ptt_on != 0) ? 1 : 0;
    LCD_Draw_Rectangle_Filled(87, 1, 127, 10, h);
    LCD_Output_String(90, 1, corvel_text::bytes(text), 0, h);
    LCD_Draw_Rectangle_Filled(lastPxString_X, 1, 127, 10, h);

    if (Settings_PA[SET_POWER_CTRL] == 1) {
        char att[7] = {};
        // Each code is half a decibel: 63 gives 31.5, shown as -31.5.
        split(static_cast<float>(att_data) * 0.5f, 1);
        corvel_text::format(att, "-%d.%.01ld\n", corvel_text::whole_part(), corvel_text::decimal_part());
        LCD_Draw_Line(56, 0, 56, 11, 1);
        LCD_Output_String(58, 1, corvel_text::bytes(att), 0, 0);
    }
}
