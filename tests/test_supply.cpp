// Supply row: INA226 voltage and ACS712 current as drawn on the work screen.
#include <gtest/gtest.h>

#include <acquisition/adc.h>
#include <acquisition/ina226.h>
#include <app/corvel.h>
#include <board/board.h>
#include <support/firmware.h>

namespace {

std::string voltage_text() {
    return fw::frame_text_at(3, 37);
}
std::string current_text() {
    return fw::frame_text_at(66, 37);
}

// The sensor found on a ticking board, as start-up leaves it.
void find_sensor() {
    HAL_Init();
    MX_I2C1_Init();
    INA226_init();
}

}  // namespace

TEST(SupplyVoltage, SensorReadingsAndNegativeMultiplier) {
    sim::attach_ina226(0x40, 9600);
    find_sensor();
    struct Case {
        uint16_t reg;
        float multiplier;
        const char* text;
    };
    const Case cases[] = {
        {9600, 124.5f, "Uв: 12.0"},   // 11.952 V
        {11044, 124.5f, "Uв: 13.7"},  // 13.7498 V
        {9600, -124.5f, "Uв: 0.0"},   // negative: no minus sign
        {0, 124.5f, "Uв: 0.0"},
        // Where a register count either way, a divisor or multiplier a step
        // off, or truncation would print another tenth.
        {12490, 124.5f, "Uв: 15.6"},  // 15.55 V
        {12008, 124.5f, "Uв: 14.9"},  // 14.95 V
    };
    for (const auto& c : cases) {
        sim::set_ina226_register(c.reg);
        vbus_calibrate = c.multiplier;
        LCD_Clean_Buffer_Frame();
        U_measurement();
        EXPECT_EQ(voltage_text(), c.text) << c.reg << " x " << c.multiplier;
    }
}

TEST(SupplyVoltage, AbsentSensorAndTheFieldItClears) {
    find_sensor();  // nothing on the bus
    LCD_Clean_Buffer_Frame();
    LCD_Draw_Rectangle_Filled(0, 37, 127, 10, 1);  // stale pixels across the row
    U_measurement();
    const auto r = fw::read_text(fw::frame, 3, 37);
    EXPECT_EQ(r.text, "Uв: ???");
    // Cleared from the text's end over 53 columns, with the divider drawn again.
    EXPECT_TRUE(fw::area_is(fw::frame, r.end_x, 37, 62, 47, false));
    EXPECT_TRUE(fw::area_is(fw::frame, 63, 36, 63, 48, true));
    EXPECT_TRUE(fw::area_is(fw::frame, 64, 37, r.end_x + 53, 47, false));
    EXPECT_TRUE(fw::area_is(fw::frame, r.end_x + 54, 37, 127, 47, true));
}

TEST(SupplyCurrent, CountsToAmperes) {
    const std::pair<uint16_t, const char*> cases[] = {
        {1551, "Iа: 0.0"},  // -0.003 A
        {1600, "Iа: 1.2"},
        {2780, "Iа: 30.0"},
        {4095, "Iа: 62.1"},
        {1, "Iа: 0.0"},  // -37.85 A
        {0, "Iа: ???"},
        // Counts where a count either way, a full scale of 4094 or 4096, or
        // truncation would print another tenth.
        {2057, "Iа: 12.4"},
        {2065, "Iа: 12.5"},
    };
    for (const auto& [count, text] : cases) {
        LCD_Clean_Buffer_Frame();
        adc_out[0] = count;
        I_measurement();
        EXPECT_EQ(current_text(), text) << "count " << count;
    }
}

TEST(SupplyCurrent, ClearsToTheEdgeAndRedrawsTheBorder) {
    LCD_Clean_Buffer_Frame();
    LCD_Draw_Rectangle_Filled(64, 37, 127, 10, 1);
    adc_out[0] = 1600;
    I_measurement();
    const auto r = fw::read_text(fw::frame, 66, 37);
    ASSERT_EQ(r.text, "Iа: 1.2");
    EXPECT_TRUE(fw::area_is(fw::frame, r.end_x, 37, 126, 47, false));
    EXPECT_TRUE(fw::area_is(fw::frame, 127, 0, 127, 63, true));
    EXPECT_TRUE(fw::area_is(fw::frame, 0, 0, 127, 0, true));
}

// The work screen on a bus held down in operation: "???" while the sensor
// holds SDA, the new voltage by itself once it has been clocked free.
TEST(SupplyVoltage, StuckBusShowsNoReadingThenRecovers) {
    sim::attach_ina226(0x40, 9600);
    fw::power_up(500);
    ASSERT_EQ(fw::glass_text_at(3, 37), "Uв: 12.0");
    sim::hold_i2c_sda(200);  // ten passes of two recoveries each
    sim::set_ina226_register(11044);
    sim::run_for_ms(60);
    EXPECT_EQ(fw::glass_text_at(3, 37), "Uв: ???");
    sim::run_for_ms(300);
    EXPECT_EQ(fw::glass_text_at(3, 37), "Uв: 13.7");
}
