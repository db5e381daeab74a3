// Core services: millisecond tick, delays, interrupt controller and masking.
#include "hal_internal.h"

using namespace stm32f1;

namespace {

volatile uint32_t tick_ms;
// Priority of the tick interrupt, kept so that a clock change can re-time the
// tick without losing it.
uint32_t tick_priority = TICK_INT_PRIORITY;

// Priority byte for the current grouping (4 implemented bits, top of the byte).
uint32_t encode_priority(uint32_t preempt, uint32_t sub) {
    using core_bits::PRIORITY_BITS;
    const uint32_t group = (read(scb().AIRCR) & core_bits::AIRCR_PRIGROUP) >> core_bits::AIRCR_PRIGROUP_POS;
    const uint32_t preempt_bits = (7u - group) > PRIORITY_BITS ? PRIORITY_BITS : 7u - group;
    const uint32_t sub_bits = (group + PRIORITY_BITS) < 7u ? 0u : group + PRIORITY_BITS - 7u;
    const uint32_t value = ((preempt & ((1u << preempt_bits) - 1u)) << sub_bits) | (sub & ((1u << sub_bits) - 1u));
    return (value << (8u - PRIORITY_BITS)) & 0xFFu;
}

// Priority registers hold one byte per source; written as whole words.
void write_priority_byte(volatile uint32_t& word, uint32_t byte_index, uint32_t value) {
    const uint32_t shift = 8u * byte_index;
    modify(word, 0xFFu << shift, value << shift);
}

inline void dsb() {
    asm volatile("dsb 0xF" ::: "memory");
}
inline void isb() {
    asm volatile("isb 0xF" ::: "memory");
}

}  // namespace

void stm32f1::retime_tick() {
    const uint32_t reload = hclk_hz() / 1000u - 1u;
    systick().LOAD = reload & core_bits::SYSTICK_LOAD_MAX;
    HAL_NVIC_SetPriority(SysTick_IRQn, tick_priority, 0u);
    systick().VAL = 0u;
    systick().CTRL = core_bits::SYSTICK_CLKSOURCE_CPU | core_bits::SYSTICK_TICKINT | core_bits::SYSTICK_ENABLE;
}

extern "C" {

HAL_StatusTypeDef HAL_Init(void) {
    set_bits(flash().ACR, flash_bits::ACR_PRFTBE);
    PLT_NVIC_SetPriorityGrouping(NVIC_PRIORITYGROUP_4);
    tick_priority = TICK_INT_PRIORITY;
    retime_tick();
    HAL_MspInit();
    return HAL_OK;
}

void HAL_IncTick(void) {
    tick_ms = tick_ms + 1u;
}

uint32_t PLT_GetTick(void) {
    return tick_ms;
}

void HAL_Delay(uint32_t Delay) {
    const uint32_t start = PLT_GetTick();
    uint32_t wait = Delay;
    // One tick more: the first tick may come at once.
    if (wait < HAL_MAX_DELAY) wait += 1u;
    while ((PLT_GetTick() - start) < wait) {
    }
}

void PLT_NVIC_SetPriorityGrouping(uint32_t PriorityGroup) {
    const uint32_t group = (PriorityGroup & 7u) << core_bits::AIRCR_PRIGROUP_POS;
    modify(scb().AIRCR, core_bits::AIRCR_VECTKEY_MASK | core_bits::AIRCR_PRIGROUP, core_bits::AIRCR_VECTKEY | group);
}

void HAL_NVIC_SetPriority(IRQn_Type IRQn, uint32_t PreemptPriority, uint32_t SubPriority) {
    const uint32_t value = encode_priority(PreemptPriority, SubPriority);
    const int32_t n = static_cast<int32_t>(IRQn);
    if (n >= 0) {
        const auto index = static_cast<uint32_t>(n);
        write_priority_byte(nvic().IPR[index / 4u], index % 4u, value);
    } else {
        // System handlers 4..15 live in SHPR1..3, handler 4 in the first byte.
        const uint32_t handler = static_cast<uint32_t>(n) & 0xFu;
        if (handler < 4u) return;  // reset, NMI and hard fault have fixed priorities
        const uint32_t index = handler - 4u;
        write_priority_byte(scb().SHPR[index / 4u], index % 4u, value);
    }
}

void HAL_NVIC_EnableIRQ(IRQn_Type IRQn) {
    const int32_t n = static_cast<int32_t>(IRQn);
    if (n < 0) return;
    nvic().ISER[static_cast<uint32_t>(n) >> 5] = 1u << (static_cast<uint32_t>(n) & 31u);
}

void PLT_NVIC_DisableIRQ(IRQn_Type IRQn) {
    const int32_t n = static_cast<int32_t>(IRQn);
    if (n < 0) return;
    nvic().ICER[static_cast<uint32_t>(n) >> 5] = 1u << (static_cast<uint32_t>(n) & 31u);
    // The store must reach the NVIC, and the pipeline must see it, before we
    // return: otherwise the interrupt could still be taken afterwards.
    dsb();
    isb();
}

uint32_t PLT_NVIC_GetEnableIRQ(IRQn_Type IRQn) {
    const int32_t n = static_cast<int32_t>(IRQn);
    if (n < 0) return 0u;
    return (read(nvic().ISER[static_cast<uint32_t>(n) >> 5]) >> (static_cast<uint32_t>(n) & 31u)) & 1u;
}

void PLT_DisableInterrupts(void) {
    asm volatile("cpsid i" ::: "memory");
}

void PLT_EnableInterrupts(void) {
    asm volatile("cpsie i" ::: "memory");
}

void PLT_Halt(void) {
    for (;;) {
    }
}

}  // extern "C"
