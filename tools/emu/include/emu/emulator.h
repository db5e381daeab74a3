// Emulated amplifier board: the real firmware image (amp_controller.elf) running
// instruction by instruction on a Cortex-M3 (Unicorn), with the parts of the
// STM32F103 it touches modelled from the reference manual: RCC, flash interface,
// GPIO A..D, AFIO, EXTI, NVIC/SCB/SysTick, ADC1 with DMA1 channel 1, I2C1 with an
// INA226 on the bus, SPI1 with an ST7565 display on it.
//
// Time counts CPU cycles at 72 MHz; every executed instruction is one cycle.
// Nothing runs between calls: the image only moves inside run_* calls.
//
// An access to an address the model does not know, a CPU exception the model
// does not serve (undefined instruction, bus fault, ...) or an inconsistent
// exception return stops the run for good; error() then names the address and
// the instruction's PC.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <board/board_data.h>

namespace emu {

inline constexpr uint64_t CPU_HZ = clocks::CORE_HZ;
inline constexpr uint64_t CYCLES_PER_MS = CPU_HZ / 1000;
inline constexpr int GLASS_W = ::GLASS_W;
inline constexpr int GLASS_H = ::GLASS_H;

// Exception numbers (IRQ n is exception 16 + n) of the sources the firmware uses.
inline constexpr int EXC_SYSTICK = 15;
inline constexpr int IRQ_BASE = 16;
inline constexpr int IRQ_DMA1_CH1 = 11;
inline constexpr int IRQ_EXTI15_10 = 40;  // EXTI lines 10..15, PTT_IN among them
inline constexpr int EXC_DMA1_CH1 = IRQ_BASE + IRQ_DMA1_CH1;
inline constexpr int EXC_EXTI15_10 = IRQ_BASE + IRQ_EXTI15_10;
static_assert(board_line(::PTT_IN).exti >= 10 && board_line(::PTT_IN).exti <= 15, "PTT_IN's EXTI line shares IRQ 40");

enum class Port : uint8_t { A = 0, B = 1, C = 2, D = 3 };
struct Pin {
    Port port;
    uint8_t pin;
    bool operator==(const Pin&) const = default;
};
std::string pin_name(Pin p);  // "PA15"
// A line of the board data as the emulator names it.
constexpr Pin pin_of(::Line line) {
    return Pin{static_cast<Port>(line.port), line.pin};
}

struct Symbol {
    std::string name;
    uint32_t address = 0;  // Thumb bit cleared for functions
    uint32_t size = 0;
    bool function = false;
};

struct Options {
    bool hse_never_ready = false;  // the crystal oscillator never starts
    // Scans finish only through complete_scan_now() (tests that place the
    // DMA completion at a chosen instruction).
    bool manual_adc = false;
    // Started as the ROM bootloader's "Go" command starts it (BOOT0 high):
    // SP and PC from the image's table, VTOR still on the bootloader's table,
    // whose every vector is a branch to itself, PRIMASK set, the system clock
    // 24 MHz from HSI through the PLL, USART1 on (PA9 its TX, idling high;
    // PA10 its RX with pull-up), SysTick counting with its interrupt on.
    bool started_by_bootloader = false;
};

struct LineWrite {
    uint64_t cycle;
    uint32_t pc;  // instruction that wrote the port
    Pin pin;
    bool level;    // level after the write
    bool changed;  // whether the pin's level changed
};

struct I2cTransfer {
    uint64_t cycle;
    uint8_t address_byte;
    std::vector<uint8_t> data;
    bool acknowledged;
};

enum class StopReason { Done, Halted, Error, Breakpoint };

// Copy of the whole machine (CPU registers, RAM, peripheral models, logs).
class Snapshot {
public:
    Snapshot();
    ~Snapshot();
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;
    struct Data;
    std::unique_ptr<Data> data;
};

// A chip whose flash holds nothing yet (erased, all 0xFF): a new board.
struct BlankFlash {};

class Emulator {
public:
    explicit Emulator(const std::string& elf_path, Options options = {});
    explicit Emulator(BlankFlash, Options options = {});
    ~Emulator();
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    // ---- image ---------------------------------------------------------------------
    std::optional<Symbol> symbol(const std::string& name) const;
    // Function containing addr (by the symbol table), or "" if none.
    std::string function_at(uint32_t addr) const;
    const std::vector<Symbol>& symbols() const;
    uint32_t flash_used() const;  // bytes of loadable image in flash (text + rodata + data image)
    uint32_t ram_static() const;  // .data + .bss

    // ---- running -------------------------------------------------------------------
    // Reset: fill RAM with the stack pattern, load SP and PC from the vector table.
    // The constructor does this once; call again only for a fresh start.
    void reset();
    // Core-only reset (a debugger's reset of the core, a jump back to the reset
    // handler): the CPU starts again from the image's vector table in thread
    // mode, PRIMASK as given, BASEPRI and FAULTMASK clear; RAM, every
    // peripheral, the NVIC (enables and pendings), SysTick and the SCB stay as
    // the run left them. Time goes on.
    void core_reset(bool primask = false);
    // A reset of the chip with BOOT0 high, the ROM bootloader, and its "Go"
    // after `tick_phase` cycles of its tick (see Options::started_by_bootloader).
    // RAM keeps what it held, as does everything outside the chip.
    void reset_into_bootloader_go(uint32_t tick_phase);
    // The loader's Go to the vector table at `table` (its state as above,
    // without the chip reset: the loader ran since the last one).
    void bootloader_go(uint32_t tick_phase, uint32_t table);
    // Random values in the configuration registers the image writes (clock
    // tree, ports, AFIO, EXTI, NVIC, SysTick, SCB, ADC, DMA, I2C, SPI) and in
    // USART1's transmitter, as a previous program could leave them.
    void scramble_configuration(uint64_t seed);
    // What is not at its reset value among what the reset hook brings back:
    // ports, AFIO, ADC, SPI, USART1, I2C, EXTI, DMA channel 1, SysTick, the
    // NVIC's enables and pendings and the clock tree (HSI, every peripheral
    // clock off). Each entry names a register and its value; empty when all are.
    std::vector<std::string> off_reset_state() const;
    uint64_t cycles() const;
    uint64_t instructions() const;  // executed since reset
    double now_ms() const;
    StopReason run_for(uint64_t cycles);
    StopReason run_for_ms(double ms);
    // Execute exactly n instructions (a stop inside an IT block waits for its
    // end). Polling loops that only read RAM may still let time jump ahead;
    // their skipped iterations are not counted, in every kind of run alike.
    StopReason run_instructions(uint64_t n);
    // Run until pred() holds, checked before every instruction that is a
    // breakpoint (see break_at) and every `check_every` cycles; false on limit.
    bool run_until(const std::function<bool()>& pred, uint64_t limit, uint64_t check_every = 1000);
    // Run until the PC reaches addr (before it executes); false on limit.
    bool run_to(uint32_t addr, uint64_t limit);
    bool halted() const;  // endless loop with interrupts masked, or in a fault handler's loop
    const std::string& error() const;
    uint32_t pc() const;
    uint32_t reg(int n) const;            // r0..r15
    void set_reg(int n, uint32_t value);  // r0..r15 (15: continue at that address)
    uint32_t sp() const;
    bool primask() const;
    // Exception numbers now active (outermost first); empty in thread mode.
    std::vector<int> active_exceptions() const;

    // Call fn before the instruction at addr executes (each time). Several per address.
    void break_at(uint32_t addr, std::function<void()> fn);
    void clear_breaks();
    // Set an exception pending as its source would (15 = SysTick, 16 + n = IRQ n).
    void set_pending(int exception);
    // Called at every exception entry (number) and return (-number).
    void on_exception(std::function<void(int)> fn);
    void clear_exception_hooks();

    std::unique_ptr<Snapshot> save() const;
    void restore(const Snapshot& s);
    // Everything that decides what the machine does next (time, CPU registers,
    // RAM, the peripheral models; not the logs), as bytes: two runs with equal
    // keys go on alike.
    std::string state_key() const;
    // The same for two runs made at different times or after different
    // pasts: time relative to now, no counters, the display as its glass,
    // and of RAM only the static data and the live stack (from SP up; below
    // SP nothing is read before it is written). Two runs with equal keys at
    // the same inputs go on alike, shifted in time.
    std::string behaviour_key() const;

    // ---- memory and symbols ----------------------------------------------------------
    uint32_t read32(uint32_t addr) const;
    uint16_t read16(uint32_t addr) const;
    uint8_t read8(uint32_t addr) const;
    void write8(uint32_t addr, uint8_t v);
    void write16(uint32_t addr, uint16_t v);
    void write32(uint32_t addr, uint32_t v);
    // Value of a global by name; index counts elements of size bytes each.
    uint32_t read_symbol(const std::string& name, unsigned size, unsigned index = 0) const;
    void write_symbol(const std::string& name, unsigned size, uint32_t value, unsigned index = 0);
    float read_float(const std::string& name, unsigned index = 0) const;

    // Deepest stack use seen since reset (bytes below the initial SP), from the
    // pattern the reset wrote into the RAM between the static data and the stack top.
    uint32_t stack_high_water() const;
    uint32_t stack_top() const;

    // ---- flash, as the flash interface programs it ------------------------------------
    std::span<const uint8_t> flash() const;  // part::FLASH_SIZE bytes from 0x08000000
    // Bytes from `offset` become `bytes`; the code they hold runs from then on.
    void set_flash(uint32_t offset, std::span<const uint8_t> bytes);

    // ---- lines -----------------------------------------------------------------------
    void drive(Pin p, bool high);  // outside drive of an input; edges reach EXTI
    void release(Pin p);
    // The same for a line of the board data.
    void drive(::Line line, bool high) { drive(emu::pin_of(line), high); }
    void release(::Line line) { release(emu::pin_of(line)); }
    bool level(::Line line) const { return level(emu::pin_of(line)); }
    bool is_output(::Line line) const { return is_output(emu::pin_of(line)); }
    bool level(Pin p) const;  // as the outside sees the pin
    bool is_output(Pin p) const;
    // The chip drives the pin high (a push-pull output, general-purpose or
    // alternate function), as opposed to a pull or the outside holding it.
    bool drives_high(Pin p) const;
    bool drives_high(::Line line) const { return drives_high(emu::pin_of(line)); }
    const std::vector<LineWrite>& line_writes() const;  // every port write to a line
    void clear_line_writes();
    // Stores to a port's ODR (read-modify-write of a whole port) since reset.
    unsigned odr_writes() const;

    // ---- ADC and DMA -----------------------------------------------------------------
    void set_adc(unsigned channel, uint16_t count);
    uint16_t adc_input(unsigned channel) const;
    unsigned scans_started() const;
    unsigned scans_completed() const;  // DMA transfer-complete events
    // Scans started from now on never reach the end of their DMA transfer.
    void set_dma_stuck(bool stuck);
    // Manual ADC mode: finish the scan in flight at once (converts every rank and
    // lets the DMA move them). Returns false if no scan is in flight.
    bool complete_scan_now();
    bool scan_in_flight() const;
    void set_manual_adc(bool manual);

    // ---- I2C -------------------------------------------------------------------------
    void attach_ina226(uint8_t address7, uint16_t bus_voltage_register);
    void detach_ina226();
    void set_ina226_register(uint16_t bus_voltage_register);
    const std::vector<I2cTransfer>& i2c_log() const;
    // Bus faults. The analog filter locks I2C1's BUSY flag: no START until SCL
    // has been toggled as a general-purpose output and a SWRST follows.
    void lock_i2c_filter();
    bool i2c_filter_locked() const;
    // The sensor stops mid-byte and holds SDA low until it has seen `pulses`
    // SCL clock pulses (0 lets go at once); a transfer in flight loses arbitration.
    void hold_i2c_sda(unsigned pulses);
    // A sensor that stops answering acknowledges nothing.
    void set_ina226_answering(bool answering);
    // I2C_SCL or I2C_SDA shorted to ground (held low for good), or the short removed.
    void short_i2c_line(::Line line, bool shorted);
    unsigned i2c_scl_pulses() const;  // SCL pulses made with the pins as outputs
    unsigned i2c_swrst() const;       // software resets of I2C1

    // ---- display ---------------------------------------------------------------------
    bool glass_pixel(int x, int y) const;  // true = dark
    std::string glass_text() const;        // 64 lines of 128 '#'/'.' each ended by '\n'
    bool display_on() const;
    unsigned lcd_data_bytes() const;
    unsigned lcd_command_bytes() const;
    unsigned lcd_frames() const;  // page-0 address commands seen
    std::vector<uint8_t> lcd_unknown_commands() const;
    unsigned spi_bytes() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Address of a symbol or a clear exception naming it.
uint32_t require_symbol(const Emulator& b, const std::string& name);

}  // namespace emu
