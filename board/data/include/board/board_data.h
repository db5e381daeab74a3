// The amplifier board as data, written once: every line's pin, role and
// electrical set-up, what its levels mean, the clock tree, the button ladder
// and the display's size. The firmware's set-up is driven from it, and the
// simulated board, the emulator, amp_sim and the tests take their facts from
// it. Pure data: no platform include, so models and host tools can use it.
#pragma once

#include <array>
#include <cstdint>

enum class Port : uint8_t { A = 0, B = 1, C = 2, D = 3 };

// A line: its pin, and the level at which it does what its name says (lamp
// lit, display selected, ...). The polarity travels with the line, so a write
// by meaning is still one store with a constant level.
struct Line {
    Port port;
    uint8_t pin;
    bool active_high = true;
    constexpr uint16_t mask() const { return static_cast<uint16_t>(1u << pin); }
};

constexpr bool operator==(Line a, Line b) {
    return a.port == b.port && a.pin == b.pin;
}

// ---- lines ----------------------------------------------------------------------------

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
inline constexpr Line PTT_LED{Port::C, 13, false};
// Filter code bits 0..3 to the filter board.
inline constexpr Line LPF_D0{Port::B, 0};
inline constexpr Line LPF_D1{Port::B, 1};
inline constexpr Line LPF_D2{Port::B, 3};
inline constexpr Line LPF_D3{Port::B, 4};
// I2C 1 to the INA226.
inline constexpr Line I2C_SCL{Port::B, 6};
inline constexpr Line I2C_SDA{Port::B, 7};
// Display control.
inline constexpr Line LCD_CS{Port::B, 10, false};   // selected low
inline constexpr Line LCD_RST{Port::B, 11, false};  // in reset low
inline constexpr Line LCD_A0{Port::B, 12};          // high: data, low: command
inline constexpr Line LCD_BACKLIGHT{Port::B, 13};

inline constexpr std::array<Line, 6> ATT_LINES{ATT_C05, ATT_C1, ATT_C2, ATT_C4, ATT_C8, ATT_C16};
inline constexpr std::array<Line, 4> LPF_LINES{LPF_D0, LPF_D1, LPF_D2, LPF_D3};
inline constexpr std::array<Line, 4> BAND_LINES{BAND_A, BAND_B, BAND_C, BAND_D};

enum class LineRole : uint8_t { Analog, AltPushPull, AltOpenDrain, Output, InputPullDown, InterruptBothEdges };
enum class Pull : uint8_t { None, Down };
enum class Speed : uint8_t { Input, Low2MHz, High50MHz };

struct BoardLine {
    const char* name = nullptr;
    Line line{};
    LineRole role = LineRole::Analog;
    Pull pull = Pull::None;
    Speed speed = Speed::Input;
    int8_t exti = -1;  // external interrupt line, or -1
};

namespace board_detail {
constexpr BoardLine analog(const char* n, Line l) {
    return {n, l, LineRole::Analog, Pull::None, Speed::Input};
}
constexpr BoardLine alternate(const char* n, Line l, LineRole r) {
    return {n, l, r, Pull::None, Speed::High50MHz};
}
constexpr BoardLine output(const char* n, Line l) {
    return {n, l, LineRole::Output, Pull::None, Speed::Low2MHz};
}
constexpr BoardLine pulled_down(const char* n, Line l) {
    return {n, l, LineRole::InputPullDown, Pull::Down, Speed::Input};
}
}  // namespace board_detail

// The board-line table; outputs in their set-up order (port C, port B, port A).
// Every output is low after the set-up: the lamp lit, the display selected and
// held in reset, the attenuator at 0 dB, the backlight off.
inline constexpr std::array<BoardLine, 28> BOARD_LINES{{
    board_detail::analog("ADC_KEYS", ADC_KEYS),
    board_detail::analog("ADC_CURRENT", ADC_CURRENT),
    board_detail::analog("ADC_FORWARD", ADC_FORWARD),
    board_detail::analog("ADC_REFLECTED", ADC_REFLECTED),
    board_detail::alternate("LCD_SCK", LCD_SCK, LineRole::AltPushPull),
    board_detail::alternate("LCD_MOSI", LCD_MOSI, LineRole::AltPushPull),
    board_detail::output("PTT_LED", PTT_LED),
    board_detail::output("LPF_D0", LPF_D0),
    board_detail::output("LPF_D1", LPF_D1),
    board_detail::output("LPF_D2", LPF_D2),
    board_detail::output("LPF_D3", LPF_D3),
    board_detail::output("ATT_C4", ATT_C4),
    board_detail::output("ATT_C8", ATT_C8),
    board_detail::output("ATT_C16", ATT_C16),
    board_detail::output("LCD_CS", LCD_CS),
    board_detail::output("LCD_RST", LCD_RST),
    board_detail::output("LCD_A0", LCD_A0),
    board_detail::output("LCD_BACKLIGHT", LCD_BACKLIGHT),
    board_detail::output("ATT_C05", ATT_C05),
    board_detail::output("ATT_C1", ATT_C1),
    board_detail::output("ATT_C2", ATT_C2),
    board_detail::pulled_down("BAND_A", BAND_A),
    board_detail::pulled_down("BAND_B", BAND_B),
    board_detail::pulled_down("BAND_C", BAND_C),
    board_detail::pulled_down("BAND_D", BAND_D),
    // Transmit high; no pull: the transceiver drives it.
    {"PTT_IN", PTT_IN, LineRole::InterruptBothEdges, Pull::None, Speed::Input, 15},
    board_detail::alternate("I2C_SCL", I2C_SCL, LineRole::AltOpenDrain),
    board_detail::alternate("I2C_SDA", I2C_SDA, LineRole::AltOpenDrain),
}};

constexpr const BoardLine& board_line(Line line) {
    for (const auto& entry : BOARD_LINES) {
        if (entry.line == line) return entry;
    }
    return BOARD_LINES[0];  // not reached for a board line (checked below)
}

// Level that makes a line active: line_level(PTT_LED, true) lights the lamp.
constexpr bool line_level(Line line, bool active) {
    return line.active_high == active;
}

// Mask of the lines of one port that have a role.
constexpr uint16_t port_mask(Port port, LineRole role) {
    uint16_t mask = 0;
    for (const auto& entry : BOARD_LINES) {
        if (entry.line.port == port && entry.role == role) mask = static_cast<uint16_t>(mask | entry.line.mask());
    }
    return mask;
}

// The line set-up, in its order: each group is one port's lines of one role.
struct LineGroup {
    Port port;
    LineRole role;
};
inline constexpr std::array<LineGroup, 6> LINE_SET_UP_ORDER{{
    {Port::C, LineRole::Output},
    {Port::B, LineRole::Output},
    {Port::B, LineRole::InputPullDown},
    {Port::A, LineRole::Output},
    {Port::A, LineRole::InputPullDown},
    {Port::A, LineRole::InterruptBothEdges},
}};
// Port clocks in the order the set-up switches them on (D carries the crystal).
inline constexpr std::array<Port, 4> PORT_CLOCK_ORDER{Port::C, Port::D, Port::A, Port::B};

// The pull and speed shared by a group's lines (the set-up configures a group at once).
constexpr Pull group_pull(Port port, LineRole role) {
    for (const auto& entry : BOARD_LINES) {
        if (entry.line.port == port && entry.role == role) return entry.pull;
    }
    return Pull::None;
}
constexpr Speed group_speed(Port port, LineRole role) {
    for (const auto& entry : BOARD_LINES) {
        if (entry.line.port == port && entry.role == role) return entry.speed;
    }
    return Speed::Input;
}

namespace board_detail {
constexpr bool unique_lines() {
    for (std::size_t i = 0; i < BOARD_LINES.size(); ++i) {
        for (std::size_t j = i + 1; j < BOARD_LINES.size(); ++j) {
            if (BOARD_LINES[i].line == BOARD_LINES[j].line) return false;
        }
    }
    return true;
}
constexpr bool groups_uniform() {
    for (const auto& entry : BOARD_LINES) {
        if (entry.pull != group_pull(entry.line.port, entry.role)) return false;
        if (entry.speed != group_speed(entry.line.port, entry.role)) return false;
    }
    return true;
}
// Every output and input line belongs to a group of the line set-up.
constexpr bool set_up_complete() {
    for (const auto& entry : BOARD_LINES) {
        const bool by_set_up = entry.role == LineRole::Output || entry.role == LineRole::InputPullDown ||
                               entry.role == LineRole::InterruptBothEdges;
        bool found = false;
        for (const auto& group : LINE_SET_UP_ORDER)
            found = found || (group.port == entry.line.port && group.role == entry.role);
        if (by_set_up && !found) return false;
    }
    return true;
}
constexpr bool named(const std::array<Line, 6>& a) {
    for (Line l : a) {
        if (!(board_line(l).line == l)) return false;
    }
    return true;
}
}  // namespace board_detail

static_assert(board_detail::unique_lines(), "two board lines share a pin");
static_assert(board_detail::groups_uniform(), "a set-up group mixes pulls or speeds");
static_assert(board_detail::named(ATT_LINES), "an attenuator line is missing from the table");
static_assert(board_detail::set_up_complete(), "a line's port and role have no group in the line set-up");
static_assert(board_line(PTT_IN).exti == PTT_IN.pin, "an EXTI line is its pin number");

// ---- the chip's own pins the board keeps free ----------------------------------------------

// Serial-wire debug stays on its two pins; the ROM loader (BOOT0 high) talks
// on USART1, whose pins are also attenuator lines.
namespace chip_pins {
inline constexpr Line SWDIO{Port::A, 13};
inline constexpr Line SWCLK{Port::A, 14};
inline constexpr Line LOADER_TX{Port::A, 9};   // USART1 TX, to the adapter's RX
inline constexpr Line LOADER_RX{Port::A, 10};  // USART1 RX, from the adapter's TX
}  // namespace chip_pins

// ---- clocks -----------------------------------------------------------------------------

namespace clocks {
inline constexpr uint32_t HSE_HZ = 8'000'000;  // crystal on PD0/PD1
inline constexpr uint32_t PLL_MUL = 9;
inline constexpr uint32_t SYSCLK_HZ = HSE_HZ * PLL_MUL;
inline constexpr uint32_t AHB_DIV = 1;
inline constexpr uint32_t APB1_DIV = 2;
inline constexpr uint32_t APB2_DIV = 1;
inline constexpr uint32_t ADC_DIV = 6;  // of APB2
inline constexpr uint32_t SPI_DIV = 4;  // of APB2, SPI 1's baud-rate prescaler
inline constexpr uint32_t CORE_HZ = SYSCLK_HZ / AHB_DIV;
inline constexpr uint32_t APB1_HZ = CORE_HZ / APB1_DIV;  // I2C 1
inline constexpr uint32_t APB2_HZ = CORE_HZ / APB2_DIV;  // SPI 1, ADC, ports
inline constexpr uint32_t ADC_HZ = APB2_HZ / ADC_DIV;
inline constexpr uint32_t SPI_HZ = APB2_HZ / SPI_DIV;
inline constexpr uint32_t I2C_HZ = 100'000;
inline constexpr uint32_t FLASH_WAIT_STATES = 2;  // 48 MHz < core <= 72 MHz
inline constexpr uint32_t TICK_HZ = 1000;

static_assert(CORE_HZ == 72'000'000, "72 MHz core");
static_assert(APB1_HZ == 36'000'000, "APB1 at its 36 MHz maximum");
static_assert(SPI_HZ <= APB2_HZ / 2, "SPI 1 runs at half of APB2 at most");
static_assert(ADC_HZ == 12'000'000, "ADC at 12 MHz, within its 14 MHz maximum");
static_assert(CORE_HZ > 48'000'000 && FLASH_WAIT_STATES == 2);
}  // namespace clocks

// ---- analogue front end --------------------------------------------------------------------

// What the ADC's counts mean: the firmware's readouts and the tools that set
// an input in volts, watts or amperes both work from these.
namespace analog {
inline constexpr uint16_t ADC_MAX = 4095;  // 12-bit ADC
inline constexpr double ADC_REF_V = 3.3;   // the count of ADC_MAX, in volts at the pin
// Forward and reflected detectors: watts = V * V / Z * DETECTOR_K, V at the pin.
inline constexpr double DETECTOR_K = 350.0;
// ACS712 current sensor (66 mV per ampere, 2.5 V at none) through a divider
// that halves its output before the pin.
inline constexpr double ACS712_ZERO_V = 2.5;
inline constexpr double ACS712_V_PER_A = 0.066;
inline constexpr double CURRENT_DIVIDER = 2.0;  // sensor volts per pin volt
}  // namespace analog

// ---- button ladder on ADC_KEYS -------------------------------------------------------------

// A press puts the ladder's count inside its window (bounds exclusive); with
// no press the ladder sits at the top of the scale.
struct LadderWindow {
    int32_t above;  // count must be above this
    int32_t below;  // and below this
    constexpr bool holds(uint16_t count) const { return count > above && count < below; }
    // A count well inside the window, for models and tests.
    constexpr uint16_t nominal() const { return static_cast<uint16_t>(above < 0 ? 0 : (above + below) / 2); }
};
namespace ladder {
inline constexpr uint16_t FULL_SCALE = analog::ADC_MAX;
inline constexpr uint16_t NONE = FULL_SCALE;
inline constexpr LadderWindow MODE{-1, 50};
inline constexpr LadderWindow NEXT{2000, 2100};
inline constexpr LadderWindow ACTION{2700, 2800};
static_assert(MODE.nominal() == 0 && NEXT.nominal() == 2050 && ACTION.nominal() == 2750);
static_assert(!MODE.holds(NONE) && !NEXT.holds(NONE) && !ACTION.holds(NONE));
}  // namespace ladder

// ---- display ------------------------------------------------------------------------------

inline constexpr int GLASS_W = 128;
inline constexpr int GLASS_H = 64;
