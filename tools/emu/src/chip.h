// Register-level models of the STM32F103 parts the firmware touches, written
// from the reference manual (RM0008) and the ARMv7-M architecture manual.
// All state is plain data, so a snapshot is a copy.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <emu/emulator.h>

#include <parts/ina226.h>
#include <parts/st7565.h>

namespace emu {

inline constexpr uint64_t NEVER = UINT64_MAX;

// Exception numbers.
inline constexpr int EXC_NMI = 2;
inline constexpr int EXC_HARDFAULT = 3;
inline constexpr int EXC_SVCALL = 11;
inline constexpr int EXC_PENDSV = 14;
inline constexpr int NUM_IRQ = 68;
inline constexpr int IRQ_EXTI9_5 = 23;

// What the chip needs from the rest of the machine.
class Host {
public:
    virtual ~Host() = default;
    virtual uint64_t now() const = 0;
    virtual uint32_t pc() const = 0;
    virtual bool write_memory(uint32_t addr, const void* data, unsigned size) = 0;  // DMA
    virtual void fail(const std::string& message) = 0;
};

struct PinDrive {
    bool driven = false;
    bool level = false;
};

struct GpioPort {
    uint32_t crl = 0x44444444u, crh = 0x44444444u, odr = 0, lckr = 0;
    std::array<PinDrive, 16> ext{};
};

struct Nvic {
    std::array<bool, NUM_IRQ> enabled{}, pending{}, line{};
    std::array<uint8_t, NUM_IRQ> priority{};
    // system exceptions
    bool pend_systick = false, pend_pendsv = false, pend_nmi = false;
    uint8_t pri_svcall = 0, pri_pendsv = 0, pri_systick = 0;
    std::array<uint8_t, 4> shpr1{};  // MemManage, BusFault, UsageFault, reserved
    uint32_t prigroup = 0;
    uint32_t vtor = 0;
    uint32_t ccr = 0x00000000u;  // STKALIGN resets to 0 on r1p1 parts (CPUID 0x411FC231)
    uint32_t scr = 0, shcsr = 0;
    std::array<bool, IRQ_BASE + NUM_IRQ> active{};  // by exception number
    int current = 0;                                // IPSR

    // The pending flag of an exception by its number; none for the faults
    // and SVCall, which are never pended from outside.
    bool* pending_flag(int exc) {
        if (exc == EXC_SYSTICK) return &pend_systick;
        if (exc == EXC_PENDSV) return &pend_pendsv;
        if (exc == EXC_NMI) return &pend_nmi;
        if (exc >= IRQ_BASE && exc < IRQ_BASE + NUM_IRQ) return &pending[static_cast<size_t>(exc - IRQ_BASE)];
        return nullptr;
    }
};

struct SysTick {
    uint32_t ctrl = 0;
    uint32_t load = 0;
    uint32_t val = 0;  // counter while stopped
    bool countflag = false;
    uint64_t next_wrap = NEVER;  // cycle at which the counter reaches 0
    uint32_t div = 8;            // cycles per count
};

struct Rcc {
    uint32_t cr = 0x00000083u;
    uint32_t cfgr = 0;
    uint32_t cir = 0;
    uint32_t apb2rstr = 0, apb1rstr = 0;
    uint32_t ahbenr = 0x14u, apb2enr = 0, apb1enr = 0;
    uint32_t bdcr = 0, csr = 0x0C000000u;
    uint64_t hse_ready_at = NEVER, pll_ready_at = NEVER;
};

struct Exti {
    uint32_t imr = 0, emr = 0, rtsr = 0, ftsr = 0, pr = 0;
};

struct Afio {
    uint32_t evcr = 0, mapr = 0, mapr2 = 0;
    std::array<uint32_t, 4> exticr{};
};

struct Adc {
    uint32_t sr = 0, cr1 = 0, cr2 = 0, smpr1 = 0, smpr2 = 0;
    std::array<uint32_t, 4> jofr{};
    uint32_t htr = 0xFFF, ltr = 0, sqr1 = 0, sqr2 = 0, sqr3 = 0, jsqr = 0;
    uint32_t dr = 0;
    bool powered = false;
    uint64_t powered_at = NEVER;
    uint64_t cal_done_at = NEVER, rstcal_done_at = NEVER;
    // scan in flight
    bool scanning = false;
    unsigned rank = 0;  // next rank to finish
    uint64_t next_conv = NEVER;
    std::array<uint16_t, 18> input{};
    unsigned scans_started = 0;
};

struct DmaChannel {
    uint32_t ccr = 0, cndtr = 0, cpar = 0, cmar = 0;
    uint32_t initial = 0;  // CNDTR at enable
    uint32_t done = 0;     // items moved since enable
};

struct Dma {
    uint32_t isr = 0;
    std::array<DmaChannel, 7> ch{};
    bool stuck = false;
    unsigned transfers_complete = 0;
};

struct I2c {
    uint32_t cr1 = 0, cr2 = 0, oar1 = 0, oar2 = 0, ccr = 0, trise = 2;
    uint32_t sr1 = 0, sr2 = 0;
    bool sr1_read = false;  // first half of the SB/ADDR/BTF clearing sequences
    enum class St : uint8_t { Idle, Starting, Started, Address, AddrDone, Tx, Rx, Nacked, Stopping } st = St::Idle;
    uint64_t due = NEVER;
    uint8_t dr_tx = 0;
    bool dr_tx_full = false;  // DR holds a byte waiting for the shifter
    bool shifting = false;
    uint8_t shift = 0;
    uint8_t dr_rx = 0;
    bool rx_full = false, rx_shift_full = false;
    uint8_t rx_shift = 0;
    unsigned rx_index = 0;
    bool rx_last_nacked = false;
    bool reading = false;
    uint8_t address_byte = 0;
    bool ack_address = false;
};

// What I2C1's input stage and its pins show, kept across SWRST and the
// peripheral's reset. The analog-filter lock (errata) keeps BUSY set and
// makes no START until SCL has been toggled as a general-purpose output and
// a SWRST follows.
struct I2cBus {
    bool filter_locked = false;
    bool scl_toggled = false;                       // since the lock
    unsigned scl_pulses = 0;                        // bit-banged SCL rising edges since reset
    unsigned swrst = 0;                             // software resets since reset
    bool scl_shorted = false, sda_shorted = false;  // held low for good from outside
};

struct Spi {
    uint32_t cr1 = 0, cr2 = 0, crcpr = 7;
    bool txe = true, rxne = false, ovr = false, modf = false;
    bool last_dr_read = false;  // OVR clears on DR read then SR read
    bool dr_full = false;
    uint8_t dr_tx = 0, dr_rx = 0;
    bool shifting = false;
    uint8_t shift = 0;
    uint64_t shift_done = NEVER;
    unsigned bytes = 0;
};

// A port's registers at reset (its clock's reset bit gives the same).
constexpr GpioPort gpio_reset_value(unsigned port) {
    if (port == 0) return GpioPort{0x44444444u, 0x88844444u, 0xA000u, 0, {}};
    if (port == 1) return GpioPort{0x44484444u, 0x44444444u, 0x0010u, 0, {}};
    return GpioPort{};
}

// USART1 is not modelled beyond what the ROM bootloader leaves: its
// transmitter on, PA9 (as an alternate-function output) idling high.
struct Usart1 {
    bool transmitter_on = false;
};

struct FlashIf {
    uint32_t acr = 0x30u;
};

struct ChipState {
    Rcc rcc;
    FlashIf flash;
    // Reset values. The JTAG pins' reset configuration is what the debug port
    // does with them (RM0008, debug chapter: JTMS, JTDI and NJTRST pulled up,
    // JTCK pulled down, JTDO floating), so a pin freed by the remap keeps
    // that pull until the firmware configures it: PB4 reads high.
    std::array<GpioPort, 4> gpio{gpio_reset_value(0), gpio_reset_value(1), gpio_reset_value(2), gpio_reset_value(3)};
    Afio afio;
    Exti exti;
    Nvic nvic;
    SysTick systick;
    Adc adc;
    Dma dma;
    I2c i2c;
    parts::Ina226 ina;
    I2cBus i2c_bus;
    Spi spi;
    Usart1 usart1;
    parts::St7565 lcd;
    bool hse_never_ready = false;
    bool manual_adc = false;
    unsigned odr_writes = 0;
};

class Chip {
public:
    ChipState s;
    Host* host = nullptr;
    std::vector<LineWrite> line_writes;
    std::vector<I2cTransfer> i2c_log;

    // Memory-mapped accesses; addr is absolute. Unknown registers fail().
    uint32_t read(uint32_t addr, unsigned size);
    void write(uint32_t addr, unsigned size, uint32_t value);

    // Whether reading addr again gives the value the last read gave and
    // changes nothing, as long as no event is due and nothing else touches
    // the chip: what lets a status poll be run through without its reads.
    bool steady_read(uint32_t addr) const;

    // Runs everything due at or before now; returns the next due cycle.
    void service(uint64_t now);
    uint64_t next_event() const;

    // Line levels
    bool input_level(Port port, unsigned pin) const;  // what IDR shows
    bool outside_level(Port port, unsigned pin) const;
    // A board line's level as the outside sees it, and whether it is active.
    bool outside_level(::Line line) const { return outside_level(static_cast<Port>(line.port), line.pin); }
    bool line_active(::Line line) const { return outside_level(line) == line_level(line, true); }
    bool is_output(Port port, unsigned pin) const;
    void drive(Port port, unsigned pin, bool driven, bool level);

    bool complete_scan_now();
    // The sensor stops mid-byte and holds SDA low for `pulses` SCL pulses; a
    // transfer in flight loses arbitration.
    void i2c_hold_sda(unsigned pulses);
    // SCL or SDA shorted to ground, or the short removed. A byte in flight
    // stops with SCL held low (clock synchronisation waits for it) and loses
    // arbitration with SDA held low.
    void i2c_short(unsigned pin, bool shorted);
    // Recompute interrupt lines from the peripherals' flags (NVIC pending follows).
    void update_irq_lines();

    // Previous states (previous_state.cpp): what the ROM bootloader leaves
    // when its "Go" starts the image, and random values in the configuration
    // registers the image writes.
    void system_reset();
    void rom_loader_state(uint32_t tick_phase);
    void scramble_configuration(uint64_t seed);
    ChipState behaviour_state() const;
    // What the reset hook should have brought back and did not, named with its value.
    std::vector<std::string> off_reset_state() const;

private:
    uint32_t gpio_read(unsigned port, uint32_t off);
    void gpio_write(unsigned port, uint32_t off, uint32_t value);
    void set_odr(unsigned port, uint32_t new_odr, bool whole_port);
    void edge_check(unsigned port, const std::array<bool, 16>& before);
    std::array<bool, 16> port_inputs(unsigned port) const;

    uint32_t afio_read(uint32_t off);
    void afio_write(uint32_t off, uint32_t value);
    uint32_t exti_read(uint32_t off);
    void exti_write(uint32_t off, uint32_t value);

    uint32_t scs_read(uint32_t off, unsigned size);
    void scs_write(uint32_t off, unsigned size, uint32_t value);
    uint32_t systick_val() const;

    uint32_t rcc_read(uint32_t off);
    void rcc_write(uint32_t off, uint32_t value);
    uint32_t flash_read() const;
    void flash_write(uint32_t value);

    uint32_t adc_read(uint32_t off);
    void adc_write(uint32_t off, uint32_t value);
    void adc_start_scan();
    void adc_convert_rank();
    uint64_t adc_conversion_cycles(unsigned rank) const;
    unsigned adc_channel_of_rank(unsigned rank) const;
    unsigned adc_ranks() const;

    uint32_t dma_read(uint32_t off);
    void dma_write(uint32_t off, uint32_t value);
    void dma_request(unsigned ch, uint16_t value);

    uint32_t i2c_read(uint32_t off);
    void i2c_write(uint32_t off, uint32_t value);
    void i2c_step(uint64_t now);
    uint64_t i2c_bit_cycles() const;
    void i2c_finish_byte_tx();
    void i2c_begin_rx_byte();
    void i2c_stop_now();
    bool i2c_bus_held() const;
    void i2c_pins_changed(const std::array<bool, 16>& port_b_before);
    void i2c_abandon();

    uint32_t spi_read(uint32_t off);
    void spi_write(uint32_t off, uint32_t value);
    void spi_shift_done();
    uint64_t spi_byte_cycles() const;

    bool clock_on(uint32_t addr) const;
    void unknown(uint32_t addr, bool write);
    void bad(const std::string& what);
    uint64_t now() const { return host->now(); }
};

}  // namespace emu
