// Pieces shared by the backend's translation units: clock-tree frequencies read
// back from RCC, time limits on the millisecond tick and short busy waits.
#pragma once

#include <cstdint>

#include <platform/hal.h>

#include "stm32f103_regs.h"

namespace stm32f1 {

constexpr uint32_t HSI_VALUE = 8000000u;

// Clock-tree frequencies as the RCC registers set them now.
uint32_t sysclk_hz();
uint32_t hclk_hz();
uint32_t pclk1_hz();
uint32_t pclk2_hz();

// Loads SysTick for a 1 ms period at the current HCLK and gives it the
// priority the last HAL_Init asked for.
void retime_tick();

// True once more than `timeout` ms have passed since `start` (a PLT_GetTick
// value). HAL_MAX_DELAY never expires; 0 expires at once.
inline bool expired(uint32_t start, uint32_t timeout) {
    if (timeout == HAL_MAX_DELAY) return false;
    return timeout == 0u || (PLT_GetTick() - start) > timeout;
}

// Polls `done` until it holds or the limit passes; a last look after the
// limit so that a pre-empted caller does not report a false time-out.
template <typename Done>
bool wait_until(Done done, uint32_t start, uint32_t timeout) {
    for (;;) {
        if (done()) return true;
        if (expired(start, timeout)) return done();
    }
}

// Busy-waits at least `cycles` core clock cycles (each pass takes more than one).
inline void spin_cycles(uint32_t cycles) {
    for (volatile uint32_t n = cycles; n != 0u;) n = n - 1u;
}

inline void spin_us(uint32_t us) {
    spin_cycles(us * (hclk_hz() / 1000000u));
}

}  // namespace stm32f1
