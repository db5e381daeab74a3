// The exception model of ARMv7-M that Unicorn leaves to the system: the
// priorities with PRIGROUP, PRIMASK and BASEPRI, the choice of the pending
// exception, stacking on entry and the checks and unstacking of EXC_RETURN.
#include "core.h"

#include <algorithm>

namespace emu {

using namespace core;

int Emulator::Impl::exc_priority(int exc) const {
    const Nvic& n = chip.s.nvic;
    switch (exc) {
        case EXC_NMI:
            return -2;
        case EXC_HARDFAULT:
            return -1;
        case 4:
        case 5:
        case 6:
            return n.shpr1[static_cast<size_t>(exc - 4)];
        case EXC_SVCALL:
            return n.pri_svcall;
        case EXC_PENDSV:
            return n.pri_pendsv;
        case EXC_SYSTICK:
            return n.pri_systick;
        default:
            return n.priority[static_cast<size_t>(exc - IRQ_BASE)];
    }
}

int Emulator::Impl::group(int prio) const {
    if (prio < 0) return prio;
    const int mask = ~((2 << chip.s.nvic.prigroup) - 1) & 0xFF;
    return prio & mask;
}

int Emulator::Impl::execution_priority() const {
    int p = 256;
    for (int e : active) p = std::min(p, group(exc_priority(e)));
    const uint32_t basepri = rd(UC_ARM_REG_BASEPRI) & 0xF0u;
    if (basepri) p = std::min(p, group(static_cast<int>(basepri)));
    if (rd(UC_ARM_REG_PRIMASK) & 1u) p = std::min(p, 0);
    return p;
}

// Highest-priority pending exception that is enabled, or 0.
int Emulator::Impl::pending_exception() const {
    const Nvic& n = chip.s.nvic;
    int best = 0, best_g = 1000, best_sub = 1000;
    auto consider = [&](int exc) {
        const int pr = exc_priority(exc), g = group(pr), sub = pr - g;
        if (g < best_g || (g == best_g && sub < best_sub)) {
            best = exc, best_g = g, best_sub = sub;
        }
    };
    if (n.pend_nmi) consider(EXC_NMI);
    if (n.pend_pendsv) consider(EXC_PENDSV);
    if (n.pend_systick) consider(EXC_SYSTICK);
    for (int i = 0; i < NUM_IRQ; ++i)
        if (n.pending[static_cast<size_t>(i)] && n.enabled[static_cast<size_t>(i)]) consider(IRQ_BASE + i);
    return best;
}

bool Emulator::Impl::take_exception(uint32_t addr) {
    const int exc = pending_exception();
    if (!exc) {
        check_irq = false;
        return false;
    }
    if (group(exc_priority(exc)) >= execution_priority()) return false;  // keep checking: masks may drop
    enter(exc, addr);
    return true;
}

void Emulator::Impl::enter(int exc, uint32_t ret) {
    Nvic& n = chip.s.nvic;
    const uint32_t sp = rd(UC_ARM_REG_SP);
    const bool force_align = (n.ccr >> 9) & 1u;
    const bool realign = force_align && (sp & 4u);
    const uint32_t frame = (sp - 0x20u) & ~(force_align ? 4u : 0u);
    if (frame < static_end || frame + 0x20 > RAM_BASE + RAM_SIZE) {
        fail("stack overflow at exception entry " + std::to_string(exc) + ": SP " + hex32(sp));
        return;
    }
    const uint32_t xpsr_live = rd(UC_ARM_REG_XPSR);
    const uint32_t xpsr =
        (xpsr_live & 0xF8000000u) | (1u << 24) | (realign ? 1u << 9 : 0u) | (static_cast<uint32_t>(n.current) & 0x1FFu);
    const uint32_t f[8] = {rd(UC_ARM_REG_R0),  rd(UC_ARM_REG_R1), rd(UC_ARM_REG_R2), rd(UC_ARM_REG_R3),
                           rd(UC_ARM_REG_R12), rd(UC_ARM_REG_LR), ret & ~1u,         xpsr};
    uc_mem_write(uc, frame, f, sizeof f);
    const uint32_t vector = mem32(n.vtor + 4u * static_cast<uint32_t>(exc));
    if (!(vector & 1u)) {
        fail("vector " + std::to_string(exc) + " is " + hex32(vector) + ": not a Thumb address");
        return;
    }
    wr(UC_ARM_REG_SP, frame);
    wr(UC_ARM_REG_LR, active.empty() ? 0xFFFFFFF9u : 0xFFFFFFF1u);
    if (bool* flag = n.pending_flag(exc)) *flag = false;
    n.active[static_cast<size_t>(exc)] = true;
    n.current = exc;
    active.push_back(exc);
    it_end = 0;
    wr(UC_ARM_REG_PC, vector | 1u);
    ++touches;  // hooks may drive the board
    for (auto& h : exception_hooks) h(exc);
}

void Emulator::Impl::exception_return(uint32_t exc_return) {
    Nvic& n = chip.s.nvic;
    const uint32_t kind = exc_return & 0xFu;
    if (active.empty()) {
        fail("exception return " + hex32(exc_return) + " in thread mode");
        return;
    }
    if (kind == 0xD) {
        fail("exception return to the process stack: the model runs everything on the main stack");
        return;
    }
    if (kind != 0x1 && kind != 0x9) {
        fail("invalid EXC_RETURN " + hex32(exc_return));
        return;
    }
    const int exc = active.back();
    active.pop_back();
    n.active[static_cast<size_t>(exc)] = false;
    if ((kind == 0x9) != active.empty()) {
        fail("EXC_RETURN " + hex32(exc_return) + " does not match the nesting of active exceptions");
        return;
    }
    const uint32_t sp = rd(UC_ARM_REG_SP);
    uint32_t f[8];
    if (uc_mem_read(uc, sp, f, sizeof f) != UC_ERR_OK) {
        fail("exception return with SP " + hex32(sp) + " outside memory");
        return;
    }
    const int ipsr = static_cast<int>(f[7] & 0x1FFu);
    const int expect = active.empty() ? 0 : active.back();
    if (ipsr != expect) {
        fail("exception return: the stacked IPSR is " + std::to_string(ipsr) + ", expected " + std::to_string(expect));
        return;
    }
    wr(UC_ARM_REG_R0, f[0]);
    wr(UC_ARM_REG_R1, f[1]);
    wr(UC_ARM_REG_R2, f[2]);
    wr(UC_ARM_REG_R3, f[3]);
    wr(UC_ARM_REG_R12, f[4]);
    wr(UC_ARM_REG_LR, f[5]);
    wr(UC_ARM_REG_SP, sp + 0x20u + ((f[7] >> 9) & 1u ? 4u : 0u));
    wr(UC_ARM_REG_APSR_NZCVQ, f[7] & 0xF8000000u);
    n.current = ipsr;
    wr(UC_ARM_REG_PC, f[6] | 1u);
    chip.update_irq_lines();  // a line still asserted pends again
    check_irq = true;
    ++touches;
    for (auto& h : exception_hooks) h(-exc);
}

}  // namespace emu
