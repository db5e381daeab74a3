// Shared state of the simulated board (backend-private).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <board/board_data.h>
#include <parts/ina226.h>
#include <parts/st7565.h>
#include <platform/hal.h>
#include <sim/board.h>

namespace sim::detail {

// Cost in cycles of the platform operations (rough figures of the real chip).
inline constexpr Cycles COST_CALL = 4;
inline constexpr Cycles COST_LINE_WRITE = 1;
// 8 bits on the display link plus the HAL's bookkeeping
inline constexpr Cycles COST_SPI_BYTE = 8 * CPU_HZ / clocks::SPI_HZ + 12;
// 4 conversions of 54 ADC clocks each
inline constexpr Cycles COST_ADC_SCAN = Cycles{4} * 54 * (CPU_HZ / clocks::ADC_HZ);
inline constexpr Cycles COST_I2C_BYTE = 9 * CPU_HZ / clocks::I2C_HZ;  // 9 bit times
inline constexpr Cycles COST_I2C_START_STOP = 2 * CPU_HZ / clocks::I2C_HZ;
// Bus recovery as the register backend makes it: up to 100 us for a bus found
// busy to come free, then half bit times (5 us) of the pins driven by hand.
inline constexpr Cycles COST_I2C_BUS_WAIT = Cycles{100} * CPU_HZ / 1000000;
inline constexpr Cycles COST_I2C_HALF_BIT = CPU_HZ / (Cycles{2} * clocks::I2C_HZ);
inline constexpr unsigned I2C_RECOVERY_PULSES = 9;

struct Exception {
    bool enabled = false;
    bool pending = false;
    uint8_t priority = 0;
};

struct PinState {
    PinMode mode = PinMode::Reset;
    bool latch = false;   // ODR bit
    bool driven = false;  // driven from outside
    bool drive_level = false;
};

struct Event {
    Cycles time;
    uint64_t seq;
    std::function<void()> fn;
};

struct SimBoard {
    Cycles now = 0;
    uint64_t event_seq = 0;
    std::vector<Event> events;  // kept as a heap on (time, seq)

    // core
    bool systick_running = false;
    Cycles next_tick = 0;
    uint32_t tick = 0;
    bool primask = false;
    Exception systick;
    std::array<Exception, 64> irq;
    std::vector<int> active;  // priorities of the handlers running, innermost last
    int npending = 0;         // exceptions pending (enabled or not)

    // lines
    std::array<std::array<PinState, 16>, 4> pins;
    bool exti15_armed = false;
    bool exti15_pr = false;
    std::vector<LineChange> line_log;
    bool line_log_on = true;

    // calls the chip would refuse, in order (see order_violations)
    std::vector<std::string> order_violations;

    // ADC / DMA
    std::array<uint16_t, 16> adc_in{};
    bool adc_ready = false;
    std::array<uint8_t, 16> adc_rank_channel{};
    bool dma_tc = false;
    bool dma_stuck = false;
    unsigned scans_started = 0;
    unsigned scans_completed = 0;

    // I2C
    parts::Ina226 ina;
    std::vector<I2cTransfer> i2c_log;
    unsigned i2c_probes = 0;
    bool i2c_ready = false;          // HAL_I2C_Init done
    bool i2c_filter_locked = false;  // BUSY locked by the analog filter
    bool i2c_scl_shorted = false, i2c_sda_shorted = false;
    unsigned i2c_recoveries = 0;

    // SPI and display
    parts::St7565 lcd;

    // trace and faults
    bool trace_on = false;
    std::vector<Call> trace;
    std::map<Op, unsigned> fail_countdown;

    bool halted = false;

    // HAL_Delay observers (simulator tools)
    std::function<void(uint32_t)> delay_hook;
    bool in_delay = false;
};

SimBoard& board();
// The board powered off and on again, the outside world as it was.
void power_cycle_board();

// Advance virtual time by dt, running due events and interrupts; the
// firmware thread gives control back to the test when its time is up.
void step(Cycles dt);
// Run whatever interrupts may run now.
void service();
void schedule(Cycles t, std::function<void()> fn);
void record(Op op, std::array<uint32_t, 5> args = {});
// Tells whether an injected failure hits this call.
bool should_fail(Op op);
// Records a call the chip would refuse at this point (`false` = refused).
bool in_order(bool ok, const char* what);
bool pin_level(PortId port, unsigned pin);
inline bool pin_level(Line line) {
    return pin_level(static_cast<PortId>(line.port), line.pin);
}
inline bool is_line(PortId port, unsigned pin, Line line) {
    return static_cast<PortId>(line.port) == port && line.pin == pin;
}
void on_input_change(PortId port, unsigned pin, bool old_level);
void set_pending(int irqn);
void set_systick_pending();
[[noreturn]] void park_forever();

}  // namespace sim::detail
