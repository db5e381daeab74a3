#include <gtest/gtest.h>

#include <app/corvel.h>
#include <board/board.h>
#include <support/board_lines.h>

// 0 and 1 switch the backlight; any other value leaves it as it was, whether
// it was on or off. Odd and even values from both levels tell this apart from
// "non-zero means on", "not one means off" and "lowest bit decides".
TEST(Settings, BacklightFollowsOnlyZeroAndOne) {
    MX_GPIO_Init();
    READ_setup_pa();
    EXPECT_TRUE(level(LCD_BACKLIGHT));
    for (const bool on : {false, true}) {
        LED_display(on ? 1 : 0);
        ASSERT_EQ(level(LCD_BACKLIGHT), on);
        for (const unsigned value : {2u, 3u, 128u, 255u}) {
            LED_display(static_cast<uint8_t>(value));
            EXPECT_EQ(level(LCD_BACKLIGHT), on) << "value " << value << " from " << (on ? "on" : "off");
        }
    }
}
