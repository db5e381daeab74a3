// INA226 supply-voltage sensor on I2C 1: found once at start-up, bus-voltage
// register read on request.
#pragma once

#include <cstdint>

#include <platform/hal.h>

// Volts = bus-voltage register * vbus_calibrate / VBUS_DIVISOR; the
// multiplier starts at VBUS_CALIBRATE_DEFAULT at every power-up (1.245 mV a
// count, the sensor's 1.25 mV as calibrated on the bench) and the calibration
// screen steps it. The host tools scale their supply figures by the same two.
inline constexpr float VBUS_CALIBRATE_DEFAULT = 124.5f;
inline constexpr float VBUS_DIVISOR = 100000.0f;

extern uint8_t INA226_I2C_ADDRESS;
extern uint8_t flag_ina226;
extern float vbus_calibrate;

HAL_StatusTypeDef INA226_init(void);
HAL_StatusTypeDef INA226_search_on_i2c_bus(void);
// Volts, or exactly -1.0f when no sensor was found or a transfer failed.
float INA226_vbus(void);
