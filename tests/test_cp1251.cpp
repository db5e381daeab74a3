// UI texts are converted to the device's Windows-1251 bytes at compile time.
#include <gtest/gtest.h>

#include <display/cp1251.h>

TEST(Cp1251, TextsBecomeDeviceBytesEndedByLineFeed) {
    constexpr auto swr = cp1251::text<"КСВ">();
    static_assert(swr == std::array<uint8_t, 4>{0xCA, 0xD1, 0xC2, '\n'});
    constexpr auto band = cp1251::text<"Диапазон ФНЧ">();
    static_assert(
        band == std::array<uint8_t, 13>{0xC4, 0xE8, 0xE0, 0xEF, 0xE0, 0xE7, 0xEE, 0xED, 0x20, 0xD4, 0xCD, 0xD7, '\n'});
    constexpr auto yo = cp1251::text<"Ёё №">();
    static_assert(yo == std::array<uint8_t, 5>{0xA8, 0xB8, 0x20, 0xB9, '\n'});
    SUCCEED();
}

TEST(Cp1251, RecordsArePaddedWithZeros) {
    constexpr auto label = cp1251::record<5>("40м");
    static_assert(label == std::array<uint8_t, 5>{'4', '0', 0xEC, '\n', 0});
    constexpr auto full = cp1251::record<14>("Изм. мощность");
    static_assert(full[12] == 0xFC && full[13] == '\n');
    SUCCEED();
}

TEST(Cp1251, EveryByteRoundTrips) {
    for (unsigned byte = 0x20; byte <= 0xFF; ++byte) {
        if (byte == 0x98) continue;  // unassigned in the code page
        EXPECT_EQ(cp1251::from_unicode(cp1251::to_unicode(static_cast<uint8_t>(byte))), static_cast<int>(byte));
    }
    EXPECT_EQ(cp1251::from_unicode(0x4E2D), -1);  // no CJK in this code page
    uint8_t out[4];
    EXPECT_EQ(cp1251::encode("\xD0", 1, out, 4), -1);  // truncated sequence
}
