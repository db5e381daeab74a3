// Start-up on the simulated board: order of the set-up calls, the state it
// leaves, and the stop on a failing set-up call.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <acquisition/ina226.h>
#include <app/corvel.h>
#include <board/board.h>
#include <support/board_lines.h>

namespace {

using sim::Call;
using sim::Op;

constexpr uint32_t PA = static_cast<uint32_t>(sim::PortId::A);
constexpr uint32_t PB = static_cast<uint32_t>(sim::PortId::B);
constexpr uint32_t PC = static_cast<uint32_t>(sim::PortId::C);

Call line_write(uint32_t port, uint32_t pin, bool high) {
    return {Op::LineWrite, {port, pin, high ? 1u : 0u}};
}

// Each call found in the trace after the one before it.
void expect_in_order(const std::vector<Call>& trace, const std::vector<Call>& wanted) {
    auto from = trace.begin();
    for (const auto& w : wanted) {
        const auto it = std::find(from, trace.end(), w);
        ASSERT_NE(it, trace.end()) << "missing, or out of order: " << sim::to_string(w);
        from = it + 1;
    }
}

// The platform operations, without waits, line stores, SPI bytes, interrupt
// entries and bus recoveries.
std::vector<Call> setup_calls(const std::vector<Call>& trace) {
    std::vector<Call> calls;
    for (const auto& c : trace) {
        switch (c.op) {
            case Op::Delay:
            case Op::LineWrite:
            case Op::SpiByte:
            case Op::Irq:
            case Op::I2cRecovery:
            case Op::InjectedFailure:
                break;
            default:
                calls.push_back(c);
        }
    }
    return calls;
}

// Runs start-up until the INA226 search has finished (nothing answers): the
// first platform call after it belongs to the first pass of the work loop.
void run_startup() {
    sim::enable_trace(true);
    sim::power_up();
    ASSERT_TRUE(sim::run_until([] { return sim::i2c_log().size() == 16 * 4; }, sim::ms(2000)));
}

}  // namespace

// The masks of the board's line groups, as the board data gives them.
uint32_t mask(Port port, LineRole role) {
    return port_mask(port, role);
}

// The board set-up, exactly in order, up to the end of the SPI set-up.
TEST(Startup, BoardSetUpCallsInOrder) {
    constexpr uint32_t FREED = LPF_D2.mask() | LPF_D3.mask();  // freed from the debug port
    run_startup();
    const auto calls = setup_calls(sim::trace());
    const std::vector<Call> expected{
        {Op::Init},
        {Op::EnableClock, {RCC_CLK_AFIO}},
        {Op::EnableClock, {RCC_CLK_PWR}},
        {Op::RemapSwjNoJtag},
        {Op::EnableClock, {RCC_CLK_GPIOB}},  // PB3, PB4 freed from the debug port: driven low at once
        {Op::GpioWritePin, {PB, FREED, GPIO_PIN_RESET}},
        {Op::GpioInit, {PB, FREED, GPIO_MODE_OUTPUT_PP, GPIO_NOPULL, GPIO_SPEED_FREQ_LOW}},
        {Op::OscConfig, {RCC_HSE_ON, RCC_PLL_ON, RCC_PLLSOURCE_HSE, RCC_PLL_MUL9}},
        {Op::ClockConfig, {RCC_SYSCLKSOURCE_PLLCLK, RCC_SYSCLK_DIV1, RCC_HCLK_DIV2, RCC_HCLK_DIV1, FLASH_LATENCY_2}},
        {Op::PeriphClkConfig, {RCC_ADCPCLK2_DIV6}},
        {Op::EnableClock, {RCC_CLK_GPIOC}},
        {Op::EnableClock, {RCC_CLK_GPIOD}},
        {Op::EnableClock, {RCC_CLK_GPIOA}},
        {Op::EnableClock, {RCC_CLK_GPIOB}},
        {Op::GpioWritePin, {PC, mask(Port::C, LineRole::Output), GPIO_PIN_RESET}},
        {Op::GpioWritePin, {PB, mask(Port::B, LineRole::Output), GPIO_PIN_RESET}},
        {Op::GpioWritePin, {PA, mask(Port::A, LineRole::Output), GPIO_PIN_RESET}},
        {Op::GpioInit, {PC, mask(Port::C, LineRole::Output), GPIO_MODE_OUTPUT_PP, GPIO_NOPULL, GPIO_SPEED_FREQ_LOW}},
        {Op::GpioInit, {PB, mask(Port::B, LineRole::Output), GPIO_MODE_OUTPUT_PP, GPIO_NOPULL, GPIO_SPEED_FREQ_LOW}},
        {Op::GpioInit,
         {PB, mask(Port::B, LineRole::InputPullDown), GPIO_MODE_INPUT, GPIO_PULLDOWN, GPIO_SPEED_FREQ_LOW}},
        {Op::GpioInit, {PA, mask(Port::A, LineRole::Output), GPIO_MODE_OUTPUT_PP, GPIO_NOPULL, GPIO_SPEED_FREQ_LOW}},
        {Op::GpioInit,
         {PA, mask(Port::A, LineRole::InputPullDown), GPIO_MODE_INPUT, GPIO_PULLDOWN, GPIO_SPEED_FREQ_LOW}},
        {Op::GpioInit, {PA, PTT_IN.mask(), GPIO_MODE_IT_RISING_FALLING, GPIO_NOPULL, GPIO_SPEED_FREQ_LOW}},
        {Op::NvicSetPriority, {PTT_IRQ, 0, 0}},  // enabled only after the handler's start-up call
        {Op::EnableClock, {RCC_CLK_DMA1}},
        {Op::NvicSetPriority, {DMA1_Channel1_IRQn, 0, 0}},
        {Op::NvicEnableIrq, {DMA1_Channel1_IRQn}},
        {Op::AdcInit},
        {Op::EnableClock, {RCC_CLK_ADC1}},
        {Op::EnableClock, {RCC_CLK_GPIOA}},
        {Op::GpioInit, {PA, mask(Port::A, LineRole::Analog), GPIO_MODE_ANALOG, GPIO_NOPULL, 0}},
        {Op::DmaInit},
        {Op::AdcConfigChannel, {ADC_CHANNEL_1, ADC_REGULAR_RANK_1, ADC_SAMPLETIME_41CYCLES_5}},
        {Op::AdcConfigChannel, {ADC_CHANNEL_2, ADC_REGULAR_RANK_2, ADC_SAMPLETIME_41CYCLES_5}},
        {Op::AdcConfigChannel, {ADC_CHANNEL_3, ADC_REGULAR_RANK_3, ADC_SAMPLETIME_41CYCLES_5}},
        {Op::AdcConfigChannel, {ADC_CHANNEL_4, ADC_REGULAR_RANK_4, ADC_SAMPLETIME_41CYCLES_5}},
        {Op::I2cInit},
        {Op::EnableClock, {RCC_CLK_GPIOB}},
        {Op::GpioInit, {PB, mask(Port::B, LineRole::AltOpenDrain), GPIO_MODE_AF_OD, GPIO_NOPULL, GPIO_SPEED_FREQ_HIGH}},
        {Op::EnableClock, {RCC_CLK_I2C1}},
        {Op::SpiInit},
        {Op::EnableClock, {RCC_CLK_SPI1}},
        {Op::EnableClock, {RCC_CLK_GPIOA}},
        {Op::GpioInit, {PA, mask(Port::A, LineRole::AltPushPull), GPIO_MODE_AF_PP, GPIO_NOPULL, GPIO_SPEED_FREQ_HIGH}},
    };
    ASSERT_GE(calls.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(calls[i], expected[i]) << "call " << i;
}

// The application steps follow in their order: attenuator, PTT reading,
// defaults, first band, ADC calibration and first scan, LCD, INA226 search.
TEST(Startup, ApplicationStepsInOrder) {
    drive_band_code(5);  // 17 m: the first band is the band data's
    run_startup();
    const Call ptt_enable{Op::NvicEnableIrq, {PTT_IRQ}};
    const Call lamp_dark = line_write(PTT_LED, line_level(PTT_LED, false));
    const Call backlight_on = line_write(LCD_BACKLIGHT, line_level(LCD_BACKLIGHT, true));
    expect_in_order(sim::trace(), {
                                      {Op::SpiInit},
                                      {Op::NvicDisableIrq, {PTT_IRQ}},  // the attenuator step
                                      line_write(PA, 8, false),
                                      line_write(PB, 9, false),
                                      lamp_dark,  // PTT handler: receiving, lamp dark
                                      line_write(PA, 8, false),
                                      ptt_enable,               // PTT edges let in only now
                                      backlight_on,             // defaults
                                      line_write(PB, 0, true),  // band 5: LPF_D0 and LPF_D2 high
                                      line_write(PB, 1, false),
                                      line_write(PB, 3, true),
                                      line_write(PB, 4, false),
                                      {Op::AdcCalibrationStart},
                                      {Op::AdcStartDma, {4}},
                                      line_write(PB, 10, false),  // LCD_Init selects the controller
                                      {Op::I2cIsDeviceReady, {0x80, 4, 100}},
                                      {Op::I2cIsDeviceReady, {0x9E, 4, 100}},
                                  });
    // Not before: the attenuator's own hold must not let PTT edges in early.
    const auto& t = sim::trace();
    const auto first_enable = std::find(t.begin(), t.end(), ptt_enable);
    const auto handler_lamp = std::find(t.begin(), t.end(), lamp_dark);
    EXPECT_LT(handler_lamp - t.begin(), first_enable - t.begin());
}

// Every output is driven low before it is switched to output.
TEST(Startup, OutputsDrivenLowBeforeBecomingOutputs) {
    run_startup();
    for (const auto& entry : BOARD_LINES) {
        if (entry.role != LineRole::Output) continue;
        const auto pin = pin_of(entry.line);
        const auto port = static_cast<uint32_t>(pin.port);
        bool driven_low = false;
        for (const auto& c : sim::trace()) {
            const bool this_line = c.args[0] == port && (c.args[1] & entry.line.mask()) != 0u;
            if (c.op == Op::GpioWritePin && this_line && c.args[2] == GPIO_PIN_RESET) driven_low = true;
            if (c.op == Op::GpioInit && this_line && c.args[2] == GPIO_MODE_OUTPUT_PP) {
                EXPECT_TRUE(driven_low) << entry.name << " became an output before it was driven low";
                break;
            }
        }
        EXPECT_EQ(sim::pin_mode(pin), sim::PinMode::Output) << entry.name;
    }
}

struct PowerUpCase {
    bool ptt_high;
    unsigned band_code;  // on the band data at power-up
};
void PrintTo(const PowerUpCase& c, std::ostream* os) {
    *os << (c.ptt_high ? "PTT high" : "PTT low") << ", band data " << c.band_code;
}

class StartupState : public ::testing::TestWithParam<PowerUpCase> {};

// Keyed or not, the first band is the one the band data name (40 m when they
// name none), reached without a filter line going high on the way.
TEST_P(StartupState, LeavesDefinedState) {
    const auto [ptt_high, band_code] = GetParam();
    drive(PTT_IN, ptt_high);
    drive_band_code(band_code);
    run_startup();
    EXPECT_EQ(flag_ptt_on, ptt_high ? 1 : 0);
    EXPECT_EQ(active(PTT_LED), ptt_high) << "lamp lit only when transmitting";
    EXPECT_EQ(att_lines_code(), 0u) << "attenuator at 0 dB whatever the level";
    EXPECT_EQ(att_data, 0);
    EXPECT_EQ(Settings_PA[SET_BACKLIGHT], 1);
    EXPECT_EQ(Settings_PA[SET_POWER_CTRL], 1);
    EXPECT_EQ(Settings_PA[SET_LPF_MODE], 1);
    EXPECT_EQ(Settings_PA[SET_OUT_Z], 50);
    EXPECT_TRUE(level(LCD_BACKLIGHT));
    const unsigned band = band_code < BAND_COUNT ? band_code : 2;
    EXPECT_EQ(LPF_active, band);
    EXPECT_EQ(lpf_lines_code(), band);
    for (const auto& change : sim::line_log()) {
        for (const Line line : LPF_LINES) {
            if (change.pin == pin_of(line)) {
                EXPECT_TRUE(change.level) << sim::pin_name(change.pin) << " went low again during start-up";
            }
        }
    }
    EXPECT_EQ(PROG_state, MODE_WORK);
    EXPECT_EQ(flag_ina226, 0);
    EXPECT_FALSE(sim::halted());
    // tx_att_data is private to the handler: a PTT press after start-up applies it.
    drive(PTT_IN, false);
    sim::run_for_ms(1);
    drive(PTT_IN, true);
    sim::run_for_ms(1);
    EXPECT_EQ(att_lines_code(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Ptt, StartupState,
                         ::testing::Values(PowerUpCase{false, 5}, PowerUpCase{true, 5}, PowerUpCase{true, 0},
                                           PowerUpCase{true, 8}, PowerUpCase{false, 9}, PowerUpCase{true, 15}),
                         [](const auto& info) {
                             return std::string(info.param.ptt_high ? "PttHigh" : "PttLow") + "Band" +
                                    std::to_string(info.param.band_code);
                         });

struct FailCase {
    Op op;
    const char* name;
    unsigned nth;
};
void PrintTo(const FailCase& c, std::ostream* os) {
    *os << c.name << " #" << c.nth;
}

class StartupFailure : public ::testing::TestWithParam<FailCase> {};

// A failing set-up call stops the firmware: interrupts masked, lines as they
// were, display never initialised, PTT no longer followed.
TEST_P(StartupFailure, EndsInErrorHandler) {
    const auto [op, name, nth] = GetParam();
    sim::fail_call(op, nth);
    sim::enable_trace(true);
    sim::power_up();
    sim::run_for_ms(100);
    ASSERT_TRUE(sim::halted());
    EXPECT_TRUE(sim::interrupts_masked());
    const auto& trace = sim::trace();
    const auto failed = std::find(trace.begin(), trace.end(), Call{Op::InjectedFailure, {static_cast<uint32_t>(op)}});
    ASSERT_NE(failed, trace.end()) << name;
    // Nothing but the stop itself comes after the failure.
    std::vector<Call> after(failed + 1, trace.end());
    EXPECT_EQ(after, (std::vector<Call>{{Op::DisableInterrupts}, {Op::Halt}}));
    const auto changes = sim::line_log().size();
    drive(PTT_IN, true);
    sim::run_for_ms(20);
    EXPECT_EQ(flag_ptt_on, 0);
    EXPECT_EQ(sim::line_log().size(), changes + 1) << "only the PTT input itself changed";
    EXPECT_FALSE(sim::lcd_display_on());
    EXPECT_FALSE(level(LCD_BACKLIGHT));
}

INSTANTIATE_TEST_SUITE_P(
    Calls, StartupFailure,
    ::testing::Values(FailCase{Op::OscConfig, "RCC_OscConfig", 1}, FailCase{Op::ClockConfig, "RCC_ClockConfig", 1},
                      FailCase{Op::PeriphClkConfig, "RCCEx_PeriphCLKConfig", 1}, FailCase{Op::AdcInit, "ADC_Init", 1},
                      FailCase{Op::AdcConfigChannel, "ADC_ConfigChannel", 1},
                      FailCase{Op::AdcConfigChannel, "ADC_ConfigChannel", 4}, FailCase{Op::DmaInit, "DMA_Init", 1},
                      FailCase{Op::I2cInit, "I2C_Init", 1}, FailCase{Op::SpiInit, "SPI_Init", 1}),
    [](const auto& info) { return std::string(info.param.name) + "_" + std::to_string(info.param.nth); });

// Right after the line set-up every output is low: lamp lit, display held
// selected and in reset, attenuator at 0 dB, backlight off.
TEST(Startup, LinesAfterSetUpAsThePinTableSays) {
    sim::enable_trace(true);
    sim::power_up();
    ASSERT_TRUE(sim::run_until(
        [] {
            return !sim::trace().empty() && sim::trace().back() == Call{Op::NvicSetPriority, {PTT_IRQ, 0, 0}};
        },
        sim::ms(100)));
    for (const auto& entry : BOARD_LINES) {
        const auto pin = pin_of(entry.line);
        switch (entry.role) {
            case LineRole::Output:
                EXPECT_EQ(sim::pin_mode(pin), sim::PinMode::Output) << entry.name;
                EXPECT_FALSE(sim::level(pin)) << entry.name;
                break;
            case LineRole::InputPullDown:
                EXPECT_EQ(sim::pin_mode(pin), sim::PinMode::InputPullDown) << entry.name;
                EXPECT_FALSE(sim::level(pin)) << entry.name << " reads low with nothing connected";
                break;
            case LineRole::InterruptBothEdges:
                EXPECT_EQ(sim::pin_mode(pin), sim::PinMode::Input) << entry.name;
                break;
            default:
                break;
        }
    }
    // No output showed a high pulse on the way.
    for (const auto& change : sim::line_log()) {
        EXPECT_FALSE(change.level) << sim::pin_name(change.pin) << " went high during the set-up";
    }
}
