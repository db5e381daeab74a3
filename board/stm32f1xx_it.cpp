// Exception and interrupt handlers.
#include <acquisition/adc.h>
#include <board/board.h>
#include <board/pins.h>

extern "C" {

// Faults and NMI: stop here until reset.
void NMI_Handler(void) {
    for (;;) {
    }
}
void HardFault_Handler(void) {
    for (;;) {
    }
}
void MemManage_Handler(void) {
    for (;;) {
    }
}
void BusFault_Handler(void) {
    for (;;) {
    }
}
void UsageFault_Handler(void) {
    for (;;) {
    }
}

void SVC_Handler(void) {}
void DebugMon_Handler(void) {}
void PendSV_Handler(void) {}

void SysTick_Handler(void) {
    HAL_IncTick();
    ADC_tick();
}

void DMA1_Channel1_IRQHandler(void) {
    HAL_DMA_IRQHandler(&hdma_adc1);
}

// PTT_IN's interrupt (the one PTT_IRQ names).
void EXTI15_10_IRQHandler(void) {
    HAL_GPIO_EXTI_IRQHandler(PTT_IN.mask());
}

}  // extern "C"
