// GMG12864 (ST7565) display: frame buffer, SPI link and drawing primitives.
#pragma once

#include <cstdint>

// 8 pages x 128 columns; pixel (x, y) is bit y%8 of element (y/8)*128 + x.
extern uint8_t Buffer_Frame[1024];
extern uint8_t chSpacing;
extern uint8_t lastPxString_X;

void LCD_Init(void);
void LCD_Send_Command(uint8_t command);
void LCD_Update(void);
void LCD_Clean_Buffer_Frame(void);

void LCD_Draw_Pixel(uint8_t x, uint8_t y, uint8_t colour);
void LCD_Draw_Line(uint8_t x0, uint8_t y0, uint8_t x1, uint8_t y1, uint8_t colour);
void LCD_Draw_Rectangle(uint8_t x, uint8_t y, uint8_t width, uint8_t height, uint8_t colour);
void LCD_Draw_Rectangle_Filled(uint8_t x, uint8_t y, uint8_t width, uint8_t height, uint8_t colour);
void LCD_Draw_Char_1_Byte(uint8_t x, uint8_t y, uint8_t code, uint8_t inversion);
// text: Windows-1251 bytes ended by a line feed.
void LCD_Output_String(uint8_t x, uint8_t y, const uint8_t* text, uint8_t spacing, uint8_t inversion);
