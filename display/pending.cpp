// TEMPORARY during parallel development: replaced by the display module.
#include <cstdio>
#include <cstdlib>
#include <display/gmg12864.h>
#include <display/font_tahoma_8.h>
// Gives the display functions and globals definitions so that code using them links, but a call to
// any of these functions prints that function's name to stderr and aborts. The buffer and the two
// byte variables start at zero.
[[noreturn]] static void pending(const char* f) { std::fprintf(stderr, "not built yet: %s\n", f); std::abort(); }
uint8_t Buffer_Frame[1024];
uint8_t chSpacing;
uint8_t lastPxString_X;
// A const at namespace scope keeps internal linkage in C++ unless an extern declaration comes
// first.
const uint8_t font_tahoma_8[224][11] = {};
void LCD_Init(void) { pending(__func__); }
void LCD_Send_Command(uint8_t) { pending(__func__); }
void LCD_Update(void) { pending(__func__); }
void LCD_Clean_Buffer_Frame(void) { pending(__func__); }
void LCD_Draw_Pixel(uint8_t, uint8_t, uint8_t) { pending(__func__); }
void LCD_Draw_Line(uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) { pending(__func__); }
void LCD_Draw_Rectangle(uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) { pending(__func__); }
void LCD_Draw_Rectangle_Filled(uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) { pending(__func__); }
void LCD_Draw_Char_1_Byte(uint8_t, uint8_t, uint8_t, uint8_t) { pending(__func__); }
void LCD_Output_String(uint8_t, uint8_t, const uint8_t*, uint8_t, uint8_t) { pending(__func__); }
