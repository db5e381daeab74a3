// The board's lines bound to the platform: which port registers a line lives
// in, and the single-store line write. The wiring itself is in board_data.h.
#pragma once

#include <board/board_data.h>
#include <platform/hal.h>

[[gnu::always_inline]] inline GPIO_TypeDef* port_regs(Port port) {
    switch (port) {
        case Port::A:
            return GPIOA;
        case Port::B:
            return GPIOB;
        case Port::C:
            return GPIOC;
        default:
            return GPIOD;
    }
}

// One store to the port's set/reset register: only this line changes, so an
// interrupt writing other lines of the same port can never be undone. Always
// inlined: with a constant line it is a single store to a fixed address.
[[gnu::always_inline]] inline void LINE_Write(Line line, bool high) {
    port_regs(line.port)->BSRR = high ? uint32_t{line.mask()} : uint32_t{line.mask()} << 16;
}

// The same store, by meaning: on = the level at which the line does what its
// name says (lamp lit, display selected, ...), as the board data has it.
[[gnu::always_inline]] inline void LINE_SetActive(Line line, bool on) {
    LINE_Write(line, line_level(line, on));
}

inline bool LINE_Read(Line line) {
    return HAL_GPIO_ReadPin(port_regs(line.port), line.mask()) == GPIO_PIN_SET;
}

// The platform's settings for a line group of the board data.
constexpr uint32_t gpio_mode(LineRole role) {
    switch (role) {
        case LineRole::Analog:
            return GPIO_MODE_ANALOG;
        case LineRole::AltPushPull:
            return GPIO_MODE_AF_PP;
        case LineRole::AltOpenDrain:
            return GPIO_MODE_AF_OD;
        case LineRole::Output:
            return GPIO_MODE_OUTPUT_PP;
        case LineRole::InputPullDown:
            return GPIO_MODE_INPUT;
        case LineRole::InterruptBothEdges:
            return GPIO_MODE_IT_RISING_FALLING;
    }
    return GPIO_MODE_INPUT;
}
constexpr uint32_t gpio_pull(Pull pull) {
    return pull == Pull::Down ? GPIO_PULLDOWN : GPIO_NOPULL;
}
constexpr uint32_t gpio_speed(Speed speed) {
    // Inputs carry the set-up's "low" setting, which has no effect on them.
    return speed == Speed::High50MHz ? GPIO_SPEED_FREQ_HIGH : GPIO_SPEED_FREQ_LOW;
}

// One port's lines of one role with the settings the board data gives them,
// worked out at compile time (the table itself stays out of the image).
struct LineConfig {
    Port port;
    uint16_t pins;
    uint32_t mode, pull, speed;
};
consteval LineConfig line_config(Port port, LineRole role) {
    return {port, port_mask(port, role), gpio_mode(role), gpio_pull(group_pull(port, role)),
            gpio_speed(group_speed(port, role))};
}

inline void LINE_Configure(const LineConfig& config) {
    GPIO_InitTypeDef init{};
    init.Pin = config.pins;
    init.Mode = config.mode;
    init.Pull = config.pull;
    init.Speed = config.speed;
    HAL_GPIO_Init(port_regs(config.port), &init);
}

// The interrupt that serves an external interrupt line of the board data.
// Lines 10..15 share one; the board's handlers serve no other.
inline void no_handler_serves_this_exti_line() {}  // not constexpr: reaching it fails the build
consteval IRQn_Type exti_irq(int8_t exti) {
    if (exti < 10 || exti > 15) no_handler_serves_this_exti_line();
    return EXTI15_10_IRQn;
}
inline constexpr IRQn_Type PTT_IRQ = exti_irq(board_line(PTT_IN).exti);

static_assert(HSE_VALUE == clocks::HSE_HZ, "the platform's crystal setting is the board's crystal");
