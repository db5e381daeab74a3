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

// Indices in the trace of the first entry starting with each prefix, in order.
void expect_in_order(const std::vector<std::string>& trace, const std::vector<std::string>& prefixes) {
    size_t from = 0;
    for (const auto& p : prefixes) {
        auto it = std::find_if(trace.begin() + static_cast<long>(from), trace.end(),
                               [&](const std::string& s) { return s.rfind(p, 0) == 0; });
        ASSERT_NE(it, trace.end()) << "missing, or out of order: " << p;
        from = static_cast<size_t>(it - trace.begin()) + 1;
    }
}

std::vector<std::string> setup_calls(const std::vector<std::string>& trace) {
    std::vector<std::string> calls;
    for (const auto& s : trace) {
        if ((s.rfind("HAL_", 0) == 0 || s.rfind("PLT_", 0) == 0) && s.rfind("HAL_Delay", 0) != 0) calls.push_back(s);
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

// The board set-up, exactly in order, up to the end of the SPI set-up.
TEST(Startup, BoardSetUpCallsInOrder) {
    run_startup();
    const auto calls = setup_calls(sim::trace());
    const std::vector<std::string> expected{
        "HAL_Init",
        "PLT_RCC_EnableClock AFIO",
        "PLT_RCC_EnableClock PWR",
        "PLT_AFIO_Remap_SWJ_NoJTAG",
        "PLT_RCC_EnableClock GPIOB",  // PB3, PB4 freed from the debug port: driven low at once
        "HAL_GPIO_WritePin B 0x0018 0",
        "HAL_GPIO_Init B 0x0018 mode=0x0001 pull=0 speed=2",
        "HAL_RCC_OscConfig HSE=1 PLL=2 src=1 mul=9",
        "HAL_RCC_ClockConfig sys=2 ahb=1 apb1=2 apb2=1 latency=2",
        "HAL_RCCEx_PeriphCLKConfig adc=/6",
        "PLT_RCC_EnableClock GPIOC",
        "PLT_RCC_EnableClock GPIOD",
        "PLT_RCC_EnableClock GPIOA",
        "PLT_RCC_EnableClock GPIOB",
        "HAL_GPIO_WritePin C 0x2000 0",
        "HAL_GPIO_WritePin B 0x3F3B 0",
        "HAL_GPIO_WritePin A 0x0700 0",
        "HAL_GPIO_Init C 0x2000 mode=0x0001 pull=0 speed=2",
        "HAL_GPIO_Init B 0x3F3B mode=0x0001 pull=0 speed=2",
        "HAL_GPIO_Init B 0xC000 mode=0x0000 pull=2 speed=2",
        "HAL_GPIO_Init A 0x0700 mode=0x0001 pull=0 speed=2",
        "HAL_GPIO_Init A 0x1800 mode=0x0000 pull=2 speed=2",
        "HAL_GPIO_Init A 0x8000 mode=0x10310000 pull=0 speed=2",
        "HAL_NVIC_SetPriority 40 0 0",  // enabled only after the handler's start-up call
        "PLT_RCC_EnableClock DMA1",
        "HAL_NVIC_SetPriority 11 0 0",
        "HAL_NVIC_EnableIRQ 11",
        "HAL_ADC_Init",
        "PLT_RCC_EnableClock ADC1",
        "PLT_RCC_EnableClock GPIOA",
        "HAL_GPIO_Init A 0x001E mode=0x0003 pull=0 speed=0",
        "HAL_DMA_Init",
        "HAL_ADC_ConfigChannel ch=1 rank=1 smp=4",
        "HAL_ADC_ConfigChannel ch=2 rank=2 smp=4",
        "HAL_ADC_ConfigChannel ch=3 rank=3 smp=4",
        "HAL_ADC_ConfigChannel ch=4 rank=4 smp=4",
        "HAL_I2C_Init",
        "PLT_RCC_EnableClock GPIOB",
        "HAL_GPIO_Init B 0x00C0 mode=0x0012 pull=0 speed=3",
        "PLT_RCC_EnableClock I2C1",
        "HAL_SPI_Init",
        "PLT_RCC_EnableClock SPI1",
        "PLT_RCC_EnableClock GPIOA",
        "HAL_GPIO_Init A 0x00A0 mode=0x0002 pull=0 speed=3",
    };
    ASSERT_GE(calls.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(calls[i], expected[i]) << "call " << i;
}

// The application steps follow in their order: attenuator, PTT reading,
// defaults, first band, ADC calibration and first scan, LCD, INA226 search.
TEST(Startup, ApplicationStepsInOrder) {
    run_startup();
    expect_in_order(sim::trace(), {
                                      "HAL_SPI_Init",
                                      "PLT_NVIC_DisableIRQ 40",  // the attenuator step
                                      "PA8=0",
                                      "PB9=0",
                                      "PC13=1",  // PTT handler: receiving, lamp dark
                                      "PA8=0",
                                      "HAL_NVIC_EnableIRQ 40",  // PTT edges let in only now
                                      "PB13=1",                 // defaults: backlight on
                                      "PB0=0",                  // band 2: only LPF_D1 high
                                      "PB1=1",
                                      "PB3=0",
                                      "PB4=0",
                                      "HAL_ADCEx_Calibration_Start",
                                      "HAL_ADC_Start_DMA 4",
                                      "PB10=0",  // LCD_Init selects the controller
                                      "HAL_I2C_IsDeviceReady 0x0080 trials=4 timeout=100",
                                      "HAL_I2C_IsDeviceReady 0x009E trials=4 timeout=100",
                                  });
    // Not before: the attenuator's own hold must not let PTT edges in early.
    const auto& t = sim::trace();
    const auto first_enable = std::find(t.begin(), t.end(), "HAL_NVIC_EnableIRQ 40");
    const auto handler_lamp = std::find(t.begin(), t.end(), "PC13=1");
    EXPECT_LT(handler_lamp - t.begin(), first_enable - t.begin());
}

// Every output is driven low before it is switched to output.
TEST(Startup, OutputsDrivenLowBeforeBecomingOutputs) {
    run_startup();
    for (const auto& entry : BOARD_LINES) {
        if (entry.role != LineRole::Output) continue;
        const auto pin = pin_of(entry.line);
        bool driven_low = false;
        for (const auto& s : sim::trace()) {
            const char port = static_cast<char>('A' + static_cast<int>(pin.port));
            if (s.rfind(std::string("HAL_GPIO_WritePin ") + port, 0) == 0 && s.back() == '0' &&
                (std::stoul(s.substr(20, 6), nullptr, 16) & entry.line.mask())) {
                driven_low = true;
            }
            if (s.rfind(std::string("HAL_GPIO_Init ") + port, 0) == 0 && s.find("mode=0x0001") != std::string::npos &&
                (std::stoul(s.substr(16, 6), nullptr, 16) & entry.line.mask())) {
                EXPECT_TRUE(driven_low) << entry.name << " became an output before it was driven low";
                break;
            }
        }
        EXPECT_EQ(sim::pin_mode(pin), sim::PinMode::Output) << entry.name;
    }
}

struct PowerUpCase {
    bool ptt_high;
};
void PrintTo(const PowerUpCase& c, std::ostream* os) {
    *os << (c.ptt_high ? "PTT high" : "PTT low");
}

class StartupState : public ::testing::TestWithParam<PowerUpCase> {};

TEST_P(StartupState, LeavesDefinedState) {
    const bool ptt_high = GetParam().ptt_high;
    drive(PTT_IN, ptt_high);
    run_startup();
    EXPECT_EQ(flag_ptt_on, ptt_high ? 1 : 0);
    EXPECT_EQ(level(PTT_LED), !ptt_high) << "lamp lit (low) only when transmitting";
    EXPECT_EQ(att_lines_code(), 0u) << "attenuator at 0 dB whatever the level";
    EXPECT_EQ(att_data, 0);
    EXPECT_EQ(Settings_PA[SET_BACKLIGHT], 1);
    EXPECT_EQ(Settings_PA[SET_POWER_CTRL], 1);
    EXPECT_EQ(Settings_PA[SET_LPF_MODE], 1);
    EXPECT_EQ(Settings_PA[SET_OUT_Z], 50);
    EXPECT_TRUE(level(LCD_BACKLIGHT));
    EXPECT_EQ(LPF_active, 2);
    EXPECT_EQ(lpf_lines_code(), 2u);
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

INSTANTIATE_TEST_SUITE_P(Ptt, StartupState, ::testing::Values(PowerUpCase{false}, PowerUpCase{true}),
                         [](const auto& info) { return info.param.ptt_high ? "PttHigh" : "PttLow"; });

struct FailCase {
    const char* call;
    unsigned nth;
};
void PrintTo(const FailCase& c, std::ostream* os) {
    *os << c.call << " #" << c.nth;
}

class StartupFailure : public ::testing::TestWithParam<FailCase> {};

// A failing set-up call stops the firmware: interrupts masked, lines as they
// were, display never initialised, PTT no longer followed.
TEST_P(StartupFailure, EndsInErrorHandler) {
    const auto [call, nth] = GetParam();
    sim::fail_call(call, nth);
    sim::enable_trace(true);
    sim::power_up();
    sim::run_for_ms(100);
    ASSERT_TRUE(sim::halted());
    EXPECT_TRUE(sim::interrupts_masked());
    const auto& trace = sim::trace();
    const auto failed = std::find(trace.begin(), trace.end(), std::string(call) + " -> injected failure");
    ASSERT_NE(failed, trace.end());
    // Nothing but the stop itself comes after the failure.
    std::vector<std::string> after(failed + 1, trace.end());
    EXPECT_EQ(after, (std::vector<std::string>{"PLT_DisableInterrupts", "PLT_Halt"}));
    const auto changes = sim::line_log().size();
    drive(PTT_IN, true);
    sim::run_for_ms(20);
    EXPECT_EQ(flag_ptt_on, 0);
    EXPECT_EQ(sim::line_log().size(), changes + 1) << "only the PTT input itself changed";
    EXPECT_FALSE(sim::lcd_display_on());
    EXPECT_FALSE(level(LCD_BACKLIGHT));
}

INSTANTIATE_TEST_SUITE_P(Calls, StartupFailure,
                         ::testing::Values(FailCase{"HAL_RCC_OscConfig", 1}, FailCase{"HAL_RCC_ClockConfig", 1},
                                           FailCase{"HAL_RCCEx_PeriphCLKConfig", 1}, FailCase{"HAL_ADC_Init", 1},
                                           FailCase{"HAL_ADC_ConfigChannel", 1}, FailCase{"HAL_ADC_ConfigChannel", 4},
                                           FailCase{"HAL_DMA_Init", 1}, FailCase{"HAL_I2C_Init", 1},
                                           FailCase{"HAL_SPI_Init", 1}),
                         [](const auto& info) {
                             return std::string(info.param.call).substr(4) + "_" + std::to_string(info.param.nth);
                         });

// Right after the line set-up every output is low: lamp lit, display held
// selected and in reset, attenuator at 0 dB, backlight off.
TEST(Startup, LinesAfterSetUpAsThePinTableSays) {
    sim::enable_trace(true);
    sim::power_up();
    ASSERT_TRUE(sim::run_until(
        [] { return !sim::trace().empty() && sim::trace().back() == "HAL_NVIC_SetPriority 40 0 0"; }, sim::ms(100)));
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
