// Board support: peripheral handles, start-up pieces, PTT state and the
// interrupt entry points.
#pragma once

#include <cstdint>

#include <platform/hal.h>

extern ADC_HandleTypeDef hadc1;
extern DMA_HandleTypeDef hdma_adc1;
extern I2C_HandleTypeDef hi2c1;
extern SPI_HandleTypeDef hspi1;

// 1 while transmitting (PTT_IN high), 0 while receiving. Written only by the
// PTT handler.
extern volatile uint8_t flag_ptt_on;

// Holds PTT edges off while the main loop works on what the PTT handler also
// writes: flag_ptt_on, att_data and its saved transmit code, PTT_LED and the
// attenuator lines. Only the interrupt is held: an edge meanwhile stays
// pending and is served at the release, reading the line afresh. Nests: the
// release restores what its hold found, so an inner pair never ends an outer
// hold early.
[[nodiscard]] inline bool PTT_Hold(void) {
    const bool was_on = PLT_NVIC_GetEnableIRQ(EXTI15_10_IRQn) != 0u;
    PLT_NVIC_DisableIRQ(EXTI15_10_IRQn);
    return was_on;
}
inline void PTT_Release(bool was_on) {
    if (was_on) HAL_NVIC_EnableIRQ(EXTI15_10_IRQn);
}

void SystemClock_Config(void);
void MX_GPIO_Init(void);
void MX_DMA_Init(void);
void MX_ADC1_Init(void);
void MX_I2C1_Init(void);
void MX_SPI1_Init(void);

extern "C" {
[[noreturn]] void Error_Handler(void);

void NMI_Handler(void);
void HardFault_Handler(void);
void MemManage_Handler(void);
void BusFault_Handler(void);
void UsageFault_Handler(void);
void SVC_Handler(void);
void DebugMon_Handler(void);
void PendSV_Handler(void);
void SysTick_Handler(void);
void DMA1_Channel1_IRQHandler(void);
void EXTI15_10_IRQHandler(void);
}
