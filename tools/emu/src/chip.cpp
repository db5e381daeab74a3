#include "chip.h"

#include <algorithm>
#include <cstdio>

namespace emu {

namespace {

// Peripheral base addresses (RM0008 memory map).
constexpr uint32_t I2C1_BASE = 0x40005400u;
constexpr uint32_t PWR_BASE = 0x40007000u;
constexpr uint32_t AFIO_BASE = 0x40010000u;
constexpr uint32_t EXTI_BASE = 0x40010400u;
constexpr uint32_t GPIOA_BASE = 0x40010800u;
constexpr uint32_t ADC1_BASE = 0x40012400u;
constexpr uint32_t SPI1_BASE = 0x40013000u;
constexpr uint32_t DMA1_BASE = 0x40020000u;
constexpr uint32_t RCC_BASE = 0x40021000u;
constexpr uint32_t FLASH_BASE = 0x40022000u;
constexpr uint32_t SCS_BASE = 0xE000E000u;

// I2C status bits
constexpr uint32_t SR1_SB = 1u << 0, SR1_ADDR = 1u << 1, SR1_BTF = 1u << 2, SR1_RXNE = 1u << 6, SR1_TXE = 1u << 7,
                   SR1_ARLO = 1u << 9, SR1_AF = 1u << 10;
constexpr uint32_t SR1_W0_BITS = 0xDF00u;  // BERR ARLO AF OVR PECERR TIMEOUT SMBALERT: cleared by writing 0
constexpr uint32_t SR2_MSL = 1u << 0, SR2_BUSY = 1u << 1, SR2_TRA = 1u << 2;
constexpr uint32_t CR1_PE = 1u << 0, CR1_START = 1u << 8, CR1_STOP = 1u << 9, CR1_ACK = 1u << 10, CR1_POS = 1u << 11,
                   CR1_SWRST = 1u << 15;
// I2C1's pins without remap: SCL PB6, SDA PB7.
constexpr Port I2C1_PORT = Port::B;
constexpr unsigned I2C1_SCL = 6, I2C1_SDA = 7;

// ADC CR2 bits
constexpr uint32_t ADC_ADON = 1u << 0, ADC_CONT = 1u << 1, ADC_CAL = 1u << 2, ADC_RSTCAL = 1u << 3, ADC_DMA = 1u << 8,
                   ADC_EXTTRIG = 1u << 20, ADC_SWSTART = 1u << 22, ADC_JSWSTART = 1u << 21;
constexpr uint32_t ADC_SR_EOC = 1u << 1, ADC_SR_STRT = 1u << 4;

// DMA CCR bits
constexpr uint32_t DMA_EN = 1u << 0, DMA_TCIE = 1u << 1, DMA_HTIE = 1u << 2, DMA_TEIE = 1u << 3, DMA_CIRC = 1u << 5,
                   DMA_MINC = 1u << 7;

std::string hex32(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

}  // namespace

std::string pin_name(Pin p) {
    return std::string("P") + static_cast<char>('A' + static_cast<int>(p.port)) + std::to_string(p.pin);
}

void Chip::bad(const std::string& what) {
    host->fail(what + " (instruction at " + hex32(host->pc()) + ")");
}

void Chip::unknown(uint32_t addr, bool write) {
    bad(std::string(write ? "write to" : "read of") + " unmodelled address " + hex32(addr));
}

bool Chip::clock_on(uint32_t addr) const {
    const auto& r = s.rcc;
    if (addr >= GPIOA_BASE && addr < GPIOA_BASE + 0x1000) return (r.apb2enr >> (2 + (addr - GPIOA_BASE) / 0x400)) & 1u;
    if (addr >= AFIO_BASE && addr < AFIO_BASE + 0x400) return r.apb2enr & 1u;
    if (addr >= ADC1_BASE && addr < ADC1_BASE + 0x400) return (r.apb2enr >> 9) & 1u;
    if (addr >= SPI1_BASE && addr < SPI1_BASE + 0x400) return (r.apb2enr >> 12) & 1u;
    if (addr >= I2C1_BASE && addr < I2C1_BASE + 0x400) return (r.apb1enr >> 21) & 1u;
    if (addr >= PWR_BASE && addr < PWR_BASE + 0x400) return (r.apb1enr >> 28) & 1u;
    if (addr >= DMA1_BASE && addr < DMA1_BASE + 0x400) return r.ahbenr & 1u;
    return true;
}

// ---- dispatch ------------------------------------------------------------------------

uint32_t Chip::read(uint32_t addr, unsigned size) {
    if (addr >= SCS_BASE && addr < SCS_BASE + 0x1000) return scs_read(addr - SCS_BASE, size);
    const uint32_t base = addr & ~3u;
    const unsigned shift = (addr & 3u) * 8;
    const bool half_ok =
        (addr >= I2C1_BASE && addr < I2C1_BASE + 0x400) || (addr >= SPI1_BASE && addr < SPI1_BASE + 0x400);
    if (size != 4 && !(size == 2 && half_ok && (addr & 1u) == 0)) {
        bad(std::to_string(size * 8) + "-bit read of " + hex32(addr) + ": this register takes word accesses only");
        return 0;
    }
    if (!clock_on(addr)) {
        bad("read of " + hex32(addr) + " while the peripheral's clock is off");
        return 0;
    }
    uint32_t v = 0;
    if (addr >= GPIOA_BASE && addr < GPIOA_BASE + 0x1000) {
        v = gpio_read((addr - GPIOA_BASE) / 0x400, (addr - GPIOA_BASE) % 0x400 & ~3u);
    } else if (addr >= RCC_BASE && addr < RCC_BASE + 0x400) {
        v = rcc_read(base - RCC_BASE);
    } else if (base == FLASH_BASE) {
        v = (s.flash.acr & ~0x20u) | ((s.flash.acr & 0x10u) << 1);  // PRFTBS follows PRFTBE
    } else if (addr >= AFIO_BASE && addr < AFIO_BASE + 0x400) {
        const uint32_t off = base - AFIO_BASE;
        if (off == 0x00)
            v = s.afio.evcr;
        else if (off == 0x04)
            v = s.afio.mapr & ~0x07000000u;  // SWJ_CFG is write-only
        else if (off >= 0x08 && off <= 0x14)
            v = s.afio.exticr[(off - 0x08) / 4];
        else if (off == 0x1C)
            v = s.afio.mapr2;
        else
            unknown(addr, false);
    } else if (addr >= EXTI_BASE && addr < EXTI_BASE + 0x400) {
        const uint32_t off = base - EXTI_BASE;
        const auto& e = s.exti;
        if (off == 0x00)
            v = e.imr;
        else if (off == 0x04)
            v = e.emr;
        else if (off == 0x08)
            v = e.rtsr;
        else if (off == 0x0C)
            v = e.ftsr;
        else if (off == 0x10)
            v = e.pr;  // SWIER reads back the pending software requests
        else if (off == 0x14)
            v = e.pr;
        else
            unknown(addr, false);
    } else if (addr >= ADC1_BASE && addr < ADC1_BASE + 0x400) {
        v = adc_read(base - ADC1_BASE);
    } else if (addr >= DMA1_BASE && addr < DMA1_BASE + 0x400) {
        v = dma_read(base - DMA1_BASE);
    } else if (addr >= I2C1_BASE && addr < I2C1_BASE + 0x400) {
        v = i2c_read(base - I2C1_BASE);
    } else if (addr >= SPI1_BASE && addr < SPI1_BASE + 0x400) {
        v = spi_read(base - SPI1_BASE);
    } else {
        unknown(addr, false);
    }
    return v >> shift;
}

void Chip::write(uint32_t addr, unsigned size, uint32_t value) {
    if (addr >= SCS_BASE && addr < SCS_BASE + 0x1000) {
        scs_write(addr - SCS_BASE, size, value);
        update_irq_lines();
        return;
    }
    const uint32_t base = addr & ~3u;
    const bool half_ok =
        (addr >= I2C1_BASE && addr < I2C1_BASE + 0x400) || (addr >= SPI1_BASE && addr < SPI1_BASE + 0x400);
    if (size != 4 && !(size == 2 && half_ok && (addr & 3u) == 0)) {
        bad(std::to_string(size * 8) + "-bit write to " + hex32(addr) + ": this register takes word accesses only");
        return;
    }
    if (size == 2) value &= 0xFFFFu;
    if (!clock_on(addr)) {
        bad("write to " + hex32(addr) + " while the peripheral's clock is off");
        return;
    }
    if (addr >= GPIOA_BASE && addr < GPIOA_BASE + 0x1000) {
        gpio_write((addr - GPIOA_BASE) / 0x400, (addr - GPIOA_BASE) % 0x400, value);
    } else if (addr >= RCC_BASE && addr < RCC_BASE + 0x400) {
        rcc_write(base - RCC_BASE, value);
    } else if (base == FLASH_BASE) {
        s.flash.acr = value & 0x1Fu;
        rcc_write(0x04, s.rcc.cfgr);  // re-check the latency against the clock in use
    } else if (addr >= AFIO_BASE && addr < AFIO_BASE + 0x400) {
        const uint32_t off = base - AFIO_BASE;
        std::array<std::array<bool, 16>, 4> before{};
        for (unsigned p = 0; p < 4; ++p) before[p] = port_inputs(p);
        if (off == 0x00)
            s.afio.evcr = value & 0xFFu;
        else if (off == 0x04)
            s.afio.mapr = value;
        else if (off >= 0x08 && off <= 0x14)
            s.afio.exticr[(off - 0x08) / 4] = value & 0xFFFFu;
        else if (off == 0x1C)
            s.afio.mapr2 = value;
        else
            unknown(addr, true);
        for (unsigned p = 0; p < 4; ++p) edge_check(p, before[p]);
    } else if (addr >= EXTI_BASE && addr < EXTI_BASE + 0x400) {
        const uint32_t off = base - EXTI_BASE;
        auto& e = s.exti;
        value &= 0x7FFFFu;
        if (off == 0x00)
            e.imr = value;
        else if (off == 0x04)
            e.emr = value;
        else if (off == 0x08)
            e.rtsr = value;
        else if (off == 0x0C)
            e.ftsr = value;
        else if (off == 0x10)
            e.pr |= value & e.imr;  // software interrupt event
        else if (off == 0x14)
            e.pr &= ~value;  // cleared by writing 1
        else
            unknown(addr, true);
    } else if (addr >= ADC1_BASE && addr < ADC1_BASE + 0x400) {
        adc_write(base - ADC1_BASE, value);
    } else if (addr >= DMA1_BASE && addr < DMA1_BASE + 0x400) {
        dma_write(base - DMA1_BASE, value);
    } else if (addr >= I2C1_BASE && addr < I2C1_BASE + 0x400) {
        i2c_write(base - I2C1_BASE, value);
    } else if (addr >= SPI1_BASE && addr < SPI1_BASE + 0x400) {
        spi_write(base - SPI1_BASE, value);
    } else {
        unknown(addr, true);
    }
    update_irq_lines();
}

// ---- GPIO ----------------------------------------------------------------------------

namespace {
uint32_t pin_cfg(const GpioPort& g, unsigned pin) {
    return pin < 8 ? (g.crl >> (pin * 4)) & 0xFu : (g.crh >> ((pin - 8) * 4)) & 0xFu;
}
}  // namespace

bool Chip::is_output(Port port, unsigned pin) const {
    const uint32_t cfg = pin_cfg(s.gpio[static_cast<unsigned>(port)], pin);
    return (cfg & 3u) != 0 && (cfg >> 2) < 2;
}

// PA15, PB3 and PB4 belong to the JTAG port until the debug port is reduced.
static bool jtag_owns(const Afio& afio, unsigned port, unsigned pin) {
    const uint32_t swj = (afio.mapr >> 24) & 7u;
    const bool jtag_off = swj == 2 || swj == 4;
    if (jtag_off) return false;
    if (port == 0 && pin == 15) return true;
    if (port == 1 && pin == 3) return true;
    if (port == 1 && pin == 4) return swj == 0;
    return false;
}

bool Chip::input_level(Port port, unsigned pin) const {
    const unsigned p = static_cast<unsigned>(port);
    const GpioPort& g = s.gpio[p];
    const PinDrive& ext = g.ext[pin];
    if (jtag_owns(s.afio, p, pin)) return ext.driven ? ext.level : !(p == 1 && pin == 3);  // JTDI/NJTRST pulled up
    const uint32_t cfg = pin_cfg(g, pin);
    const uint32_t mode = cfg & 3u, cnf = cfg >> 2;
    const bool odr = (g.odr >> pin) & 1u;
    if (mode != 0) {
        if (cnf == 0) return odr;                                            // push-pull output
        if (cnf == 1) return odr ? (ext.driven ? ext.level : true) : false;  // open drain
        if (cnf == 3) return ext.driven ? ext.level : true;                  // alternate open drain: I2C idles high
        return false;
    }
    if (cnf == 0) return false;  // analog: the Schmitt trigger is off, IDR reads 0
    if (cnf == 1) return ext.driven && ext.level;
    if (cnf == 2) return ext.driven ? ext.level : odr;  // ODR picks pull-up (1) or pull-down (0)
    return false;
}

bool Chip::outside_level(Port port, unsigned pin) const {
    const unsigned p = static_cast<unsigned>(port);
    if (jtag_owns(s.afio, p, pin)) return input_level(port, pin);
    const GpioPort& g = s.gpio[p];
    const uint32_t cfg = pin_cfg(g, pin);
    if ((cfg & 3u) != 0 && (cfg >> 2) == 0) return (g.odr >> pin) & 1u;
    return input_level(port, pin);
}

std::array<bool, 16> Chip::port_inputs(unsigned port) const {
    std::array<bool, 16> a{};
    for (unsigned pin = 0; pin < 16; ++pin) a[pin] = input_level(static_cast<Port>(port), pin);
    return a;
}

void Chip::edge_check(unsigned port, const std::array<bool, 16>& before) {
    for (unsigned line = 0; line < 16; ++line) {
        const unsigned src = (s.afio.exticr[line / 4] >> ((line % 4) * 4)) & 0xFu;
        if (src != port) continue;
        const bool now_level = input_level(static_cast<Port>(port), line);
        if (now_level == before[line]) continue;
        const bool rising = now_level;
        const bool armed = rising ? (s.exti.rtsr >> line) & 1u : (s.exti.ftsr >> line) & 1u;
        if (armed && ((s.exti.imr >> line) & 1u)) s.exti.pr |= 1u << line;
    }
    if (port == static_cast<unsigned>(I2C1_PORT)) i2c_pins_changed(before);
    update_irq_lines();
}

void Chip::drive(Port port, unsigned pin, bool driven, bool level) {
    const unsigned p = static_cast<unsigned>(port);
    const auto before = port_inputs(p);
    s.gpio[p].ext[pin] = PinDrive{driven, level};
    edge_check(p, before);
}

uint32_t Chip::gpio_read(unsigned port, uint32_t off) {
    const GpioPort& g = s.gpio[port];
    switch (off) {
        case 0x00:
            return g.crl;
        case 0x04:
            return g.crh;
        case 0x08: {
            uint32_t v = 0;
            for (unsigned pin = 0; pin < 16; ++pin) v |= (input_level(static_cast<Port>(port), pin) ? 1u : 0u) << pin;
            return v;
        }
        case 0x0C:
            return g.odr;
        case 0x10:
        case 0x14:
            return 0;  // write-only
        case 0x18:
            return g.lckr;
        default:
            unknown(GPIOA_BASE + port * 0x400 + off, false);
            return 0;
    }
}

void Chip::set_odr(unsigned port, uint32_t new_odr, bool whole_port) {
    GpioPort& g = s.gpio[port];
    const auto before = port_inputs(port);
    std::array<bool, 16> before_out{};
    for (unsigned pin = 0; pin < 16; ++pin) before_out[pin] = outside_level(static_cast<Port>(port), pin);
    (void)whole_port;
    g.odr = new_odr & 0xFFFFu;
    edge_check(port, before);
    for (unsigned pin = 0; pin < 16; ++pin) {
        const bool lvl = outside_level(static_cast<Port>(port), pin);
        if (lvl != before_out[pin]) {
            line_writes.push_back(
                {now(), host->pc(), Pin{static_cast<Port>(port), static_cast<uint8_t>(pin)}, lvl, true});
        }
    }
}

void Chip::gpio_write(unsigned port, uint32_t off, uint32_t value) {
    GpioPort& g = s.gpio[port];
    auto log_unchanged = [&](uint32_t mask) {
        // A set/reset that leaves a line as it was is still a write to that line.
        for (unsigned pin = 0; pin < 16; ++pin)
            if ((mask >> pin) & 1u)
                line_writes.push_back({now(), host->pc(), Pin{static_cast<Port>(port), static_cast<uint8_t>(pin)},
                                       outside_level(static_cast<Port>(port), pin), false});
    };
    switch (off) {
        case 0x00:
        case 0x04: {
            const auto before = port_inputs(port);
            (off == 0 ? g.crl : g.crh) = value;
            edge_check(port, before);
            return;
        }
        case 0x08:
            return;  // IDR is read-only
        case 0x0C:
            s.odr_writes++;
            set_odr(port, value, true);
            return;
        case 0x10: {  // BSRR: set wins over reset
            const uint32_t set = value & 0xFFFFu, reset = (value >> 16) & ~set & 0xFFFFu;
            const uint32_t next = (g.odr | set) & ~reset;
            const size_t n = line_writes.size();
            set_odr(port, next, false);
            // log writes that did not change the level
            uint32_t changed_mask = 0;
            for (size_t i = n; i < line_writes.size(); ++i) changed_mask |= 1u << line_writes[i].pin.pin;
            log_unchanged((set | reset) & ~changed_mask);
            break;
        }
        case 0x14: {  // BRR
            const size_t n = line_writes.size();
            set_odr(port, g.odr & ~(value & 0xFFFFu), false);
            uint32_t changed_mask = 0;
            for (size_t i = n; i < line_writes.size(); ++i) changed_mask |= 1u << line_writes[i].pin.pin;
            log_unchanged((value & 0xFFFFu) & ~changed_mask);
            break;
        }
        case 0x18:
            g.lckr = value & 0x1FFFFu;
            return;
        default:
            unknown(GPIOA_BASE + port * 0x400 + off, true);
            return;
    }
    // The display controller is reset while its RST line (PB11) is low.
    if (port == 1) {
        const uint32_t mask = off == 0x10 ? ((value | (value >> 16)) & 0xFFFFu) : (value & 0xFFFFu);
        if (((mask >> 11) & 1u) && !outside_level(Port::B, 11)) s.lcd.reset_state();
    }
}

// ---- RCC and flash interface ------------------------------------------------------------

namespace {
// System clock in Hz as the RCC is set: HSI 8 MHz, HSE 8 MHz, or the PLL.
uint64_t sysclk_for(uint32_t sws, uint32_t cfgr) {
    if (sws == 0 || sws == 1) return 8'000'000;
    const uint64_t src = ((cfgr >> 16) & 1u) ? (((cfgr >> 17) & 1u) ? 4'000'000 : 8'000'000) : 4'000'000;
    uint32_t mul = ((cfgr >> 18) & 0xFu) + 2;
    if (mul > 16) mul = 16;
    return src * mul;
}
}  // namespace

uint32_t Chip::rcc_read(uint32_t off) {
    const Rcc& r = s.rcc;
    switch (off) {
        case 0x00: {
            uint32_t v = r.cr & ~((1u << 17) | (1u << 25));
            if ((r.cr >> 16 & 1u) && now() >= r.hse_ready_at) v |= 1u << 17;
            if ((r.cr >> 24 & 1u) && now() >= r.pll_ready_at) v |= 1u << 25;
            return v;
        }
        case 0x04:
            return r.cfgr;
        case 0x08:
            return r.cir;
        case 0x0C:
            return r.apb2rstr;
        case 0x10:
            return r.apb1rstr;
        case 0x14:
            return r.ahbenr;
        case 0x18:
            return r.apb2enr;
        case 0x1C:
            return r.apb1enr;
        case 0x20:
            return r.bdcr;
        case 0x24:
            return r.csr;
        default:
            unknown(RCC_BASE + off, false);
            return 0;
    }
}

void Chip::rcc_write(uint32_t off, uint32_t value) {
    Rcc& r = s.rcc;
    const bool hse_rdy = (r.cr >> 16 & 1u) && now() >= r.hse_ready_at;
    switch (off) {
        case 0x00: {
            const uint32_t old = r.cr;
            r.cr = (value & 0x010D00F9u) | (r.cr & 0x0000FF02u) | 0x2u;  // HSIRDY stays set, HSICAL read-only
            if ((value >> 16 & 1u) && !(old >> 16 & 1u)) r.hse_ready_at = s.hse_never_ready ? NEVER : now() + 1000;
            if (!(value >> 16 & 1u)) r.hse_ready_at = NEVER;
            if ((value >> 24 & 1u) && !(old >> 24 & 1u)) {
                const bool from_hse = (r.cfgr >> 16) & 1u;
                r.pll_ready_at =
                    from_hse ? (r.hse_ready_at == NEVER ? NEVER : std::max(r.hse_ready_at, now()) + 200) : now() + 200;
            }
            if (!(value >> 24 & 1u)) r.pll_ready_at = NEVER;
            break;
        }
        case 0x04: {
            uint32_t sws = (r.cfgr >> 2) & 3u;
            const uint32_t sw = value & 3u;
            r.cfgr = (value & ~0xCu) | (sws << 2);
            const bool pll_rdy = (r.cr >> 24 & 1u) && now() >= r.pll_ready_at;
            if (sw == 0 || (sw == 1 && hse_rdy) || (sw == 2 && pll_rdy)) sws = sw;
            r.cfgr = (r.cfgr & ~0xCu) | (sws << 2);
            const uint64_t hz = sysclk_for(sws, r.cfgr);
            const uint32_t latency = s.flash.acr & 7u;
            const uint32_t need = hz > 48'000'000 ? 2 : hz > 24'000'000 ? 1 : 0;
            if (latency < need)
                bad("system clock " + std::to_string(hz / 1000000) + " MHz with flash latency " +
                    std::to_string(latency) + ": the flash cannot be read that fast");
            break;
        }
        case 0x08:
            r.cir = value & 0x00001F00u;
            break;
        case 0x0C: {
            r.apb2rstr = value;
            if (value & (1u << 9)) s.adc = Adc{.input = s.adc.input, .scans_started = s.adc.scans_started};
            if (value & (1u << 12)) s.spi = Spi{.bytes = s.spi.bytes};
            if (value & 1u) s.afio = Afio{};
            for (unsigned p = 0; p < 4; ++p)
                if (value & (1u << (2 + p))) {
                    auto ext = s.gpio[p].ext;
                    s.gpio[p] = GpioPort{};
                    s.gpio[p].ext = ext;
                }
            break;
        }
        case 0x10:
            r.apb1rstr = value;
            if (value & (1u << 21)) s.i2c = I2c{};
            break;
        case 0x14:
            r.ahbenr = value;
            break;
        case 0x18:
            r.apb2enr = value;
            break;
        case 0x1C:
            r.apb1enr = value;
            break;
        case 0x20:
            r.bdcr = value;
            break;
        case 0x24:
            r.csr = value;
            break;
        default:
            unknown(RCC_BASE + off, true);
    }
}

// ---- system control space: SysTick, NVIC, SCB ----------------------------------------------

uint32_t Chip::systick_val() const {
    const SysTick& t = s.systick;
    if (!(t.ctrl & 1u) || t.next_wrap == NEVER) return t.val;
    const uint64_t left = t.next_wrap > now() ? (t.next_wrap - now() + t.div - 1) / t.div : 0;
    return static_cast<uint32_t>(left % (uint64_t{t.load} + 1));
}

uint32_t Chip::scs_read(uint32_t off, unsigned size) {
    Nvic& n = s.nvic;
    if (off >= 0x400 && off < 0x400 + NUM_IRQ) {  // IPR, byte accessible
        uint32_t v = 0;
        for (unsigned i = 0; i < size && off + i < 0x400u + NUM_IRQ; ++i)
            v |= uint32_t{n.priority[off - 0x400 + i]} << (8 * i);
        return v;
    }
    if (off >= 0xD18 && off < 0xD24) {  // SHPR1..3, byte accessible
        std::array<uint8_t, 12> b{};
        for (int i = 0; i < 3; ++i) b[i] = n.shpr1[i];
        b[7] = n.pri_svcall;
        b[10] = n.pri_pendsv;
        b[11] = n.pri_systick;
        uint32_t v = 0;
        for (unsigned i = 0; i < size; ++i) v |= uint32_t{b[off - 0xD18 + i]} << (8 * i);
        return v;
    }
    if (size != 4) {
        bad(std::to_string(size * 8) + "-bit read of system register " + hex32(SCS_BASE + off));
        return 0;
    }
    auto bits = [&](const std::array<bool, NUM_IRQ>& a, unsigned word) {
        uint32_t v = 0;
        for (unsigned i = 0; i < 32 && word * 32 + i < NUM_IRQ; ++i) v |= (a[word * 32 + i] ? 1u : 0u) << i;
        return v;
    };
    if (off >= 0x100 && off < 0x120) return bits(n.enabled, (off - 0x100) / 4);
    if (off >= 0x180 && off < 0x1A0) return bits(n.enabled, (off - 0x180) / 4);
    if (off >= 0x200 && off < 0x220) return bits(n.pending, (off - 0x200) / 4);
    if (off >= 0x280 && off < 0x2A0) return bits(n.pending, (off - 0x280) / 4);
    if (off >= 0x300 && off < 0x320) {
        std::array<bool, NUM_IRQ> act{};
        for (int i = 0; i < NUM_IRQ; ++i) act[i] = n.active[IRQ_BASE + i];
        return bits(act, (off - 0x300) / 4);
    }
    switch (off) {
        case 0x004:
            return (NUM_IRQ - 1) / 32;  // ICTR
        case 0x010: {
            const bool flag = s.systick.countflag;
            s.systick.countflag = false;
            return s.systick.ctrl | (flag ? 1u << 16 : 0u);
        }
        case 0x014:
            return s.systick.load;
        case 0x018:
            return systick_val();
        case 0x01C:
            return 0x40002328u;  // 9000 counts of HCLK/8 per 1 ms at 72 MHz, not exact
        case 0xD00:
            return 0x411FC231u;  // Cortex-M3 r1p1
        case 0xD04: {
            uint32_t v = static_cast<uint32_t>(n.current) & 0x1FFu;
            int pend = 0;
            for (int i = 0; i < NUM_IRQ && !pend; ++i)
                if (n.pending[i]) pend = IRQ_BASE + i;
            if (n.pend_systick) pend = EXC_SYSTICK;
            v |= static_cast<uint32_t>(pend) << 12;
            for (int i = 0; i < NUM_IRQ; ++i)
                if (n.pending[i]) v |= 1u << 22;
            if (n.pend_systick) v |= 1u << 26;
            if (n.pend_pendsv) v |= 1u << 28;
            if (n.pend_nmi) v |= 1u << 31;
            return v;
        }
        case 0xD08:
            return n.vtor;
        case 0xD0C:
            return 0xFA050000u | (n.prigroup << 8);
        case 0xD10:
            return n.scr;
        case 0xD14:
            return n.ccr;
        case 0xD24:
            return n.shcsr;
        case 0xD28:
        case 0xD2C:
        case 0xD30:
        case 0xD34:
        case 0xD38:
        case 0xD3C:
            return 0;  // fault status: no fault is ever recorded (faults stop the run)
        default:
            unknown(SCS_BASE + off, false);
            return 0;
    }
}

void Chip::scs_write(uint32_t off, unsigned size, uint32_t value) {
    Nvic& n = s.nvic;
    if (off >= 0x400 && off < 0x400 + NUM_IRQ) {
        for (unsigned i = 0; i < size && off + i < 0x400u + NUM_IRQ; ++i)
            n.priority[off - 0x400 + i] = static_cast<uint8_t>((value >> (8 * i)) & 0xF0u);
        return;
    }
    if (off >= 0xD18 && off < 0xD24) {
        for (unsigned i = 0; i < size; ++i) {
            const uint8_t b = static_cast<uint8_t>((value >> (8 * i)) & 0xF0u);
            const unsigned idx = off - 0xD18 + i;
            if (idx < 3)
                n.shpr1[idx] = b;
            else if (idx == 7)
                n.pri_svcall = b;
            else if (idx == 10)
                n.pri_pendsv = b;
            else if (idx == 11)
                n.pri_systick = b;
        }
        return;
    }
    if (size != 4) {
        bad(std::to_string(size * 8) + "-bit write to system register " + hex32(SCS_BASE + off));
        return;
    }
    auto set_bits = [&](std::array<bool, NUM_IRQ>& a, unsigned word, bool to) {
        for (unsigned i = 0; i < 32 && word * 32 + i < NUM_IRQ; ++i)
            if ((value >> i) & 1u) a[word * 32 + i] = to;
    };
    if (off >= 0x100 && off < 0x120) return set_bits(n.enabled, (off - 0x100) / 4, true);
    if (off >= 0x180 && off < 0x1A0) return set_bits(n.enabled, (off - 0x180) / 4, false);
    if (off >= 0x200 && off < 0x220) return set_bits(n.pending, (off - 0x200) / 4, true);
    if (off >= 0x280 && off < 0x2A0) return set_bits(n.pending, (off - 0x280) / 4, false);
    SysTick& t = s.systick;
    switch (off) {
        case 0x010: {
            const bool was_on = t.ctrl & 1u;
            const uint32_t val = systick_val();
            t.ctrl = value & 7u;
            t.div = (t.ctrl & 4u) ? 1 : 8;  // processor clock or HCLK/8
            const bool on = t.ctrl & 1u;
            if (on && !was_on) {
                // a counter at 0 reloads at the next count, then counts LOAD more
                const uint64_t counts = t.val == 0 ? uint64_t{t.load} + 1 : t.val;
                t.next_wrap = t.load == 0 && t.val == 0 ? NEVER : now() + counts * t.div;
            } else if (!on && was_on) {
                t.val = val;
                t.next_wrap = NEVER;
            }
            return;
        }
        case 0x014:
            t.load = value & 0xFFFFFFu;
            return;
        case 0x018:
            t.val = 0;
            t.countflag = false;
            if (t.ctrl & 1u) t.next_wrap = t.load == 0 ? NEVER : now() + (uint64_t{t.load} + 1) * t.div;
            return;
        case 0x01C:
            return;
        case 0xD04:
            if (value & (1u << 31)) n.pend_nmi = true;
            if (value & (1u << 28)) n.pend_pendsv = true;
            if (value & (1u << 27)) n.pend_pendsv = false;
            if (value & (1u << 26)) n.pend_systick = true;
            if (value & (1u << 25)) n.pend_systick = false;
            return;
        case 0xD08:
            n.vtor = value & 0x3FFFFF80u;
            return;
        case 0xD0C:
            if ((value >> 16) != 0x05FAu) return;  // needs the key
            if (value & (1u << 2)) {
                bad("the firmware requested a system reset (AIRCR.SYSRESETREQ)");
                return;
            }
            n.prigroup = (value >> 8) & 7u;
            return;
        case 0xD10:
            n.scr = value & 0x16u;
            return;
        case 0xD14:
            n.ccr = value & 0x31Bu;
            return;
        case 0xD24:
            n.shcsr = value & 0x70000u;
            return;
        case 0xD28:
        case 0xD2C:
            return;  // write 1 to clear: nothing is ever recorded
        case 0xF00: {
            const unsigned irq = value & 0x1FFu;
            if (irq < NUM_IRQ) n.pending[irq] = true;
            return;
        }
        default:
            unknown(SCS_BASE + off, true);
    }
}

// ---- interrupt lines -------------------------------------------------------------------------

void Chip::update_irq_lines() {
    Nvic& n = s.nvic;
    n.line.fill(false);
    const uint32_t ext = s.exti.pr & s.exti.imr;
    for (unsigned l = 0; l < 5; ++l)
        if ((ext >> l) & 1u) n.line[6 + l] = true;
    if (ext & 0x03E0u) n.line[IRQ_EXTI9_5] = true;
    if (ext & 0xFC00u) n.line[IRQ_EXTI15_10] = true;
    for (unsigned c = 0; c < 7; ++c) {
        const uint32_t flags = (s.dma.isr >> (4 * c)) & 0xFu;
        const uint32_t ccr = s.dma.ch[c].ccr;
        if (((flags & 2u) && (ccr & DMA_TCIE)) || ((flags & 4u) && (ccr & DMA_HTIE)) ||
            ((flags & 8u) && (ccr & DMA_TEIE)))
            n.line[IRQ_DMA1_CH1 + c] = true;
    }
    if ((s.adc.sr & ADC_SR_EOC) && (s.adc.cr1 & (1u << 5))) n.line[18] = true;
    const uint32_t spi_cr2 = s.spi.cr2;
    if (((spi_cr2 >> 7) & 1u && s.spi.txe) || ((spi_cr2 >> 6) & 1u && s.spi.rxne)) n.line[35] = true;
    if ((s.i2c.cr2 >> 9) & 1u && (s.i2c.sr1 & 0x1Fu)) n.line[31] = true;
    if ((s.i2c.cr2 >> 8) & 1u && (s.i2c.sr1 & 0xDF00u)) n.line[32] = true;
    for (int i = 0; i < NUM_IRQ; ++i)
        if (n.line[i] && !n.active[IRQ_BASE + i]) n.pending[i] = true;
}

// ---- ADC1 ------------------------------------------------------------------------------------

unsigned Chip::adc_ranks() const {
    return (s.adc.cr1 & (1u << 8)) ? ((s.adc.sqr1 >> 20) & 0xFu) + 1 : 1;
}

unsigned Chip::adc_channel_of_rank(unsigned rank) const {  // rank from 0
    const Adc& a = s.adc;
    if (rank < 6) return (a.sqr3 >> (5 * rank)) & 0x1Fu;
    if (rank < 12) return (a.sqr2 >> (5 * (rank - 6))) & 0x1Fu;
    return (a.sqr1 >> (5 * (rank - 12))) & 0x1Fu;
}

uint64_t Chip::adc_conversion_cycles(unsigned rank) const {
    static constexpr double sample[8] = {1.5, 7.5, 13.5, 28.5, 41.5, 55.5, 71.5, 239.5};
    const unsigned ch = adc_channel_of_rank(rank);
    const unsigned smp = ch < 10 ? (s.adc.smpr2 >> (3 * ch)) & 7u : (s.adc.smpr1 >> (3 * (ch - 10))) & 7u;
    static constexpr unsigned apb_div[8] = {1, 1, 1, 1, 2, 4, 8, 16};
    const unsigned adcpre = 2 * (((s.rcc.cfgr >> 14) & 3u) + 1);
    const unsigned div = adcpre * apb_div[(s.rcc.cfgr >> 11) & 7u];
    return static_cast<uint64_t>((sample[smp] + 12.5) * div + 0.5);
}

void Chip::adc_start_scan() {
    Adc& a = s.adc;
    if (!a.powered) return;
    a.scanning = true;
    a.rank = 0;
    a.sr |= ADC_SR_STRT;
    a.cr2 &= ~ADC_SWSTART;
    a.scans_started++;
    a.next_conv = s.manual_adc ? NEVER : now() + adc_conversion_cycles(0);
}

void Chip::adc_convert_rank() {
    Adc& a = s.adc;
    const unsigned ch = adc_channel_of_rank(a.rank);
    a.dr = ch < a.input.size() ? a.input[ch] : 0;
    a.sr |= ADC_SR_EOC;
    if (a.cr2 & ADC_DMA) dma_request(0, static_cast<uint16_t>(a.dr));
    a.rank++;
    if (a.rank >= adc_ranks()) {
        if (a.cr2 & ADC_CONT) {
            a.rank = 0;
            a.scans_started++;
        } else {
            a.scanning = false;
            a.next_conv = NEVER;
            return;
        }
    }
    a.next_conv = s.manual_adc ? NEVER : now() + adc_conversion_cycles(a.rank);
}

bool Chip::complete_scan_now() {
    if (!s.adc.scanning) return false;
    while (s.adc.scanning) adc_convert_rank();
    update_irq_lines();
    return true;
}

uint32_t Chip::adc_read(uint32_t off) {
    Adc& a = s.adc;
    switch (off) {
        case 0x00:
            return a.sr;
        case 0x04:
            return a.cr1;
        case 0x08: {
            uint32_t v = a.cr2 & ~(ADC_CAL | ADC_RSTCAL);
            if (a.cal_done_at != NEVER && now() < a.cal_done_at) v |= ADC_CAL;
            if (a.rstcal_done_at != NEVER && now() < a.rstcal_done_at) v |= ADC_RSTCAL;
            return v;
        }
        case 0x0C:
            return a.smpr1;
        case 0x10:
            return a.smpr2;
        case 0x14:
        case 0x18:
        case 0x1C:
        case 0x20:
            return a.jofr[(off - 0x14) / 4];
        case 0x24:
            return a.htr;
        case 0x28:
            return a.ltr;
        case 0x2C:
            return a.sqr1;
        case 0x30:
            return a.sqr2;
        case 0x34:
            return a.sqr3;
        case 0x38:
            return a.jsqr;
        case 0x3C:
        case 0x40:
        case 0x44:
        case 0x48:
            return 0;
        case 0x4C:
            a.sr &= ~ADC_SR_EOC;
            return a.dr;
        default:
            unknown(ADC1_BASE + off, false);
            return 0;
    }
}

void Chip::adc_write(uint32_t off, uint32_t value) {
    Adc& a = s.adc;
    switch (off) {
        case 0x00:
            a.sr &= value | ~0x1Fu;
            return;  // rc_w0
        case 0x04:
            a.cr1 = value & 0x00CFFFFFu;
            return;
        case 0x08: {
            const uint32_t old = a.cr2;
            a.cr2 = value & 0x00FE090Fu & ~(ADC_CAL | ADC_RSTCAL);
            if (!(value & ADC_ADON)) {
                a.powered = false;
                a.scanning = false;
                a.next_conv = NEVER;
                return;
            }
            if (!a.powered) {  // power-up; tSTAB about 1 us
                a.powered = true;
                a.powered_at = now() + 72;
                return;
            }
            if (value & ADC_CAL) a.cal_done_at = now() + 83 * 6;
            if (value & ADC_RSTCAL) a.rstcal_done_at = now() + 12;
            // ADON written 1 again with no other change starts a conversion
            const bool only_adon = ((value ^ old) & ~(ADC_SWSTART | ADC_JSWSTART)) == 0 &&
                                   !(value & (ADC_CAL | ADC_RSTCAL)) && !(value & ADC_SWSTART);
            const bool sw_start = (value & ADC_SWSTART) && (value & ADC_EXTTRIG) && ((value >> 17) & 7u) == 7u;
            if (sw_start || only_adon) {
                if (a.scanning) return;  // a start during a scan is ignored
                adc_start_scan();
            }
            return;
        }
        case 0x0C:
            a.smpr1 = value & 0x00FFFFFFu;
            return;
        case 0x10:
            a.smpr2 = value & 0x3FFFFFFFu;
            return;
        case 0x14:
        case 0x18:
        case 0x1C:
        case 0x20:
            a.jofr[(off - 0x14) / 4] = value & 0xFFFu;
            return;
        case 0x24:
            a.htr = value & 0xFFFu;
            return;
        case 0x28:
            a.ltr = value & 0xFFFu;
            return;
        case 0x2C:
            a.sqr1 = value & 0x00FFFFFFu;
            return;
        case 0x30:
            a.sqr2 = value & 0x3FFFFFFFu;
            return;
        case 0x34:
            a.sqr3 = value & 0x3FFFFFFFu;
            return;
        case 0x38:
            a.jsqr = value & 0x003FFFFFu;
            return;
        default:
            unknown(ADC1_BASE + off, true);
    }
}

// ---- DMA1 ------------------------------------------------------------------------------------

void Chip::dma_request(unsigned c, uint16_t value) {
    DmaChannel& ch = s.dma.ch[c];
    if (!(ch.ccr & DMA_EN) || ch.cndtr == 0 || s.dma.stuck) return;
    if (c == 0) s.adc.sr &= ~ADC_SR_EOC;  // the DMA read of DR
    const unsigned msize = 1u << ((ch.ccr >> 10) & 3u);
    const uint32_t addr = ch.cmar + ((ch.ccr & DMA_MINC) ? ch.done * msize : 0);
    if (!host->write_memory(addr, &value, msize)) {
        s.dma.isr |= (0x9u) << (4 * c);  // TEIF + GIF, channel disabled
        ch.ccr &= ~DMA_EN;
        return;
    }
    ch.done++;
    ch.cndtr--;
    if (ch.cndtr == ch.initial / 2) s.dma.isr |= 0x5u << (4 * c);  // HTIF + GIF
    if (ch.cndtr == 0) {
        s.dma.isr |= 0x3u << (4 * c);  // TCIF + GIF
        if (c == 0) s.dma.transfers_complete++;
        if (ch.ccr & DMA_CIRC) {
            ch.cndtr = ch.initial;
            ch.done = 0;
        }
    }
}

uint32_t Chip::dma_read(uint32_t off) {
    if (off == 0x00) return s.dma.isr;
    if (off == 0x04) return 0;
    if (off >= 0x08 && off < 0x08 + 7 * 20) {
        const DmaChannel& ch = s.dma.ch[(off - 0x08) / 20];
        switch ((off - 0x08) % 20) {
            case 0:
                return ch.ccr;
            case 4:
                return ch.cndtr;
            case 8:
                return ch.cpar;
            case 12:
                return ch.cmar;
            default:
                break;
        }
    }
    unknown(DMA1_BASE + off, false);
    return 0;
}

void Chip::dma_write(uint32_t off, uint32_t value) {
    if (off == 0x00) return;  // ISR is read-only
    if (off == 0x04) {        // IFCR: a channel's global clear clears all its flags
        for (unsigned c = 0; c < 7; ++c) {
            uint32_t bits = (value >> (4 * c)) & 0xFu;
            if (bits & 1u) bits = 0xFu;
            s.dma.isr &= ~(bits << (4 * c));
        }
        return;
    }
    if (off >= 0x08 && off < 0x08 + 7 * 20) {
        DmaChannel& ch = s.dma.ch[(off - 0x08) / 20];
        const bool en = ch.ccr & DMA_EN;
        switch ((off - 0x08) % 20) {
            case 0:
                if ((value & DMA_EN) && !en) {
                    ch.initial = ch.cndtr;
                    ch.done = 0;
                }
                ch.ccr = value & 0x7FFFu;
                return;
            case 4:
                if (!en) ch.cndtr = value & 0xFFFFu;  // writable only while the channel is off
                return;
            case 8:
                if (!en) ch.cpar = value;
                return;
            case 12:
                if (!en) ch.cmar = value;
                return;
            default:
                break;
        }
    }
    unknown(DMA1_BASE + off, true);
}

// ---- I2C1 and the INA226 -----------------------------------------------------------------------

uint64_t Chip::i2c_bit_cycles() const {
    static constexpr unsigned apb_div[8] = {1, 1, 1, 1, 2, 4, 8, 16};
    const unsigned div = apb_div[(s.rcc.cfgr >> 8) & 7u];
    const uint32_t ccr = s.i2c.ccr & 0xFFFu;
    const bool fast = (s.i2c.ccr >> 15) & 1u;
    const uint64_t period = fast ? uint64_t{ccr} * (((s.i2c.ccr >> 14) & 1u) ? 25 : 3) : 2 * uint64_t{ccr};
    return std::max<uint64_t>(period * div, 8);
}

uint8_t Chip::ina_read_byte() {
    Ina226& d = s.ina;
    uint16_t reg = 0;
    switch (d.pointer) {
        case 0x00:
            reg = 0x4127;
            break;
        case 0x02:
            reg = d.bus_voltage;
            break;
        case 0xFE:
            reg = 0x5449;
            break;
        case 0xFF:
            reg = 0x2260;
            break;
        default:
            reg = 0;
            break;
    }
    const unsigned i = d.byte_index++;
    if (i == 0) return static_cast<uint8_t>(reg >> 8);
    if (i == 1) return static_cast<uint8_t>(reg & 0xFF);
    return 0xFF;
}

bool Chip::i2c_bus_held() const {
    return s.i2c_bus.filter_locked || !input_level(I2C1_PORT, I2C1_SDA) || !input_level(I2C1_PORT, I2C1_SCL);
}

void Chip::i2c_hold_sda(unsigned pulses) {
    s.ina.sda_hold_pulses = pulses;
    I2c& c = s.i2c;
    if (pulses > 0 && c.st != I2c::St::Idle) {
        // The master sends a 1 and sees a 0: it loses the bus and stops driving it.
        c.sr1 |= SR1_ARLO;
        c.sr2 &= ~(SR2_MSL | SR2_TRA | SR2_BUSY);
        c.cr1 &= ~(CR1_START | CR1_STOP);
        c.st = I2c::St::Idle;
        c.due = NEVER;
        c.shifting = false;
    }
    drive(I2C1_PORT, I2C1_SDA, pulses > 0, false);
}

// SCL pulses made with the pins as general-purpose open-drain outputs: a
// holding sensor counts them, and they arm the filter's unlock.
void Chip::i2c_pins_changed(const std::array<bool, 16>& before) {
    const uint32_t cfg = pin_cfg(s.gpio[static_cast<unsigned>(I2C1_PORT)], I2C1_SCL);
    const bool gp_open_drain = (cfg & 3u) != 0 && (cfg >> 2) == 1;
    const bool scl = input_level(I2C1_PORT, I2C1_SCL);
    if (!gp_open_drain || before[I2C1_SCL] || !scl) return;
    I2cBus& bus = s.i2c_bus;
    bus.scl_pulses++;
    if (bus.filter_locked) bus.scl_toggled = true;
    if (s.ina.sda_hold_pulses > 0 && --s.ina.sda_hold_pulses == 0) drive(I2C1_PORT, I2C1_SDA, false, false);
}

void Chip::i2c_stop_now() {
    I2c& c = s.i2c;
    c.st = I2c::St::Stopping;
    c.due = now() + i2c_bit_cycles();
}

void Chip::i2c_begin_rx_byte() {
    I2c& c = s.i2c;
    c.st = I2c::St::Rx;
    c.due = now() + 9 * i2c_bit_cycles();
}

void Chip::i2c_finish_byte_tx() {
    I2c& c = s.i2c;
    // the device takes the byte: first the register pointer, then data
    if (!i2c_log.empty()) i2c_log.back().data.push_back(c.shift);
    if (s.ina.byte_index == 0) s.ina.pointer = c.shift;
    s.ina.byte_index++;
    if (c.dr_tx_full) {
        c.shift = c.dr_tx;
        c.dr_tx_full = false;
        c.sr1 |= SR1_TXE;
        c.due = now() + 9 * i2c_bit_cycles();
        return;
    }
    c.shifting = false;
    c.sr1 |= SR1_BTF | SR1_TXE;
    c.due = NEVER;
    if (c.cr1 & CR1_STOP)
        i2c_stop_now();
    else if (c.cr1 & CR1_START) {
        c.st = I2c::St::Starting;
        c.due = now() + i2c_bit_cycles();
    }
}

void Chip::i2c_step(uint64_t t) {
    I2c& c = s.i2c;
    if (c.due > t) return;
    c.due = NEVER;
    switch (c.st) {
        case I2c::St::Starting:
            c.sr1 = (c.sr1 & ~(SR1_BTF | SR1_TXE | SR1_RXNE | SR1_ADDR)) | SR1_SB;
            c.sr2 |= SR2_MSL | SR2_BUSY;
            c.cr1 &= ~CR1_START;
            c.st = I2c::St::Started;
            c.sr1_read = false;
            break;
        case I2c::St::Address: {
            const uint8_t a7 = c.address_byte >> 1;
            c.reading = c.address_byte & 1u;
            c.ack_address = s.ina.attached && s.ina.answering && a7 == s.ina.address;
            i2c_log.push_back({now(), c.address_byte, {}, c.ack_address});
            if (c.ack_address) {
                c.sr1 |= SR1_ADDR;
                c.sr2 = (c.sr2 & ~SR2_TRA) | (c.reading ? 0u : SR2_TRA);
                c.st = I2c::St::AddrDone;
                s.ina.byte_index = 0;
                c.sr1_read = false;
                if (c.cr1 & CR1_STOP) i2c_stop_now();
            } else {
                c.sr1 |= SR1_AF;
                c.st = I2c::St::Nacked;
                if (c.cr1 & CR1_STOP) i2c_stop_now();
            }
            break;
        }
        case I2c::St::Tx:
            if (c.shifting) i2c_finish_byte_tx();
            break;
        case I2c::St::Rx: {
            const uint8_t b = ina_read_byte();
            if (!i2c_log.empty()) i2c_log.back().data.push_back(b);
            const bool ack = (c.cr1 & CR1_POS) && c.rx_index == 0 ? true : (c.cr1 & CR1_ACK) != 0;
            c.rx_index++;
            c.rx_last_nacked = !ack;
            if (!c.rx_full) {
                c.dr_rx = b;
                c.rx_full = true;
                c.sr1 |= SR1_RXNE;
            } else {
                c.rx_shift = b;
                c.rx_shift_full = true;
                c.sr1 |= SR1_BTF;
            }
            if (c.cr1 & CR1_STOP)
                i2c_stop_now();
            else if (ack && !c.rx_shift_full && !c.rx_full)
                i2c_begin_rx_byte();
            else if (ack && !c.rx_shift_full)
                i2c_begin_rx_byte();  // DR full: the next byte goes to the shifter
            break;
        }
        case I2c::St::Stopping:
            c.sr2 &= ~(SR2_MSL | SR2_BUSY | SR2_TRA);
            c.cr1 &= ~CR1_STOP;
            c.st = I2c::St::Idle;
            c.shifting = false;
            c.dr_tx_full = false;
            if (c.cr1 & CR1_START) {
                c.st = I2c::St::Starting;
                c.due = now() + i2c_bit_cycles();
            }
            break;
        default:
            break;
    }
}

uint32_t Chip::i2c_read(uint32_t off) {
    I2c& c = s.i2c;
    switch (off) {
        case 0x00:
            return c.cr1;
        case 0x04:
            return c.cr2;
        case 0x08:
            return c.oar1;
        case 0x0C:
            return c.oar2;
        case 0x10: {
            const uint8_t v = c.dr_rx;
            if (c.sr1_read) c.sr1 &= ~SR1_BTF;
            if (c.rx_shift_full) {
                c.dr_rx = c.rx_shift;
                c.rx_shift_full = false;
                c.sr1 &= ~SR1_BTF;
                c.rx_full = true;
                c.sr1 |= SR1_RXNE;
                if (c.st == I2c::St::Rx && c.due == NEVER && !c.rx_last_nacked) i2c_begin_rx_byte();
            } else {
                c.rx_full = false;
                c.sr1 &= ~SR1_RXNE;
            }
            return v;
        }
        case 0x14:
            c.sr1_read = true;
            return c.sr1;
        case 0x18: {
            const uint32_t v = c.sr2 | (i2c_bus_held() ? SR2_BUSY : 0u);
            if ((c.sr1 & SR1_ADDR) && c.sr1_read) {
                c.sr1 &= ~SR1_ADDR;
                c.sr1_read = false;
                if (c.st == I2c::St::AddrDone) {
                    c.rx_full = c.rx_shift_full = false;
                    c.rx_index = 0;
                    c.rx_last_nacked = false;
                    if (c.reading) {
                        i2c_begin_rx_byte();
                    } else {
                        c.st = I2c::St::Tx;
                        c.sr1 |= SR1_TXE;
                        c.shifting = false;
                    }
                }
            }
            return v;
        }
        case 0x1C:
            return c.ccr;
        case 0x20:
            return c.trise;
        default:
            unknown(I2C1_BASE + off, false);
            return 0;
    }
}

void Chip::i2c_write(uint32_t off, uint32_t value) {
    I2c& c = s.i2c;
    value &= 0xFFFFu;
    switch (off) {
        case 0x00: {
            if (value & CR1_SWRST) {
                c = I2c{};
                c.cr1 = value;
                I2cBus& bus = s.i2c_bus;
                bus.swrst++;
                if (bus.filter_locked && bus.scl_toggled) bus.filter_locked = false;
                return;
            }
            // RM0008: no CR1 write while STOP is pending, or a second STOP may be
            // set; turning the peripheral off is the one exception.
            if ((c.cr1 & CR1_STOP) && (value & CR1_PE)) {
                bad("I2C1 CR1 written while a STOP is pending");
                return;
            }
            const uint32_t old = c.cr1;
            c.cr1 = value & 0xBFFBu;
            if (!(value & CR1_PE)) {
                const uint32_t keep = c.cr1;
                const uint32_t cr2 = c.cr2, ccr = c.ccr, trise = c.trise, oar1 = c.oar1, oar2 = c.oar2;
                c = I2c{};
                c.cr1 = keep & ~(CR1_START | CR1_STOP);
                c.cr2 = cr2, c.ccr = ccr, c.trise = trise, c.oar1 = oar1, c.oar2 = oar2;
                return;
            }
            if ((value & CR1_START) && !(old & CR1_START)) {
                if ((c.ccr & 0xFFFu) < 4) {
                    bad("I2C1 start with CCR " + std::to_string(c.ccr & 0xFFFu) + ": no valid bus clock");
                    return;
                }
                const bool byte_busy = (c.st == I2c::St::Tx && c.shifting) || (c.st == I2c::St::Rx && c.due != NEVER) ||
                                       c.st == I2c::St::Address || c.st == I2c::St::Stopping ||
                                       c.st == I2c::St::Starting;
                // A held bus (or a locked filter) gets no START: it waits for a STOP it never sees.
                if (!byte_busy && !i2c_bus_held()) {
                    c.st = I2c::St::Starting;
                    c.due = now() + i2c_bit_cycles();
                }
            }
            if ((value & CR1_STOP) && !(old & CR1_STOP)) {
                const bool byte_busy = (c.st == I2c::St::Tx && c.shifting) || (c.st == I2c::St::Rx && c.due != NEVER) ||
                                       c.st == I2c::St::Address || c.st == I2c::St::Stopping ||
                                       c.st == I2c::St::Starting;
                if (c.st == I2c::St::Idle)
                    c.cr1 &= ~CR1_STOP;
                else if (!byte_busy)
                    i2c_stop_now();
            }
            return;
        }
        case 0x04:
            c.cr2 = value & 0x1F3Fu;
            return;
        case 0x08:
            c.oar1 = value;
            return;
        case 0x0C:
            c.oar2 = value;
            return;
        case 0x10:
            if ((c.sr1 & SR1_SB) && c.st == I2c::St::Started) {
                c.sr1 &= ~SR1_SB;
                c.address_byte = static_cast<uint8_t>(value);
                c.st = I2c::St::Address;
                c.due = now() + 9 * i2c_bit_cycles();
                return;
            }
            if (c.st == I2c::St::Tx) {
                if (c.sr1_read) c.sr1 &= ~SR1_BTF;
                c.sr1 &= ~SR1_BTF;
                if (!c.shifting) {
                    c.shift = static_cast<uint8_t>(value);
                    c.shifting = true;
                    c.sr1 |= SR1_TXE;
                    c.due = now() + 9 * i2c_bit_cycles();
                } else {
                    c.dr_tx = static_cast<uint8_t>(value);
                    c.dr_tx_full = true;
                    c.sr1 &= ~SR1_TXE;
                }
                return;
            }
            c.dr_tx = static_cast<uint8_t>(value);  // no transfer under way: the byte is not sent
            return;
        case 0x14:
            c.sr1 &= (value | ~SR1_W0_BITS);
            return;
        case 0x18:
            return;  // SR2 is read-only
        case 0x1C:
            if (!(c.cr1 & CR1_PE)) c.ccr = value;  // writable only while the peripheral is off
            return;
        case 0x20:
            if (!(c.cr1 & CR1_PE)) c.trise = value & 0x3Fu;
            return;
        default:
            unknown(I2C1_BASE + off, true);
    }
}

// ---- SPI1 and the display ----------------------------------------------------------------------

uint64_t Chip::spi_byte_cycles() const {
    static constexpr unsigned apb_div[8] = {1, 1, 1, 1, 2, 4, 8, 16};
    const unsigned br = 2u << ((s.spi.cr1 >> 3) & 7u);
    return uint64_t{8} * br * apb_div[(s.rcc.cfgr >> 11) & 7u];
}

void Chip::spi_shift_done() {
    Spi& p = s.spi;
    p.bytes++;
    // The controller latches A0 with the last bit of the byte; bytes count only
    // while it is selected (CS low) and out of reset.
    const bool cs = outside_level(Port::B, 10), rst = outside_level(Port::B, 11), a0 = outside_level(Port::B, 12);
    if (!cs && rst) {
        if (a0)
            s.lcd.data(p.shift);
        else
            s.lcd.command(p.shift);
    }
    if (p.rxne)
        p.ovr = true;  // nothing read the last byte: this one is lost
    else {
        p.dr_rx = 0;
        p.rxne = true;
    }
    if (p.dr_full) {
        p.shift = p.dr_tx;
        p.dr_full = false;
        p.txe = true;
        p.shift_done = now() + spi_byte_cycles();
    } else {
        p.shifting = false;
        p.shift_done = NEVER;
    }
}

uint32_t Chip::spi_read(uint32_t off) {
    Spi& p = s.spi;
    switch (off) {
        case 0x00:
            return p.cr1;
        case 0x04:
            return p.cr2;
        case 0x08: {
            const bool bsy = p.shifting || p.dr_full;
            const uint32_t v = (p.rxne ? 1u : 0u) | (p.txe ? 2u : 0u) | (p.modf ? 0x20u : 0u) | (p.ovr ? 0x40u : 0u) |
                               (bsy ? 0x80u : 0u);
            if (p.last_dr_read) p.ovr = false;
            p.last_dr_read = false;
            return v;
        }
        case 0x0C:
            p.rxne = false;
            p.last_dr_read = true;
            return p.dr_rx;
        case 0x10:
            return p.crcpr;
        case 0x14:
        case 0x18:
            return 0;
        default:  // 0x1C, 0x20 (I2S) are reserved on this part's SPI1
            unknown(SPI1_BASE + off, false);
            return 0;
    }
}

void Chip::spi_write(uint32_t off, uint32_t value) {
    Spi& p = s.spi;
    value &= 0xFFFFu;
    p.last_dr_read = false;
    switch (off) {
        case 0x00: {
            p.cr1 = value;
            const bool mstr = value & 4u, spe = value & 0x40u, ssm = value & 0x200u, ssi = value & 0x100u;
            const bool ssoe = p.cr2 & 4u;
            const bool nss_low = ssm ? !ssi : (!ssoe && !input_level(Port::A, 4));
            if (mstr && spe && nss_low) {  // master mode fault: master and SPE drop
                p.modf = true;
                p.cr1 &= ~(4u | 0x40u);
                bad("SPI1 enabled as master with its slave select low (MODF): SSM/SSI not set");
                return;
            }
            if (spe && mstr && p.dr_full && !p.shifting) {
                p.shift = p.dr_tx;
                p.dr_full = false;
                p.txe = true;
                p.shifting = true;
                p.shift_done = now() + spi_byte_cycles();
            }
            return;
        }
        case 0x04:
            p.cr2 = value & 0xE7u;
            return;
        case 0x0C: {
            const uint8_t b = static_cast<uint8_t>(value);
            if (p.cr1 & 0x800u) {
                bad("SPI1 in 16-bit frame mode: the display takes 8-bit frames");
                return;
            }
            const bool running = (p.cr1 & 0x40u) && (p.cr1 & 4u);
            if (running && !p.shifting) {
                p.shift = b;
                p.shifting = true;
                p.txe = true;
                p.shift_done = now() + spi_byte_cycles();
            } else {
                p.dr_tx = b;
                p.dr_full = true;
                p.txe = false;
            }
            return;
        }
        case 0x10:
            p.crcpr = value;
            return;
        default:  // 0x1C, 0x20 (I2S) are reserved on this part's SPI1
            unknown(SPI1_BASE + off, true);
    }
}

// ---- time ------------------------------------------------------------------------------------

uint64_t Chip::next_event() const {
    uint64_t t = NEVER;
    t = std::min(t, s.systick.next_wrap);
    t = std::min(t, s.adc.next_conv);
    t = std::min(t, s.i2c.due);
    t = std::min(t, s.spi.shift_done);
    return t;
}

void Chip::service(uint64_t t) {
    bool any = true;
    while (any) {
        any = false;
        SysTick& st = s.systick;
        if (st.next_wrap <= t) {
            st.countflag = true;
            if (st.ctrl & 2u) s.nvic.pend_systick = true;
            st.next_wrap = st.load == 0 ? NEVER : st.next_wrap + (uint64_t{st.load} + 1) * st.div;
            any = true;
        }
        if (s.adc.next_conv <= t) {
            adc_convert_rank();
            any = true;
        }
        if (s.i2c.due <= t) {
            i2c_step(t);
            any = true;
        }
        if (s.spi.shift_done <= t) {
            spi_shift_done();
            any = true;
        }
    }
    update_irq_lines();
}

}  // namespace emu
