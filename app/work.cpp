// Work mode: the operating screen with power, SWR, band and supply rows.
#include <acquisition/adc.h>
#include <app/corvel.h>
#include <board/board.h>
#include <display/cp1251.h>
#include <display/gmg12864.h>

uint8_t sel_work_param;

namespace {

constexpr auto TXT_POWER = cp1251::text<"Мощность">();
constexpr auto TXT_SWR = cp1251::text<"КСВ">();
constexpr auto TXT_LPF_BAND = cp1251::text<"Диапазон ФНЧ">();

// The readouts' clearing fills run to column 127 and cut the right edge of
// the border, so it is drawn again before every update.
void draw_border() {
    LCD_Draw_Rectangle(0, 0, 127, 63, 1);
}

}  // namespace

void DISPLAY_work(void) {
    draw_border();
    LCD_Output_String(3, 0, TXT_POWER.data(), 0, 0);
    LCD_Draw_Line(0, 12, 127, 12, 1);
    LCD_Output_String(3, 13, TXT_SWR.data(), 0, 0);
    LCD_Draw_Line(0, 24, 127, 24, 1);
    LCD_Output_String(3, 25, TXT_LPF_BAND.data(), 0, 0);
    LCD_Draw_Line(0, 36, 127, 36, 1);
    LCD_Draw_Line(86, 0, 86, 36, 1);
    LCD_Draw_Line(63, 36, 63, 48, 1);
    LCD_Draw_Line(0, 48, 127, 48, 1);
}

// flag_ptt_on is read afresh at every test: the PTT edge may come at any time.
void PROG_mode_work(void) {
    LCD_Clean_Buffer_Frame();
    DISPLAY_work();
    for (;;) {
        if (flag_ptt_on == 0 && Settings_PA[SET_LPF_MODE] != 0) LPF_external_command();
        if (end_adc_flag == 1) ADC_1_start_conversion();
        U_measurement();
        if (end_adc_filter_flag == 1) {
            POWER_measurement();
            I_measurement();
        }
        LPF_label_display();
        READ_button();

        switch (BUT_press) {
            case BTN_NEXT:
                if (flag_ptt_on == 1) break;  // refused; stays pending
                ++sel_work_param;
                if (sel_work_param > 1) sel_work_param = 0;
                BUT_press = BTN_NONE;
                return;
            case BTN_ACTION:
                if (sel_work_param == 0) {
                    // A PTT release between the test of flag_ptt_on and the step
                    // would let the step drive the lines after the handler set
                    // them to 0 dB: hold the PTT interrupt off across both. An
                    // edge meanwhile stays pending and is served right after.
                    const bool ptt_was_on = PTT_Hold();
                    if (flag_ptt_on != 0 && Settings_PA[SET_POWER_CTRL] == 1) PE4302_change_att(0);
                    PTT_Release(ptt_was_on);
                } else if (sel_work_param == 1 && flag_ptt_on != 1 && Settings_PA[SET_LPF_MODE] != 1) {
                    LPF_change_band();
                }
                BUT_press = BTN_NONE;
                return;
            case BTN_MODE:
                if (flag_ptt_on == 1) break;  // refused; stays pending
                PROG_state = MODE_SETUP;
                BUT_press = BTN_NONE;
                return;
            default:
                break;
        }

        draw_border();
        LCD_Update();
    }
}
