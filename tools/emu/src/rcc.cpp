// Reset and clock control (RCC) and the flash interface's access control.
#include <algorithm>

#include "chip.h"
#include "chip_map.h"

namespace emu {

namespace {
// System clock in Hz as the RCC is set: HSI (8 MHz, a chip fact), the
// board's crystal (HSE), or the PLL from HSI / 2 or the crystal (/ 2).
constexpr uint64_t HSI_HZ = 8'000'000;
// Any sws other than 0 or 1 counts as the PLL. Its input is HSI / 2 or the crystal, halved when
// bit 17 is set, and the multiplier is the field in bits 18 to 21 plus 2. From HSI, a field of 4
// gives 4 MHz x 6 = 24 MHz.
uint64_t sysclk_for(uint32_t sws, uint32_t cfgr) {
    if (sws == 0) return HSI_HZ;
    if (sws == 1) return clocks::HSE_HZ;
    const uint64_t hse = clocks::HSE_HZ;
    const uint64_t src = ((cfgr >> 16) & 1u) ? (((cfgr >> 17) & 1u) ? hse / 2 : hse) : HSI_HZ / 2;
    uint32_t mul = ((cfgr >> 18) & 0xFu) + 2;
    // Field values 14 and 15 both mean x 16, so 15 must not give 17.
    if (mul > 16) mul = 16;
    return src * mul;
}
}  // namespace

uint32_t Chip::rcc_read(uint32_t off) {
    const Rcc& r = s.rcc;
    switch (off) {
        case 0x00: {
            // The ready bits 17 and 25 are worked out at each read from the on bit and the time,
            // so an oscillator becomes ready without needing an event.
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
            // Only a change from off to on starts the 1000-cycle wait; writing CR again with the
            // bit still set leaves a running wait alone.
            if ((value >> 16 & 1u) && !(old >> 16 & 1u)) r.hse_ready_at = s.hse_never_ready ? NEVER : now() + 1000;
            if (!(value >> 16 & 1u)) r.hse_ready_at = NEVER;
            if ((value >> 24 & 1u) && !(old >> 24 & 1u)) {
                const bool from_hse = (r.cfgr >> 16) & 1u;
                // The PLL is ready 200 cycles after its input. If one write at cycle 0 turns both
                // on, the crystal is ready at 1000 and the PLL at 1200, which is why the crystal's
                // time is set first. NEVER has to stay NEVER, so nothing is added to it.
                r.pll_ready_at =
                    from_hse ? (r.hse_ready_at == NEVER ? NEVER : std::max(r.hse_ready_at, now()) + 200) : now() + 200;
            }
            if (!(value >> 24 & 1u)) r.pll_ready_at = NEVER;
            break;
        }
        case 0x04: {
            // SWS is read-only: the written bits are dropped, and the old source stays unless the
            // one asked for in SW is ready. SW = 3 is not accepted.
            uint32_t sws = (r.cfgr >> 2) & 3u;
            const uint32_t sw = value & 3u;
            r.cfgr = (value & ~0xCu) | (sws << 2);
            const bool pll_rdy = (r.cr >> 24 & 1u) && now() >= r.pll_ready_at;
            if (sw == 0 || (sw == 1 && hse_rdy) || (sw == 2 && pll_rdy)) sws = sw;
            r.cfgr = (r.cfgr & ~0xCu) | (sws << 2);
            const uint64_t hz = sysclk_for(sws, r.cfgr);
            const uint32_t latency = s.flash.acr & 7u;
            // Judged after the switch, on the source now in use: HSI / 2 x 16 is 64 MHz, so a
            // latency of 1 is reported.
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
            // The analog inputs come from outside the chip and the counters must go on counting,
            // so a peripheral's reset carries them over.
            if (value & (1u << 9)) s.adc = Adc{.input = s.adc.input, .scans_started = s.adc.scans_started};
            if (value & (1u << 12)) s.spi = Spi{.bytes = s.spi.bytes};
            if (value & (1u << 14)) s.usart1 = Usart1{};
            std::array<std::array<bool, 16>, 4> before{};
            // Levels from before the AFIO and port resets, kept for edge_check, which runs once
            // all of those resets are done.
            for (unsigned p = 0; p < 4; ++p) before[p] = port_inputs(p);
            if (value & 1u) s.afio = Afio{};
            for (unsigned p = 0; p < 4; ++p)
                if (value & (1u << (2 + p))) {
                    auto ext = s.gpio[p].ext;
                    s.gpio[p] = gpio_reset_value(p);
                    s.gpio[p].ext = ext;
                }
            // Bit 0 is AFIO and bits 2 to 5 are ports A to D; other resets skip the edge check.
            if (value & 0x3Du)
                for (unsigned p = 0; p < 4; ++p) edge_check(p, before[p]);
            break;
        }
        case 0x10:
            r.apb1rstr = value;
            if (value & (1u << 21)) {
                i2c_abandon();
                s.i2c = I2c{};
            }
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

// ---- flash interface -----------------------------------------------------------------------

uint32_t Chip::flash_read() const {
    return (s.flash.acr & ~0x20u) | ((s.flash.acr & 0x10u) << 1);  // PRFTBS follows PRFTBE
}

void Chip::flash_write(uint32_t value) {
    // Stored before the CFGR rewrite, which reads the latency from here.
    s.flash.acr = value & 0x1Fu;
    rcc_write(0x04, s.rcc.cfgr);  // re-check the latency against the clock in use
}

}  // namespace emu
