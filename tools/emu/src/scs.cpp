// The Cortex-M3 system control space: SysTick, NVIC and the system control block.
#include "chip.h"
#include "chip_map.h"

namespace emu {

// The counter is not stepped: while it runs, its value is derived from the time left until
// next_wrap, rounded up to whole counts. With div 8, 15 cycles left read as 2. When it is stopped,
// or has no wrap to come, the stored val is the answer.
uint32_t Chip::systick_val() const {
    const SysTick& t = s.systick;
    if (!(t.ctrl & 1u) || t.next_wrap == NEVER) return t.val;
    const uint64_t left = t.next_wrap > now() ? (t.next_wrap - now() + t.div - 1) / t.div : 0;
    // Just after a restart from 0 there are LOAD + 1 counts left, which must read as 0: with LOAD
    // 23999, 24000 left gives 0 and one count later 23999.
    return static_cast<uint32_t>(left % (uint64_t{t.load} + 1));
}

uint32_t Chip::scs_read(uint32_t off, unsigned size) {
    Nvic& n = s.nvic;
    if (off >= 0x400 && off < 0x400 + NUM_IRQ) {  // IPR, byte accessible
        uint32_t v = 0;
        // Byte i of the access is interrupt off - 0x400 + i, lowest byte first; bytes past the
        // last interrupt read as 0.
        for (unsigned i = 0; i < size && off + i < 0x400u + NUM_IRQ; ++i)
            v |= uint32_t{n.priority[off - 0x400 + i]} << (8 * i);
        return v;
    }
    if (off >= 0xD18 && off < 0xD24) {  // SHPR1..3, byte accessible
        // Indexed by the byte's distance from 0xD18. The bytes not filled in below have no
        // priority behind them and read as 0.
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
    // The set and clear registers of a pair read the same: both show the current state.
    if (off >= 0x100 && off < 0x120) return bits(n.enabled, (off - 0x100) / 4);
    if (off >= 0x180 && off < 0x1A0) return bits(n.enabled, (off - 0x180) / 4);
    if (off >= 0x200 && off < 0x220) return bits(n.pending, (off - 0x200) / 4);
    if (off >= 0x280 && off < 0x2A0) return bits(n.pending, (off - 0x280) / 4);
    if (off >= 0x300 && off < 0x320) {
        std::array<bool, NUM_IRQ> act{};
        // active is indexed by exception number, not interrupt number, so the external lines are
        // copied out from IRQ_BASE on.
        for (int i = 0; i < NUM_IRQ; ++i) act[i] = n.active[IRQ_BASE + i];
        return bits(act, (off - 0x300) / 4);
    }
    switch (off) {
        case 0x004:
            return (NUM_IRQ - 1) / 32;  // ICTR
        case 0x010: {
            // Reading CTRL clears COUNTFLAG, so a second read straight after gives 0 in bit 16.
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
            // Bit 22 covers the external interrupts only, enabled or not; SysTick, PendSV and NMI
            // have their own bits.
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
            // The upper half reads 0xFA05 but a write needs 0x05FA, so firmware cannot write back
            // what it read without replacing the key.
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
    // Only the ones in value act; zeros leave their interrupts as they were. A write of 0x100 to
    // 0x104 is word 1, bit 8, and enables IRQ 40.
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
            // Taken before ctrl and div change, because systick_val works with both; the stop
            // below stores it.
            const uint32_t val = systick_val();
            t.ctrl = value & 7u;
            t.div = (t.ctrl & 4u) ? 1 : 8;  // processor clock or HCLK/8
            const bool on = t.ctrl & 1u;
            if (on && !was_on) {
                // a counter at 0 reloads at the next count, then counts LOAD more
                const uint64_t counts = t.val == 0 ? uint64_t{t.load} + 1 : t.val;
                // Starting from a stored 5 wraps after 5 counts; from 0 with LOAD 23999, after
                // 24000. With both at 0 there is nothing to count, so no wrap is scheduled.
                t.next_wrap = t.load == 0 && t.val == 0 ? NEVER : now() + counts * t.div;
            } else if (!on && was_on) {
                // Freezes the count reached, so that reads while stopped return it and a later
                // start goes on from there.
                t.val = val;
                t.next_wrap = NEVER;
            }
            return;
        }
        case 0x014:
            t.load = value & 0xFFFFFFu;
            return;
        case 0x018:
            // The written value does not matter: any write clears the counter and COUNTFLAG. A
            // running counter then begins a full period of LOAD + 1 counts, and one with LOAD 0
            // has no further wrap.
            t.val = 0;
            t.countflag = false;
            if (t.ctrl & 1u) t.next_wrap = t.load == 0 ? NEVER : now() + (uint64_t{t.load} + 1) * t.div;
            return;
        case 0x01C:
            return;
        case 0xD04:
            // Set bits are handled before clear bits, so a write with both ends up not pending.
            // NMI can only be set here.
            if (value & (1u << 31)) n.pend_nmi = true;
            if (value & (1u << 28)) n.pend_pendsv = true;
            if (value & (1u << 27)) n.pend_pendsv = false;
            if (value & (1u << 26)) n.pend_systick = true;
            if (value & (1u << 25)) n.pend_systick = false;
            return;
        case 0xD08:
            // The table address is cut to a multiple of 128 bytes: 0x08002010 becomes 0x08002000.
            n.vtor = value & 0x3FFFFF80u;
            return;
        case 0xD0C:
            if ((value >> 16) != 0x05FAu) return;  // needs the key
            // A reset request is reported instead of carried out, and the priority grouping in the
            // same write is not taken.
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
            // Only the enable bits of the three configurable faults, 16 to 18, are kept.
            n.shcsr = value & 0x70000u;
            return;
        case 0xD28:
        case 0xD2C:
            return;  // write 1 to clear: nothing is ever recorded
        case 0xF00: {
            // Software trigger: the value is an interrupt number, not a bit mask. It only sets
            // pending, whether or not the interrupt is enabled, and numbers beyond the last are
            // ignored.
            const unsigned irq = value & 0x1FFu;
            if (irq < NUM_IRQ) n.pending[irq] = true;
            return;
        }
        default:
            unknown(SCS_BASE + off, true);
    }
}

}  // namespace emu
