// The amplifier board's wiring, written once. The line set-up and every line
// write use these constants; the checks below catch a pin used twice or an
// output left out of the start-up "drive low" masks.
#pragma once

#include <array>
#include <cstdint>

#include <platform/hal.h>

enum class Port : uint8_t { A = 0, B = 1, C = 2, D = 3 };

struct Line {
    Port port;
    uint8_t pin;
    constexpr uint16_t mask() const { return static_cast<uint16_t>(1u << pin); }
};

constexpr bool operator==(Line a, Line b) {
    return a.port == b.port && a.pin == b.pin;
}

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

inline bool LINE_Read(Line line) {
    return HAL_GPIO_ReadPin(port_regs(line.port), line.mask()) == GPIO_PIN_SET;
}

// Analogue inputs (ADC channel = pin number).
inline constexpr Line ADC_KEYS{Port::A, 1};
inline constexpr Line ADC_CURRENT{Port::A, 2};
inline constexpr Line ADC_FORWARD{Port::A, 3};
inline constexpr Line ADC_REFLECTED{Port::A, 4};
// SPI 1 to the display.
inline constexpr Line LCD_SCK{Port::A, 5};
inline constexpr Line LCD_MOSI{Port::A, 7};
// Attenuator bits 0..5 (0.5, 1, 2, 4, 8, 16 dB).
inline constexpr Line ATT_C05{Port::A, 8};
inline constexpr Line ATT_C1{Port::A, 9};
inline constexpr Line ATT_C2{Port::A, 10};
inline constexpr Line ATT_C4{Port::B, 5};
inline constexpr Line ATT_C8{Port::B, 8};
inline constexpr Line ATT_C16{Port::B, 9};
// Band data from the transceiver, code bits 0..3.
inline constexpr Line BAND_A{Port::A, 11};
inline constexpr Line BAND_B{Port::A, 12};
inline constexpr Line BAND_C{Port::B, 14};
inline constexpr Line BAND_D{Port::B, 15};
// PTT in (high = transmit) and transmit lamp (low = lit).
inline constexpr Line PTT_IN{Port::A, 15};
inline constexpr Line PTT_LED{Port::C, 13};
// Filter code bits 0..3 to the filter board.
inline constexpr Line LPF_D0{Port::B, 0};
inline constexpr Line LPF_D1{Port::B, 1};
inline constexpr Line LPF_D2{Port::B, 3};
inline constexpr Line LPF_D3{Port::B, 4};
// I2C 1 to the INA226.
inline constexpr Line I2C_SCL{Port::B, 6};
inline constexpr Line I2C_SDA{Port::B, 7};
// Display control.
inline constexpr Line LCD_CS{Port::B, 10};
inline constexpr Line LCD_RST{Port::B, 11};
inline constexpr Line LCD_A0{Port::B, 12};
inline constexpr Line LCD_BACKLIGHT{Port::B, 13};

inline constexpr std::array<Line, 6> ATT_LINES{ATT_C05, ATT_C1, ATT_C2, ATT_C4, ATT_C8, ATT_C16};
inline constexpr std::array<Line, 4> LPF_LINES{LPF_D0, LPF_D1, LPF_D2, LPF_D3};
inline constexpr std::array<Line, 4> BAND_LINES{BAND_A, BAND_B, BAND_C, BAND_D};

enum class LineRole : uint8_t { Analog, AltPushPull, AltOpenDrain, Output, InputPullDown, InterruptBothEdges };

struct LineSpec {
    const char* name;
    Line line;
    LineRole role;
};

// The board-line table; outputs in their set-up order (port C, port B, port A).
inline constexpr std::array<LineSpec, 28> BOARD_LINES{{
    {"ADC_KEYS", ADC_KEYS, LineRole::Analog},       {"ADC_CURRENT", ADC_CURRENT, LineRole::Analog},
    {"ADC_FORWARD", ADC_FORWARD, LineRole::Analog}, {"ADC_REFLECTED", ADC_REFLECTED, LineRole::Analog},
    {"LCD_SCK", LCD_SCK, LineRole::AltPushPull},    {"LCD_MOSI", LCD_MOSI, LineRole::AltPushPull},
    {"PTT_LED", PTT_LED, LineRole::Output},         {"LPF_D0", LPF_D0, LineRole::Output},
    {"LPF_D1", LPF_D1, LineRole::Output},           {"LPF_D2", LPF_D2, LineRole::Output},
    {"LPF_D3", LPF_D3, LineRole::Output},           {"ATT_C4", ATT_C4, LineRole::Output},
    {"ATT_C8", ATT_C8, LineRole::Output},           {"ATT_C16", ATT_C16, LineRole::Output},
    {"LCD_CS", LCD_CS, LineRole::Output},           {"LCD_RST", LCD_RST, LineRole::Output},
    {"LCD_A0", LCD_A0, LineRole::Output},           {"LCD_BACKLIGHT", LCD_BACKLIGHT, LineRole::Output},
    {"ATT_C05", ATT_C05, LineRole::Output},         {"ATT_C1", ATT_C1, LineRole::Output},
    {"ATT_C2", ATT_C2, LineRole::Output},           {"BAND_A", BAND_A, LineRole::InputPullDown},
    {"BAND_B", BAND_B, LineRole::InputPullDown},    {"BAND_C", BAND_C, LineRole::InputPullDown},
    {"BAND_D", BAND_D, LineRole::InputPullDown},    {"PTT_IN", PTT_IN, LineRole::InterruptBothEdges},
    {"I2C_SCL", I2C_SCL, LineRole::AltOpenDrain},   {"I2C_SDA", I2C_SDA, LineRole::AltOpenDrain},
}};

// Mask of the lines of one port that have a role.
constexpr uint16_t port_mask(Port port, LineRole role) {
    uint16_t mask = 0;
    for (const auto& entry : BOARD_LINES) {
        if (entry.line.port == port && entry.role == role) mask = static_cast<uint16_t>(mask | entry.line.mask());
    }
    return mask;
}

namespace pins_detail {
constexpr bool unique_lines() {
    for (std::size_t i = 0; i < BOARD_LINES.size(); ++i) {
        for (std::size_t j = i + 1; j < BOARD_LINES.size(); ++j) {
            if (BOARD_LINES[i].line == BOARD_LINES[j].line) return false;
        }
    }
    return true;
}
}  // namespace pins_detail

static_assert(pins_detail::unique_lines(), "two board lines share a pin");
// Outputs are driven low with these masks before they become outputs.
static_assert(port_mask(Port::B, LineRole::Output) == 0x3F3B);
static_assert(port_mask(Port::A, LineRole::Output) == 0x0700);
static_assert(port_mask(Port::C, LineRole::Output) == GPIO_PIN_13);
static_assert(port_mask(Port::A, LineRole::InputPullDown) == (GPIO_PIN_11 | GPIO_PIN_12));
static_assert(port_mask(Port::B, LineRole::InputPullDown) == (GPIO_PIN_14 | GPIO_PIN_15));
static_assert(port_mask(Port::A, LineRole::Analog) == 0x001E);
