// Settings record: four bytes, defaults loaded at every start (nothing is stored).
#include <app/corvel.h>
#include <board/pins.h>

uint8_t Settings_PA[4];

void READ_setup_pa(void) {
    Settings_PA[SET_BACKLIGHT] = 1;
    Settings_PA[SET_POWER_CTRL] = 1;
    Settings_PA[SET_LPF_MODE] = 1;
    Settings_PA[SET_OUT_Z] = 50;
    LINE_SetActive(LCD_BACKLIGHT, true);
}

void LED_display(uint8_t value) {
    if (value == 0) LINE_SetActive(LCD_BACKLIGHT, false);
    if (value == 1) LINE_SetActive(LCD_BACKLIGHT, true);
}
