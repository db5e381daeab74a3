// Board support: peripheral handles, start-up pieces, PTT state and the
// interrupt entry points.
#pragma once

#include <cstdint>

#include <board/pins.h>
#include <platform/hal.h>

extern ADC_HandleTypeDef hadc1;
extern DMA_HandleTypeDef hdma_adc1;
extern I2C_HandleTypeDef hi2c1;
extern SPI_HandleTypeDef hspi1;

// 1 while transmitting (PTT_IN high), 0 while receiving. Written only by the
// PTT handler.
extern volatile uint8_t flag_ptt_on;

// Holds one interrupt off while the main loop works on data its handler also
// writes. Only the interrupt is held: an event meanwhile stays pending and is
// served at the release. Nests: the release restores what its hold found, so
// an inner pair never ends an outer hold early.
[[nodiscard]] inline bool IRQ_Hold(IRQn_Type irq) {
    const bool was_on = PLT_NVIC_GetEnableIRQ(irq) != 0u;
    PLT_NVIC_DisableIRQ(irq);
    return was_on;
}
inline void IRQ_Release(IRQn_Type irq, bool was_on) {
    if (was_on) HAL_NVIC_EnableIRQ(irq);
}

// PTT edges. Guards flag_ptt_on, att_data and its saved transmit code,
// PTT_LED and the attenuator lines; an edge held off is served at the
// release and reads the line afresh.
[[nodiscard]] inline bool PTT_Hold(void) {
    return IRQ_Hold(PTT_IRQ);
}
inline void PTT_Release(bool was_on) {
    IRQ_Release(PTT_IRQ, was_on);
}

// Scan completions. Guards the period's sums (adc_sum) and their count
// (adc_samples_cnt); a completion held off is added at the release.
[[nodiscard]] inline bool SCAN_Hold(void) {
    return IRQ_Hold(DMA1_Channel1_IRQn);
}
inline void SCAN_Release(bool was_on) {
    IRQ_Release(DMA1_Channel1_IRQn, was_on);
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
