// STM32F103 register blocks the firmware touches directly (GPIO set/reset)
// and the peripheral instances its handles name. Written from the reference
// manual (RM0008); the full set used by the backend is in stm32f103_regs.h.
#pragma once

#include <cstdint>

struct GPIO_TypeDef {
    volatile uint32_t CRL;
    volatile uint32_t CRH;
    volatile uint32_t IDR;
    volatile uint32_t ODR;
    volatile uint32_t BSRR;
    volatile uint32_t BRR;
    volatile uint32_t LCKR;
};
static_assert(sizeof(GPIO_TypeDef) == 0x1C);

struct ADC_TypeDef;
struct DMA_Channel_TypeDef;
struct I2C_TypeDef;
struct SPI_TypeDef;

inline GPIO_TypeDef* const GPIOA = reinterpret_cast<GPIO_TypeDef*>(0x40010800u);
inline GPIO_TypeDef* const GPIOB = reinterpret_cast<GPIO_TypeDef*>(0x40010C00u);
inline GPIO_TypeDef* const GPIOC = reinterpret_cast<GPIO_TypeDef*>(0x40011000u);
inline GPIO_TypeDef* const GPIOD = reinterpret_cast<GPIO_TypeDef*>(0x40011400u);
inline ADC_TypeDef* const ADC1 = reinterpret_cast<ADC_TypeDef*>(0x40012400u);
inline DMA_Channel_TypeDef* const DMA1_Channel1 = reinterpret_cast<DMA_Channel_TypeDef*>(0x40020008u);
inline I2C_TypeDef* const I2C1 = reinterpret_cast<I2C_TypeDef*>(0x40005400u);
inline SPI_TypeDef* const SPI1 = reinterpret_cast<SPI_TypeDef*>(0x40013000u);
