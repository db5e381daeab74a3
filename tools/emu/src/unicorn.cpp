// The Unicorn glue: the memory map (flash at 0 and 0x08000000, the ROM
// loader's table, RAM, the peripherals and the system control space as
// callbacks into the chip model), the hooks, loading the image, and the
// resets.
#include "core.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

// Unicorn 2.0.1 keeps no dirty-page record, so every guest store to RAM
// takes QEMU's "page may hold translated code" path, and that path first
// collects the page locks of the pages concerned into a set it allocates
// and frees on each store: two thirds of the emulator's time on the work
// screen went there. The locks guard translation against other vCPU
// threads, which Unicorn never runs, so an empty set does the same; the
// check for code on the page and the invalidation stay Unicorn's own (the
// tests' register programs run from RAM). The library calls both through
// its symbol table, where these definitions take their place.
//
// These are the library's internals, read off the one version checked
// (2.0.1, Debian 12's): under any other version the library's own functions
// are called and no mark is lifted, so a changed library is slower, never
// wrong.
extern "C" {
struct page_collection;
page_collection* page_collection_lock_arm(uc_struct*, uint64_t, uint64_t);
void page_collection_unlock_arm(page_collection*);
// With no dirty-page record the TLB entry of a RAM page also keeps its
// "not dirty" mark for good, so every store, not only a page's first, takes
// that path. QEMU lifts the mark once a page holds no code; here it is lifted
// as the entry is made, for RAM only and only until code runs from RAM (the
// firmware runs from flash, the tests' register programs from RAM). The
// stand-in has the signature of QEMU 5, which every Unicorn 2 is built on.
struct CPUState;
void tlb_set_page_with_attrs_arm(CPUState*, uint32_t vaddr, uint64_t paddr, uint32_t attrs, int prot, int mmu_idx,
                                 uint32_t size);
void tlb_set_dirty_arm(CPUState*, uint32_t vaddr);
void tlb_flush_arm(CPUState*);
}

namespace {
char no_locks;
constexpr unsigned CHECKED_VERSION = (2u << 24) | (0u << 16) | (1u << 8);  // major, minor, patch

bool internals_checked() {
    static const bool checked = (uc_version(nullptr, nullptr) & 0xFFFFFF00u) == CHECKED_VERSION;
    return checked;
}

template <class Fn>
Fn libraries_own(const char* name) {
    void* fn = dlsym(RTLD_NEXT, name);
    if (fn == nullptr) std::abort();  // the library calls it, so it has it
    return reinterpret_cast<Fn>(fn);
}
}  // namespace

extern "C" page_collection* page_collection_lock_arm(uc_struct* uc, uint64_t start, uint64_t end) {
    if (internals_checked()) return reinterpret_cast<page_collection*>(&no_locks);
    static const auto own =
        libraries_own<page_collection* (*)(uc_struct*, uint64_t, uint64_t)>("page_collection_lock_arm");
    return own(uc, start, end);
}
extern "C" void page_collection_unlock_arm(page_collection* set) {
    if (internals_checked()) return;
    static const auto own = libraries_own<void (*)(page_collection*)>("page_collection_unlock_arm");
    own(set);
}

extern "C" void tlb_set_page_with_attrs_arm(CPUState* cpu, uint32_t vaddr, uint64_t paddr, uint32_t attrs, int prot,
                                            int mmu_idx, uint32_t size) {
    static const auto own = libraries_own<void (*)(CPUState*, uint32_t, uint64_t, uint32_t, int, int, uint32_t)>(
        "tlb_set_page_with_attrs_arm");
    own(cpu, vaddr, paddr, attrs, prot, mmu_idx, size);
    constexpr int PAGE_WRITE = 2;
    emu::Emulator::Impl* running = emu::Emulator::Impl::running;
    if (running != nullptr && running->ram_stores_fast && (prot & PAGE_WRITE) && vaddr >= emu::core::RAM_BASE &&
        vaddr < emu::core::RAM_BASE + emu::core::RAM_SIZE && internals_checked()) {
        running->cpu = cpu;
        tlb_set_dirty_arm(cpu, vaddr);
    }
}

namespace emu {

using namespace core;

thread_local Emulator::Impl* Emulator::Impl::running = nullptr;

// Code has reached RAM: from now on its stores must see translated code.
void Emulator::Impl::code_in_ram() {
    if (!ram_stores_fast) return;
    ram_stores_fast = false;
    if (cpu != nullptr) tlb_flush_arm(cpu);  // the entries made unmarked
}

void Emulator::Impl::on_intr(uint32_t intno) {
    const uint32_t pc = rd(UC_ARM_REG_PC);
    fast_until = 0;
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

uint64_t Emulator::Impl::mmio_read(uc_engine*, uint64_t off, unsigned size, void* user) {
    auto* self = static_cast<Impl*>(user);
    const uint32_t addr = PERIPH_BASE + static_cast<uint32_t>(off);
    if (size == 4 && self->chip.steady_read(addr))
        self->steady = {self->touches, self->cycles, self->last_pc, addr};
    else
        ++self->touches;
    const uint32_t v = self->chip.read(addr, size);
    // Reads can start work too (I2C: clearing ADDR starts the next byte);
    // they raise no exception, so only the event bounds the hook's fast path.
    self->chip_next = std::min(self->chip_next, self->chip.next_event());
    self->fast_until = std::min(self->fast_until, self->chip_next);
    return v;
}

void Emulator::Impl::mmio_write(uc_engine*, uint64_t off, unsigned size, uint64_t value, void* user) {
    auto* self = static_cast<Impl*>(user);
    self->fast_until = 0;
    ++self->touches;
    self->chip.write(PERIPH_BASE + static_cast<uint32_t>(off), size, static_cast<uint32_t>(value));
    self->chip_next = self->chip.next_event();
    self->check_irq = true;
}

uint64_t Emulator::Impl::scs_read(uc_engine*, uint64_t off, unsigned size, void* user) {
    auto* self = static_cast<Impl*>(user);  // a read here changes no event or exception
    ++self->touches;
    return self->chip.read(SCS_BASE + static_cast<uint32_t>(off), size);
}

void Emulator::Impl::scs_write(uc_engine*, uint64_t off, unsigned size, uint64_t value, void* user) {
    auto* self = static_cast<Impl*>(user);
    self->fast_until = 0;
    ++self->touches;
    self->chip.write(SCS_BASE + static_cast<uint32_t>(off), size, static_cast<uint32_t>(value));
    self->chip_next = self->chip.next_event();
    self->check_irq = true;
}

bool Emulator::Impl::unmapped(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
    auto* self = static_cast<Impl*>(user);
    const char* kind = type == UC_MEM_READ_UNMAPPED    ? "read of"
                       : type == UC_MEM_WRITE_UNMAPPED ? "write to"
                                                       : "fetch from";
    self->fail(std::string(kind) + " unmapped address " + hex32(static_cast<uint32_t>(address)) + " (" +
               std::to_string(size) + " bytes, instruction at " + hex32(self->last_pc) + ")");
    return false;
}

bool Emulator::Impl::protect(uc_engine*, uc_mem_type type, uint64_t address, int, int64_t, void* user) {
    auto* self = static_cast<Impl*>(user);
    self->fail(std::string(type == UC_MEM_WRITE_PROT ? "write to flash at " : "protected access at ") +
               hex32(static_cast<uint32_t>(address)) + " (instruction at " + hex32(self->last_pc) + ")");
    return false;
}

void Emulator::Impl::open() {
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
        std::memcpy(sysmem.data() + std::size_t{4} * v, &target, 4);
    }
    sysmem[SYSMEM_LOOP - SYSMEM_BASE] = 0xFE;  // b .
    sysmem[SYSMEM_LOOP - SYSMEM_BASE + 1] = 0xE7;
    uc_mem_map_ptr(uc, SYSMEM_BASE, SYSMEM_SIZE, UC_PROT_READ | UC_PROT_EXEC, sysmem.data());
    uc_mem_map(uc, RAM_BASE, RAM_SIZE, UC_PROT_ALL);
    uc_mmio_map(uc, PERIPH_BASE, PERIPH_SIZE, mmio_read, this, mmio_write, this);
    uc_mmio_map(uc, SCS_BASE, 0x1000, scs_read, this, scs_write, this);
    uc_hook_add(uc, &h_code, UC_HOOK_CODE, reinterpret_cast<void*>(&code_hook), this, 1, 0);
    uc_hook_add(uc, &h_intr, UC_HOOK_INTR, reinterpret_cast<void*>(+[](uc_engine*, uint32_t intno, void* u) {
                    static_cast<Impl*>(u)->on_intr(intno);
                }),
                this, 1, 0);
    uc_hook_add(uc, &h_unmapped, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(&unmapped), this, 1, 0);
    uc_hook_add(uc, &h_prot, UC_HOOK_MEM_PROT, reinterpret_cast<void*>(&protect), this, 1, 0);
}

void Emulator::Impl::load(const std::string& path) {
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

void Emulator::Impl::reset() {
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

void Emulator::Impl::bootloader_go(uint32_t tick_phase, uint32_t address) {
    chip.rom_loader_state(tick_phase);
    chip.s.nvic.vtor = SYSMEM_BASE;
    chip_next = chip.next_event();
    start_core(true, address);
}

// Translated blocks, loop kinds and the slow-path marks all came from the
// old bytes; the code at both of the flash's addresses is translated anew.
void Emulator::Impl::flash_changed() {
    uc_ctl_remove_cache(uc, 0, FLASH_SIZE);
    uc_ctl_remove_cache(uc, FLASH_BASE, uint64_t{FLASH_BASE} + FLASH_SIZE);
    loop_kind.assign(FLASH_SIZE / 2, 0);
    idle_loops.clear();
    mark_special();
}

// SP and PC from the vector table at `table` (the image's), thread mode, the masks as given.
void Emulator::Impl::start_core(bool primask, uint32_t table) {
    halted = false;
    active.clear();
    chip.s.nvic.active = {};
    chip.s.nvic.current = 0;
    it_end = 0;
    stop_requested = false;
    check_irq = true;
    const uint32_t sp = mem32(table), pc = mem32(table + 4);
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

}  // namespace emu
