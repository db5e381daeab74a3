// Memory map and the register bits that more than one peripheral model uses
// (RM0008). Private to the peripheral models.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "chip.h"

namespace emu {

// Peripheral base addresses (RM0008 memory map).
inline constexpr uint32_t I2C1_BASE = 0x40005400u;
inline constexpr uint32_t PWR_BASE = 0x40007000u;
inline constexpr uint32_t AFIO_BASE = 0x40010000u;
inline constexpr uint32_t EXTI_BASE = 0x40010400u;
inline constexpr uint32_t GPIOA_BASE = 0x40010800u;
inline constexpr uint32_t ADC1_BASE = 0x40012400u;
inline constexpr uint32_t SPI1_BASE = 0x40013000u;
inline constexpr uint32_t DMA1_BASE = 0x40020000u;
inline constexpr uint32_t RCC_BASE = 0x40021000u;
inline constexpr uint32_t FLASH_BASE = 0x40022000u;
inline constexpr uint32_t SCS_BASE = 0xE000E000u;

// I2C1's pins without remap: SCL PB6, SDA PB7.
inline constexpr Port I2C1_PORT = Port::B;
inline constexpr unsigned I2C1_SCL = 6, I2C1_SDA = 7;

// ADC status bits (the DMA's read of DR and the interrupt lines use them too)
inline constexpr uint32_t ADC_SR_EOC = 1u << 1, ADC_SR_STRT = 1u << 4;

// DMA CCR bits
inline constexpr uint32_t DMA_EN = 1u << 0, DMA_TCIE = 1u << 1, DMA_HTIE = 1u << 2, DMA_TEIE = 1u << 3,
                          DMA_CIRC = 1u << 5, DMA_MINC = 1u << 7;

inline std::string hex32(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

// A pin's four configuration bits (MODE and CNF) from CRL/CRH.
inline uint32_t pin_cfg(const GpioPort& g, unsigned pin) {
    return pin < 8 ? (g.crl >> (pin * 4)) & 0xFu : (g.crh >> ((pin - 8) * 4)) & 0xFu;
}

}  // namespace emu
