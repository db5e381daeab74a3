// Splits a float into sign, integer part and n rounded decimals so readouts
// can print it with integer formats only.
#pragma once

#include <cstdint>

extern uint8_t sign_number;
extern int32_t integer_number;
extern uint32_t fractional_number;

void Float_transform(float value, uint8_t digits, uint8_t* sign, int32_t* integer, uint32_t* fraction);
