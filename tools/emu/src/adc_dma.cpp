// ADC1 and DMA1: scans of the regular sequence, each result moved by DMA channel 1.
#include "chip.h"
#include "chip_map.h"

#include <cmath>

namespace emu {

namespace {

// ADC CR2 bits
constexpr uint32_t ADC_ADON = 1u << 0, ADC_CONT = 1u << 1, ADC_CAL = 1u << 2, ADC_RSTCAL = 1u << 3, ADC_DMA = 1u << 8,
                   ADC_EXTTRIG = 1u << 20, ADC_SWSTART = 1u << 22, ADC_JSWSTART = 1u << 21;

}  // namespace

// Bit 8 of CR1 selects scan mode. With it set, the length field in SQR1 holds the number of ranks
// less one, so a field of 5 gives 6 ranks; with it clear, one rank is converted whatever the
// length field says.
unsigned Chip::adc_ranks() const {
    return (s.adc.cr1 & (1u << 8)) ? ((s.adc.sqr1 >> 20) & 0xFu) + 1 : 1;
}

// Each rank has a 5-bit channel field, six to a register, starting in SQR3 and running backwards
// to SQR1. Rank 7 is thus the second field of SQR2, bits 5 to 9. The caller keeps rank below 16,
// as adc_ranks() does.
unsigned Chip::adc_channel_of_rank(unsigned rank) const {  // rank from 0
    const Adc& a = s.adc;
    if (rank < 6) return (a.sqr3 >> (5 * rank)) & 0x1Fu;
    if (rank < 12) return (a.sqr2 >> (5 * (rank - 6))) & 0x1Fu;
    return (a.sqr1 >> (5 * (rank - 12))) & 0x1Fu;
}

// Gives the length of one conversion in CPU cycles: the channel's sample time plus 12.5 ADC
// clocks, times the CPU cycles per ADC clock. Example: sample code 5 is 55.5 clocks, 68 with the
// conversion; with an ADC prescaler field of 2 (divide by 6) and APB2 undivided, that makes 68 * 6
// = 408 cycles.
uint64_t Chip::adc_conversion_cycles(unsigned rank) const {
    static constexpr double sample[8] = {1.5, 7.5, 13.5, 28.5, 41.5, 55.5, 71.5, 239.5};
    const unsigned ch = adc_channel_of_rank(rank);
    // SMPR2 holds channels 0 to 9 and SMPR1 those from 10 up, 3 bits each; channel 12 is therefore
    // at bit 6 of SMPR1.
    const unsigned smp = ch < 10 ? (s.adc.smpr2 >> (3 * ch)) & 7u : (s.adc.smpr1 >> (3 * (ch - 10))) & 7u;
    static constexpr unsigned apb_div[8] = {1, 1, 1, 1, 2, 4, 8, 16};
    const unsigned adcpre = 2 * (((s.rcc.cfgr >> 14) & 3u) + 1);
    // The APB2 prescaler field divides only from code 4 up; codes 0 to 3 mean undivided, hence the
    // four ones at the start of the table.
    const unsigned div = adcpre * apb_div[(s.rcc.cfgr >> 11) & 7u];
    return static_cast<uint64_t>(std::llround((sample[smp] + 12.5) * div));
}

// Opens a scan at rank 0 and schedules the end of its first conversion. With the converter off
// nothing happens, and SWSTART is left as it is.
void Chip::adc_start_scan() {
    Adc& a = s.adc;
    if (!a.powered) return;
    a.scanning = true;
    a.rank = 0;
    a.sr |= ADC_SR_STRT;
    a.cr2 &= ~ADC_SWSTART;
    a.scans_started++;
    // In manual mode no conversion ever falls due, so the scan stays in flight until
    // complete_scan_now() or the end of manual mode.
    a.next_conv = s.manual_adc ? NEVER : now() + adc_conversion_cycles(0);
}

// Ends the conversion of the current rank: latches the channel's input, offers it to DMA, then
// moves to the next rank or closes the scan. The input is read here and not at the scan's start,
// so a value changed in mid-scan shows up in the ranks still to come.
void Chip::adc_convert_rank() {
    Adc& a = s.adc;
    const unsigned ch = adc_channel_of_rank(a.rank);
    a.dr = ch < a.input.size() ? a.input[ch] : 0;
    // EOC must be set before the DMA request, because dma_request() clears it when the channel
    // takes the result. If DMA is off or refuses, EOC stays for software to see.
    a.sr |= ADC_SR_EOC;
    if (a.cr2 & ADC_DMA) dma_request(0, static_cast<uint16_t>(a.dr));
    a.rank++;
    if (a.rank >= adc_ranks()) {
        if (a.cr2 & ADC_CONT) {
            // A continuous scan wraps to rank 0 without a new start command, so each further round
            // is counted here as a scan started.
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
    // The conversions may have raised DMA flags, so the interrupt lines have to be worked out
    // again before the CPU goes on.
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
            // The two calibration bits are never stored in cr2. They are derived from their
            // deadlines on each read, so a polling loop sees them drop once time has passed.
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
            // The injected results read as 0; no injected conversion is carried out here.
            return 0;
        case 0x4C:
            // Reading the result has a side effect: it clears EOC, as on the chip.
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
            // Writing 0 to a flag clears it and writing 1 keeps it. The OR keeps bits above the
            // five flags from being touched: a write of 0x1D clears only EOC, bit 1.
            a.sr &= value | ~0x1Fu;
            return;  // rc_w0
        case 0x04:
            a.cr1 = value & 0x00CFFFFFu;
            return;
        case 0x08: {
            const uint32_t old = a.cr2;
            // RM0008: calibration needs the converter on (ADON), past its
            // stabilisation time and at least two ADC clock cycles.
            if (value & (ADC_CAL | ADC_RSTCAL)) {
                static constexpr unsigned apb_div[8] = {1, 1, 1, 1, 2, 4, 8, 16};
                const unsigned adc_clock = 2 * (((s.rcc.cfgr >> 14) & 3u) + 1) * apb_div[(s.rcc.cfgr >> 11) & 7u];
                if (!a.powered || !(value & ADC_ADON)) {
                    bad("ADC1 calibration started with the converter off: ADON first");
                    return;
                }
                // powered_at already includes the 72-cycle stabilisation time. With an ADC clock
                // of 6 CPU cycles, calibration is accepted from 72 + 12 = 84 cycles after ADON.
                if (now() < a.powered_at + uint64_t{2} * adc_clock) {
                    bad("ADC1 calibration started before the converter has stabilised after ADON");
                    return;
                }
            }
            a.cr2 = value & 0x00FE090Fu & ~(ADC_CAL | ADC_RSTCAL);
            // Clearing ADON drops a scan in flight at once; its remaining ranks are not converted.
            if (!(value & ADC_ADON)) {
                a.powered = false;
                a.scanning = false;
                a.next_conv = NEVER;
                return;
            }
            if (!a.powered) {  // power-up; tSTAB about 1 us
                a.powered = true;
                a.powered_at = now() + 72;
                // The write that powers the converter up returns here, so it never starts a
                // conversion, even with SWSTART set.
                return;
            }
            // A fixed 498 cycles, whatever prescaler is set; CAL reads as 1 until then.
            if (value & ADC_CAL) a.cal_done_at = now() + uint64_t{83} * 6;
            if (value & ADC_RSTCAL) a.rstcal_done_at = now() + 12;
            // ADON written 1 again with no other change starts a conversion
            const bool only_adon = ((value ^ old) & ~(ADC_SWSTART | ADC_JSWSTART)) == 0 &&
                                   !(value & (ADC_CAL | ADC_RSTCAL)) && !(value & ADC_SWSTART);
            // A software start counts only with the external trigger enabled and its source field
            // at 7, the code that selects SWSTART.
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
    // c counts from 0, so DMA channel 1 is index 0. A request is dropped when the channel is off,
    // has nothing left to move or is held stuck, and the flags then stay as they are.
    DmaChannel& ch = s.dma.ch[c];
    if (!(ch.ccr & DMA_EN) || ch.cndtr == 0 || s.dma.stuck) return;
    if (c == 0) s.adc.sr &= ~ADC_SR_EOC;  // the DMA read of DR
    const unsigned msize = 1u << ((ch.ccr >> 10) & 3u);
    // With memory increment on, the address follows from the items already moved: item 3 with
    // 2-byte size goes to cmar + 6. Without it, each item lands on the same address.
    const uint32_t addr = ch.cmar + ((ch.ccr & DMA_MINC) ? ch.done * msize : 0);
    if (!host->write_memory(addr, &value, msize)) {
        s.dma.isr |= (0x9u) << (4 * c);  // TEIF + GIF, channel disabled
        ch.ccr &= ~DMA_EN;
        return;
    }
    ch.done++;
    ch.cndtr--;
    // Half transfer is tested after the count falls: with 12 items it comes after the sixth. With
    // a single item 1 / 2 is 0, so half and complete are raised together.
    if (ch.cndtr == ch.initial / 2) s.dma.isr |= 0x5u << (4 * c);  // HTIF + GIF
    if (ch.cndtr == 0) {
        s.dma.isr |= 0x3u << (4 * c);  // TCIF + GIF
        if (c == 0) s.dma.transfers_complete++;
        // A circular channel reloads at once and starts over at cmar. Otherwise the count stays 0,
        // and later requests are dropped until software disables the channel, writes a new count
        // and enables it again.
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
        // The channel blocks are 20 bytes apart, starting at 0x08: offset 0x1C is CCR of index 1.
        // The fifth word of each block holds no register and is reported as unknown.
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
            // Bit 0 of a channel's four is the global one. Writing 0x1 clears all four flags of
            // the first channel, while 0x20 clears only the transfer-complete flag of the second.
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
                // Only the change from off to on latches the count for the half-transfer test and
                // the circular reload, so CNDTR has to be written before EN. Rewriting CCR with EN
                // still set keeps the progress made.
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

}  // namespace emu
