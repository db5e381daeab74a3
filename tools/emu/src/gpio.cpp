// GPIO ports A..D, the alternate-function remap and EXTI line selection
// (AFIO), and the external interrupt controller (EXTI).
#include "chip.h"
#include "chip_map.h"

namespace emu {

// Works out the level on each port pin from its configuration, the output latch and whatever
// drives it from outside, and turns level changes into pending interrupt lines and a log of line
// writes. Code that can move a level follows one order: snapshot the port with port_inputs, change
// the state, then hand the snapshot to edge_check. Skipping or reordering these steps loses edges.
// Register accesses arrive as offsets in the read and write handlers, while drive applies outside
// levels; both work on the shared state s.
std::string pin_name(Pin p) {
    return std::string("P") + static_cast<char>('A' + static_cast<int>(p.port)) + std::to_string(p.pin);
}

// ---- GPIO ----------------------------------------------------------------------------

bool Chip::is_output(Port port, unsigned pin) const {
    // pin_cfg gives MODE in the low two bits and CNF above them. 0x5 is mode 1, CNF 1, an
    // open-drain output, so true; 0xB is mode 3, CNF 2, an alternate function, so false.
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
    // PB4 is given up earlier than the other two: with swj 1 it is already an ordinary pin, while
    // PA15 and PB3 stay with JTAG.
    if (port == 1 && pin == 4) return swj == 0;
    return false;
}

// The order of the tests matters: JTAG ownership overrides the port configuration, and a non-zero
// MODE changes what CNF means.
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
        // A 0 in ODR pulls the line low whatever the outside does; a 1 lets go, so the outside
        // level shows, or high when nothing drives it.
        if (cnf == 1) return odr ? (ext.driven ? ext.level : true) : false;  // open drain
        if (cnf == 3) return ext.driven ? ext.level : true;                  // alternate open drain: I2C idles high
        return p == 0 && pin == 9 && s.usart1.transmitter_on;                // USART1 TX idles high; SPI idles low
    }
    if (cnf == 0) return false;  // analog: the Schmitt trigger is off, IDR reads 0
    // A floating input with nothing attached reads low, which keeps runs repeatable.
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

// before must hold the port's levels from ahead of the change. Each line listens to the one port
// its EXTICR field selects, so the same pin number on other ports cannot set it.
void Chip::edge_check(unsigned port, const std::array<bool, 16>& before) {
    for (unsigned line = 0; line < 16; ++line) {
        const unsigned src = (s.afio.exticr[line / 4] >> ((line % 4) * 4)) & 0xFu;
        if (src != port) continue;
        const bool now_level = input_level(static_cast<Port>(port), line);
        if (now_level == before[line]) continue;
        const bool rising = now_level;
        const bool armed = rising ? (s.exti.rtsr >> line) & 1u : (s.exti.ftsr >> line) & 1u;
        // An edge on a masked line is dropped, not remembered: unmasking it later does not make it
        // pending.
        if (armed && ((s.exti.imr >> line) & 1u)) s.exti.pr |= 1u << line;
    }
    // This may call drive and so re-enter edge_check. The nested call takes a fresh snapshot with
    // SCL already high, so it counts no second pulse.
    if (port == static_cast<unsigned>(I2C1_PORT)) i2c_pins_changed(before);
    update_irq_lines();
}

// With driven false the pin is released and level no longer matters to input_level.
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
            // IDR is not stored: each read builds it from the current pin levels.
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

// Logs only pins whose level really moved. That includes an undriven pulled input, because its ODR
// bit picks the pull direction.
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
            // A mode change alone can move a level: going from analog, which reads 0, to push-pull
            // with the ODR bit set is a rising edge.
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
            // For 0x00030001, set is 1 and reset is 3 without bit 0, so 2: pin 0 goes high and pin
            // 1 low.
            const uint32_t set = value & 0xFFFFu, reset = (value >> 16) & ~set & 0xFFFFu;
            const uint32_t next = (g.odr | set) & ~reset;
            // Entries from index n on come from set_odr; their pins are masked out below so that
            // no pin is logged twice for one write.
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
    // The display controller is reset while its RST line is active.
    if (port == static_cast<unsigned>(LCD_RST.port)) {
        // Only BSRR and BRR writes get here. BSRR names pins in both halves, so they are folded
        // together: 0x00020000 gives mask 2.
        const uint32_t mask = off == 0x10 ? ((value | (value >> 16)) & 0xFFFFu) : (value & 0xFFFFu);
        if (mask & LCD_RST.mask()) s.lcd.reset_line(line_active(LCD_RST));
    }
}

// ---- AFIO ----------------------------------------------------------------------------

uint32_t Chip::afio_read(uint32_t off) {
    if (off == 0x00) return s.afio.evcr;
    if (off == 0x04) return s.afio.mapr & ~0x07000000u;  // SWJ_CFG is write-only
    if (off >= 0x08 && off <= 0x14) return s.afio.exticr[(off - 0x08) / 4];
    if (off == 0x1C) return s.afio.mapr2;
    unknown(AFIO_BASE + off, false);
    return 0;
}

void Chip::afio_write(uint32_t off, uint32_t value) {
    std::array<std::array<bool, 16>, 4> before{};
    // An AFIO write can move pins on more than one port, since SWJ_CFG hands PA15, PB3 and PB4
    // over, so all four ports are captured first.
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
        unknown(AFIO_BASE + off, true);
    // The new EXTICR routing is already in force, but each port is compared with its own earlier
    // levels, so rerouting a line makes no edge by itself.
    for (unsigned p = 0; p < 4; ++p) edge_check(p, before[p]);
}

// ---- EXTI ----------------------------------------------------------------------------

uint32_t Chip::exti_read(uint32_t off) {
    const auto& e = s.exti;
    switch (off) {
        case 0x00:
            return e.imr;
        case 0x04:
            return e.emr;
        case 0x08:
            return e.rtsr;
        case 0x0C:
            return e.ftsr;
        case 0x10:  // SWIER reads back the pending software requests
        case 0x14:
            return e.pr;
        default:
            unknown(EXTI_BASE + off, false);
            return 0;
    }
}

// Software requests on masked lines are ignored. Writing PR clears the bits given as 1: with 0x6
// pending, writing 0x2 leaves 0x4.
void Chip::exti_write(uint32_t off, uint32_t value) {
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
        unknown(EXTI_BASE + off, true);
}

}  // namespace emu
