// Board hooks called back by the platform while it sets up a peripheral.
#include <board/board.h>
#include <board/pins.h>

extern "C" {

void HAL_MspInit(void) {
    PLT_RCC_EnableClock(RCC_CLK_AFIO);
    PLT_RCC_EnableClock(RCC_CLK_PWR);
    // Serial-wire debug only: frees PA15 (PTT_IN), PB3 and PB4 (LPF_D2, LPF_D3).
    PLT_AFIO_Remap_SWJ_NoJTAG();
    // Freed, PB4 keeps the JTAG reset pull-up and PB3 floats: the filter board
    // would read code bits 2 and 3 as high or undefined through the clock
    // start-up. Drive them low now, low before output as everywhere else.
    PLT_RCC_EnableClock(RCC_CLK_GPIOB);
    constexpr uint16_t freed = LPF_D2.mask() | LPF_D3.mask();
    static_assert(LPF_D2.port == Port::B && LPF_D3.port == Port::B);
    constexpr BoardLine freed_line = board_line(LPF_D2);  // LPF_D3 is set up alike
    static_assert(freed_line.role == LineRole::Output && board_line(LPF_D3).role == freed_line.role);
    HAL_GPIO_WritePin(GPIOB, freed, GPIO_PIN_RESET);
    GPIO_InitTypeDef init{};
    init.Pin = freed;
    init.Mode = gpio_mode(freed_line.role);
    init.Pull = gpio_pull(freed_line.pull);
    init.Speed = gpio_speed(freed_line.speed);
    HAL_GPIO_Init(GPIOB, &init);
}

void HAL_ADC_MspInit(ADC_HandleTypeDef* hadc) {
    if (hadc->Instance != ADC1) return;
    PLT_RCC_EnableClock(RCC_CLK_ADC1);
    PLT_RCC_EnableClock(RCC_CLK_GPIOA);

    GPIO_InitTypeDef init{};
    constexpr uint16_t analog = port_mask(Port::A, LineRole::Analog);
    init.Pin = analog;
    init.Mode = gpio_mode(LineRole::Analog);
    HAL_GPIO_Init(GPIOA, &init);

    hdma_adc1.Instance = DMA1_Channel1;
    hdma_adc1.Init.Direction = DMA_PERIPH_TO_MEMORY;
    hdma_adc1.Init.PeriphInc = DMA_PINC_DISABLE;
    hdma_adc1.Init.MemInc = DMA_MINC_ENABLE;
    hdma_adc1.Init.PeriphDataAlignment = DMA_PDATAALIGN_HALFWORD;
    hdma_adc1.Init.MemDataAlignment = DMA_MDATAALIGN_HALFWORD;
    hdma_adc1.Init.Mode = DMA_NORMAL;
    hdma_adc1.Init.Priority = DMA_PRIORITY_LOW;
    if (HAL_DMA_Init(&hdma_adc1) != HAL_OK) Error_Handler();

    hadc->DMA_Handle = &hdma_adc1;
    hdma_adc1.Parent = hadc;
}

void HAL_I2C_MspInit(I2C_HandleTypeDef* hi2c) {
    if (hi2c->Instance != I2C1) return;
    PLT_RCC_EnableClock(RCC_CLK_GPIOB);

    LINE_Configure(line_config(Port::B, LineRole::AltOpenDrain));

    PLT_RCC_EnableClock(RCC_CLK_I2C1);
}

void HAL_SPI_MspInit(SPI_HandleTypeDef* hspi) {
    if (hspi->Instance != SPI1) return;
    PLT_RCC_EnableClock(RCC_CLK_SPI1);
    PLT_RCC_EnableClock(RCC_CLK_GPIOA);

    LINE_Configure(line_config(Port::A, LineRole::AltPushPull));
}

}  // extern "C"
