// The CPU side of the emulated board: Unicorn runs the Thumb code; this file
// adds what Unicorn leaves to the system around the core on an M-profile part:
// the memory map, the exception model of ARMv7-M (priorities, PRIMASK/BASEPRI,
// stacking, EXC_RETURN), and the instruction clock that drives the peripherals.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <type_traits>

#include <acquisition/ina226_registers.h>
#include <emu/board.h>

#include "chip.h"
#include "elf_image.h"
#include "idle_loop.h"

namespace emu {

namespace {

constexpr uint32_t FLASH_BASE = 0x08000000u;
constexpr uint32_t FLASH_SIZE = 64 * 1024;
// System memory: the ROM bootloader. Modelled only as its vector table, every
// vector a branch to itself, for starts the way its "Go" command makes them.
constexpr uint32_t SYSMEM_BASE = 0x1FFFF000u;
constexpr uint32_t SYSMEM_SIZE = 4 * 1024;  // with the option bytes' page; one mapping
constexpr uint32_t SYSMEM_LOOP = SYSMEM_BASE + 0x200u;
constexpr uint32_t RAM_BASE = 0x20000000u;
constexpr uint32_t RAM_SIZE = 20 * 1024;
constexpr uint32_t PERIPH_BASE = 0x40000000u;
constexpr uint32_t PERIPH_SIZE = 0x24000u;
constexpr uint32_t SCS_BASE = 0xE000E000u;
constexpr uint32_t STACK_PATTERN = 0xA5A5A5A5u;

// QEMU's internal exception numbers as Unicorn reports them.
constexpr uint32_t EXCP_UDEF = 1, EXCP_SWI = 2, EXCP_PREFETCH_ABORT = 3, EXCP_DATA_ABORT = 4, EXCP_BKPT = 7,
                   EXCP_EXCEPTION_EXIT = 8, EXCP_HLT = 0x10001;

std::string hex32(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

}  // namespace

struct Snapshot::Data {
    uc_context* ctx = nullptr;
    std::vector<uint8_t> ram;
    ChipState chip;
    std::vector<LineWrite> line_writes;
    std::vector<I2cTransfer> i2c_log;
    uint64_t cycles = 0, instructions = 0;
    std::vector<int> active;
    bool halted = false;
    std::string error;
    ~Data() {
        if (ctx) uc_context_free(ctx);
    }
};

Snapshot::Snapshot() : data(std::make_unique<Data>()) {}
Snapshot::~Snapshot() = default;

struct Board::Impl : Host {
    uc_engine* uc = nullptr;
    ElfImage img;
    std::vector<uint8_t> flash;  // host copy, mapped at 0 and at 0x08000000
    std::vector<uint8_t> sysmem;
    Options opt;
    Chip chip;
    std::map<std::string, Symbol> by_name;
    uint32_t static_end = RAM_BASE;
    uint32_t flash_used = 0;

    uint64_t cycles = 0, instructions = 0;
    uint64_t stop_cycle = 0, stop_instr = UINT64_MAX;
    uint64_t chip_next = NEVER;
    bool stop_requested = false;
    bool break_requested = false;  // a breakpoint asked the run to end here
    bool check_irq = true;
    bool halted = false;
    std::string error;
    uint32_t last_pc = 0;
    uint32_t it_begin = 0, it_end = 0;
    std::vector<int> active;  // exception stack, outermost first
    uint32_t fault_addr = 0;

    std::map<uint32_t, std::vector<std::function<void()>>> breaks;
    std::vector<uint8_t> break_map;  // per flash halfword
    std::vector<std::function<void(int)>> exception_hooks;
    std::vector<uint8_t> loop_kind;  // per flash halfword: 0 not looked at, 1 busy loop, 2 idle loop
    std::vector<uint8_t> special_at;  // per flash halfword: see special()
    std::map<uint32_t, IdleLoop> idle_loops;
    uint64_t skipped_cycles = 0;
    // For the poll skip: every access to the chip and every event counts in
    // `touches`, except a steady read, which records where and when it was.
    uint64_t touches = 0;
    struct SteadyRead {
        uint64_t touches = UINT64_MAX, cycle = 0;
        uint32_t pc = 0, addr = 0;
    } steady;

    uc_hook h_code{}, h_intr{}, h_unmapped{}, h_prot{};

    // ---- Host ----
    uint64_t now() const override { return cycles; }
    uint32_t pc() const override { return last_pc; }
    bool write_memory(uint32_t addr, const void* data, unsigned size) override {
        if (addr < RAM_BASE || addr + size > RAM_BASE + RAM_SIZE) return false;
        return uc_mem_write(uc, addr, data, size) == UC_ERR_OK;
    }
    void fail(const std::string& message) override {
        if (error.empty()) error = message;
        stop_requested = true;
        uc_emu_stop(uc);
    }

    // ---- registers ----
    uint32_t rd(int reg) const {
        uint32_t v = 0;
        uc_reg_read(uc, reg, &v);
        return v;
    }
    void wr(int reg, uint32_t v) { uc_reg_write(uc, reg, &v); }
    uint32_t mem32(uint32_t addr) const {
        uint32_t v = 0;
        if (addr < FLASH_SIZE) addr += FLASH_BASE;  // boot alias
        if (uc_mem_read(uc, addr, &v, 4) != UC_ERR_OK) return 0;
        return v;
    }
    uint16_t flash16(uint32_t addr) const {
        if (addr < FLASH_BASE || addr + 2 > FLASH_BASE + FLASH_SIZE) return 0;
        const uint32_t o = addr - FLASH_BASE;
        return static_cast<uint16_t>(flash[o] | (flash[o + 1] << 8));
    }
    static bool wide(uint16_t h) { return (h >> 11) >= 0x1D; }

    // ---- exceptions ----
    int exc_priority(int exc) const {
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
    int group(int prio) const {
        if (prio < 0) return prio;
        const int mask = ~((2 << chip.s.nvic.prigroup) - 1) & 0xFF;
        return prio & mask;
    }
    int execution_priority() const {
        int p = 256;
        for (int e : active) p = std::min(p, group(exc_priority(e)));
        const uint32_t basepri = rd(UC_ARM_REG_BASEPRI) & 0xF0u;
        if (basepri) p = std::min(p, group(static_cast<int>(basepri)));
        if (rd(UC_ARM_REG_PRIMASK) & 1u) p = std::min(p, 0);
        return p;
    }
    // Highest-priority pending exception that is enabled, or 0.
    int pending_exception() const {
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

    bool take_exception(uint32_t addr) {
        const int exc = pending_exception();
        if (!exc) {
            check_irq = false;
            return false;
        }
        if (group(exc_priority(exc)) >= execution_priority()) return false;  // keep checking: masks may drop
        enter(exc, addr);
        return true;
    }

    void enter(int exc, uint32_t ret) {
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
        const uint32_t xpsr = (xpsr_live & 0xF8000000u) | (1u << 24) | (realign ? 1u << 9 : 0u) |
                              (static_cast<uint32_t>(n.current) & 0x1FFu);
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
        if (exc == EXC_SYSTICK)
            n.pend_systick = false;
        else if (exc == EXC_PENDSV)
            n.pend_pendsv = false;
        else if (exc == EXC_NMI)
            n.pend_nmi = false;
        else
            n.pending[static_cast<size_t>(exc - IRQ_BASE)] = false;
        n.active[static_cast<size_t>(exc)] = true;
        n.current = exc;
        active.push_back(exc);
        it_end = 0;
        wr(UC_ARM_REG_PC, vector | 1u);
        ++touches;  // hooks may drive the board
        for (auto& h : exception_hooks) h(exc);
    }

    void exception_return(uint32_t exc_return) {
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
            fail("exception return: the stacked IPSR is " + std::to_string(ipsr) + ", expected " +
                 std::to_string(expect));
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

    // ---- hooks ----
    // Instructions that the slow path looks at: IT, a branch to itself, a
    // conditional branch backwards (a loop's end).
    static bool special(uint16_t h) {
        return ((h & 0xFF00u) == 0xBF00u && (h & 0xFu)) || h == 0xE7FEu ||
               ((h & 0xF080u) == 0xD080u && ((h >> 8) & 0xEu) != 0xEu);
    }
    void mark_special() {
        special_at.assign(FLASH_SIZE / 2, 0);
        for (uint32_t i = 0; i < FLASH_SIZE / 2; ++i)
            special_at[i] = special(static_cast<uint16_t>(flash[2 * i] | (flash[2 * i + 1] << 8))) ? 1 : 0;
    }

    // Called before every instruction. Most of them need nothing but the
    // count: no stop, event, exception check or breakpoint due, not in an IT
    // block, nothing to look at in the instruction itself.
    void on_code(uint32_t addr) {
        const uint32_t half = (addr - FLASH_BASE) / 2;
        if (half < FLASH_SIZE / 2 && !stop_requested && !check_irq && it_end == 0 && cycles < stop_cycle &&
            cycles < chip_next && instructions < stop_instr && !special_at[half] &&
            (break_map.empty() || !break_map[half])) {
            last_pc = addr;
            cycles++;
            instructions++;
            return;
        }
        on_code_slow(addr);
    }

    void on_code_slow(uint32_t addr) {
        if (stop_requested) return;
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
        if (!break_map.empty() && addr >= FLASH_BASE && addr < FLASH_BASE + FLASH_SIZE &&
            break_map[(addr - FLASH_BASE) / 2]) {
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
    void idle_skip(uint32_t addr, uint16_t h) {
        if (addr < FLASH_BASE || addr >= FLASH_BASE + FLASH_SIZE) return;
        const uint32_t head = addr + 4 - 2u * static_cast<uint32_t>(-static_cast<int8_t>(h & 0xFFu));
        uint8_t& kind = loop_kind[(addr - FLASH_BASE) / 2];
        if (kind == 0) {
            IdleLoop l = analyse_loop(head, addr, [this](uint32_t a) { return flash16(a); });
            kind = l.pure ? 2 : 1;
            if (l.pure)
                idle_loops[addr] = std::move(l);
            else
                special_at[(addr - FLASH_BASE) / 2] = 0;  // a busy loop's branch is an ordinary instruction
        }
        if (kind != 2) return;
        if (!break_map.empty())
            for (uint32_t a = head; a <= addr; a += 2)
                if (break_map[(a - FLASH_BASE) / 2]) return;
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

    bool condition_holds(unsigned cond) const {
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

    void self_loop() {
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

    void on_intr(uint32_t intno) {
        const uint32_t pc = rd(UC_ARM_REG_PC);
        if (intno == EXCP_EXCEPTION_EXIT) {
            exception_return(pc | 1u);
            return;
        }
        std::string what = "CPU exception " + std::to_string(intno);
        if (intno == EXCP_UDEF)
            what = "undefined instruction";
        else if (intno == EXCP_SWI)
            what = "supervisor call (not used by the firmware)";
        else if (intno == EXCP_PREFETCH_ABORT || intno == EXCP_DATA_ABORT)
            what = "bus fault";
        else if (intno == EXCP_BKPT)
            what = "breakpoint instruction";
        else if (intno == EXCP_HLT)
            what = "WFI/WFE (no sleep modelled)";
        fail(what + " at " + hex32(last_pc) + " (PC " + hex32(pc) + ")");
    }

    // ---- memory map ----
    static uint64_t mmio_read(uc_engine*, uint64_t off, unsigned size, void* user) {
        auto* self = static_cast<Impl*>(user);
        const uint32_t addr = PERIPH_BASE + static_cast<uint32_t>(off);
        if (size == 4 && self->chip.steady_read(addr))
            self->steady = {self->touches, self->cycles, self->last_pc, addr};
        else
            ++self->touches;
        const uint32_t v = self->chip.read(addr, size);
        // Reads can start work too (I2C: clearing ADDR starts the next byte).
        self->chip_next = std::min(self->chip_next, self->chip.next_event());
        return v;
    }
    static void mmio_write(uc_engine*, uint64_t off, unsigned size, uint64_t value, void* user) {
        auto* self = static_cast<Impl*>(user);
        ++self->touches;
        self->chip.write(PERIPH_BASE + static_cast<uint32_t>(off), size, static_cast<uint32_t>(value));
        self->chip_next = self->chip.next_event();
        self->check_irq = true;
    }
    static uint64_t scs_read(uc_engine*, uint64_t off, unsigned size, void* user) {
        auto* self = static_cast<Impl*>(user);
        ++self->touches;
        return self->chip.read(SCS_BASE + static_cast<uint32_t>(off), size);
    }
    static void scs_write(uc_engine*, uint64_t off, unsigned size, uint64_t value, void* user) {
        auto* self = static_cast<Impl*>(user);
        ++self->touches;
        self->chip.write(SCS_BASE + static_cast<uint32_t>(off), size, static_cast<uint32_t>(value));
        self->chip_next = self->chip.next_event();
        self->check_irq = true;
    }
    static bool unmapped(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
        auto* self = static_cast<Impl*>(user);
        const char* kind = type == UC_MEM_READ_UNMAPPED    ? "read of"
                           : type == UC_MEM_WRITE_UNMAPPED ? "write to"
                                                           : "fetch from";
        self->fail(std::string(kind) + " unmapped address " + hex32(static_cast<uint32_t>(address)) + " (" +
                   std::to_string(size) + " bytes, instruction at " + hex32(self->last_pc) + ")");
        return false;
    }
    static bool protect(uc_engine*, uc_mem_type type, uint64_t address, int, int64_t, void* user) {
        auto* self = static_cast<Impl*>(user);
        self->fail(std::string(type == UC_MEM_WRITE_PROT ? "write to flash at " : "protected access at ") +
                   hex32(static_cast<uint32_t>(address)) + " (instruction at " + hex32(self->last_pc) + ")");
        return false;
    }

    void open() {
        uc_err e = uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc);
        if (e != UC_ERR_OK) throw std::runtime_error(std::string("uc_open: ") + uc_strerror(e));
        e = uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M3);
        if (e != UC_ERR_OK) throw std::runtime_error(std::string("cortex-m3 model: ") + uc_strerror(e));
        flash.assign(FLASH_SIZE, 0xFF);
        loop_kind.assign(FLASH_SIZE / 2, 0);
        mark_special();
        uc_mem_map_ptr(uc, 0, FLASH_SIZE, UC_PROT_READ | UC_PROT_EXEC, flash.data());
        uc_mem_map_ptr(uc, FLASH_BASE, FLASH_SIZE, UC_PROT_READ | UC_PROT_EXEC, flash.data());
        sysmem.assign(SYSMEM_SIZE, 0xFF);
        for (uint32_t v = 1; v < 0x200u / 4u; ++v) {
            const uint32_t target = SYSMEM_LOOP | 1u;
            std::memcpy(sysmem.data() + 4u * v, &target, 4);
        }
        sysmem[SYSMEM_LOOP - SYSMEM_BASE] = 0xFE;  // b .
        sysmem[SYSMEM_LOOP - SYSMEM_BASE + 1] = 0xE7;
        uc_mem_map_ptr(uc, SYSMEM_BASE, SYSMEM_SIZE, UC_PROT_READ | UC_PROT_EXEC, sysmem.data());
        uc_mem_map(uc, RAM_BASE, RAM_SIZE, UC_PROT_ALL);
        uc_mmio_map(uc, PERIPH_BASE, PERIPH_SIZE, mmio_read, this, mmio_write, this);
        uc_mmio_map(uc, SCS_BASE, 0x1000, scs_read, this, scs_write, this);
        uc_hook_add(uc, &h_code, UC_HOOK_CODE, reinterpret_cast<void*>(+[](uc_engine*, uint64_t a, uint32_t, void* u) {
                        static_cast<Impl*>(u)->on_code(static_cast<uint32_t>(a));
                    }),
                    this, 1, 0);
        uc_hook_add(uc, &h_intr, UC_HOOK_INTR, reinterpret_cast<void*>(+[](uc_engine*, uint32_t intno, void* u) {
                        static_cast<Impl*>(u)->on_intr(intno);
                    }),
                    this, 1, 0);
        uc_hook_add(uc, &h_unmapped, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(&unmapped), this, 1, 0);
        uc_hook_add(uc, &h_prot, UC_HOOK_MEM_PROT, reinterpret_cast<void*>(&protect), this, 1, 0);
    }

    void load(const std::string& path) {
        img = load_elf(path);
        for (const auto& seg : img.segments) {
            if (seg.bytes.empty()) continue;
            if (seg.paddr < FLASH_BASE || seg.paddr + seg.bytes.size() > FLASH_BASE + FLASH_SIZE)
                throw std::runtime_error("segment at " + hex32(seg.paddr) + " (" + std::to_string(seg.bytes.size()) +
                                         " bytes) does not fit the 64 KiB flash");
            std::memcpy(flash.data() + (seg.paddr - FLASH_BASE), seg.bytes.data(), seg.bytes.size());
            flash_used = std::max(flash_used, static_cast<uint32_t>(seg.paddr + seg.bytes.size() - FLASH_BASE));
        }
        for (const auto& sec : img.sections)
            if ((sec.flags & 2u) && sec.addr >= RAM_BASE && sec.addr < RAM_BASE + RAM_SIZE)
                // the heap and stack reservations are sections too; static data ends below them
                if (sec.name != "._user_heap_stack" && sec.name != ".heap" && sec.name != ".stack")
                    static_end = std::max(static_end, sec.addr + sec.size);
        for (const auto& s : img.symbols) by_name.emplace(s.name, s);
        mark_special();
    }

    void reset() {
        chip = Chip{};
        chip.host = this;
        chip.s.hse_never_ready = opt.hse_never_ready;
        chip.s.manual_adc = opt.manual_adc;
        std::vector<uint32_t> pattern(RAM_SIZE / 4, STACK_PATTERN);
        uc_mem_write(uc, RAM_BASE, pattern.data(), RAM_SIZE);
        cycles = instructions = 0;
        chip_next = NEVER;
        stop_requested = false;
        check_irq = true;
        halted = false;
        error.clear();
        active.clear();
        it_end = 0;
        // The bootloader's Go loads SP and PC from the image but leaves VTOR on
        // its own table, its clock, USART1, SysTick and PRIMASK set.
        if (opt.started_by_bootloader)
            bootloader_go(0);
        else
            start_core(false);
    }

    void bootloader_go(uint32_t tick_phase) {
        chip.rom_loader_state(tick_phase);
        chip.s.nvic.vtor = SYSMEM_BASE;
        chip_next = chip.next_event();
        start_core(true);
    }

    // SP and PC from the image's vector table, thread mode, the masks as given.
    void start_core(bool primask) {
        halted = false;
        active.clear();
        chip.s.nvic.active = {};
        chip.s.nvic.current = 0;
        it_end = 0;
        stop_requested = false;
        check_irq = true;
        const uint32_t sp = mem32(FLASH_BASE), pc = mem32(FLASH_BASE + 4);
        // r0..r12 are unknown after a reset; the same values in every start.
        for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r) wr(r, 0);
        wr(UC_ARM_REG_PRIMASK, primask ? 1u : 0u);
        wr(UC_ARM_REG_FAULTMASK, 0);
        wr(UC_ARM_REG_BASEPRI, 0);
        wr(UC_ARM_REG_CONTROL, 0);
        wr(UC_ARM_REG_SP, sp);
        wr(UC_ARM_REG_LR, 0xFFFFFFFFu);
        wr(UC_ARM_REG_PC, pc | 1u);
    }

    StopReason run(uint64_t until_cycle, uint64_t until_instr) {
        ++touches;  // the board's inputs may have changed between runs
        stop_cycle = until_cycle;
        stop_instr = until_instr;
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
            const uc_err e = uc_emu_start(uc, pc | 1u, 0xFFFFFFFFu, 0, 0);
            if (e != UC_ERR_OK && error.empty())
                error = std::string("emulation stopped: ") + uc_strerror(e) + " at " + hex32(rd(UC_ARM_REG_PC)) +
                        " (last instruction " + hex32(last_pc) + ")";
            if (!stop_requested && error.empty()) {
                error = "emulation ended unexpectedly at " + hex32(rd(UC_ARM_REG_PC));
            }
        }
        return StopReason::Error;
    }
};

// ---- Board ----------------------------------------------------------------------------------

Board::Board(const std::string& elf_path, Options options) : impl_(std::make_unique<Impl>()) {
    impl_->opt = options;
    impl_->open();
    impl_->load(elf_path);
    impl_->reset();
}

Board::~Board() {
    if (impl_ && impl_->uc) uc_close(impl_->uc);
}

std::optional<Symbol> Board::symbol(const std::string& name) const {
    auto it = impl_->by_name.find(name);
    if (it == impl_->by_name.end()) return std::nullopt;
    return it->second;
}

std::string Board::function_at(uint32_t addr) const {
    for (const auto& s : impl_->img.symbols)
        if (s.function && addr >= s.address && addr < s.address + std::max<uint32_t>(s.size, 2)) return s.name;
    return "";
}

const std::vector<Symbol>& Board::symbols() const {
    return impl_->img.symbols;
}
uint32_t Board::flash_used() const {
    return impl_->flash_used;
}
uint32_t Board::ram_static() const {
    return impl_->static_end - RAM_BASE;
}

void Board::reset() {
    impl_->reset();
}
void Board::core_reset(bool primask) {
    impl_->start_core(primask);
    impl_->chip_next = impl_->chip.next_event();
}
void Board::reset_into_bootloader_go(uint32_t tick_phase) {
    impl_->chip.system_reset();
    impl_->bootloader_go(tick_phase);
}
void Board::scramble_configuration(uint64_t seed) {
    impl_->chip.scramble_configuration(seed);
    impl_->chip.update_irq_lines();
    impl_->chip_next = impl_->chip.next_event();
    impl_->check_irq = true;
}
uint64_t Board::cycles() const {
    return impl_->cycles;
}
uint64_t Board::instructions() const {
    return impl_->instructions;
}
double Board::now_ms() const {
    return static_cast<double>(impl_->cycles) / static_cast<double>(CYCLES_PER_MS);
}

StopReason Board::run_for(uint64_t c) {
    auto r = impl_->run(impl_->cycles + c, UINT64_MAX);
    return r;
}
StopReason Board::run_for_ms(double ms) {
    return run_for(static_cast<uint64_t>(ms * static_cast<double>(CYCLES_PER_MS)));
}
StopReason Board::run_instructions(uint64_t n) {
    return impl_->run(UINT64_MAX, impl_->instructions + n);
}

bool Board::run_until(const std::function<bool()>& pred, uint64_t limit, uint64_t check_every) {
    const uint64_t end = impl_->cycles + limit;
    if (pred()) return true;
    while (impl_->cycles < end) {
        const auto r = impl_->run(std::min(end, impl_->cycles + check_every), UINT64_MAX);
        if (pred()) return true;
        if (r == StopReason::Error || r == StopReason::Halted) return false;
    }
    return false;
}

bool Board::run_to(uint32_t addr, uint64_t limit) {
    bool hit = false;
    auto& bl = impl_->breaks[addr];
    bl.push_back([this, &hit] {
        if (hit) return;
        hit = true;
        impl_->stop_requested = true;
        impl_->break_requested = true;
    });
    const size_t idx = bl.size() - 1;
    if (impl_->break_map.empty()) impl_->break_map.assign(FLASH_SIZE / 2, 0);
    if (addr >= FLASH_BASE && addr < FLASH_BASE + FLASH_SIZE) impl_->break_map[(addr - FLASH_BASE) / 2] = 1;
    const uint64_t end = impl_->cycles + limit;
    impl_->run(end, UINT64_MAX);
    auto& after = impl_->breaks[addr];
    if (idx < after.size()) after.erase(after.begin() + static_cast<long>(idx));
    if (after.empty()) {
        impl_->breaks.erase(addr);
        if (addr >= FLASH_BASE && addr < FLASH_BASE + FLASH_SIZE) impl_->break_map[(addr - FLASH_BASE) / 2] = 0;
    }
    return hit;
}

bool Board::halted() const {
    return impl_->halted;
}
const std::string& Board::error() const {
    return impl_->error;
}
uint32_t Board::pc() const {
    return impl_->rd(UC_ARM_REG_PC) & ~1u;
}
uint32_t Board::reg(int n) const {
    static constexpr int regs[16] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                     UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                     UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                                     UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,  UC_ARM_REG_PC};
    return impl_->rd(regs[n & 15]);
}
void Board::set_reg(int n, uint32_t value) {
    static constexpr int regs[16] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                     UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                     UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                                     UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,  UC_ARM_REG_PC};
    impl_->wr(regs[n & 15], (n & 15) == 15 ? value | 1u : value);
    impl_->it_end = 0;
}
uint32_t Board::sp() const {
    return impl_->rd(UC_ARM_REG_SP);
}
bool Board::primask() const {
    return impl_->rd(UC_ARM_REG_PRIMASK) & 1u;
}
std::vector<int> Board::active_exceptions() const {
    return impl_->active;
}

void Board::break_at(uint32_t addr, std::function<void()> fn) {
    if (impl_->break_map.empty()) impl_->break_map.assign(FLASH_SIZE / 2, 0);
    impl_->breaks[addr].push_back(std::move(fn));
    if (addr >= FLASH_BASE && addr < FLASH_BASE + FLASH_SIZE) impl_->break_map[(addr - FLASH_BASE) / 2] = 1;
}
void Board::clear_breaks() {
    impl_->breaks.clear();
    impl_->break_map.clear();
}
void Board::set_pending(int exc) {
    auto& n = impl_->chip.s.nvic;
    if (exc == EXC_SYSTICK)
        n.pend_systick = true;
    else if (exc == EXC_PENDSV)
        n.pend_pendsv = true;
    else if (exc == EXC_NMI)
        n.pend_nmi = true;
    else if (exc >= IRQ_BASE && exc < IRQ_BASE + NUM_IRQ)
        n.pending[static_cast<size_t>(exc - IRQ_BASE)] = true;
    impl_->check_irq = true;
}
void Board::on_exception(std::function<void(int)> fn) {
    impl_->exception_hooks.push_back(std::move(fn));
}
void Board::clear_exception_hooks() {
    impl_->exception_hooks.clear();
}

std::unique_ptr<Snapshot> Board::save() const {
    auto snap = std::make_unique<Snapshot>();
    Snapshot::Data* s = snap->data.get();
    uc_context_alloc(impl_->uc, &s->ctx);
    uc_context_save(impl_->uc, s->ctx);
    s->ram.resize(RAM_SIZE);
    uc_mem_read(impl_->uc, RAM_BASE, s->ram.data(), RAM_SIZE);
    s->chip = impl_->chip.s;
    s->line_writes = impl_->chip.line_writes;
    s->i2c_log = impl_->chip.i2c_log;
    s->cycles = impl_->cycles;
    s->instructions = impl_->instructions;
    s->active = impl_->active;
    s->halted = impl_->halted;
    s->error = impl_->error;
    return snap;
}

std::string Board::state_key() const {
    static_assert(std::is_trivially_copyable_v<ChipState>, "the key copies the models' state as bytes");
    std::string key;
    auto put = [&key](const void* p, size_t n) { key.append(static_cast<const char*>(p), n); };
    put(&impl_->cycles, sizeof impl_->cycles);
    static constexpr int regs[] = {UC_ARM_REG_R0,   UC_ARM_REG_R1,      UC_ARM_REG_R2,     UC_ARM_REG_R3,
                                   UC_ARM_REG_R4,   UC_ARM_REG_R5,      UC_ARM_REG_R6,     UC_ARM_REG_R7,
                                   UC_ARM_REG_R8,   UC_ARM_REG_R9,      UC_ARM_REG_R10,    UC_ARM_REG_R11,
                                   UC_ARM_REG_R12,  UC_ARM_REG_SP,      UC_ARM_REG_LR,     UC_ARM_REG_PC,
                                   UC_ARM_REG_XPSR, UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI};
    for (int r : regs) {
        const uint32_t v = impl_->rd(r);
        put(&v, sizeof v);
    }
    for (int e : impl_->active) put(&e, sizeof e);
    const char halted = impl_->halted ? 1 : 0;
    put(&halted, 1);
    std::vector<uint8_t> ram(RAM_SIZE);
    uc_mem_read(impl_->uc, RAM_BASE, ram.data(), RAM_SIZE);
    put(ram.data(), ram.size());
    put(&impl_->chip.s, sizeof impl_->chip.s);
    return key;
}

std::string Board::behaviour_key() const {
    std::string key;
    auto put = [&key](const void* p, size_t n) { key.append(static_cast<const char*>(p), n); };
    static constexpr int regs[] = {UC_ARM_REG_R0,   UC_ARM_REG_R1,      UC_ARM_REG_R2,      UC_ARM_REG_R3,
                                   UC_ARM_REG_R4,   UC_ARM_REG_R5,      UC_ARM_REG_R6,      UC_ARM_REG_R7,
                                   UC_ARM_REG_R8,   UC_ARM_REG_R9,      UC_ARM_REG_R10,     UC_ARM_REG_R11,
                                   UC_ARM_REG_R12,  UC_ARM_REG_SP,      UC_ARM_REG_LR,      UC_ARM_REG_PC,
                                   UC_ARM_REG_XPSR, UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK,
                                   UC_ARM_REG_CONTROL};
    for (int r : regs) {
        const uint32_t v = impl_->rd(r);
        put(&v, sizeof v);
    }
    for (int e : impl_->active) put(&e, sizeof e);
    const char halted = impl_->halted ? 1 : 0;
    put(&halted, 1);
    const uint32_t sp = impl_->rd(UC_ARM_REG_SP);
    std::vector<uint8_t> ram(RAM_SIZE);
    uc_mem_read(impl_->uc, RAM_BASE, ram.data(), RAM_SIZE);
    put(ram.data(), impl_->static_end - RAM_BASE);
    if (sp >= RAM_BASE && sp < RAM_BASE + RAM_SIZE) put(ram.data() + (sp - RAM_BASE), RAM_BASE + RAM_SIZE - sp);
    ChipState c = impl_->chip.behaviour_state();
    __builtin_clear_padding(&c);
    put(&c, sizeof c);
    return key;
}

void Board::restore(const Snapshot& snap) {
    const Snapshot::Data& s = *snap.data;
    uc_context_restore(impl_->uc, s.ctx);
    uc_mem_write(impl_->uc, RAM_BASE, s.ram.data(), RAM_SIZE);
    impl_->chip.s = s.chip;
    impl_->chip.line_writes = s.line_writes;
    impl_->chip.i2c_log = s.i2c_log;
    impl_->cycles = s.cycles;
    impl_->instructions = s.instructions;
    impl_->active = s.active;
    impl_->halted = s.halted;
    impl_->error = s.error;
    impl_->chip_next = impl_->chip.next_event();
    impl_->check_irq = true;
    impl_->it_end = 0;
}

uint32_t Board::read32(uint32_t a) const {
    uint32_t v = 0;
    uc_mem_read(impl_->uc, a, &v, 4);
    return v;
}
uint16_t Board::read16(uint32_t a) const {
    uint16_t v = 0;
    uc_mem_read(impl_->uc, a, &v, 2);
    return v;
}
uint8_t Board::read8(uint32_t a) const {
    uint8_t v = 0;
    uc_mem_read(impl_->uc, a, &v, 1);
    return v;
}
void Board::write8(uint32_t a, uint8_t v) {
    uc_mem_write(impl_->uc, a, &v, 1);
}
void Board::write16(uint32_t a, uint16_t v) {
    uc_mem_write(impl_->uc, a, &v, 2);
}
void Board::write32(uint32_t a, uint32_t v) {
    uc_mem_write(impl_->uc, a, &v, 4);
}

uint32_t require_symbol(const Board& b, const std::string& name) {
    auto s = b.symbol(name);
    if (!s) throw std::runtime_error("symbol " + name + " not in the firmware image");
    return s->address;
}

uint32_t Board::read_symbol(const std::string& name, unsigned size, unsigned index) const {
    const uint32_t a = require_symbol(*this, name) + size * index;
    return size == 1 ? read8(a) : size == 2 ? read16(a) : read32(a);
}
void Board::write_symbol(const std::string& name, unsigned size, uint32_t value, unsigned index) {
    const uint32_t a = require_symbol(*this, name) + size * index;
    if (size == 1)
        write8(a, static_cast<uint8_t>(value));
    else if (size == 2)
        write16(a, static_cast<uint16_t>(value));
    else
        write32(a, value);
}
float Board::read_float(const std::string& name, unsigned index) const {
    const uint32_t bits = read_symbol(name, 4, index);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

uint32_t Board::stack_top() const {
    return impl_->mem32(FLASH_BASE);
}
uint32_t Board::stack_high_water() const {
    const uint32_t top = stack_top();
    uint32_t a = (impl_->static_end + 3u) & ~3u;
    for (; a < top; a += 4)
        if (read32(a) != STACK_PATTERN) break;
    return top - a;
}

void Board::drive(Pin p, bool high) {
    impl_->chip.drive(p.port, p.pin, true, high);
    impl_->check_irq = true;
}
void Board::release(Pin p) {
    impl_->chip.drive(p.port, p.pin, false, false);
    impl_->check_irq = true;
}
bool Board::level(Pin p) const {
    return impl_->chip.outside_level(p.port, p.pin);
}
bool Board::is_output(Pin p) const {
    return impl_->chip.is_output(p.port, p.pin);
}
bool Board::drives_high(Pin p) const {
    const Chip& c = impl_->chip;
    const GpioPort& g = c.s.gpio[static_cast<unsigned>(p.port)];
    const uint32_t cfg = ((p.pin < 8 ? g.crl : g.crh) >> ((p.pin % 8) * 4)) & 0xFu;
    const bool push_pull_output = (cfg & 3u) != 0 && ((cfg >> 2) & 1u) == 0;
    return push_pull_output && c.outside_level(p.port, p.pin);
}
const std::vector<LineWrite>& Board::line_writes() const {
    return impl_->chip.line_writes;
}
void Board::clear_line_writes() {
    impl_->chip.line_writes.clear();
}
unsigned Board::odr_writes() const {
    return impl_->chip.s.odr_writes;
}

void Board::set_adc(unsigned channel, uint16_t count) {
    impl_->chip.s.adc.input.at(channel) = count;
}
uint16_t Board::adc_input(unsigned channel) const {
    return impl_->chip.s.adc.input.at(channel);
}
unsigned Board::scans_started() const {
    return impl_->chip.s.adc.scans_started;
}
unsigned Board::scans_completed() const {
    return impl_->chip.s.dma.transfers_complete;
}
void Board::set_dma_stuck(bool stuck) {
    impl_->chip.s.dma.stuck = stuck;
}
bool Board::complete_scan_now() {
    const bool r = impl_->chip.complete_scan_now();
    impl_->check_irq = true;
    impl_->chip_next = impl_->chip.next_event();
    return r;
}
bool Board::scan_in_flight() const {
    return impl_->chip.s.adc.scanning;
}
void Board::set_manual_adc(bool manual) {
    auto& a = impl_->chip.s.adc;
    impl_->chip.s.manual_adc = manual;
    if (manual)
        a.next_conv = NEVER;
    else if (a.scanning && a.next_conv == NEVER)
        a.next_conv = impl_->cycles + 1;
    impl_->chip_next = impl_->chip.next_event();
}

void Board::attach_ina226(uint8_t address7, uint16_t reg) {
    impl_->chip.s.ina.attach(address7, reg);
}
void Board::detach_ina226() {
    impl_->chip.s.ina.attached = false;
}
void Board::set_ina226_register(uint16_t reg) {
    impl_->chip.s.ina.set_measurement(ina226::REG_BUS_VOLTAGE, reg);
}
const std::vector<I2cTransfer>& Board::i2c_log() const {
    return impl_->chip.i2c_log;
}
void Board::lock_i2c_filter() {
    impl_->chip.s.i2c_bus.filter_locked = true;
    impl_->chip.s.i2c_bus.scl_toggled = false;
}
bool Board::i2c_filter_locked() const {
    return impl_->chip.s.i2c_bus.filter_locked;
}
void Board::hold_i2c_sda(unsigned pulses) {
    impl_->chip.i2c_hold_sda(pulses);
    impl_->check_irq = true;
    impl_->chip_next = impl_->chip.next_event();
}
void Board::set_ina226_answering(bool answering) {
    impl_->chip.s.ina.answering = answering;
}
void Board::short_i2c_line(::Line line, bool shorted) {
    impl_->chip.i2c_short(line.pin, shorted);
    impl_->check_irq = true;
    impl_->chip_next = impl_->chip.next_event();
}
unsigned Board::i2c_scl_pulses() const {
    return impl_->chip.s.i2c_bus.scl_pulses;
}
unsigned Board::i2c_swrst() const {
    return impl_->chip.s.i2c_bus.swrst;
}

bool Board::glass_pixel(int x, int y) const {
    return impl_->chip.s.lcd.pixel(x, y);
}
std::string Board::glass_text() const {
    std::string s;
    s.reserve((GLASS_W + 1) * GLASS_H);
    for (int y = 0; y < GLASS_H; ++y) {
        for (int x = 0; x < GLASS_W; ++x) s += glass_pixel(x, y) ? '#' : '.';
        s += '\n';
    }
    return s;
}
bool Board::display_on() const {
    return impl_->chip.s.lcd.display_on;
}
unsigned Board::lcd_data_bytes() const {
    return impl_->chip.s.lcd.data_bytes;
}
unsigned Board::lcd_command_bytes() const {
    return impl_->chip.s.lcd.command_bytes;
}
unsigned Board::lcd_frames() const {
    return impl_->chip.s.lcd.frames;
}
std::vector<uint8_t> Board::lcd_unknown_commands() const {
    const auto& l = impl_->chip.s.lcd;
    return {l.unknown.begin(), l.unknown.begin() + std::min<size_t>(l.unknown_count, l.unknown.size())};
}
unsigned Board::spi_bytes() const {
    return impl_->chip.s.spi.bytes;
}

}  // namespace emu
