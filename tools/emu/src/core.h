// The emulated board's machine: what Emulator's facade (emulator.cpp) runs on. One
// struct, Emulator::Impl, cut by job into the Unicorn glue (unicorn.cpp: memory
// map, hooks, loading, reset), the ARMv7-M exception model (exceptions.cpp)
// and the run loop with its idle-loop skipping (run_loop.cpp).
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include <emu/emulator.h>
#include <emu/part.h>

#include "chip.h"
#include "elf_image.h"
#include "idle_loop.h"

struct CPUState;  // Unicorn's CPU, opaque here

namespace emu {

// The CPU's memory map, and Unicorn's names for the CPU exceptions.
namespace core {

inline constexpr uint32_t FLASH_BASE = part::FLASH_BASE;
inline constexpr uint32_t FLASH_SIZE = part::FLASH_SIZE;
// System memory: the ROM bootloader. Mapped only as its vector table, every
// vector a branch to itself, for starts the way its "Go" command makes them
// (its serial protocol is rom_loader.cpp's, outside the CPU).
inline constexpr uint32_t SYSMEM_BASE = part::SYSMEM_BASE;
inline constexpr uint32_t SYSMEM_SIZE = 4 * 1024;  // with the option bytes' page; one mapping
inline constexpr uint32_t SYSMEM_LOOP = SYSMEM_BASE + 0x200u;
inline constexpr uint32_t RAM_BASE = part::RAM_BASE;
inline constexpr uint32_t RAM_SIZE = part::RAM_SIZE;
inline constexpr uint32_t PERIPH_BASE = 0x40000000u;
inline constexpr uint32_t PERIPH_SIZE = 0x24000u;
inline constexpr uint32_t SCS_BASE = 0xE000E000u;
inline constexpr uint32_t STACK_PATTERN = 0xA5A5A5A5u;

// QEMU's internal exception numbers as Unicorn reports them.
inline constexpr uint32_t EXCP_UDEF = 1, EXCP_SWI = 2, EXCP_PREFETCH_ABORT = 3, EXCP_DATA_ABORT = 4, EXCP_BKPT = 7,
                          EXCP_EXCEPTION_EXIT = 8, EXCP_HLT = 0x10001;

inline std::string hex32(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

}  // namespace core

struct Emulator::Impl : Host {
    uc_engine* uc = nullptr;
    ElfImage img;
    std::vector<uint8_t> flash;  // host copy, mapped at 0 and at 0x08000000
    std::vector<uint8_t> sysmem;
    Options opt;
    Chip chip;
    std::map<std::string, Symbol> by_name;
    uint32_t static_end = core::RAM_BASE;
    uint32_t flash_used = 0;

    // Not side by side: the hook would add to both with one 16-byte store, and
    // the next call's 8-byte load of `cycles` cannot be forwarded from it.
    uint64_t cycles = 0;
    uint64_t stop_cycle = 0, stop_instr = UINT64_MAX;
    uint64_t instructions = 0;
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
    std::vector<std::function<void(int)>> exception_hooks;
    std::vector<uint8_t> loop_kind;  // per flash halfword: 0 not looked at, 1 busy loop, 2 idle loop
    // Per flash halfword: what sends the instruction there down the slow path.
    // See special(); a breakpoint; an IT instruction already seen, whose
    // block's length in bytes after it is in it_len.
    static constexpr uint8_t AT_SPECIAL = 1, AT_BREAK = 2, AT_IT = 4;
    std::vector<uint8_t> slow_at;
    std::vector<uint8_t> it_len;
    // The instruction hook's one test: below this cycle count nothing but the
    // count is due (no stop, event or exception check). Recomputed
    // by the slow path; zero (every instruction slow) after anything that may
    // change what it stands for: a run's start, a peripheral write, an
    // exception return, an error (a peripheral read only brings it down to
    // the next event).
    uint64_t fast_until = 0;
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
    // The emulator inside uc_emu_start on this thread, for the glue's
    // stand-ins that Unicorn calls without a user pointer.
    static thread_local Impl* running;
    bool ram_stores_fast = true;  // until code runs from RAM
    CPUState* cpu = nullptr;      // Unicorn's, as its TLB calls give it
    void code_in_ram();

    // ---- Host ----
    uint64_t now() const override { return cycles; }
    uint32_t pc() const override { return last_pc; }
    bool write_memory(uint32_t addr, const void* data, unsigned size) override {
        if (addr < core::RAM_BASE || addr + size > core::RAM_BASE + core::RAM_SIZE) return false;
        return uc_mem_write(uc, addr, data, size) == UC_ERR_OK;
    }
    void fail(const std::string& message) override {
        if (error.empty()) error = message;
        stop_requested = true;
        fast_until = 0;
        uc_emu_stop(uc);
    }

    // ---- registers ----
    // What both of the facade's state keys start from, as bytes: the
    // registers named, the active exceptions, whether halted.
    void put_core(std::string& key, std::span<const int> regs) const;
    std::vector<uint8_t> ram() const;
    uint32_t rd(int reg) const {
        uint32_t v = 0;
        uc_reg_read(uc, reg, &v);
        return v;
    }
    void wr(int reg, uint32_t v) { uc_reg_write(uc, reg, &v); }
    uint32_t mem32(uint32_t addr) const {
        uint32_t v = 0;
        if (addr < core::FLASH_SIZE) addr += core::FLASH_BASE;  // boot alias
        if (uc_mem_read(uc, addr, &v, 4) != UC_ERR_OK) return 0;
        return v;
    }
    uint16_t flash16(uint32_t addr) const {
        if (addr < core::FLASH_BASE || addr + 2 > core::FLASH_BASE + core::FLASH_SIZE) return 0;
        const uint32_t o = addr - core::FLASH_BASE;
        return static_cast<uint16_t>(flash[o] | (flash[o + 1] << 8));
    }
    static bool wide(uint16_t h) { return (h >> 11) >= 0x1D; }

    // ---- exceptions ----
    int exc_priority(int exc) const;
    int group(int prio) const;
    int execution_priority() const;
    int pending_exception() const;
    bool take_exception(uint32_t addr);
    void enter(int exc, uint32_t ret);
    void exception_return(uint32_t exc_return);

    // ---- hooks ----
    static bool special(uint16_t h);
    void mark_special();
    void on_code(uint32_t addr);
    // The instruction hook Unicorn calls (on_code inlined into it).
    static void code_hook(uc_engine*, uint64_t addr, uint32_t size, void* user);
    void on_code_slow(uint32_t addr);
    void set_fast_until();
    void set_break(uint32_t addr, bool on) {
        if (addr >= core::FLASH_BASE && addr < core::FLASH_BASE + core::FLASH_SIZE) {
            uint8_t& f = slow_at[(addr - core::FLASH_BASE) / 2];
            f = on ? f | AT_BREAK : f & ~AT_BREAK;
        }
    }
    void idle_skip(uint32_t addr, uint16_t h);
    bool condition_holds(unsigned cond) const;
    void self_loop();
    void on_intr(uint32_t intno);

    // ---- memory map ----
    static uint64_t mmio_read(uc_engine*, uint64_t off, unsigned size, void* user);
    static void mmio_write(uc_engine*, uint64_t off, unsigned size, uint64_t value, void* user);
    static uint64_t scs_read(uc_engine*, uint64_t off, unsigned size, void* user);
    static void scs_write(uc_engine*, uint64_t off, unsigned size, uint64_t value, void* user);
    static bool unmapped(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user);
    static bool protect(uc_engine*, uc_mem_type type, uint64_t address, int, int64_t, void* user);
    void open();
    void load(const std::string& path);
    void reset();
    void bootloader_go(uint32_t tick_phase, uint32_t address = core::FLASH_BASE);
    // The host copy of the flash changed: drop what was derived from the old bytes.
    void flash_changed();
    void start_core(bool primask, uint32_t table = core::FLASH_BASE);
    StopReason run(uint64_t until_cycle, uint64_t until_instr);
};

}  // namespace emu
