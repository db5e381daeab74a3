#include <gtest/gtest.h>

#include <app/corvel.h>
#include <board/board.h>
#include <support/board_lines.h>

TEST(Settings, BacklightFollowsOnlyZeroAndOne) {
    MX_GPIO_Init();
    READ_setup_pa();
    EXPECT_TRUE(level(LCD_BACKLIGHT));
    LED_display(0);
    EXPECT_FALSE(level(LCD_BACKLIGHT));
    LED_display(2);
    EXPECT_FALSE(level(LCD_BACKLIGHT));
    LED_display(1);
    EXPECT_TRUE(level(LCD_BACKLIGHT));
    LED_display(255);
    EXPECT_TRUE(level(LCD_BACKLIGHT));
}
