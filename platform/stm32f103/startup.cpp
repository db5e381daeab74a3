// Reset path and vector table of the STM32F103 (medium density).
//
// The vector table sits at the start of flash (section .isr_vector, placed
// first by the linker script). Every exception and interrupt handler that no
// other module defines is a weak alias of Default_Handler.
#include <cstdint>

#include "stm32f103_regs.h"

extern "C" {

// Linker-script symbols.
extern const uint32_t _estack;  // top of RAM: initial stack pointer
extern const uint32_t _sidata;  // load address of .data in flash
extern uint32_t _sdata;
extern uint32_t _edata;
extern uint32_t _sbss;
extern uint32_t _ebss;
extern void (*const __preinit_array_start[])();
extern void (*const __preinit_array_end[])();
extern void (*const __init_array_start[])();
extern void (*const __init_array_end[])();

void SystemInit(void);
// The program's main (C++ forbids naming it directly in a call).
int firmware_entry(void) __asm__("main");

[[noreturn]] void Reset_Handler(void);
[[noreturn]] void Default_Handler(void);

// Cortex-M3 exceptions.
[[gnu::weak, gnu::alias("Default_Handler"), gnu::copy(Default_Handler)]] void NMI_Handler(void) noexcept;
[[gnu::weak, gnu::alias("Default_Handler"), gnu::copy(Default_Handler)]] void HardFault_Handler(void) noexcept;
[[gnu::weak, gnu::alias("Default_Handler"), gnu::copy(Default_Handler)]] void MemManage_Handler(void) noexcept;
[[gnu::weak, gnu::alias("Default_Handler"), gnu::copy(Default_Handler)]] void BusFault_Handler(void) noexcept;
[[gnu::weak, gnu::alias("Default_Handler"), gnu::copy(Default_Handler)]] void UsageFault_Handler(void) noexcept;
[[gnu::weak, gnu::alias("Default_Handler"), gnu::copy(Default_Handler)]] void SVC_Handler(void) noexcept;
[[gnu::weak, gnu::alias("Default_Handler"), gnu::copy(Default_Handler)]] void DebugMon_Handler(void) noexcept;
[[gnu::weak, gnu::alias("Default_Handler"), gnu::copy(Default_Handler)]] void PendSV_Handler(void) noexcept;
[[gnu::weak, gnu::alias("Default_Handler"), gnu::copy(Default_Handler)]] void SysTick_Handler(void) noexcept;

// STM32F103 interrupts 0..42.
[[gnu::weak, gnu::alias("Default_Handler"), gnu::copy(Default_Handler)]] void WWDG_IRQHandler(void) noexcept;
[[gnu::weak, gnu::alias("Default_Handler"), gnu::copy(Default_Handler)]] void PVD_IRQHandler(void) noexcept;
[[gnu::weak, gnu::alias("Default_Handler"), gnu::copy(Default_Handler)]] void TAMPER_IRQHandler(void) noexcept;
[[gnu::weak, gnu::alias("Default_Handler"), gnu::copy(Default_Handler)]] void RTC_IRQHandler(void) noexcept;
[[gnu::weak, gnu::alias("Default_Handler"), gnu::copy(Default_Handler)]] void FLASH_IRQHandler(void) noexcept;
[[gnu::weak, gnu::alias("Default_Handler"), gnu::copy(Default_Handler)]] void RCC_IRQHandler(void) noexcept;
[[gnu::weak, gnu::alias("Default_Handler"), gnu::copy(Default_Handler)]] void EXTI0_IRQHandler(void) noexcept;
[[gnu::weak, gnu::alias("Default_Handler"), gnu::copy(Default_Handler)]] void EXTI1_IRQHandler(void) noexcept;
[[gnu::weak, gnu::alias("Default_Handler"), gnu::copy(Default_Handler)]] void EXTI2_IRQHandler(void) noexcept;
[[gnu::weak, gnu::alias("Default_Handler"), gnu::copy(Default_Handler)]] void EXTI3_IRQHandler(void) noexcept;
[[gnu::weak, gnu::alias("Default_Handler"), gnu::copy(Default_Handler)]] void EXTI4_IRQHandler(void) noexcept;
[[gnu::weak, gnu::alias("Default_Handler"), gnu::copy(Default_Handler)]] void DMA1_Channel1_IRQHandler(void) noexcept;
[[gnu::weak, gnu::alias("Default_Handler"), gnu::copy(Default_Handler)]] void DMA1_Channel2_IRQHandler(void) noexcept;
[[gnu::weak, gnu::alias("Default_Handler"), gnu::copy(Default_Handler)]] void DMA1_Channel3_IRQHandler(void) noexcept;
[[gnu::weak, gnu::alias("Default_Handler"), gnu::copy(Default_Handler)]] void DMA1_Channel4_IRQHandler(void) noexcept;
[[gnu::weak, gnu::alias("Default_Handler"), gnu::copy(Default_Handler)]] void DMA1_Channel5_IRQHandler(void) noexcept;
[[gnu::weak, gnu::alias("Default_Handler"), gnu::copy(Default_Handler)]] void DMA1_Channel6_IRQHandler(void) noexcept;
[[gnu::weak, gnu::alias("Default_Handler"), gnu::copy(Default_Handler)]] void DMA1_Channel7_IRQHandler(void) noexcept;
[[gnu::weak, gnu::alias("Default_Handler"), gnu::copy(Default_Handler)]] void ADC1_2_IRQHandler(void) noexcept;
[[gnu::weak, gnu::alias("Default_Handler"), gnu::copy(Default_Handler)]] void USB_HP_CAN1_TX_IRQHandler(void) noexcept;
[[gnu::weak, gnu::alias("Default_Handler"), gnu::copy(Default_Handler)]] void USB_LP_CAN1_RX0_IRQHandler(void) noexcept;
[[gnu::weak, gnu::alias("Default_Handler"), gnu::copy(Default_Handler)]] void CAN1_RX1_IRQHandler(void) noexcept;
[[gnu::weak, gnu::alias("Default_Handler"), gnu::copy(Default_Handler)]] void CAN1_SCE_IRQHandler(void) noexcept;
[[gnu::weak, gnu::alias("Default_Handler"), gnu::copy(Default_Handler)]] void EXTI9_5_IRQHandler(void) noexcept;
[[gnu::weak, gnu::alias("Default_Handler"), gnu::copy(Default_Handler)]] void TIM1_BRK_IRQHandler(void) noexcept;
[[gnu::weak, gnu::alias("Default_Handler"), gnu::copy(Default_Handler)]] void TIM1_UP_IRQHandler(void) noexcept;
[[gnu::weak, gnu::alias("Default_Handler"), gnu::copy(Default_Handler)]] void TIM1_TRG_COM_IRQHandler(void) noexcept;
[[gnu::weak, gnu::alias("Default_Handler"), gnu::copy(Default_Handler)]] void TIM1_CC_IRQHandler(void) noexcept;
[[gnu::weak, gnu::alias("Default_Handler"), gnu::copy(Default_Handler)]] void TIM2_IRQHandler(void) noexcept;
[[gnu::weak, gnu::alias("Default_Handler"), gnu::copy(Default_Handler)]] void TIM3_IRQHandler(void) noexcept;
[[gnu::weak, gnu::alias("Default_Handler"), gnu::copy(Default_Handler)]] void TIM4_IRQHandler(void) noexcept;
[[gnu::weak, gnu::alias("Default_Handler"), gnu::copy(Default_Handler)]] void I2C1_EV_IRQHandler(void) noexcept;
[[gnu::weak, gnu::alias("Default_Handler"), gnu::copy(Default_Handler)]] void I2C1_ER_IRQHandler(void) noexcept;
[[gnu::weak, gnu::alias("Default_Handler"), gnu::copy(Default_Handler)]] void I2C2_EV_IRQHandler(void) noexcept;
[[gnu::weak, gnu::alias("Default_Handler"), gnu::copy(Default_Handler)]] void I2C2_ER_IRQHandler(void) noexcept;
[[gnu::weak, gnu::alias("Default_Handler"), gnu::copy(Default_Handler)]] void SPI1_IRQHandler(void) noexcept;
[[gnu::weak, gnu::alias("Default_Handler"), gnu::copy(Default_Handler)]] void SPI2_IRQHandler(void) noexcept;
[[gnu::weak, gnu::alias("Default_Handler"), gnu::copy(Default_Handler)]] void USART1_IRQHandler(void) noexcept;
[[gnu::weak, gnu::alias("Default_Handler"), gnu::copy(Default_Handler)]] void USART2_IRQHandler(void) noexcept;
[[gnu::weak, gnu::alias("Default_Handler"), gnu::copy(Default_Handler)]] void USART3_IRQHandler(void) noexcept;
[[gnu::weak, gnu::alias("Default_Handler"), gnu::copy(Default_Handler)]] void EXTI15_10_IRQHandler(void) noexcept;
[[gnu::weak, gnu::alias("Default_Handler"), gnu::copy(Default_Handler)]] void RTC_Alarm_IRQHandler(void) noexcept;
[[gnu::weak, gnu::alias("Default_Handler"), gnu::copy(Default_Handler)]] void USBWakeUp_IRQHandler(void) noexcept;

}  // extern "C"

namespace {

using Handler = void (*)();

constexpr unsigned EXCEPTION_COUNT = 15;  // vectors 1..15
constexpr unsigned IRQ_COUNT = 43;        // IRQ 0..42

struct VectorTable {
    const void* initial_sp;
    Handler exceptions[EXCEPTION_COUNT];
    Handler irqs[IRQ_COUNT];
};
static_assert(sizeof(VectorTable) == (1 + EXCEPTION_COUNT + IRQ_COUNT) * 4);

}  // namespace

// Referenced by name from the image's link options so the linker takes this
// object out of the platform library.
extern "C" [[gnu::used, gnu::section(".isr_vector")]] constinit const VectorTable amp_vector_table = {
    &_estack,
    {
        Reset_Handler,
        NMI_Handler,
        HardFault_Handler,
        MemManage_Handler,
        BusFault_Handler,
        UsageFault_Handler,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        SVC_Handler,
        DebugMon_Handler,
        nullptr,
        PendSV_Handler,
        SysTick_Handler,
    },
    {
        WWDG_IRQHandler,             // 0
        PVD_IRQHandler,              // 1
        TAMPER_IRQHandler,           // 2
        RTC_IRQHandler,              // 3
        FLASH_IRQHandler,            // 4
        RCC_IRQHandler,              // 5
        EXTI0_IRQHandler,            // 6
        EXTI1_IRQHandler,            // 7
        EXTI2_IRQHandler,            // 8
        EXTI3_IRQHandler,            // 9
        EXTI4_IRQHandler,            // 10
        DMA1_Channel1_IRQHandler,    // 11
        DMA1_Channel2_IRQHandler,    // 12
        DMA1_Channel3_IRQHandler,    // 13
        DMA1_Channel4_IRQHandler,    // 14
        DMA1_Channel5_IRQHandler,    // 15
        DMA1_Channel6_IRQHandler,    // 16
        DMA1_Channel7_IRQHandler,    // 17
        ADC1_2_IRQHandler,           // 18
        USB_HP_CAN1_TX_IRQHandler,   // 19
        USB_LP_CAN1_RX0_IRQHandler,  // 20
        CAN1_RX1_IRQHandler,         // 21
        CAN1_SCE_IRQHandler,         // 22
        EXTI9_5_IRQHandler,          // 23
        TIM1_BRK_IRQHandler,         // 24
        TIM1_UP_IRQHandler,          // 25
        TIM1_TRG_COM_IRQHandler,     // 26
        TIM1_CC_IRQHandler,          // 27
        TIM2_IRQHandler,             // 28
        TIM3_IRQHandler,             // 29
        TIM4_IRQHandler,             // 30
        I2C1_EV_IRQHandler,          // 31
        I2C1_ER_IRQHandler,          // 32
        I2C2_EV_IRQHandler,          // 33
        I2C2_ER_IRQHandler,          // 34
        SPI1_IRQHandler,             // 35
        SPI2_IRQHandler,             // 36
        USART1_IRQHandler,           // 37
        USART2_IRQHandler,           // 38
        USART3_IRQHandler,           // 39
        EXTI15_10_IRQHandler,        // 40
        RTC_Alarm_IRQHandler,        // 41
        USBWakeUp_IRQHandler,        // 42
    },
};

extern "C" {

// Reset hook, run before static data exist. The image is not always started
// from a chip fresh out of reset: the ROM bootloader's "Go" leaves its clock
// (PLL from HSI), USART1 on PA9/PA10, SysTick and PRIMASK set; a debugger's
// core-only reset leaves every peripheral as the last run left it (PLL at
// 72 MHz, DMA and ADC running, I2C in mid-transfer, lines pending). So the
// chip is brought back to its reset state first, lines released before
// anything else: no output the previous program drove stays driven for
// longer than this hook takes. The vector table is pointed at explicitly
// (after the loader's Go, VTOR still names the loader's table). STKALIGN:
// this core revision resets it to 0, and handlers would then be entered on a
// stack only 4-byte aligned.
void SystemInit(void) {
    using namespace stm32f1;
    using namespace stm32f1::rcc_bits;
    asm volatile("cpsid i" ::: "memory");
    // Ports (every line an input again), AFIO (debug port, EXTI selection),
    // ADC, SPI, USART1 and I2C back to their reset values.
    rcc().APB2RSTR = APB2RSTR_USED;
    rcc().APB2RSTR = 0u;
    rcc().APB1RSTR = APB1RSTR_USED;
    rcc().APB1RSTR = 0u;

    systick().CTRL = 0u;
    systick().VAL = 0u;  // and COUNTFLAG cleared
    // EXTI has no reset bit; a line left unmasked on IRQ 40 beside PTT's would
    // pend it for ever.
    exti().IMR = 0u;
    exti().EMR = 0u;
    exti().RTSR = 0u;
    exti().FTSR = 0u;
    exti().PR = ~0u;
    // The DMA channel has no reset bit either: off, its flags cleared (count
    // and addresses are written before every start).
    rcc().AHBENR = AHBENR_RESET | AHBENR_DMA1EN;
    dma1().channel[0].CCR = 0u;
    dma1().IFCR = dma_bits::FLAGS_ALL;

    // Every line off and nothing pending, after the sources above are quiet
    // (a pending bit, once latched, stays when its source drops).
#pragma GCC unroll 1
    for (uint32_t i = 0; i < core_bits::NVIC_WORDS; ++i) {
        nvic().ICER[i] = ~0u;
        nvic().ICPR[i] = ~0u;
    }
    scb().ICSR = core_bits::ICSR_PENDSTCLR | core_bits::ICSR_PENDSVCLR;

    // Clock tree: HSI as the system clock (waited for) before the PLL, the
    // crystal and the security system go off; a running PLL cannot be changed.
    // (HSEBYP is cleared where the crystal oscillator is switched on.)
    set_bits(rcc().CR, CR_HSION);
    while ((read(rcc().CR) & CR_HSIRDY) == 0u) {
    }
    clear_bits(rcc().CFGR, CFGR_SW);
    while ((read(rcc().CFGR) & CFGR_SWS) != 0u) {
    }
    clear_bits(rcc().CR, CR_HSEON | CR_CSSON | CR_PLLON);
    rcc().CFGR = 0u;
    rcc().CIR = CIR_CLEAR_ALL;
    flash().ACR = flash_bits::ACR_RESET;  // no wait states at 8 MHz, prefetch on
    rcc().AHBENR = AHBENR_RESET;
    rcc().APB2ENR = 0u;
    rcc().APB1ENR = 0u;

    scb().VTOR = reinterpret_cast<uintptr_t>(&amp_vector_table);
    // The rest of CCR at its reset value: a previous program may have left
    // divide-by-zero or unaligned-access traps on.
    scb().CCR = core_bits::CCR_STKALIGN;
    // Start-up expects interrupts unmasked, as after a reset; nothing can
    // pend before the tick starts.
    asm volatile(
        "dsb 0xF\n\tisb 0xF\n\t"
        "msr basepri, %0\n\tcpsie f\n\tcpsie i" ::"r"(0u)
        : "memory");
}

}  // extern "C"

namespace {

uintptr_t address_of(const volatile void* p) {
    return reinterpret_cast<uintptr_t>(p);
}

void run_all(void (*const* begin)(), void (*const* end)()) {
    const uintptr_t count = (address_of(end) - address_of(begin)) / sizeof(*begin);
    for (uintptr_t i = 0; i < count; ++i) begin[i]();
}

}  // namespace

extern "C" {

void Reset_Handler(void) {
    SystemInit();

    // The linker's bounds are separate objects to the compiler, so ordering
    // their pointers means nothing in C++: the loops run on addresses.
    // Initialised data: flash image to RAM, a word at a time (volatile keeps
    // the compiler from turning the loops into library calls).
    const uint32_t* src = &_sidata;
    for (uintptr_t a = address_of(&_sdata); a < address_of(&_edata); a += sizeof(uint32_t)) {
        *reinterpret_cast<volatile uint32_t*>(a) = *src++;
    }
    // Zero-initialised data.
    for (uintptr_t a = address_of(&_sbss); a < address_of(&_ebss); a += sizeof(uint32_t)) {
        *reinterpret_cast<volatile uint32_t*>(a) = 0u;
    }

    // Static constructors (the firmware itself defines none).
    run_all(__preinit_array_start, __preinit_array_end);
    run_all(__init_array_start, __init_array_end);

    firmware_entry();
    for (;;) {
    }
}

// Any exception or interrupt without a handler of its own stops here.
void Default_Handler(void) {
    for (;;) {
    }
}

}  // extern "C"
