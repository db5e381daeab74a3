// GPIO configuration, pin reads and writes, and the EXTI dispatch.
#include "hal_internal.h"

using namespace stm32f1;

namespace {

// Fields of the GPIO_MODE_IT_* values.
constexpr uint32_t MODE_EXTI = 0x10000000u;
constexpr uint32_t MODE_EXTI_INTERRUPT = 0x00010000u;
constexpr uint32_t MODE_EXTI_EVENT = 0x00020000u;
constexpr uint32_t MODE_EXTI_RISING = 0x00100000u;
constexpr uint32_t MODE_EXTI_FALLING = 0x00200000u;

// CNF[1:0] MODE[1:0] nibble of CRL/CRH.
constexpr uint32_t CNF_ANALOG = 0u << 2;
constexpr uint32_t CNF_FLOATING = 1u << 2;
constexpr uint32_t CNF_PULL = 2u << 2;  // pull direction from the ODR bit
constexpr uint32_t CNF_OUT_PP = 0u << 2;
constexpr uint32_t CNF_OUT_OD = 1u << 2;
constexpr uint32_t CNF_AF_PP = 2u << 2;
constexpr uint32_t CNF_AF_OD = 3u << 2;
constexpr uint32_t MODE_OUT_2MHZ = 2u;

// MODE 00 would make the pin an input, and a larger number would spill into CNF, so a Speed that
// is none of the three falls back to 2 and the pin still becomes an output.
uint32_t output_speed(uint32_t speed) {
    switch (speed) {
        case GPIO_SPEED_FREQ_LOW:
        case GPIO_SPEED_FREQ_MEDIUM:
        case GPIO_SPEED_FREQ_HIGH:
            return speed;  // the MODE field's own encoding
        default:
            return MODE_OUT_2MHZ;
    }
}

// Ports lie at equal steps from GPIOA, so one step above it gives 1, the code EXTICR uses for port
// B. The pointer must be a real port: an address below GPIOA_BASE would wrap.
uint32_t port_index(const GPIO_TypeDef* port) {
    return static_cast<uint32_t>((reinterpret_cast<uintptr_t>(port) - GPIOA_BASE) / GPIO_STRIDE);
}

void config_exti(const GPIO_TypeDef* port, uint32_t pin, uint32_t mode) {
    PLT_RCC_EnableClock(RCC_CLK_AFIO);  // EXTICR is in AFIO
    const uint32_t shift = 4u * (pin % 4u);
    modify(afio().EXTICR[pin / 4u], 0xFu << shift, port_index(port) << shift);

    const uint32_t bit = 1u << pin;
    // Writes the bit both ways, so an edge or mask left from an earlier set-up of the line is
    // cleared.
    auto apply = [bit](volatile uint32_t& reg, bool on) { on ? set_bits(reg, bit) : clear_bits(reg, bit); };
    apply(exti().RTSR, (mode & MODE_EXTI_RISING) != 0u);
    apply(exti().FTSR, (mode & MODE_EXTI_FALLING) != 0u);
    // The masks come after the edge selection, so a line that was masked does not open with its
    // old edges.
    apply(exti().EMR, (mode & MODE_EXTI_EVENT) != 0u);
    apply(exti().IMR, (mode & MODE_EXTI_INTERRUPT) != 0u);
}

}  // namespace

extern "C" {

// The port's clock must already be on, or the register writes are lost. A null argument changes
// nothing, and a Pin mask may name several pins, each given the same set-up.
void HAL_GPIO_Init(GPIO_TypeDef* GPIOx, GPIO_InitTypeDef* GPIO_Init) {
    if (GPIOx == nullptr || GPIO_Init == nullptr) return;
    const GPIO_InitTypeDef& init = *GPIO_Init;
    for (uint32_t pin = 0; pin < 16u; ++pin) {
        const uint32_t bit = 1u << pin;
        if ((init.Pin & bit) == 0u) continue;

        uint32_t config = 0;
        bool input_with_pull = false;
        switch (init.Mode) {
            case GPIO_MODE_OUTPUT_PP:
                config = CNF_OUT_PP | output_speed(init.Speed);
                break;
            case GPIO_MODE_OUTPUT_OD:
                config = CNF_OUT_OD | output_speed(init.Speed);
                break;
            case GPIO_MODE_AF_PP:
                config = CNF_AF_PP | output_speed(init.Speed);
                break;
            case GPIO_MODE_AF_OD:
                config = CNF_AF_OD | output_speed(init.Speed);
                break;
            case GPIO_MODE_ANALOG:
                config = CNF_ANALOG;
                break;
            default:  // input, with or without an EXTI line
                input_with_pull = init.Pull == GPIO_PULLUP || init.Pull == GPIO_PULLDOWN;
                config = input_with_pull ? CNF_PULL : CNF_FLOATING;
                break;
        }

        // Pull direction first (a single set or reset store, no port RMW).
        if (input_with_pull) {
            if (init.Pull == GPIO_PULLUP) {
                GPIOx->BSRR = bit;
            } else {
                GPIOx->BRR = bit;
            }
        }
        // Pin 10 uses CRH at shift 8, so only bits 8 to 11 change.
        volatile uint32_t& cr = pin < 8u ? GPIOx->CRL : GPIOx->CRH;
        const uint32_t shift = 4u * (pin % 8u);
        modify(cr, 0xFu << shift, config << shift);

        // The line is opened last, once the pin is already an input with its pull in place.
        if ((init.Mode & MODE_EXTI) != 0u) config_exti(GPIOx, pin, init.Mode);
    }
}

// With several pins in the mask, one high pin is enough for GPIO_PIN_SET.
GPIO_PinState HAL_GPIO_ReadPin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin) {
    return (read(GPIOx->IDR) & GPIO_Pin) != 0u ? GPIO_PIN_SET : GPIO_PIN_RESET;
}

// The low half of BSRR sets pins and the high half resets them; zeros do nothing, so an interrupt
// writing other pins of the port cannot be undone here. Pin 5 is 0x20 to set and 0x200000 to
// reset.
void HAL_GPIO_WritePin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin, GPIO_PinState PinState) {
    GPIOx->BSRR = PinState != GPIO_PIN_RESET ? uint32_t{GPIO_Pin} : uint32_t{GPIO_Pin} << 16;
}

void HAL_GPIO_EXTI_IRQHandler(uint16_t GPIO_Pin) {
    if ((read(exti().PR) & GPIO_Pin) != 0u) {
        // Cleared before the callback, so an edge that arrives while it runs is pending again and
        // not lost. A plain store, since OR-ing into PR would clear the other pending lines too.
        exti().PR = GPIO_Pin;  // write 1 clears
        HAL_GPIO_EXTI_Callback(GPIO_Pin);
    }
}

}  // extern "C"
