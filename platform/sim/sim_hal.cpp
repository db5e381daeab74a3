// The platform operations on the simulated board.
#include <cstdio>
#include <string>

#include "sim_internal.h"

GPIO_TypeDef sim_gpio_ports[4] = {{SimBsrr{0}}, {SimBsrr{1}}, {SimBsrr{2}}, {SimBsrr{3}}};
ADC_TypeDef sim_adc1{1};
DMA_Channel_TypeDef sim_dma1_channel1{1};
I2C_TypeDef sim_i2c1{1};
SPI_TypeDef sim_spi1{1};

using namespace sim;
using namespace sim::detail;

namespace {

PortId port_of(const GPIO_TypeDef* gpio) {
    return static_cast<PortId>(gpio->BSRR.port);
}

uint32_t port_arg(PortId p) {
    return static_cast<uint32_t>(p);
}

uint32_t irq_arg(IRQn_Type irq) {
    return static_cast<uint32_t>(irq);
}

void call(Op op, std::array<uint32_t, 5> args = {}, Cycles cost = COST_CALL) {
    record(op, args);
    step(cost);
}

}  // namespace

namespace sim::detail {

bool in_order(bool ok, const char* what) {
    if (!ok) board().order_violations.emplace_back(what);
    return ok;
}

bool pin_level(PortId port, unsigned pin) {
    const PinState& s = board().pins[static_cast<size_t>(port)][pin];
    switch (s.mode) {
        case PinMode::Output:
        case PinMode::AltPushPull:
        case PinMode::AltOpenDrain:
            return s.latch;
        case PinMode::InputPullUp:
            return s.driven ? s.drive_level : true;
        default:
            return s.driven ? s.drive_level : false;
    }
}

void on_input_change(PortId port, unsigned pin, bool old_level) {
    auto& b = board();
    const bool level = pin_level(port, pin);
    if (level == old_level) return;
    if (b.line_log_on) b.line_log.push_back(LineChange{b.now, Pin{port, static_cast<uint8_t>(pin)}, level});
    if (is_line(port, pin, PTT_IN) && b.exti15_armed) {
        b.exti15_pr = true;
        set_pending(EXTI15_10_IRQn);
    }
}

}  // namespace sim::detail

// ---- line writes --------------------------------------------------------------------

void sim::gpio_bsrr_write(unsigned port, uint32_t value) {
    auto& b = board();
    const auto pid = static_cast<PortId>(port);
    for (unsigned pin = 0; pin < 16; ++pin) {
        const bool set = (value >> pin) & 1u;
        const bool reset = (value >> (pin + 16)) & 1u;
        if (!set && !reset) continue;
        PinState& s = b.pins[port][pin];
        const bool old_level = pin_level(pid, pin);
        s.latch = set;  // set wins over reset, as on the chip
        const bool level = pin_level(pid, pin);
        record(Op::LineWrite, {port, pin, s.latch ? 1u : 0u});
        if (level != old_level && b.line_log_on)
            b.line_log.push_back(LineChange{b.now, Pin{pid, static_cast<uint8_t>(pin)}, level});
        // The display controller resets while its RST line is active.
        if (is_line(pid, pin, LCD_RST)) b.lcd.reset_line(level == line_level(LCD_RST, true));
    }
    step(COST_LINE_WRITE);
}

// ---- core ---------------------------------------------------------------------------

extern "C" {

HAL_StatusTypeDef HAL_Init(void) {
    auto& b = board();
    record(Op::Init);
    b.systick_running = true;
    b.next_tick = b.now + CYCLES_PER_MS;
    b.systick.enabled = true;
    b.systick.priority = TICK_INT_PRIORITY;
    HAL_MspInit();
    step(COST_CALL);
    return HAL_OK;
}

void HAL_IncTick(void) {
    board().tick++;
}

uint32_t PLT_GetTick(void) {
    step(1);
    return board().tick;
}

void HAL_Delay(uint32_t Delay) {
    record(Op::Delay, {Delay});
    if (board().delay_hook) board().delay_hook(Delay);
    board().in_delay = true;
    const uint32_t start = board().tick;
    uint32_t wait = Delay;
    if (wait < HAL_MAX_DELAY) wait += 1;
    while (board().tick - start < wait) {
        // Sleep to the next tick boundary rather than spin cycle by cycle.
        auto& b = board();
        const Cycles to_tick = b.systick_running && b.next_tick > b.now ? b.next_tick - b.now : CYCLES_PER_MS;
        step(to_tick);
    }
    board().in_delay = false;
}

void PLT_NVIC_SetPriorityGrouping(uint32_t PriorityGroup) {
    call(Op::NvicSetPriorityGrouping, {PriorityGroup});
}

void HAL_NVIC_SetPriority(IRQn_Type IRQn, uint32_t PreemptPriority, uint32_t SubPriority) {
    record(Op::NvicSetPriority, {irq_arg(IRQn), PreemptPriority, SubPriority});
    auto& b = board();
    if (IRQn == SysTick_IRQn) {
        b.systick.priority = static_cast<uint8_t>(PreemptPriority);
    } else if (IRQn >= 0) {
        b.irq[static_cast<size_t>(IRQn)].priority = static_cast<uint8_t>(PreemptPriority);
    }
    step(COST_CALL);
}

void HAL_NVIC_EnableIRQ(IRQn_Type IRQn) {
    record(Op::NvicEnableIrq, {irq_arg(IRQn)});
    if (IRQn >= 0) board().irq[static_cast<size_t>(IRQn)].enabled = true;
    step(COST_CALL);
}

void PLT_NVIC_DisableIRQ(IRQn_Type IRQn) {
    record(Op::NvicDisableIrq, {irq_arg(IRQn)});
    // Takes effect at once: no interrupt can slip in between.
    if (IRQn >= 0) board().irq[static_cast<size_t>(IRQn)].enabled = false;
    step(COST_CALL);
}

// One register read: no interruption point of its own (the disable that
// follows it is one).
uint32_t PLT_NVIC_GetEnableIRQ(IRQn_Type IRQn) {
    return IRQn >= 0 && board().irq[static_cast<size_t>(IRQn)].enabled ? 1u : 0u;
}

void PLT_DisableInterrupts(void) {
    record(Op::DisableInterrupts);
    board().primask = true;
}

void PLT_EnableInterrupts(void) {
    record(Op::EnableInterrupts);
    board().primask = false;
    step(1);
}

void PLT_Halt(void) {
    record(Op::Halt);
    park_forever();
}

// ---- clocks -------------------------------------------------------------------------

HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef* osc) {
    record(Op::OscConfig, {osc->HSEState, osc->PLL.PLLState, osc->PLL.PLLSource, osc->PLL.PLLMUL});
    // The crystal oscillator takes about 1.5 ms to start and the PLL to lock.
    step(CPU_HZ / 1000 * 3 / 2);
    return should_fail(Op::OscConfig) ? HAL_ERROR : HAL_OK;
}

HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef* clk, uint32_t FLatency) {
    record(Op::ClockConfig,
           {clk->SYSCLKSource, clk->AHBCLKDivider, clk->APB1CLKDivider, clk->APB2CLKDivider, FLatency});
    step(COST_CALL);
    return should_fail(Op::ClockConfig) ? HAL_ERROR : HAL_OK;
}

HAL_StatusTypeDef HAL_RCCEx_PeriphCLKConfig(RCC_PeriphCLKInitTypeDef* p) {
    record(Op::PeriphClkConfig, {p->AdcClockSelection});
    step(COST_CALL);
    return should_fail(Op::PeriphClkConfig) ? HAL_ERROR : HAL_OK;
}

void PLT_RCC_EnableClock(RCC_PeriphClock clock) {
    call(Op::EnableClock, {static_cast<uint32_t>(clock)});
}

void PLT_AFIO_Remap_SWJ_NoJTAG(void) {
    call(Op::RemapSwjNoJtag);
}

// ---- GPIO ---------------------------------------------------------------------------

void HAL_GPIO_Init(GPIO_TypeDef* GPIOx, GPIO_InitTypeDef* init) {
    auto& b = board();
    const PortId pid = port_of(GPIOx);
    record(Op::GpioInit, {port_arg(pid), init->Pin, init->Mode, init->Pull, init->Speed});
    for (unsigned pin = 0; pin < 16; ++pin) {
        if (!((init->Pin >> pin) & 1u)) continue;
        PinState& s = b.pins[static_cast<size_t>(pid)][pin];
        const bool old_level = pin_level(pid, pin);
        switch (init->Mode) {
            case GPIO_MODE_OUTPUT_PP:
            case GPIO_MODE_OUTPUT_OD:
                s.mode = PinMode::Output;
                break;
            case GPIO_MODE_AF_PP:
                s.mode = PinMode::AltPushPull;
                break;
            case GPIO_MODE_AF_OD:
                s.mode = PinMode::AltOpenDrain;
                break;
            case GPIO_MODE_ANALOG:
                s.mode = PinMode::Analog;
                break;
            default:
                s.mode = init->Pull == GPIO_PULLDOWN ? PinMode::InputPullDown
                         : init->Pull == GPIO_PULLUP ? PinMode::InputPullUp
                                                     : PinMode::Input;
                break;
        }
        if (is_line(pid, pin, PTT_IN)) b.exti15_armed = (init->Mode & 0x10000000u) != 0;
        const bool level = pin_level(pid, pin);
        if (level != old_level && b.line_log_on)
            b.line_log.push_back(LineChange{b.now, Pin{pid, static_cast<uint8_t>(pin)}, level});
    }
    step(COST_CALL * 4);
}

GPIO_PinState HAL_GPIO_ReadPin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin) {
    const PortId pid = port_of(GPIOx);
    // Sampled first, then time moves on: as on the chip, an edge can come
    // after the read and before the caller acts on the level it got.
    GPIO_PinState level = GPIO_PIN_RESET;
    for (unsigned pin = 0; pin < 16; ++pin) {
        if ((GPIO_Pin >> pin) & 1u) {
            level = pin_level(pid, pin) ? GPIO_PIN_SET : GPIO_PIN_RESET;
            break;
        }
    }
    step(COST_CALL);
    return level;
}

void HAL_GPIO_WritePin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin, GPIO_PinState PinState) {
    const PortId pid = port_of(GPIOx);
    record(Op::GpioWritePin, {port_arg(pid), GPIO_Pin, static_cast<uint32_t>(PinState)});
    const bool trace_was = board().trace_on;
    board().trace_on = false;  // the store below is part of this call
    sim::gpio_bsrr_write(static_cast<unsigned>(pid), PinState == GPIO_PIN_SET ? GPIO_Pin : uint32_t{GPIO_Pin} << 16);
    board().trace_on = trace_was;
}

void HAL_GPIO_EXTI_IRQHandler(uint16_t GPIO_Pin) {
    auto& b = board();
    step(COST_CALL);
    if (GPIO_Pin == PTT_IN.mask() && b.exti15_pr) {
        b.exti15_pr = false;
        HAL_GPIO_EXTI_Callback(GPIO_Pin);
    }
}

// ---- DMA and ADC --------------------------------------------------------------------

HAL_StatusTypeDef HAL_DMA_Init(DMA_HandleTypeDef* hdma) {
    (void)hdma;
    call(Op::DmaInit);
    return should_fail(Op::DmaInit) ? HAL_ERROR : HAL_OK;
}

void HAL_DMA_IRQHandler(DMA_HandleTypeDef* hdma) {
    auto& b = board();
    step(COST_CALL);
    if (b.dma_tc) {
        b.dma_tc = false;
        HAL_ADC_ConvCpltCallback(static_cast<ADC_HandleTypeDef*>(hdma->Parent));
    }
}

HAL_StatusTypeDef HAL_ADC_Init(ADC_HandleTypeDef* hadc) {
    call(Op::AdcInit);
    HAL_ADC_MspInit(hadc);
    if (should_fail(Op::AdcInit)) return HAL_ERROR;
    board().adc_ready = true;
    return HAL_OK;
}

HAL_StatusTypeDef HAL_ADC_ConfigChannel(ADC_HandleTypeDef* hadc, ADC_ChannelConfTypeDef* c) {
    (void)hadc;
    record(Op::AdcConfigChannel, {c->Channel, c->Rank, c->SamplingTime});
    step(COST_CALL);
    if (c->Rank >= 1 && c->Rank <= 16) board().adc_rank_channel[c->Rank - 1] = static_cast<uint8_t>(c->Channel);
    return should_fail(Op::AdcConfigChannel) ? HAL_ERROR : HAL_OK;
}

HAL_StatusTypeDef HAL_ADCEx_Calibration_Start(ADC_HandleTypeDef* hadc) {
    (void)hadc;
    call(Op::AdcCalibrationStart, {}, 100);
    if (!in_order(board().adc_ready, "ADC calibration before HAL_ADC_Init")) return HAL_ERROR;
    return should_fail(Op::AdcCalibrationStart) ? HAL_ERROR : HAL_OK;
}

HAL_StatusTypeDef HAL_ADC_Start_DMA(ADC_HandleTypeDef* hadc, uint32_t* pData, uint32_t Length) {
    auto& b = board();
    record(Op::AdcStartDma, {Length});
    if (!in_order(b.adc_ready, "ADC scan before HAL_ADC_Init")) return HAL_ERROR;
    b.scans_started++;
    const unsigned nconv = hadc->Init.NbrOfConversion;
    if (!b.dma_stuck) {
        auto* dst = reinterpret_cast<volatile uint16_t*>(pData);
        schedule(b.now + COST_ADC_SCAN, [dst, Length, nconv] {
            auto& bb = board();
            for (uint32_t i = 0; i < Length && i < nconv && i < 16; ++i) dst[i] = bb.adc_in[bb.adc_rank_channel[i]];
            bb.scans_completed++;
            bb.dma_tc = true;
            set_pending(DMA1_Channel1_IRQn);
        });
    }
    step(COST_CALL * 6);
    return HAL_OK;
}

// ---- I2C ----------------------------------------------------------------------------

namespace {

bool i2c_bus_held() {
    const auto& b = board();
    return b.i2c_filter_locked || b.ina.holds_sda() || b.i2c_scl_shorted || b.i2c_sda_shorted;
}

// The register backend's bus recovery, step by step as it reads the pins
// back: SCL released (it must come up), clocked while SDA is held (at most
// 9 pulses), a START and a STOP (one more pulse), each step half a bit, a
// step whose level does not show ends it after two bit times. Then the
// pins back to the peripheral and a software reset, which ends a filter
// lock once SCL has been clocked. True when the lines ended high.
bool i2c_recover() {
    auto& b = board();
    record(Op::I2cRecovery);
    b.i2c_recoveries++;
    constexpr Cycles GIVE_UP = 4 * COST_I2C_HALF_BIT;
    if (b.i2c_scl_shorted) {
        step(GIVE_UP);
        return false;
    }
    unsigned pulses = 0;
    while (pulses < I2C_RECOVERY_PULSES && (b.ina.holds_sda() || b.i2c_sda_shorted)) {
        if (!b.i2c_sda_shorted) b.ina.scl_pulse();
        ++pulses;
    }
    (void)b.ina.scl_pulse();  // the START and STOP
    b.i2c_filter_locked = false;
    const bool free = !b.ina.holds_sda() && !b.i2c_sda_shorted;
    step((1 + 2 * pulses + 3) * COST_I2C_HALF_BIT + (free ? COST_I2C_HALF_BIT : GIVE_UP));
    return free && !i2c_bus_held();
}

// Every transfer starts on a free bus; one found busy costs a short wait and
// a recovery, and the transfer goes on only if that freed it.
bool i2c_open() {
    if (!in_order(board().i2c_ready, "I2C transfer before HAL_I2C_Init")) return false;
    if (!i2c_bus_held()) return true;
    step(COST_I2C_BUS_WAIT);
    return i2c_recover();
}

}  // namespace

// A bus that stays stuck is not a set-up failure (as on the chip).
HAL_StatusTypeDef HAL_I2C_Init(I2C_HandleTypeDef* hi2c) {
    call(Op::I2cInit);
    HAL_I2C_MspInit(hi2c);
    if (should_fail(Op::I2cInit)) return HAL_ERROR;
    board().i2c_ready = true;
    (void)i2c_recover();
    return HAL_OK;
}

HAL_StatusTypeDef HAL_I2C_IsDeviceReady(I2C_HandleTypeDef* hi2c, uint16_t DevAddress, uint32_t Trials,
                                        uint32_t Timeout) {
    (void)hi2c;
    (void)Timeout;
    auto& b = board();
    record(Op::I2cIsDeviceReady, {DevAddress, Trials, Timeout});
    b.i2c_probes++;
    if (!i2c_open()) return HAL_BUSY;
    for (uint32_t t = 0; t < Trials; ++t) {
        step(COST_I2C_BYTE + COST_I2C_START_STOP);
        const bool ack = b.ina.start(static_cast<uint8_t>(DevAddress));
        b.i2c_log.push_back(I2cTransfer{b.now, static_cast<uint8_t>(DevAddress), {}, ack});
        if (ack) return HAL_OK;
    }
    return HAL_ERROR;
}

HAL_StatusTypeDef HAL_I2C_Master_Transmit(I2C_HandleTypeDef* hi2c, uint16_t DevAddress, uint8_t* pData, uint16_t Size,
                                          uint32_t Timeout) {
    (void)hi2c;
    (void)Timeout;
    auto& b = board();
    if (!i2c_open()) return HAL_BUSY;
    step(COST_I2C_BYTE + COST_I2C_START_STOP);
    const bool ack = b.ina.start(static_cast<uint8_t>(DevAddress & 0xFEu));
    I2cTransfer t{b.now, static_cast<uint8_t>(DevAddress & 0xFEu), {}, ack};
    if (ack) {
        for (uint16_t i = 0; i < Size; ++i) {
            t.data.push_back(pData[i]);
            b.ina.write(pData[i]);
            step(COST_I2C_BYTE);
        }
    }
    b.i2c_log.push_back(t);
    return ack ? HAL_OK : HAL_ERROR;
}

HAL_StatusTypeDef HAL_I2C_Master_Receive(I2C_HandleTypeDef* hi2c, uint16_t DevAddress, uint8_t* pData, uint16_t Size,
                                         uint32_t Timeout) {
    (void)hi2c;
    (void)Timeout;
    auto& b = board();
    if (!i2c_open()) return HAL_BUSY;
    step(COST_I2C_BYTE + COST_I2C_START_STOP);
    const bool ack = b.ina.start(static_cast<uint8_t>(DevAddress | 1u));
    I2cTransfer t{b.now, static_cast<uint8_t>(DevAddress | 1u), {}, ack};
    if (ack) {
        for (uint16_t i = 0; i < Size; ++i) {
            pData[i] = b.ina.read();
            t.data.push_back(pData[i]);
            step(COST_I2C_BYTE);
        }
    }
    b.i2c_log.push_back(t);
    return ack ? HAL_OK : HAL_ERROR;
}

// ---- SPI ----------------------------------------------------------------------------

HAL_StatusTypeDef HAL_SPI_Init(SPI_HandleTypeDef* hspi) {
    call(Op::SpiInit);
    HAL_SPI_MspInit(hspi);
    if (should_fail(Op::SpiInit)) return HAL_ERROR;
    hspi->State = HAL_SPI_STATE_READY;
    return HAL_OK;
}

HAL_StatusTypeDef HAL_SPI_Transmit(SPI_HandleTypeDef* hspi, uint8_t* pData, uint16_t Size, uint32_t Timeout) {
    (void)Timeout;
    auto& b = board();
    if (hspi == nullptr) return HAL_ERROR;
    if (!in_order(hspi->State != HAL_SPI_STATE_RESET, "SPI transmit before HAL_SPI_Init")) return HAL_ERROR;
    if (hspi->State != HAL_SPI_STATE_READY) return HAL_BUSY;
    if (pData == nullptr || Size == 0u) return HAL_ERROR;
    hspi->State = HAL_SPI_STATE_BUSY_TX;
    for (uint16_t i = 0; i < Size; ++i) {
        const bool cs = pin_level(LCD_CS) == line_level(LCD_CS, true);     // selected
        const bool rst = pin_level(LCD_RST) == line_level(LCD_RST, true);  // held in reset
        const bool a0 = pin_level(LCD_A0) == line_level(LCD_A0, true);     // data, not a command
        record(Op::SpiByte, {pData[i], a0 ? 1u : 0u});
        b.lcd.spi_byte(pData[i], cs, a0, rst);
        step(COST_SPI_BYTE);
    }
    hspi->State = HAL_SPI_STATE_READY;
    return HAL_OK;
}

HAL_SPI_StateTypeDef HAL_SPI_GetState(SPI_HandleTypeDef* hspi) {
    step(2);
    return hspi->State;
}

}  // extern "C"
