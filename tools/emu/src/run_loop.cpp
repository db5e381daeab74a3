// The run loop: uc_emu_start until the run's end, and the instruction hook
// that counts cycles, serves the chip's events, takes exceptions, calls
// breakpoints and lets time jump over idle and polling loops.
#include "core.h"

#include <algorithm>

namespace emu {

using namespace core;

// Instructions that the slow path looks at: IT, a branch to itself, a
// conditional branch backwards (a loop's end).
bool Emulator::Impl::special(uint16_t h) {
    return ((h & 0xFF00u) == 0xBF00u && (h & 0xFu)) || h == 0xE7FEu ||
           ((h & 0xF080u) == 0xD080u && ((h >> 8) & 0xEu) != 0xEu);
}

void Emulator::Impl::mark_special() {
    slow_at.resize(FLASH_SIZE / 2, 0);
    it_len.assign(FLASH_SIZE / 2, 0);
    for (std::size_t i = 0; i < FLASH_SIZE / 2; ++i) {
        const bool s = special(static_cast<uint16_t>(flash[2 * i] | (flash[2 * i + 1] << 8)));
        slow_at[i] = static_cast<uint8_t>((slow_at[i] & AT_BREAK) | (s ? AT_SPECIAL : 0));
    }
}

// Called before every instruction. Most of them need nothing but the
// count: no stop, event, exception check or breakpoint due, nothing to
// look at in the instruction itself.
void Emulator::Impl::on_code(uint32_t addr) {
    const uint32_t half = (addr - FLASH_BASE) / 2;
    if (cycles < fast_until && half < FLASH_SIZE / 2) {
        const uint8_t f = slow_at[half];
        if (f == AT_IT) {  // nothing due: the slow path would only note the block
            it_begin = addr;
            it_end = addr + it_len[half];
        }
        if (f == 0 || f == AT_IT) {
            last_pc = addr;
            cycles++;
            instructions++;
            return;
        }
    }
    on_code_slow(addr);
    set_fast_until();
}

// While counting alone, cycles and instructions advance together, so the
// instruction limit is a cycle limit too. An IT block's instructions count
// the fast way as well: one that reaches the limit takes the slow path,
// which knows it is inside the block (the block is entered only through
// its IT instruction, a special one).
void Emulator::Impl::set_fast_until() {
    if (stop_requested || check_irq) {
        fast_until = 0;
        return;
    }
    uint64_t until = std::min(stop_cycle, chip_next);
    if (stop_instr != UINT64_MAX) until = std::min(until, stop_instr - instructions + cycles);
    fast_until = until;
}

void Emulator::Impl::on_code_slow(uint32_t addr) {
    if (stop_requested) return;
    if (addr >= RAM_BASE && addr < RAM_BASE + RAM_SIZE) code_in_ram();
    const bool in_it = addr > it_begin && addr < it_end;
    if (!in_it) it_end = 0;
    if (!in_it && (cycles >= stop_cycle || instructions >= stop_instr)) {
        stop_requested = true;
        uc_emu_stop(uc);
        return;
    }
    if (cycles >= chip_next) {
        ++touches;
        chip.service(cycles);
        chip_next = chip.next_event();
        check_irq = true;
    }
    if (check_irq && !in_it && take_exception(addr)) return;
    if (addr >= FLASH_BASE && addr < FLASH_BASE + FLASH_SIZE && (slow_at[(addr - FLASH_BASE) / 2] & AT_BREAK)) {
        last_pc = addr;
        auto it = breaks.find(addr);
        if (it != breaks.end()) {
            ++touches;                    // a callback may drive the board
            const auto fns = it->second;  // a callback may add or clear breakpoints
            for (auto& fn : fns) fn();
        }
        if (stop_requested) {
            uc_emu_stop(uc);
            return;
        }
        chip_next = std::min(chip_next, chip.next_event());
        if (check_irq && !in_it && take_exception(addr)) return;
    }
    const uint16_t h = flash16(addr);
    if ((h & 0xFF00u) == 0xBF00u && (h & 0xFu)) {  // IT: no exception inside the block
        const unsigned mask = h & 0xFu;
        const unsigned n = 4 - static_cast<unsigned>(__builtin_ctz(mask));
        uint32_t a = addr + 2;
        for (unsigned i = 0; i < n; ++i) a += wide(flash16(a)) ? 4 : 2;
        it_begin = addr;
        it_end = a;
        if (addr >= FLASH_BASE && addr < FLASH_BASE + FLASH_SIZE) {
            const uint32_t half = (addr - FLASH_BASE) / 2;
            it_len[half] = static_cast<uint8_t>(a - addr);
            slow_at[half] = static_cast<uint8_t>((slow_at[half] & ~AT_SPECIAL) | AT_IT);
        }
    } else if (h == 0xE7FEu) {  // branch to itself
        self_loop();
        if (stop_requested) return;
    } else if ((h & 0xF080u) == 0xD080u && ((h >> 8) & 0xEu) != 0xEu) {  // B<cond> backwards
        idle_skip(addr, h);
    }
    last_pc = addr;
    cycles++;
    instructions++;
}

// At the closing branch of a polling loop: if the branch goes back, the
// next iterations do the same as this one for as long as what they load
// stays the same. A loop that only reads RAM waits for an interrupt or a
// peripheral: time jumps to the next peripheral event and the iterations
// skipped are not counted. A loop that reads a steady peripheral register
// (the SPI status) waits for that peripheral: whole iterations are counted
// up to the next event or stop, as if run.
void Emulator::Impl::idle_skip(uint32_t addr, uint16_t h) {
    if (addr < FLASH_BASE || addr >= FLASH_BASE + FLASH_SIZE) return;
    const uint32_t head = addr + 4 - 2u * static_cast<uint32_t>(-static_cast<int8_t>(h & 0xFFu));
    uint8_t& kind = loop_kind[(addr - FLASH_BASE) / 2];
    if (kind == 0) {
        IdleLoop l = analyse_loop(head, addr, [this](uint32_t a) { return flash16(a); });
        kind = l.pure ? 2 : 1;
        if (l.pure)
            idle_loops[addr] = std::move(l);
        else
            slow_at[(addr - FLASH_BASE) / 2] &= ~AT_SPECIAL;  // a busy loop's branch is an ordinary instruction
    }
    if (kind != 2) return;
    if (!breaks.empty())
        for (uint32_t a = head; a <= addr; a += 2)
            if (slow_at[(a - FLASH_BASE) / 2] & AT_BREAK) return;
    static constexpr int regs[14] = {UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3, UC_ARM_REG_R4,
                                     UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7,  UC_ARM_REG_R8, UC_ARM_REG_R9,
                                     UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_SP};
    const IdleLoop& l = idle_loops[addr];
    bool ram = !l.wide;
    for (const auto& ld : l.loads) {
        const uint32_t a = rd(regs[ld.base]) + ld.offset;
        if (a < RAM_BASE || a + ld.size > RAM_BASE + RAM_SIZE) ram = false;
    }
    // The loop's one load was the last read of a steady register, made in
    // this iteration, and nothing has touched the chip since: every
    // further read gives what it gave.
    const bool polling = l.loads.size() == 1 && l.loads[0].size == 4 && steady.touches == touches &&
                         steady.pc >= head && steady.pc < addr && steady.cycle + l.count > cycles &&
                         steady.addr == rd(regs[l.loads[0].base]) + l.loads[0].offset;
    if (ram) {
        const uint64_t to = std::min(stop_cycle, chip_next);
        if (to == NEVER || to <= cycles + 1) return;
        if (!condition_holds((h >> 8) & 0xFu)) return;  // the loop ends now
        skipped_cycles += to - 1 - cycles;
        cycles = to - 1;
    } else if (polling && !check_irq && chip_next > cycles) {
        // Every boundary run through must pass the checks this one passed.
        uint64_t room = UINT64_MAX;
        if (stop_cycle != UINT64_MAX) room = std::min(room, stop_cycle - 1 - cycles);
        if (chip_next != NEVER) room = std::min(room, chip_next - 1 - cycles);
        if (stop_instr != UINT64_MAX) room = std::min(room, stop_instr - 1 - instructions);
        const uint64_t rounds = room == UINT64_MAX ? 0 : room / l.count;
        if (!rounds || !condition_holds((h >> 8) & 0xFu)) return;
        cycles += rounds * l.count;
        instructions += rounds * l.count;
    }
}

bool Emulator::Impl::condition_holds(unsigned cond) const {
    const uint32_t f = rd(UC_ARM_REG_XPSR);
    const bool n = f >> 31 & 1u, z = f >> 30 & 1u, c = f >> 29 & 1u, v = f >> 28 & 1u;
    bool r = false;
    switch (cond >> 1) {
        case 0:
            r = z;
            break;
        case 1:
            r = c;
            break;
        case 2:
            r = n;
            break;
        case 3:
            r = v;
            break;
        case 4:
            r = c && !z;
            break;
        case 5:
            r = n == v;
            break;
        case 6:
            r = !z && n == v;
            break;
        default:
            return true;
    }
    return (cond & 1u) ? !r : r;
}

void Emulator::Impl::self_loop() {
    const bool masked = rd(UC_ARM_REG_PRIMASK) & 1u;
    const bool in_fault = !active.empty() && active.back() >= EXC_NMI && active.back() <= 6;
    if (masked || in_fault) {
        halted = true;
        if (stop_cycle != UINT64_MAX) cycles = std::max(cycles, stop_cycle);
        stop_requested = true;
        uc_emu_stop(uc);
        return;
    }
    // Nothing changes until the next peripheral event: let time jump there.
    const uint64_t to = std::min(stop_cycle, chip_next);
    if (to != NEVER && to > cycles + 1) {
        skipped_cycles += to - 1 - cycles;
        cycles = to - 1;
    }
}

StopReason Emulator::Impl::run(uint64_t until_cycle, uint64_t until_instr) {
    ++touches;  // the board's inputs may have changed between runs
    stop_cycle = until_cycle;
    stop_instr = until_instr;
    fast_until = 0;
    while (error.empty()) {
        if (halted) {
            if (until_cycle != UINT64_MAX) cycles = std::max(cycles, until_cycle);
            return StopReason::Halted;
        }
        if (cycles >= stop_cycle || instructions >= stop_instr) return StopReason::Done;
        if (break_requested) {
            break_requested = false;
            return StopReason::Breakpoint;
        }
        stop_requested = false;
        const uint32_t pc = rd(UC_ARM_REG_PC);
        running = this;
        const uc_err e = uc_emu_start(uc, pc | 1u, 0xFFFFFFFFu, 0, 0);
        running = nullptr;
        if (e != UC_ERR_OK && error.empty())
            error = std::string("emulation stopped: ") + uc_strerror(e) + " at " + hex32(rd(UC_ARM_REG_PC)) +
                    " (last instruction " + hex32(last_pc) + ")";
        if (!stop_requested && error.empty()) {
            error = "emulation ended unexpectedly at " + hex32(rd(UC_ARM_REG_PC));
        }
    }
    return StopReason::Error;
}

void Emulator::Impl::code_hook(uc_engine*, uint64_t addr, uint32_t, void* user) {
    static_cast<Impl*>(user)->on_code(static_cast<uint32_t>(addr));
}

}  // namespace emu
