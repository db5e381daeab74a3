// 8x10 bitmap face for codes 32..255 (Windows-1251): per record the width,
// then ten rows, top first, bit 7 = leftmost column.
#pragma once

#include <cstdint>

extern const uint8_t font_tahoma_8[224][11];
