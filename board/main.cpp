// Start-up sequence, clock tree, line and peripheral set-up, PTT handler.
#include <acquisition/adc.h>
#include <acquisition/ina226.h>
#include <app/corvel.h>
#include <board/board.h>
#include <board/pins.h>
#include <display/gmg12864.h>

ADC_HandleTypeDef hadc1;
DMA_HandleTypeDef hdma_adc1;
I2C_HandleTypeDef hi2c1;
SPI_HandleTypeDef hspi1;

volatile uint8_t flag_ptt_on;

int main(void) {
    HAL_Init();
    SystemClock_Config();
    // From here PTT edges are latched, but their interrupt stays off until the
    // handler has run once below: an edge served before the attenuator's first
    // step would save the initial 255 as the transmit code, and one landing
    // inside the start-up call of the handler would leave the flag, the lamp and
    // the attenuator following a level the line no longer has.
    MX_GPIO_Init();
    MX_DMA_Init();
    MX_ADC1_Init();
    MX_I2C1_Init();
    MX_SPI1_Init();

    // att_data starts at 255: this first step wraps it to 0 with the sweep
    // going up, and drives all attenuator lines low.
    PE4302_change_att(0);
    // Match flag_ptt_on, the lamp and the attenuator to PTT_IN as it is now.
    HAL_GPIO_EXTI_Callback(PTT_IN.mask());
    // An edge latched meanwhile is served at once and reads the level afresh.
    HAL_NVIC_EnableIRQ(PTT_IRQ);
    READ_setup_pa();
    LPF_start_band();
    HAL_ADCEx_Calibration_Start(&hadc1);
    ADC_1_start_conversion();
    PROG_state = MODE_WORK;
    LCD_Init();
    INA226_init();

    for (;;) {
        PROG_mode();
    }
}

// The platform's clock settings are the multiplier and dividers themselves.
static_assert(RCC_PLL_MUL9 == 9 && RCC_SYSCLK_DIV1 == 1 && RCC_HCLK_DIV1 == 1 && RCC_HCLK_DIV2 == 2 &&
              RCC_ADCPCLK2_DIV6 == 6 && FLASH_LATENCY_2 == 2);

// SPI baud-rate prescaler setting for a divider of 2^(BR + 1), BR in CR1 bits 3..5.
constexpr uint32_t spi_prescaler(uint32_t divider) {
    uint32_t br = 0;
    while ((2u << br) < divider) ++br;
    return br << 3;
}
static_assert(spi_prescaler(4) == SPI_BAUDRATEPRESCALER_4, "the encoding is the platform's");
static_assert((2u << (spi_prescaler(clocks::SPI_DIV) >> 3)) == clocks::SPI_DIV && clocks::SPI_DIV <= 256,
              "SPI 1 divides by a power of two from 2 to 256");

void SystemClock_Config(void) {
    RCC_OscInitTypeDef osc{};
    osc.OscillatorType = RCC_OSCILLATORTYPE_HSE;
    osc.HSEState = RCC_HSE_ON;
    osc.HSEPredivValue = RCC_HSE_PREDIV_DIV1;
    osc.HSIState = RCC_HSI_ON;
    osc.PLL.PLLState = RCC_PLL_ON;
    osc.PLL.PLLSource = RCC_PLLSOURCE_HSE;
    osc.PLL.PLLMUL = clocks::PLL_MUL;
    if (HAL_RCC_OscConfig(&osc) != HAL_OK) Error_Handler();

    RCC_ClkInitTypeDef clk{};
    clk.ClockType = RCC_CLOCKTYPE_SYSCLK | RCC_CLOCKTYPE_HCLK | RCC_CLOCKTYPE_PCLK1 | RCC_CLOCKTYPE_PCLK2;
    clk.SYSCLKSource = RCC_SYSCLKSOURCE_PLLCLK;
    clk.AHBCLKDivider = clocks::AHB_DIV;
    clk.APB1CLKDivider = clocks::APB1_DIV;
    clk.APB2CLKDivider = clocks::APB2_DIV;
    if (HAL_RCC_ClockConfig(&clk, clocks::FLASH_WAIT_STATES) != HAL_OK) Error_Handler();

    RCC_PeriphCLKInitTypeDef periph{};
    periph.PeriphClockSelection = RCC_PERIPHCLK_ADC;
    periph.AdcClockSelection = clocks::ADC_DIV;
    if (HAL_RCCEx_PeriphCLKConfig(&periph) != HAL_OK) Error_Handler();
}

namespace {

constexpr RCC_PeriphClock port_clock(Port port) {
    switch (port) {
        case Port::A:
            return RCC_CLK_GPIOA;
        case Port::B:
            return RCC_CLK_GPIOB;
        case Port::C:
            return RCC_CLK_GPIOC;
        default:
            return RCC_CLK_GPIOD;
    }
}

}  // namespace

void MX_GPIO_Init(void) {
    for (Port port : PORT_CLOCK_ORDER) PLT_RCC_EnableClock(port_clock(port));

    static constexpr auto set_up = []() consteval {
        std::array<LineConfig, LINE_SET_UP_ORDER.size()> configs{};
        for (std::size_t i = 0; i < configs.size(); ++i) {
            configs[i] = line_config(LINE_SET_UP_ORDER[i].port, LINE_SET_UP_ORDER[i].role);
        }
        return configs;
    }
    ();
    // Outputs go low before they become outputs, so none shows a high pulse.
    for (const LineConfig& config : set_up) {
        if (config.mode == GPIO_MODE_OUTPUT_PP) HAL_GPIO_WritePin(port_regs(config.port), config.pins, GPIO_PIN_RESET);
    }
    for (const LineConfig& config : set_up) LINE_Configure(config);

    // Enabled by main once the start-up call of the PTT handler is done.
    HAL_NVIC_SetPriority(PTT_IRQ, 0, 0);
}

void MX_DMA_Init(void) {
    PLT_RCC_EnableClock(RCC_CLK_DMA1);
    HAL_NVIC_SetPriority(DMA1_Channel1_IRQn, 0, 0);
    HAL_NVIC_EnableIRQ(DMA1_Channel1_IRQn);
}

void MX_ADC1_Init(void) {
    hadc1.Instance = ADC1;
    hadc1.Init.ScanConvMode = ADC_SCAN_ENABLE;
    hadc1.Init.ContinuousConvMode = 0;
    hadc1.Init.DiscontinuousConvMode = 0;
    hadc1.Init.ExternalTrigConv = ADC_SOFTWARE_START;
    hadc1.Init.DataAlign = ADC_DATAALIGN_RIGHT;
    hadc1.Init.NbrOfConversion = 4;
    if (HAL_ADC_Init(&hadc1) != HAL_OK) Error_Handler();

    // Scan order: keys, current, forward, reflected (channels 1..4).
    static constexpr uint32_t channels[4] = {ADC_CHANNEL_1, ADC_CHANNEL_2, ADC_CHANNEL_3, ADC_CHANNEL_4};
    for (uint32_t rank = 1; rank <= 4; ++rank) {
        ADC_ChannelConfTypeDef config{};
        config.Channel = channels[rank - 1];
        config.Rank = rank;
        config.SamplingTime = ADC_SAMPLETIME_41CYCLES_5;
        if (HAL_ADC_ConfigChannel(&hadc1, &config) != HAL_OK) Error_Handler();
    }
}

void MX_I2C1_Init(void) {
    hi2c1.Instance = I2C1;
    hi2c1.Init.ClockSpeed = clocks::I2C_HZ;
    hi2c1.Init.DutyCycle = I2C_DUTYCYCLE_2;
    hi2c1.Init.OwnAddress1 = 0;
    hi2c1.Init.AddressingMode = I2C_ADDRESSINGMODE_7BIT;
    hi2c1.Init.DualAddressMode = I2C_DUALADDRESS_DISABLE;
    hi2c1.Init.OwnAddress2 = 0;
    hi2c1.Init.GeneralCallMode = I2C_GENERALCALL_DISABLE;
    hi2c1.Init.NoStretchMode = I2C_NOSTRETCH_DISABLE;
    if (HAL_I2C_Init(&hi2c1) != HAL_OK) Error_Handler();
}

void MX_SPI1_Init(void) {
    hspi1.Instance = SPI1;
    hspi1.Init.Mode = SPI_MODE_MASTER;
    hspi1.Init.Direction = SPI_DIRECTION_2LINES;
    hspi1.Init.DataSize = SPI_DATASIZE_8BIT;
    hspi1.Init.CLKPolarity = SPI_POLARITY_LOW;
    hspi1.Init.CLKPhase = SPI_PHASE_1EDGE;
    hspi1.Init.NSS = SPI_NSS_SOFT;
    hspi1.Init.BaudRatePrescaler = spi_prescaler(clocks::SPI_DIV);
    hspi1.Init.FirstBit = SPI_FIRSTBIT_MSB;
    hspi1.Init.TIMode = SPI_TIMODE_DISABLE;
    hspi1.Init.CRCCalculation = SPI_CRCCALCULATION_DISABLE;
    hspi1.Init.CRCPolynomial = 10;
    if (HAL_SPI_Init(&hspi1) != HAL_OK) Error_Handler();
}

// PTT edge (and once from start-up): follow the level of PTT_IN. While
// receiving the attenuator sits at 0 dB but att_data keeps the user's code.
extern "C" void HAL_GPIO_EXTI_Callback(uint16_t GPIO_Pin) {
    static uint8_t tx_att_data;
    if (GPIO_Pin != PTT_IN.mask()) return;
    if (LINE_Read(PTT_IN)) {
        flag_ptt_on = 1;
        LINE_SetActive(PTT_LED, true);
        att_data = tx_att_data;
        PE4302_change_att(1);
    } else {
        flag_ptt_on = 0;
        LINE_SetActive(PTT_LED, false);
        tx_att_data = att_data;
        att_data = 0;
        PE4302_change_att(1);
        att_data = tx_att_data;
    }
}

extern "C" void Error_Handler(void) {
    PLT_DisableInterrupts();
    PLT_Halt();
}
