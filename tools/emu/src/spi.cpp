// SPI1 as a transmitting master, with the display controller on its lines.
#include "chip.h"
#include "chip_map.h"

namespace emu {

uint64_t Chip::spi_byte_cycles() const {
    static constexpr unsigned apb_div[8] = {1, 1, 1, 1, 2, 4, 8, 16};
    const unsigned br = 2u << ((s.spi.cr1 >> 3) & 7u);
    return uint64_t{8} * br * apb_div[(s.rcc.cfgr >> 11) & 7u];
}

void Chip::spi_shift_done() {
    Spi& p = s.spi;
    p.bytes++;
    // The controller latches A0 with the last bit of the byte; bytes count only
    // while it is selected and out of reset.
    s.lcd.spi_byte(p.shift, line_active(LCD_CS), line_active(LCD_A0), line_active(LCD_RST));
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

// SR reads clear OVR only right after a DR read; otherwise SR shows the state,
// which changes only at the shift events and on writes.
bool Chip::steady_read(uint32_t addr) const {
    return addr == SPI1_BASE + 0x08 && !s.spi.last_dr_read && clock_on(addr);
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
            // RM0008: the frame format, clock and role are set with SPE off;
            // SPE goes on with or after them, and off only between frames.
            constexpr uint32_t SPE = 0x40u, CRCNEXT = 0x1000u, CONFIG = 0xFFFFu & ~(SPE | CRCNEXT);
            if ((p.cr1 & SPE) && ((p.cr1 ^ value) & CONFIG)) {
                bad("SPI1 configuration changed while the SPI is enabled: clear SPE first");
                return;
            }
            if ((p.cr1 & SPE) && !(value & SPE) && (p.shifting || p.dr_full)) {
                bad("SPI1 disabled while a frame is being sent: wait for TXE and BSY");
                return;
            }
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

}  // namespace emu
