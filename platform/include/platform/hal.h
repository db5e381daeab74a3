// Platform layer: the operations, handles and constants the firmware uses to
// reach the microcontroller. One API, two backends picked by the build:
//   stm32f103 - register-level implementation for the real chip
//   sim       - simulated board for host tests and the simulator
// The register block types (GPIO_TypeDef, ADC_TypeDef, ...) and the instance
// constants (GPIOA, ADC1, ...) come from the backend's <platform_backend/regs.h>;
// everything else is common. Code above this layer must not include anything
// from a backend directly.
//
// Names: HAL_ for the operations and hooks the firmware's design takes over
// from the chip maker's HAL (same name, same contract); PLT_ for what we added
// ourselves (tick read, interrupt masking and queries, clock gates, debug-port
// remap, halt), so nothing of ours passes for the vendor's API.
#pragma once

#include <cstdint>

#include <platform_backend/regs.h>

extern "C" {

// ---- status and interrupt numbers -------------------------------------------------

typedef enum {
    HAL_OK = 0x00u,
    HAL_ERROR = 0x01u,
    HAL_BUSY = 0x02u,
    HAL_TIMEOUT = 0x03u,
} HAL_StatusTypeDef;

typedef enum {
    NonMaskableInt_IRQn = -14,
    HardFault_IRQn = -13,
    MemoryManagement_IRQn = -12,
    BusFault_IRQn = -11,
    UsageFault_IRQn = -10,
    SVCall_IRQn = -5,
    DebugMonitor_IRQn = -4,
    PendSV_IRQn = -2,
    SysTick_IRQn = -1,
    DMA1_Channel1_IRQn = 11,
    EXTI15_10_IRQn = 40,
} IRQn_Type;

// Time limit meaning "wait for ever".
constexpr uint32_t HAL_MAX_DELAY = 0xFFFFFFFFu;

// ---- core, tick, interrupts ---------------------------------------------------------

constexpr uint32_t NVIC_PRIORITYGROUP_4 = 0x3u;  // 4 bits pre-emption, 0 bits sub-priority
constexpr uint32_t TICK_INT_PRIORITY = 15u;

HAL_StatusTypeDef HAL_Init(void);
void HAL_MspInit(void);  // board hook, called by HAL_Init
void HAL_IncTick(void);
uint32_t PLT_GetTick(void);
void HAL_Delay(uint32_t Delay);

void PLT_NVIC_SetPriorityGrouping(uint32_t PriorityGroup);
void HAL_NVIC_SetPriority(IRQn_Type IRQn, uint32_t PreemptPriority, uint32_t SubPriority);
void HAL_NVIC_EnableIRQ(IRQn_Type IRQn);
// Returns only once the interrupt can no longer be taken (barriers included).
void PLT_NVIC_DisableIRQ(IRQn_Type IRQn);
// 1 when the interrupt is enabled in the NVIC, else 0.
uint32_t PLT_NVIC_GetEnableIRQ(IRQn_Type IRQn);

// PRIMASK: mask / unmask every configurable interrupt.
void PLT_DisableInterrupts(void);
void PLT_EnableInterrupts(void);
// Stop for good (after PLT_DisableInterrupts in Error_Handler).
[[noreturn]] void PLT_Halt(void);

// ---- clocks -----------------------------------------------------------------------

constexpr uint32_t HSE_VALUE = 8000000u;

constexpr uint32_t RCC_OSCILLATORTYPE_NONE = 0x0u;
constexpr uint32_t RCC_OSCILLATORTYPE_HSE = 0x1u;
constexpr uint32_t RCC_OSCILLATORTYPE_HSI = 0x2u;
constexpr uint32_t RCC_HSE_OFF = 0x0u;
constexpr uint32_t RCC_HSE_ON = 0x1u;
constexpr uint32_t RCC_HSE_PREDIV_DIV1 = 0x0u;
constexpr uint32_t RCC_HSE_PREDIV_DIV2 = 0x1u;
constexpr uint32_t RCC_HSI_ON = 0x1u;
constexpr uint32_t RCC_PLL_NONE = 0x0u;
constexpr uint32_t RCC_PLL_OFF = 0x1u;
constexpr uint32_t RCC_PLL_ON = 0x2u;
constexpr uint32_t RCC_PLLSOURCE_HSI_DIV2 = 0x0u;
constexpr uint32_t RCC_PLLSOURCE_HSE = 0x1u;
// PLL multiplier 2..16 is passed as the factor itself.
constexpr uint32_t RCC_PLL_MUL9 = 9u;

constexpr uint32_t RCC_CLOCKTYPE_SYSCLK = 0x1u;
constexpr uint32_t RCC_CLOCKTYPE_HCLK = 0x2u;
constexpr uint32_t RCC_CLOCKTYPE_PCLK1 = 0x4u;
constexpr uint32_t RCC_CLOCKTYPE_PCLK2 = 0x8u;
constexpr uint32_t RCC_SYSCLKSOURCE_HSI = 0x0u;
constexpr uint32_t RCC_SYSCLKSOURCE_HSE = 0x1u;
constexpr uint32_t RCC_SYSCLKSOURCE_PLLCLK = 0x2u;
// Bus dividers are passed as the divisor itself (1, 2, 4, ...).
constexpr uint32_t RCC_SYSCLK_DIV1 = 1u;
constexpr uint32_t RCC_HCLK_DIV1 = 1u;
constexpr uint32_t RCC_HCLK_DIV2 = 2u;
constexpr uint32_t FLASH_LATENCY_0 = 0u;
constexpr uint32_t FLASH_LATENCY_1 = 1u;
constexpr uint32_t FLASH_LATENCY_2 = 2u;

constexpr uint32_t RCC_PERIPHCLK_ADC = 0x2u;
// ADC prescaler from APB2, passed as the divisor (2, 4, 6, 8).
constexpr uint32_t RCC_ADCPCLK2_DIV6 = 6u;

typedef struct {
    uint32_t PLLState;
    uint32_t PLLSource;
    uint32_t PLLMUL;
} RCC_PLLInitTypeDef;

typedef struct {
    uint32_t OscillatorType;
    uint32_t HSEState;
    uint32_t HSEPredivValue;
    uint32_t HSIState;
    RCC_PLLInitTypeDef PLL;
} RCC_OscInitTypeDef;

typedef struct {
    uint32_t ClockType;
    uint32_t SYSCLKSource;
    uint32_t AHBCLKDivider;
    uint32_t APB1CLKDivider;
    uint32_t APB2CLKDivider;
} RCC_ClkInitTypeDef;

typedef struct {
    uint32_t PeriphClockSelection;
    uint32_t AdcClockSelection;
} RCC_PeriphCLKInitTypeDef;

HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef* RCC_OscInitStruct);
HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef* RCC_ClkInitStruct, uint32_t FLatency);
HAL_StatusTypeDef HAL_RCCEx_PeriphCLKConfig(RCC_PeriphCLKInitTypeDef* PeriphClkInit);

// Peripheral clock gates the board switches on.
typedef enum {
    RCC_CLK_AFIO,
    RCC_CLK_PWR,
    RCC_CLK_GPIOA,
    RCC_CLK_GPIOB,
    RCC_CLK_GPIOC,
    RCC_CLK_GPIOD,
    RCC_CLK_DMA1,
    RCC_CLK_ADC1,
    RCC_CLK_I2C1,
    RCC_CLK_SPI1,
} RCC_PeriphClock;
void PLT_RCC_EnableClock(RCC_PeriphClock clock);

// Debug port: serial-wire only, JTAG off (frees PA15, PB3, PB4).
void PLT_AFIO_Remap_SWJ_NoJTAG(void);

// ---- GPIO -------------------------------------------------------------------------

typedef enum { GPIO_PIN_RESET = 0u, GPIO_PIN_SET = 1u } GPIO_PinState;

constexpr uint16_t GPIO_PIN_0 = 0x0001u;
constexpr uint16_t GPIO_PIN_1 = 0x0002u;
constexpr uint16_t GPIO_PIN_2 = 0x0004u;
constexpr uint16_t GPIO_PIN_3 = 0x0008u;
constexpr uint16_t GPIO_PIN_4 = 0x0010u;
constexpr uint16_t GPIO_PIN_5 = 0x0020u;
constexpr uint16_t GPIO_PIN_6 = 0x0040u;
constexpr uint16_t GPIO_PIN_7 = 0x0080u;
constexpr uint16_t GPIO_PIN_8 = 0x0100u;
constexpr uint16_t GPIO_PIN_9 = 0x0200u;
constexpr uint16_t GPIO_PIN_10 = 0x0400u;
constexpr uint16_t GPIO_PIN_11 = 0x0800u;
constexpr uint16_t GPIO_PIN_12 = 0x1000u;
constexpr uint16_t GPIO_PIN_13 = 0x2000u;
constexpr uint16_t GPIO_PIN_14 = 0x4000u;
constexpr uint16_t GPIO_PIN_15 = 0x8000u;

constexpr uint32_t GPIO_MODE_INPUT = 0x00u;
constexpr uint32_t GPIO_MODE_OUTPUT_PP = 0x01u;
constexpr uint32_t GPIO_MODE_OUTPUT_OD = 0x11u;
constexpr uint32_t GPIO_MODE_AF_PP = 0x02u;
constexpr uint32_t GPIO_MODE_AF_OD = 0x12u;
constexpr uint32_t GPIO_MODE_ANALOG = 0x03u;
constexpr uint32_t GPIO_MODE_IT_RISING = 0x10110000u;
constexpr uint32_t GPIO_MODE_IT_FALLING = 0x10210000u;
constexpr uint32_t GPIO_MODE_IT_RISING_FALLING = 0x10310000u;

constexpr uint32_t GPIO_NOPULL = 0x0u;
constexpr uint32_t GPIO_PULLUP = 0x1u;
constexpr uint32_t GPIO_PULLDOWN = 0x2u;

constexpr uint32_t GPIO_SPEED_FREQ_LOW = 0x2u;     // 2 MHz
constexpr uint32_t GPIO_SPEED_FREQ_MEDIUM = 0x1u;  // 10 MHz
constexpr uint32_t GPIO_SPEED_FREQ_HIGH = 0x3u;    // 50 MHz

typedef struct {
    uint32_t Pin;
    uint32_t Mode;
    uint32_t Pull;
    uint32_t Speed;
} GPIO_InitTypeDef;

void HAL_GPIO_Init(GPIO_TypeDef* GPIOx, GPIO_InitTypeDef* GPIO_Init);
GPIO_PinState HAL_GPIO_ReadPin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin);
void HAL_GPIO_WritePin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin, GPIO_PinState PinState);
void HAL_GPIO_EXTI_IRQHandler(uint16_t GPIO_Pin);
void HAL_GPIO_EXTI_Callback(uint16_t GPIO_Pin);  // defined by the firmware

// ---- DMA --------------------------------------------------------------------------

constexpr uint32_t DMA_PERIPH_TO_MEMORY = 0x00000000u;
constexpr uint32_t DMA_PINC_DISABLE = 0x00000000u;
constexpr uint32_t DMA_MINC_ENABLE = 0x00000080u;
constexpr uint32_t DMA_PDATAALIGN_HALFWORD = 0x00000100u;
constexpr uint32_t DMA_MDATAALIGN_HALFWORD = 0x00000400u;
constexpr uint32_t DMA_NORMAL = 0x00000000u;
constexpr uint32_t DMA_CIRCULAR = 0x00000020u;
constexpr uint32_t DMA_PRIORITY_LOW = 0x00000000u;

typedef struct {
    uint32_t Direction;
    uint32_t PeriphInc;
    uint32_t MemInc;
    uint32_t PeriphDataAlignment;
    uint32_t MemDataAlignment;
    uint32_t Mode;
    uint32_t Priority;
} DMA_InitTypeDef;

typedef struct __DMA_HandleTypeDef {
    DMA_Channel_TypeDef* Instance;
    DMA_InitTypeDef Init;
    void* Parent;  // the ADC handle this channel serves
} DMA_HandleTypeDef;

HAL_StatusTypeDef HAL_DMA_Init(DMA_HandleTypeDef* hdma);
void HAL_DMA_IRQHandler(DMA_HandleTypeDef* hdma);

// ---- ADC --------------------------------------------------------------------------

constexpr uint32_t ADC_DATAALIGN_RIGHT = 0x0u;
constexpr uint32_t ADC_SCAN_ENABLE = 0x1u;
constexpr uint32_t ADC_SCAN_DISABLE = 0x0u;
constexpr uint32_t ADC_SOFTWARE_START = 0x000E0000u;  // EXTSEL = SWSTART

constexpr uint32_t ADC_CHANNEL_1 = 1u;
constexpr uint32_t ADC_CHANNEL_2 = 2u;
constexpr uint32_t ADC_CHANNEL_3 = 3u;
constexpr uint32_t ADC_CHANNEL_4 = 4u;
constexpr uint32_t ADC_REGULAR_RANK_1 = 1u;
constexpr uint32_t ADC_REGULAR_RANK_2 = 2u;
constexpr uint32_t ADC_REGULAR_RANK_3 = 3u;
constexpr uint32_t ADC_REGULAR_RANK_4 = 4u;
constexpr uint32_t ADC_SAMPLETIME_41CYCLES_5 = 4u;  // SMPx code for 41.5 cycles

typedef struct {
    uint32_t DataAlign;
    uint32_t ScanConvMode;
    uint32_t ContinuousConvMode;  // 0 = single scan per start
    uint32_t NbrOfConversion;
    uint32_t DiscontinuousConvMode;
    uint32_t NbrOfDiscConversion;
    uint32_t ExternalTrigConv;
} ADC_InitTypeDef;

typedef struct {
    uint32_t Channel;
    uint32_t Rank;
    uint32_t SamplingTime;
} ADC_ChannelConfTypeDef;

typedef struct __ADC_HandleTypeDef {
    ADC_TypeDef* Instance;
    ADC_InitTypeDef Init;
    DMA_HandleTypeDef* DMA_Handle;
} ADC_HandleTypeDef;

HAL_StatusTypeDef HAL_ADC_Init(ADC_HandleTypeDef* hadc);
HAL_StatusTypeDef HAL_ADC_ConfigChannel(ADC_HandleTypeDef* hadc, ADC_ChannelConfTypeDef* sConfig);
HAL_StatusTypeDef HAL_ADCEx_Calibration_Start(ADC_HandleTypeDef* hadc);
HAL_StatusTypeDef HAL_ADC_Start_DMA(ADC_HandleTypeDef* hadc, uint32_t* pData, uint32_t Length);
void HAL_ADC_MspInit(ADC_HandleTypeDef* hadc);           // board hook
void HAL_ADC_ConvCpltCallback(ADC_HandleTypeDef* hadc);  // defined by the firmware

// ---- I2C --------------------------------------------------------------------------

constexpr uint32_t I2C_DUTYCYCLE_2 = 0x0u;
constexpr uint32_t I2C_ADDRESSINGMODE_7BIT = 0x4000u;
constexpr uint32_t I2C_DUALADDRESS_DISABLE = 0x0u;
constexpr uint32_t I2C_GENERALCALL_DISABLE = 0x0u;
constexpr uint32_t I2C_NOSTRETCH_DISABLE = 0x0u;

typedef struct {
    uint32_t ClockSpeed;
    uint32_t DutyCycle;
    uint32_t OwnAddress1;
    uint32_t AddressingMode;
    uint32_t DualAddressMode;
    uint32_t OwnAddress2;
    uint32_t GeneralCallMode;
    uint32_t NoStretchMode;
} I2C_InitTypeDef;

typedef struct __I2C_HandleTypeDef {
    I2C_TypeDef* Instance;
    I2C_InitTypeDef Init;
} I2C_HandleTypeDef;

HAL_StatusTypeDef HAL_I2C_Init(I2C_HandleTypeDef* hi2c);
void HAL_I2C_MspInit(I2C_HandleTypeDef* hi2c);  // board hook
// DevAddress is the 7-bit address shifted left by one.
HAL_StatusTypeDef HAL_I2C_IsDeviceReady(I2C_HandleTypeDef* hi2c, uint16_t DevAddress, uint32_t Trials,
                                        uint32_t Timeout);
HAL_StatusTypeDef HAL_I2C_Master_Transmit(I2C_HandleTypeDef* hi2c, uint16_t DevAddress, uint8_t* pData, uint16_t Size,
                                          uint32_t Timeout);
HAL_StatusTypeDef HAL_I2C_Master_Receive(I2C_HandleTypeDef* hi2c, uint16_t DevAddress, uint8_t* pData, uint16_t Size,
                                         uint32_t Timeout);

// ---- SPI --------------------------------------------------------------------------

constexpr uint32_t SPI_MODE_MASTER = 0x0104u;
constexpr uint32_t SPI_DIRECTION_2LINES = 0x0u;
constexpr uint32_t SPI_DATASIZE_8BIT = 0x0u;
constexpr uint32_t SPI_POLARITY_LOW = 0x0u;
constexpr uint32_t SPI_PHASE_1EDGE = 0x0u;
constexpr uint32_t SPI_NSS_SOFT = 0x0200u;
constexpr uint32_t SPI_BAUDRATEPRESCALER_4 = 0x0008u;  // BR = 001
constexpr uint32_t SPI_FIRSTBIT_MSB = 0x0u;
constexpr uint32_t SPI_TIMODE_DISABLE = 0x0u;
constexpr uint32_t SPI_CRCCALCULATION_DISABLE = 0x0u;

typedef enum {
    HAL_SPI_STATE_RESET = 0x00u,
    HAL_SPI_STATE_READY = 0x01u,
    HAL_SPI_STATE_BUSY = 0x02u,
    HAL_SPI_STATE_BUSY_TX = 0x03u,
    HAL_SPI_STATE_ERROR = 0x06u,
} HAL_SPI_StateTypeDef;

typedef struct {
    uint32_t Mode;
    uint32_t Direction;
    uint32_t DataSize;
    uint32_t CLKPolarity;
    uint32_t CLKPhase;
    uint32_t NSS;
    uint32_t BaudRatePrescaler;
    uint32_t FirstBit;
    uint32_t TIMode;
    uint32_t CRCCalculation;
    uint32_t CRCPolynomial;
} SPI_InitTypeDef;

typedef struct __SPI_HandleTypeDef {
    SPI_TypeDef* Instance;
    SPI_InitTypeDef Init;
    volatile HAL_SPI_StateTypeDef State;
} SPI_HandleTypeDef;

HAL_StatusTypeDef HAL_SPI_Init(SPI_HandleTypeDef* hspi);
void HAL_SPI_MspInit(SPI_HandleTypeDef* hspi);  // board hook
HAL_StatusTypeDef HAL_SPI_Transmit(SPI_HandleTypeDef* hspi, uint8_t* pData, uint16_t Size, uint32_t Timeout);
HAL_SPI_StateTypeDef HAL_SPI_GetState(SPI_HandleTypeDef* hspi);

}  // extern "C"
