// Application module "corvel": modes, screens, readouts, bands, attenuator
// and settings. Built as its own library; it reaches the board, acquisition
// and display only through their headers and is resolved at link time.
#pragma once

#include <array>
#include <cstdint>

#include <board/bands.h>

// ---- modes and buttons ------------------------------------------------------------

enum : uint8_t { MODE_WORK = 0, MODE_SETUP = 1, MODE_CALIBRATE = 2 };
enum : uint8_t { BTN_NONE = 0, BTN_MODE = 1, BTN_ACTION = 2, BTN_NEXT = 3 };

extern uint8_t PROG_state;
extern uint8_t BUT_press;
extern uint8_t lastButton;

void PROG_mode(void);
uint8_t GET_button(uint16_t adc);
void READ_button(void);
void Splash(void);

// ---- settings record ----------------------------------------------------------------

enum : uint8_t { SET_BACKLIGHT = 0, SET_POWER_CTRL = 1, SET_LPF_MODE = 2, SET_OUT_Z = 3 };
extern uint8_t Settings_PA[4];

void READ_setup_pa(void);
void LED_display(uint8_t value);

// ---- drive attenuator ---------------------------------------------------------------

extern volatile uint8_t att_data;
// mode 1: apply att_data to the lines; any other value: step the sweep, apply, turn.
void PE4302_change_att(uint8_t mode);

// ---- work mode ----------------------------------------------------------------------

extern uint8_t sel_work_param;
void DISPLAY_work(void);
void PROG_mode_work(void);

// ---- power and SWR ------------------------------------------------------------------

extern float rawFor;
extern float rawRef;
extern float powerFor;
extern float powerRef;
extern float currentPwr;

void GET_power(void);
void SWR_measurement(void);
void POWER_measurement(void);

// ---- supply -------------------------------------------------------------------------

void U_measurement(void);
void I_measurement(void);

// ---- filter bands -------------------------------------------------------------------

extern uint8_t LPF_active;
// Band labels: a line-feed-ended text per band, zero-filled to 5 bytes.
extern const std::array<std::array<uint8_t, 5>, BAND_COUNT> LPF_band_string;
void LPF_change_band(void);
void LPF_external_command(void);
// Start-up's first band: the band data's when they name one, else the step from LPF_active's initial value.
void LPF_start_band(void);
void LPF_label_display(void);

// ---- settings menu ------------------------------------------------------------------

extern uint8_t sel_param;
// Row labels and value texts of the settings menu (line-feed-ended records).
extern const std::array<std::array<uint8_t, 14>, 4> MENU_index;
extern const std::array<std::array<uint8_t, 5>, 4> MENU_param_index;
void PROG_mode_setup(void);
void MENU_move(uint8_t sel);
void MENU_change_param(uint8_t sel);

// ---- calibration screen -------------------------------------------------------------

extern const std::array<std::array<uint8_t, 15>, 2> CALIBRATE_index;
void PROG_mode_calibrate(void);
void CALIBRATE_param(void);
