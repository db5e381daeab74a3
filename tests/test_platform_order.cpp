// Peripherals used in an order the chip refuses: the simulated board records
// each such call, and every test of this program fails when one was recorded
// and not looked at (the environment below checks after the test has run).
#include <gtest/gtest.h>

#include <acquisition/adc.h>
#include <board/board.h>
#include <sim/board.h>

namespace {

class NoOrderViolations : public ::testing::Environment {
public:
    void TearDown() override {
        for (const auto& v : sim::order_violations()) ADD_FAILURE() << "the chip would refuse: " << v;
    }
};

[[maybe_unused]] const auto* const no_order_violations =
    ::testing::AddGlobalTestEnvironment(new NoOrderViolations);  // gtest owns it

// Takes the violations recorded so far (so the environment does not count them again).
std::vector<std::string> take_violations() {
    auto v = sim::order_violations();
    sim::clear_order_violations();
    return v;
}

}  // namespace

TEST(PlatformOrder, AdcCalibratedAndScannedOnlyOnceSetUp) {
    HAL_Init();
    MX_DMA_Init();
    EXPECT_NE(HAL_ADCEx_Calibration_Start(&hadc1), HAL_OK);
    EXPECT_NE(HAL_ADC_Start_DMA(&hadc1, reinterpret_cast<uint32_t*>(const_cast<uint16_t*>(adc_values)), 4), HAL_OK);
    EXPECT_EQ(take_violations(),
              (std::vector<std::string>{"ADC calibration before HAL_ADC_Init", "ADC scan before HAL_ADC_Init"}));
    EXPECT_EQ(sim::scans_started(), 0u);

    MX_ADC1_Init();
    EXPECT_EQ(HAL_ADCEx_Calibration_Start(&hadc1), HAL_OK);
    EXPECT_EQ(HAL_ADC_Start_DMA(&hadc1, reinterpret_cast<uint32_t*>(const_cast<uint16_t*>(adc_values)), 4), HAL_OK);
    EXPECT_TRUE(take_violations().empty());
}

TEST(PlatformOrder, I2cTrafficOnlyOnceSetUp) {
    sim::attach_ina226(0x40, 9600);
    HAL_Init();
    EXPECT_NE(HAL_I2C_IsDeviceReady(&hi2c1, 0x80, 4, 100), HAL_OK);
    EXPECT_EQ(take_violations(), std::vector<std::string>{"I2C transfer before HAL_I2C_Init"});
    EXPECT_TRUE(sim::i2c_log().empty()) << "nothing reached the bus";

    MX_I2C1_Init();
    EXPECT_EQ(HAL_I2C_IsDeviceReady(&hi2c1, 0x80, 4, 100), HAL_OK);
    EXPECT_TRUE(take_violations().empty());
}

TEST(PlatformOrder, SpiTransmitOnlyOnceSetUp) {
    HAL_Init();
    uint8_t byte = 0xAF;
    EXPECT_NE(HAL_SPI_Transmit(&hspi1, &byte, 1, HAL_MAX_DELAY), HAL_OK);
    EXPECT_EQ(take_violations(), std::vector<std::string>{"SPI transmit before HAL_SPI_Init"});

    MX_SPI1_Init();
    EXPECT_EQ(HAL_SPI_Transmit(&hspi1, &byte, 1, HAL_MAX_DELAY), HAL_OK);
    EXPECT_TRUE(take_violations().empty());
}
