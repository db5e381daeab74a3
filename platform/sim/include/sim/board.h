// Simulated amplifier board: what tests and the simulator see and drive.
//
// Virtual time counts CPU cycles at 72 MHz. Firmware code runs natively and
// takes no virtual time of its own; every platform operation and every line
// write is an interruption point that costs a few cycles, moves time forward
// and lets due interrupts run in priority order (DMA before EXTI before the
// tick), as the NVIC would.
//
// The firmware's never-ending main runs on a thread of its own that only ever
// runs while the test waits in run_for(); so tests and firmware never touch
// the board at the same time. Firmware functions may also be called directly
// from a test (no power-up needed): their platform calls advance time the same
// way.
//
// power_up() starts the firmware once; power_cycle() powers the board off
// and on again in the same process: the firmware's static storage back to
// its image (the host build gathers it into one range at link time), the
// chip and the parts on the board afresh, the inputs from outside as they
// were. (The browser's build powers up a new module instead.)
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <board/board_data.h>

namespace sim {

using Cycles = uint64_t;
inline constexpr Cycles CPU_HZ = clocks::CORE_HZ;
inline constexpr Cycles CYCLES_PER_MS = CPU_HZ / 1000;
inline constexpr Cycles ms(double m) {
    return static_cast<Cycles>(m * static_cast<double>(CYCLES_PER_MS));
}

enum class PortId : uint8_t { A = 0, B = 1, C = 2, D = 3 };
struct Pin {
    PortId port;
    uint8_t pin;
    bool operator==(const Pin&) const = default;
};
std::string pin_name(Pin p);  // "PB10"

// ---- time and running --------------------------------------------------------------

Cycles now();
double now_ms();
// Starts the firmware (its main) on the simulated board; it runs only inside run_for.
void power_up();
bool powered();
// Power off and on (power_up() when the board was never powered).
void power_cycle();
// Let the firmware run for dt of virtual time, then give control back.
void run_for(Cycles dt);
inline void run_for_ms(double m) {
    run_for(ms(m));
}
// Run until pred() holds (checked at every interruption point) or limit passes;
// returns whether pred held.
bool run_until(const std::function<bool()>& pred, Cycles limit);
// Call fn (on the firmware's side, at an interruption point) when time reaches t.
void at(Cycles t, std::function<void()> fn);
// Let time pass without running firmware code in the foreground (direct mode):
// interrupts still run.
void advance(Cycles dt);

// Called on the firmware's side at the start of every HAL_Delay with its
// argument (the mode loops wait 10 ms once per pass, so this marks the passes);
// an empty function removes it. in_delay() holds while the foreground waits in
// HAL_Delay: with current_priority() == 256 the firmware is between passes.
void on_delay(std::function<void(uint32_t ms)> hook);
bool in_delay();

// True once the firmware stopped for good (Error_Handler / PLT_Halt).
bool halted();
bool interrupts_masked();  // PRIMASK set

// ---- lines -------------------------------------------------------------------------

enum class PinMode : uint8_t { Reset, Input, InputPullUp, InputPullDown, Output, AltPushPull, AltOpenDrain, Analog };
PinMode pin_mode(Pin p);
// Level of a pin as the outside sees it (output latch for outputs).
bool level(Pin p);
// Drive an input from outside; an edge on PA15 raises EXTI 15 when armed.
void drive(Pin p, bool high);
// Release an input (pulls decide; a floating input reads low).
void release(Pin p);

struct LineChange {
    Cycles time;
    Pin pin;
    bool level;
};
const std::vector<LineChange>& line_log();
void clear_line_log();
void enable_line_log(bool on);

// ---- analogue inputs ---------------------------------------------------------------

// Count (0..4095) delivered for ADC channel 0..15 by each scan.
void set_adc(unsigned channel, uint16_t count);
uint16_t adc_input(unsigned channel);
unsigned scans_started();
unsigned scans_completed();
// Scans started from now on never complete (stuck DMA) until restored.
void set_dma_stuck(bool stuck);

// ---- I2C and the INA226 model ------------------------------------------------------

// Attach an INA226 at a 7-bit address; it answers probes and pointer-then-read.
void attach_ina226(uint8_t address7, uint16_t bus_voltage_register);
void detach_ina226();
void set_ina226_register(uint16_t bus_voltage_register);
// A sensor that stops answering: it no longer acknowledges anything.
void set_ina226_answering(bool answering);
struct I2cTransfer {
    Cycles time;
    uint8_t address_byte;  // 7-bit address << 1 | read bit
    std::vector<uint8_t> data;
    bool acknowledged;
};
const std::vector<I2cTransfer>& i2c_log();
unsigned i2c_probes();
// Bus faults. The analog filter locks BUSY: no transfer until the platform's
// bus recovery (pins driven by hand, then a peripheral reset) clears it.
void lock_i2c_filter();
bool i2c_filter_locked();
// The sensor stops mid-byte and holds SDA low until it has seen `pulses` SCL
// clock pulses; each recovery gives up to 9 of them, and one more with its STOP.
void hold_i2c_sda(unsigned pulses);
unsigned i2c_recoveries();
// I2C_SCL or I2C_SDA shorted to ground (held low for good), or the short
// removed. The recovery gives up on it within a few bit times.
void short_i2c_line(Line line, bool shorted);

// ---- ST7565 model and SPI ----------------------------------------------------------

inline constexpr int GLASS_W = ::GLASS_W;
inline constexpr int GLASS_H = ::GLASS_H;
// What the glass shows: true = dark (lit) pixel.
bool glass_pixel(int x, int y);
// 64 lines of 128 characters, '#' for a dark pixel, '.' for background.
std::string glass_text();
bool lcd_display_on();
bool backlight_on();  // level of PB13
unsigned lcd_data_bytes();
unsigned lcd_command_bytes();
unsigned lcd_frames();  // completed 8-page updates seen
std::vector<uint8_t> lcd_unknown_commands();

// ---- trace of platform calls (off by default) ---------------------------------------

// What the firmware asked of the board, in order, with the values it passed
// (argument order in the comments; unused arguments are 0).
enum class Op : uint8_t {
    Init,                     // HAL_Init
    EnableClock,              // PLT_RCC_EnableClock: RCC_PeriphClock
    RemapSwjNoJtag,           // PLT_AFIO_Remap_SWJ_NoJTAG
    OscConfig,                // HSE state, PLL state, PLL source, PLL multiplier
    ClockConfig,              // SYSCLK source, AHB, APB1, APB2 divider, flash latency
    PeriphClkConfig,          // ADC divider
    GpioInit,                 // port (PortId), pin mask, mode, pull, speed
    GpioWritePin,             // port, pin mask, GPIO_PinState
    LineWrite,                // port, pin, level: one line of a set/reset store
    NvicSetPriorityGrouping,  // group
    NvicSetPriority,          // IRQ number, pre-emption priority, sub-priority
    NvicEnableIrq,            // IRQ number
    NvicDisableIrq,           // IRQ number
    DisableInterrupts,        // PRIMASK set
    EnableInterrupts,         // PRIMASK cleared
    Halt,
    Delay,                // milliseconds
    DmaInit,              //
    AdcInit,              //
    AdcConfigChannel,     // channel, rank, sampling time
    AdcCalibrationStart,  //
    AdcStartDma,          // length
    I2cInit,              //
    I2cRecovery,          // bus recovery (pins by hand, STOP, peripheral reset)
    I2cIsDeviceReady,     // address byte, trials, time limit
    SpiInit,              //
    SpiByte,              // byte, A0 (1 = data, 0 = command)
    Irq,                  // IRQ number of the handler entered
    InjectedFailure,      // the Op made to fail (see fail_call)
};
struct Call {
    Op op{};
    std::array<uint32_t, 5> args{};
    bool operator==(const Call&) const = default;
};
std::string to_string(const Call& c);                   // "GpioInit(1, 0x18, 0x1, 0x0, 0x2)"
inline void PrintTo(const Call& c, std::ostream* os) {  // readable test failures
    *os << to_string(c);
}

void enable_trace(bool on);
const std::vector<Call>& trace();
void clear_trace();

// ---- order of the platform calls ---------------------------------------------------

// Peripherals used before they are set up, as the chip would not have them:
// ADC calibration or a scan before HAL_ADC_Init, I2C traffic before
// HAL_I2C_Init, an SPI transmit before HAL_SPI_Init. Each names the call; the
// call itself does nothing more than record it and fail.
const std::vector<std::string>& order_violations();
void clear_order_violations();

// ---- fault injection ---------------------------------------------------------------

// Make the nth (1-based) later call of a set-up operation fail, e.g.
// Op::OscConfig, Op::AdcConfigChannel, Op::DmaInit.
void fail_call(Op op, unsigned nth = 1);

// Priority of the exception being handled now (256 = thread mode).
int current_priority();

}  // namespace sim
