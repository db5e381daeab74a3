// Mode dispatcher, the button ladder with its debounce, and the splash screen.
#include <acquisition/adc.h>
#include <app/corvel.h>
#include <board/board_data.h>
#include <display/cp1251.h>
#include <display/gmg12864.h>
#include <platform/hal.h>

uint8_t PROG_state;
uint8_t BUT_press;
uint8_t lastButton;

namespace {

constexpr auto TXT_SPLASH_TITLE = cp1251::text<"КВ усилитель мощности">();
constexpr auto TXT_SPLASH_VERSION = cp1251::text<"Версия: 1.0 beta">();
constexpr auto TXT_SPLASH_MARK = cp1251::text<"Corvel PA firmware">();

}  // namespace

void PROG_mode(void) {
    switch (PROG_state) {
        case MODE_SETUP:
            PROG_mode_setup();
            break;
        case MODE_CALIBRATE:
            PROG_mode_calibrate();
            break;
        case MODE_WORK:
            PROG_mode_work();
            break;
        default:
            break;
    }
}

// The ladder's windows (ACTION 2701..2799, NEXT 2001..2099, MODE 0..49).
uint8_t GET_button(uint16_t adc) {
    if (ladder::ACTION.holds(adc)) return BTN_ACTION;
    if (ladder::NEXT.holds(adc)) return BTN_NEXT;
    if (ladder::MODE.holds(adc)) return BTN_MODE;
    return BTN_NONE;
}

// A code is taken on the third equal sample in a row, once per run: the
// counter saturates and never returns to 2 while the run lasts. The settled
// "no button" is taken the same way, so it overwrites a press still waiting.
void READ_button(void) {
    static uint8_t buttonClk;
    const uint8_t b = GET_button(adc_values[0]);
    if (b == lastButton) {
        if (buttonClk != 255) ++buttonClk;
        if (buttonClk == 2) BUT_press = b;
    } else {
        buttonClk = 0;
    }
    lastButton = b;
    HAL_Delay(10);
}

void Splash(void) {
    LCD_Output_String(0, 0, TXT_SPLASH_TITLE.data(), 0, 0);
    LCD_Output_String(0, 24, TXT_SPLASH_VERSION.data(), 0, 0);
    LCD_Output_String(0, 53, TXT_SPLASH_MARK.data(), 0, 0);
    LCD_Update();
    HAL_Delay(3000);
    LCD_Clean_Buffer_Frame();
    LCD_Update();
}
