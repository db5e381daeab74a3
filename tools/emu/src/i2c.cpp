// I2C1 as a master and the sensor on its bus; the pins' lock-ups (analog
// filter, SDA held) and their recovery.
#include <algorithm>

#include "chip.h"
#include "chip_map.h"

namespace emu {

namespace {

// I2C status bits
constexpr uint32_t SR1_SB = 1u << 0, SR1_ADDR = 1u << 1, SR1_BTF = 1u << 2, SR1_RXNE = 1u << 6, SR1_TXE = 1u << 7,
                   SR1_ARLO = 1u << 9, SR1_AF = 1u << 10;
constexpr uint32_t SR1_W0_BITS = 0xDF00u;  // BERR ARLO AF OVR PECERR TIMEOUT SMBALERT: cleared by writing 0
constexpr uint32_t SR2_MSL = 1u << 0, SR2_BUSY = 1u << 1, SR2_TRA = 1u << 2;
constexpr uint32_t CR1_PE = 1u << 0, CR1_START = 1u << 8, CR1_STOP = 1u << 9, CR1_ACK = 1u << 10, CR1_POS = 1u << 11,
                   CR1_SWRST = 1u << 15;

// SDA low where the master sent a 1: arbitration lost, the master lets go of the bus.
void lose_arbitration(I2c& c) {
    c.sr1 |= SR1_ARLO;
    c.sr2 &= ~(SR2_MSL | SR2_TRA | SR2_BUSY);
    c.cr1 &= ~(CR1_START | CR1_STOP);
    c.st = I2c::St::Idle;
    c.due = NEVER;
    c.shifting = false;
}

}  // namespace

uint64_t Chip::i2c_bit_cycles() const {
    static constexpr unsigned apb_div[8] = {1, 1, 1, 1, 2, 4, 8, 16};
    const unsigned div = apb_div[(s.rcc.cfgr >> 8) & 7u];
    const uint32_t ccr = s.i2c.ccr & 0xFFFu;
    const bool fast = (s.i2c.ccr >> 15) & 1u;
    const uint64_t period = fast ? uint64_t{ccr} * (((s.i2c.ccr >> 14) & 1u) ? 25 : 3) : 2 * uint64_t{ccr};
    return std::max<uint64_t>(period * div, 8);
}

bool Chip::i2c_bus_held() const {
    return s.i2c_bus.filter_locked || !input_level(I2C1_PORT, I2C1_SDA) || !input_level(I2C1_PORT, I2C1_SCL);
}

void Chip::i2c_hold_sda(unsigned pulses) {
    s.ina.hold_sda(pulses);
    I2c& c = s.i2c;
    // The master sends a 1 and sees a 0: it loses the bus and stops driving it.
    if (pulses > 0 && c.st != I2c::St::Idle) lose_arbitration(c);
    drive(I2C1_PORT, I2C1_SDA, pulses > 0 || s.i2c_bus.sda_shorted, false);
}

void Chip::i2c_short(unsigned pin, bool shorted) {
    I2cBus& bus = s.i2c_bus;
    I2c& c = s.i2c;
    const bool in_flight = c.st != I2c::St::Idle && c.st != I2c::St::Started && c.st != I2c::St::AddrDone;
    if (pin == I2C1_SCL) {
        bus.scl_shorted = shorted;
        if (shorted && in_flight && c.due != NEVER) c.due = NEVER;  // stalled for as long as SCL is held
        if (!shorted && in_flight && c.due == NEVER && c.st != I2c::St::Nacked) c.due = now() + 9 * i2c_bit_cycles();
        drive(I2C1_PORT, I2C1_SCL, shorted, false);
    } else {
        bus.sda_shorted = shorted;
        if (shorted && c.st != I2c::St::Idle) lose_arbitration(c);
        drive(I2C1_PORT, I2C1_SDA, shorted || s.ina.holds_sda(), false);
    }
}

// The master stops inside a byte the sensor is sending (peripheral off,
// software or RCC reset): the sensor keeps its data bit on SDA, low in the
// worst case, until SCL has clocked out the rest of the byte.
void Chip::i2c_abandon() {
    const I2c& c = s.i2c;
    if (c.st != I2c::St::Rx || c.due == NEVER || c.due <= now()) return;
    const uint64_t bit = i2c_bit_cycles();
    const auto left = static_cast<unsigned>((c.due - now() + bit - 1) / bit);  // data bits left, the ACK last
    if (left < 2) return;
    s.ina.hold_sda(left - 1);
    drive(I2C1_PORT, I2C1_SDA, true, false);  // a short on SCL keeps it holding: no pulse comes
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
    if (s.ina.scl_pulse() && !bus.sda_shorted) drive(I2C1_PORT, I2C1_SDA, false, false);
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
    s.ina.write(c.shift);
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
            c.reading = c.address_byte & 1u;
            c.ack_address = s.ina.start(c.address_byte);
            i2c_log.push_back({now(), c.address_byte, {}, c.ack_address});
            if (c.ack_address) {
                c.sr1 |= SR1_ADDR;
                c.sr2 = (c.sr2 & ~SR2_TRA) | (c.reading ? 0u : SR2_TRA);
                c.st = I2c::St::AddrDone;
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
            const uint8_t b = s.ina.read();
            if (!i2c_log.empty()) i2c_log.back().data.push_back(b);
            const bool ack = (c.cr1 & CR1_POS) && c.rx_index == 0 ? true : (c.cr1 & CR1_ACK) != 0;
            // RM0008 master receiver: the last byte is NACKed, then STOP. A STOP
            // after an acknowledged byte meets the sensor driving the next one.
            if ((c.cr1 & CR1_STOP) && ack) {
                bad("I2C1 STOP after an acknowledged byte: ACK must be off for a read's last byte");
                return;
            }
            // One-byte read: STOP right after ADDR is cleared, before the byte ends.
            if (!ack && !(c.cr1 & CR1_STOP) && !c.rx_full) {
                bad("I2C1 read's last byte NACKed with no STOP set in time: for one byte, STOP right after ADDR "
                    "is cleared");
                return;
            }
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
            else if (ack && !c.rx_shift_full)
                i2c_begin_rx_byte();  // with DR full, the next byte goes to the shifter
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
                i2c_abandon();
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
            // ACK/POS decide the acknowledge of the byte being received only if
            // they change before it ends: set them before ADDR is cleared, or
            // while BTF holds the clock, never during a byte.
            if ((value & CR1_PE) && ((old ^ value) & (CR1_ACK | CR1_POS)) && c.st == I2c::St::Rx && c.due != NEVER) {
                bad("I2C1 ACK/POS changed while a byte is being received: set them before ADDR is cleared");
                return;
            }
            if ((value & CR1_STOP) && !(old & CR1_STOP) && c.reading && c.st == I2c::St::AddrDone) {
                bad("I2C1 STOP set before ADDR is cleared in a read: no byte would be received");
                return;
            }
            if ((value & CR1_STOP) && !(old & CR1_STOP) && c.st == I2c::St::Rx && c.due == NEVER && c.rx_index > 0 &&
                !c.rx_last_nacked) {
                bad("I2C1 STOP after an acknowledged byte: ACK must be off for a read's last byte");
                return;
            }
            c.cr1 = value & 0xBFFBu;
            if (!(value & CR1_PE)) {
                i2c_abandon();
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

}  // namespace emu
