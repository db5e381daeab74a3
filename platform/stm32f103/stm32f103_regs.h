// STM32F103 (medium density) and Cortex-M3 core register blocks used by the
// register-level backend, written from the reference manual RM0008 and the
// Cortex-M3 technical reference. Private to the backend: firmware code above
// the platform layer sees only <platform_backend/regs.h>.
//
// Every block is reached through an accessor that turns a constant address
// into a reference, so no pointer object (and no static constructor) exists.
#pragma once

#include <cstddef>
#include <cstdint>

#include <platform_backend/regs.h>

// ---- peripheral blocks named by the facade's handles ------------------------------

struct ADC_TypeDef {
    volatile uint32_t SR;     // 0x00
    volatile uint32_t CR1;    // 0x04
    volatile uint32_t CR2;    // 0x08
    volatile uint32_t SMPR1;  // 0x0C channels 10..17
    volatile uint32_t SMPR2;  // 0x10 channels 0..9
    volatile uint32_t JOFR1;  // 0x14
    volatile uint32_t JOFR2;
    volatile uint32_t JOFR3;
    volatile uint32_t JOFR4;
    volatile uint32_t HTR;   // 0x24
    volatile uint32_t LTR;   // 0x28
    volatile uint32_t SQR1;  // 0x2C length, ranks 13..16
    volatile uint32_t SQR2;  // 0x30 ranks 7..12
    volatile uint32_t SQR3;  // 0x34 ranks 1..6
    volatile uint32_t JSQR;  // 0x38
    volatile uint32_t JDR1;  // 0x3C
    volatile uint32_t JDR2;
    volatile uint32_t JDR3;
    volatile uint32_t JDR4;
    volatile uint32_t DR;  // 0x4C
};
static_assert(offsetof(ADC_TypeDef, CR2) == 0x08);
static_assert(offsetof(ADC_TypeDef, SMPR2) == 0x10);
static_assert(offsetof(ADC_TypeDef, SQR1) == 0x2C);
static_assert(offsetof(ADC_TypeDef, SQR3) == 0x34);
static_assert(offsetof(ADC_TypeDef, DR) == 0x4C);

struct DMA_Channel_TypeDef {
    volatile uint32_t CCR;    // 0x00
    volatile uint32_t CNDTR;  // 0x04
    volatile uint32_t CPAR;   // 0x08
    volatile uint32_t CMAR;   // 0x0C
    uint32_t reserved;        // 0x10, channels are 20 bytes apart
};
static_assert(sizeof(DMA_Channel_TypeDef) == 0x14);
static_assert(offsetof(DMA_Channel_TypeDef, CMAR) == 0x0C);

// 16-bit registers in 32-bit slots; word access is allowed.
struct I2C_TypeDef {
    volatile uint32_t CR1;    // 0x00
    volatile uint32_t CR2;    // 0x04
    volatile uint32_t OAR1;   // 0x08
    volatile uint32_t OAR2;   // 0x0C
    volatile uint32_t DR;     // 0x10
    volatile uint32_t SR1;    // 0x14
    volatile uint32_t SR2;    // 0x18
    volatile uint32_t CCR;    // 0x1C
    volatile uint32_t TRISE;  // 0x20
};
static_assert(offsetof(I2C_TypeDef, DR) == 0x10);
static_assert(offsetof(I2C_TypeDef, SR2) == 0x18);
static_assert(offsetof(I2C_TypeDef, TRISE) == 0x20);

struct SPI_TypeDef {
    volatile uint32_t CR1;     // 0x00
    volatile uint32_t CR2;     // 0x04
    volatile uint32_t SR;      // 0x08
    volatile uint32_t DR;      // 0x0C
    volatile uint32_t CRCPR;   // 0x10
    volatile uint32_t RXCRCR;  // 0x14
    volatile uint32_t TXCRCR;  // 0x18
    // 0x1C, 0x20: the I2S registers of larger parts, reserved on this one's SPI1.
};
static_assert(offsetof(SPI_TypeDef, DR) == 0x0C);
static_assert(offsetof(SPI_TypeDef, TXCRCR) == 0x18);

static_assert(offsetof(GPIO_TypeDef, BSRR) == 0x10);
static_assert(offsetof(GPIO_TypeDef, BRR) == 0x14);

namespace stm32f1 {

// ---- read-modify-write helpers (C++20 deprecates compound assignment on volatile) ---

inline uint32_t read(const volatile uint32_t& reg) {
    return reg;
}
inline void set_bits(volatile uint32_t& reg, uint32_t bits) {
    reg = reg | bits;
}
inline void clear_bits(volatile uint32_t& reg, uint32_t bits) {
    reg = reg & ~bits;
}
inline void modify(volatile uint32_t& reg, uint32_t clear, uint32_t set) {
    reg = (reg & ~clear) | set;
}

// ---- system blocks ----------------------------------------------------------------

struct RccRegs {
    volatile uint32_t CR;        // 0x00
    volatile uint32_t CFGR;      // 0x04
    volatile uint32_t CIR;       // 0x08
    volatile uint32_t APB2RSTR;  // 0x0C
    volatile uint32_t APB1RSTR;  // 0x10
    volatile uint32_t AHBENR;    // 0x14
    volatile uint32_t APB2ENR;   // 0x18
    volatile uint32_t APB1ENR;   // 0x1C
    volatile uint32_t BDCR;      // 0x20
    volatile uint32_t CSR;       // 0x24
};
static_assert(offsetof(RccRegs, AHBENR) == 0x14);
static_assert(offsetof(RccRegs, APB1ENR) == 0x1C);
static_assert(offsetof(RccRegs, CSR) == 0x24);

struct FlashRegs {
    volatile uint32_t ACR;      // 0x00
    volatile uint32_t KEYR;     // 0x04
    volatile uint32_t OPTKEYR;  // 0x08
    volatile uint32_t SR;       // 0x0C
    volatile uint32_t CR;       // 0x10
    volatile uint32_t AR;       // 0x14
    uint32_t reserved;          // 0x18
    volatile uint32_t OBR;      // 0x1C
    volatile uint32_t WRPR;     // 0x20
};
static_assert(offsetof(FlashRegs, WRPR) == 0x20);

struct AfioRegs {
    volatile uint32_t EVCR;       // 0x00
    volatile uint32_t MAPR;       // 0x04
    volatile uint32_t EXTICR[4];  // 0x08..0x14
    uint32_t reserved;            // 0x18
    volatile uint32_t MAPR2;      // 0x1C
};
static_assert(offsetof(AfioRegs, EXTICR) == 0x08);
static_assert(offsetof(AfioRegs, MAPR2) == 0x1C);

struct ExtiRegs {
    volatile uint32_t IMR;    // 0x00
    volatile uint32_t EMR;    // 0x04
    volatile uint32_t RTSR;   // 0x08
    volatile uint32_t FTSR;   // 0x0C
    volatile uint32_t SWIER;  // 0x10
    volatile uint32_t PR;     // 0x14
};
static_assert(offsetof(ExtiRegs, PR) == 0x14);

struct DmaRegs {
    volatile uint32_t ISR;           // 0x00
    volatile uint32_t IFCR;          // 0x04
    DMA_Channel_TypeDef channel[7];  // 0x08 + 0x14 * (n - 1)
};
static_assert(offsetof(DmaRegs, channel) == 0x08);
static_assert(sizeof(DmaRegs) == 0x08 + 7 * 0x14);

// ---- Cortex-M3 core -----------------------------------------------------------------

struct ScbRegs {
    volatile uint32_t CPUID;    // 0x00
    volatile uint32_t ICSR;     // 0x04
    volatile uint32_t VTOR;     // 0x08
    volatile uint32_t AIRCR;    // 0x0C
    volatile uint32_t SCR;      // 0x10
    volatile uint32_t CCR;      // 0x14
    volatile uint32_t SHPR[3];  // 0x18..0x20, handlers 4..15, one byte each
    volatile uint32_t SHCSR;    // 0x24
    volatile uint32_t CFSR;     // 0x28
    volatile uint32_t HFSR;     // 0x2C
    volatile uint32_t DFSR;     // 0x30
    volatile uint32_t MMFAR;    // 0x34
    volatile uint32_t BFAR;     // 0x38
    volatile uint32_t AFSR;     // 0x3C
};
static_assert(offsetof(ScbRegs, AIRCR) == 0x0C);
static_assert(offsetof(ScbRegs, SHPR) == 0x18);
static_assert(offsetof(ScbRegs, AFSR) == 0x3C);

struct NvicRegs {
    volatile uint32_t ISER[8];  // 0x000
    uint32_t reserved0[24];
    volatile uint32_t ICER[8];  // 0x080
    uint32_t reserved1[24];
    volatile uint32_t ISPR[8];  // 0x100
    uint32_t reserved2[24];
    volatile uint32_t ICPR[8];  // 0x180
    uint32_t reserved3[24];
    volatile uint32_t IABR[8];  // 0x200
    uint32_t reserved4[56];
    volatile uint32_t IPR[60];  // 0x300, one byte per interrupt
};
static_assert(offsetof(NvicRegs, ICER) == 0x080);
static_assert(offsetof(NvicRegs, ISPR) == 0x100);
static_assert(offsetof(NvicRegs, IABR) == 0x200);
static_assert(offsetof(NvicRegs, IPR) == 0x300);

struct SysTickRegs {
    volatile uint32_t CTRL;   // 0x00
    volatile uint32_t LOAD;   // 0x04
    volatile uint32_t VAL;    // 0x08
    volatile uint32_t CALIB;  // 0x0C
};

// ---- addresses ------------------------------------------------------------------------

constexpr uintptr_t PERIPH_BASE = 0x40000000u;
constexpr uintptr_t I2C1_BASE = PERIPH_BASE + 0x5400u;
constexpr uintptr_t AFIO_BASE = PERIPH_BASE + 0x10000u;
constexpr uintptr_t EXTI_BASE = PERIPH_BASE + 0x10400u;
constexpr uintptr_t GPIOA_BASE = PERIPH_BASE + 0x10800u;
constexpr uintptr_t GPIO_STRIDE = 0x400u;
constexpr uintptr_t ADC1_BASE = PERIPH_BASE + 0x12400u;
constexpr uintptr_t SPI1_BASE = PERIPH_BASE + 0x13000u;
constexpr uintptr_t DMA1_BASE = PERIPH_BASE + 0x20000u;
constexpr uintptr_t RCC_BASE = PERIPH_BASE + 0x21000u;
constexpr uintptr_t FLASH_R_BASE = PERIPH_BASE + 0x22000u;
constexpr uintptr_t SYSTICK_BASE = 0xE000E010u;
constexpr uintptr_t NVIC_BASE = 0xE000E100u;
constexpr uintptr_t SCB_BASE = 0xE000ED00u;

template <typename Block, uintptr_t Address>
inline Block& block() {
    return *reinterpret_cast<Block*>(Address);
}

inline RccRegs& rcc() {
    return block<RccRegs, RCC_BASE>();
}
inline FlashRegs& flash() {
    return block<FlashRegs, FLASH_R_BASE>();
}
inline AfioRegs& afio() {
    return block<AfioRegs, AFIO_BASE>();
}
inline ExtiRegs& exti() {
    return block<ExtiRegs, EXTI_BASE>();
}
inline DmaRegs& dma1() {
    return block<DmaRegs, DMA1_BASE>();
}
inline ScbRegs& scb() {
    return block<ScbRegs, SCB_BASE>();
}
inline NvicRegs& nvic() {
    return block<NvicRegs, NVIC_BASE>();
}
inline SysTickRegs& systick() {
    return block<SysTickRegs, SYSTICK_BASE>();
}

// ---- bit fields -------------------------------------------------------------------------

namespace rcc_bits {
constexpr uint32_t CR_HSION = 1u << 0;
constexpr uint32_t CR_HSIRDY = 1u << 1;
constexpr uint32_t CR_HSEON = 1u << 16;
constexpr uint32_t CR_HSERDY = 1u << 17;
constexpr uint32_t CR_HSEBYP = 1u << 18;
constexpr uint32_t CR_PLLON = 1u << 24;
constexpr uint32_t CR_PLLRDY = 1u << 25;
constexpr uint32_t CR_CSSON = 1u << 19;

constexpr uint32_t CFGR_SW_POS = 0;
constexpr uint32_t CFGR_SW = 3u << CFGR_SW_POS;
constexpr uint32_t CFGR_SWS_POS = 2;
constexpr uint32_t CFGR_SWS = 3u << CFGR_SWS_POS;
constexpr uint32_t CFGR_HPRE_POS = 4;
constexpr uint32_t CFGR_HPRE = 0xFu << CFGR_HPRE_POS;
constexpr uint32_t CFGR_PPRE1_POS = 8;
constexpr uint32_t CFGR_PPRE1 = 7u << CFGR_PPRE1_POS;
constexpr uint32_t CFGR_PPRE2_POS = 11;
constexpr uint32_t CFGR_PPRE2 = 7u << CFGR_PPRE2_POS;
constexpr uint32_t CFGR_ADCPRE_POS = 14;
constexpr uint32_t CFGR_ADCPRE = 3u << CFGR_ADCPRE_POS;
constexpr uint32_t CFGR_PLLSRC = 1u << 16;    // 1 = HSE (through PLLXTPRE)
constexpr uint32_t CFGR_PLLXTPRE = 1u << 17;  // 1 = HSE / 2
constexpr uint32_t CFGR_PLLMUL_POS = 18;
constexpr uint32_t CFGR_PLLMUL = 0xFu << CFGR_PLLMUL_POS;  // code = factor - 2

constexpr uint32_t SW_HSI = 0u;
constexpr uint32_t SW_HSE = 1u;
constexpr uint32_t SW_PLL = 2u;

constexpr uint32_t AHBENR_DMA1EN = 1u << 0;
constexpr uint32_t APB2ENR_AFIOEN = 1u << 0;
constexpr uint32_t APB2ENR_IOPAEN = 1u << 2;
constexpr uint32_t APB2ENR_IOPBEN = 1u << 3;
constexpr uint32_t APB2ENR_IOPCEN = 1u << 4;
constexpr uint32_t APB2ENR_IOPDEN = 1u << 5;
constexpr uint32_t APB2ENR_ADC1EN = 1u << 9;
constexpr uint32_t APB2ENR_SPI1EN = 1u << 12;
constexpr uint32_t APB1ENR_I2C1EN = 1u << 21;
constexpr uint32_t APB1ENR_PWREN = 1u << 28;
constexpr uint32_t APB2ENR_USART1EN = 1u << 14;
// Reset registers: the same bit for a peripheral as in its enable register.
constexpr uint32_t APB2RSTR_USED = APB2ENR_AFIOEN | APB2ENR_IOPAEN | APB2ENR_IOPBEN | APB2ENR_IOPCEN | APB2ENR_IOPDEN |
                                   APB2ENR_ADC1EN | APB2ENR_SPI1EN | APB2ENR_USART1EN;
constexpr uint32_t APB1RSTR_USED = APB1ENR_I2C1EN;
constexpr uint32_t AHBENR_RESET = 0x14u;         // SRAM and flash interface clocks on in sleep mode
constexpr uint32_t CIR_CLEAR_ALL = 0x009F0000u;  // every ready flag and the security-system flag cleared
}  // namespace rcc_bits

namespace flash_bits {
constexpr uint32_t ACR_LATENCY = 7u << 0;
constexpr uint32_t ACR_PRFTBE = 1u << 4;
constexpr uint32_t ACR_RESET = 0x30u;
}  // namespace flash_bits

namespace afio_bits {
constexpr uint32_t MAPR_SWJ_CFG_POS = 24;
constexpr uint32_t MAPR_SWJ_CFG = 7u << MAPR_SWJ_CFG_POS;
constexpr uint32_t SWJ_CFG_JTAG_OFF_SW_ON = 2u << MAPR_SWJ_CFG_POS;
}  // namespace afio_bits

namespace dma_bits {
constexpr uint32_t CCR_EN = 1u << 0;
constexpr uint32_t CCR_TCIE = 1u << 1;
constexpr uint32_t CCR_HTIE = 1u << 2;
constexpr uint32_t CCR_TEIE = 1u << 3;
constexpr uint32_t CCR_DIR = 1u << 4;
constexpr uint32_t CCR_CIRC = 1u << 5;
constexpr uint32_t CCR_PINC = 1u << 6;
constexpr uint32_t CCR_MINC = 1u << 7;
constexpr uint32_t CCR_PSIZE = 3u << 8;
constexpr uint32_t CCR_MSIZE = 3u << 10;
constexpr uint32_t CCR_PL = 3u << 12;
constexpr uint32_t CCR_MEM2MEM = 1u << 14;
// ISR / IFCR: four flags per channel, channel n at bit 4 * (n - 1).
constexpr uint32_t FLAG_GIF = 1u << 0;
constexpr uint32_t FLAG_TCIF = 1u << 1;
constexpr uint32_t FLAG_HTIF = 1u << 2;
constexpr uint32_t FLAG_TEIF = 1u << 3;
constexpr uint32_t FLAGS_ALL = 0xFu;
}  // namespace dma_bits

namespace adc_bits {
constexpr uint32_t SR_EOC = 1u << 1;
constexpr uint32_t CR1_SCAN = 1u << 8;
constexpr uint32_t CR1_DISCEN = 1u << 11;
constexpr uint32_t CR1_DISCNUM_POS = 13;
constexpr uint32_t CR1_DISCNUM = 7u << CR1_DISCNUM_POS;
constexpr uint32_t CR2_ADON = 1u << 0;
constexpr uint32_t CR2_CONT = 1u << 1;
constexpr uint32_t CR2_CAL = 1u << 2;
constexpr uint32_t CR2_RSTCAL = 1u << 3;
constexpr uint32_t CR2_DMA = 1u << 8;
constexpr uint32_t CR2_ALIGN = 1u << 11;
constexpr uint32_t CR2_EXTSEL = 7u << 17;
constexpr uint32_t CR2_EXTTRIG = 1u << 20;
constexpr uint32_t CR2_SWSTART = 1u << 22;
constexpr uint32_t CR2_TSVREFE = 1u << 23;
constexpr uint32_t SQR1_L_POS = 20;
constexpr uint32_t SQR1_L = 0xFu << SQR1_L_POS;
}  // namespace adc_bits

namespace i2c_bits {
constexpr uint32_t CR1_PE = 1u << 0;
constexpr uint32_t CR1_ENGC = 1u << 6;
constexpr uint32_t CR1_NOSTRETCH = 1u << 7;
constexpr uint32_t CR1_START = 1u << 8;
constexpr uint32_t CR1_STOP = 1u << 9;
constexpr uint32_t CR1_ACK = 1u << 10;
constexpr uint32_t CR1_POS = 1u << 11;
constexpr uint32_t CR1_SWRST = 1u << 15;
constexpr uint32_t CR2_FREQ = 0x3Fu;
constexpr uint32_t SR1_SB = 1u << 0;
constexpr uint32_t SR1_ADDR = 1u << 1;
constexpr uint32_t SR1_BTF = 1u << 2;
constexpr uint32_t SR1_RXNE = 1u << 6;
constexpr uint32_t SR1_TXE = 1u << 7;
constexpr uint32_t SR1_BERR = 1u << 8;
constexpr uint32_t SR1_ARLO = 1u << 9;
constexpr uint32_t SR1_AF = 1u << 10;
constexpr uint32_t SR2_BUSY = 1u << 1;
constexpr uint32_t CCR_DUTY = 1u << 14;
constexpr uint32_t CCR_FS = 1u << 15;
}  // namespace i2c_bits

namespace spi_bits {
constexpr uint32_t CR1_SPE = 1u << 6;
constexpr uint32_t SR_TXE = 1u << 1;
constexpr uint32_t SR_BSY = 1u << 7;
}  // namespace spi_bits

namespace core_bits {
constexpr uint32_t AIRCR_VECTKEY = 0x05FAu << 16;
constexpr uint32_t AIRCR_VECTKEY_MASK = 0xFFFFu << 16;
constexpr uint32_t AIRCR_PRIGROUP_POS = 8;
constexpr uint32_t AIRCR_PRIGROUP = 7u << AIRCR_PRIGROUP_POS;
constexpr uint32_t SYSTICK_ENABLE = 1u << 0;
constexpr uint32_t SYSTICK_TICKINT = 1u << 1;
constexpr uint32_t SYSTICK_CLKSOURCE_CPU = 1u << 2;
constexpr uint32_t SYSTICK_LOAD_MAX = 0x00FFFFFFu;
constexpr uint32_t PRIORITY_BITS = 4;       // implemented priority bits on this chip
constexpr uint32_t CCR_STKALIGN = 1u << 9;  // 8-byte aligned stack at exception entry
constexpr uint32_t ICSR_PENDSTCLR = 1u << 25;
constexpr uint32_t ICSR_PENDSVCLR = 1u << 27;
constexpr uint32_t NVIC_WORDS = 3;  // IRQ 0..67 of this part's NVIC
}  // namespace core_bits

}  // namespace stm32f1
