// Emulator's facade: the image, runs, snapshots and keys, memory and symbols,
// lines, ADC, I2C and display, each a thin call into the machine (core.h).
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <type_traits>

#include <acquisition/ina226_registers.h>

#include "core.h"

namespace emu {

using namespace core;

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

// ---- Emulator ----------------------------------------------------------------------------------

Emulator::Emulator(const std::string& elf_path, Options options) : impl_(std::make_unique<Impl>()) {
    impl_->opt = options;
    impl_->open();
    impl_->load(elf_path);
    impl_->reset();
}

Emulator::Emulator(BlankFlash, Options options) : impl_(std::make_unique<Impl>()) {
    impl_->opt = options;
    impl_->open();
    impl_->reset();
}

Emulator::~Emulator() {
    if (impl_ && impl_->uc) uc_close(impl_->uc);
}

std::optional<Symbol> Emulator::symbol(const std::string& name) const {
    auto it = impl_->by_name.find(name);
    if (it == impl_->by_name.end()) return std::nullopt;
    return it->second;
}

std::string Emulator::function_at(uint32_t addr) const {
    for (const auto& s : impl_->img.symbols)
        if (s.function && addr >= s.address && addr < s.address + std::max<uint32_t>(s.size, 2)) return s.name;
    return "";
}

const std::vector<Symbol>& Emulator::symbols() const {
    return impl_->img.symbols;
}
uint32_t Emulator::flash_used() const {
    return impl_->flash_used;
}
uint32_t Emulator::ram_static() const {
    return impl_->static_end - RAM_BASE;
}

void Emulator::reset() {
    impl_->reset();
}
void Emulator::core_reset(bool primask) {
    impl_->start_core(primask);
    impl_->chip_next = impl_->chip.next_event();
}
void Emulator::reset_into_bootloader_go(uint32_t tick_phase) {
    impl_->chip.system_reset();
    impl_->bootloader_go(tick_phase);
}
void Emulator::bootloader_go(uint32_t tick_phase, uint32_t table) {
    impl_->bootloader_go(tick_phase, table);
}
std::span<const uint8_t> Emulator::flash() const {
    return impl_->flash;
}
void Emulator::set_flash(uint32_t offset, std::span<const uint8_t> bytes) {
    if (offset > FLASH_SIZE || bytes.size() > FLASH_SIZE - offset)
        throw std::out_of_range("set_flash past the end of the flash");
    std::copy(bytes.begin(), bytes.end(), impl_->flash.begin() + offset);
    impl_->flash_changed();
}
void Emulator::scramble_configuration(uint64_t seed) {
    impl_->chip.scramble_configuration(seed);
    impl_->chip.update_irq_lines();
    impl_->chip_next = impl_->chip.next_event();
    impl_->check_irq = true;
}
std::vector<std::string> Emulator::off_reset_state() const {
    return impl_->chip.off_reset_state();
}
uint64_t Emulator::cycles() const {
    return impl_->cycles;
}
uint64_t Emulator::instructions() const {
    return impl_->instructions;
}
double Emulator::now_ms() const {
    return static_cast<double>(impl_->cycles) / static_cast<double>(CYCLES_PER_MS);
}

StopReason Emulator::run_for(uint64_t c) {
    auto r = impl_->run(impl_->cycles + c, UINT64_MAX);
    return r;
}
StopReason Emulator::run_for_ms(double ms) {
    return run_for(static_cast<uint64_t>(ms * static_cast<double>(CYCLES_PER_MS)));
}
StopReason Emulator::run_instructions(uint64_t n) {
    return impl_->run(UINT64_MAX, impl_->instructions + n);
}

bool Emulator::run_until(const std::function<bool()>& pred, uint64_t limit, uint64_t check_every) {
    const uint64_t end = impl_->cycles + limit;
    if (pred()) return true;
    while (impl_->cycles < end) {
        const auto r = impl_->run(std::min(end, impl_->cycles + check_every), UINT64_MAX);
        if (pred()) return true;
        if (r == StopReason::Error || r == StopReason::Halted) return false;
    }
    return false;
}

bool Emulator::run_to(uint32_t addr, uint64_t limit) {
    bool hit = false;
    auto& bl = impl_->breaks[addr];
    bl.push_back([this, &hit] {
        if (hit) return;
        hit = true;
        impl_->stop_requested = true;
        impl_->break_requested = true;
    });
    const size_t idx = bl.size() - 1;
    impl_->set_break(addr, true);
    const uint64_t end = impl_->cycles + limit;
    impl_->run(end, UINT64_MAX);
    auto& after = impl_->breaks[addr];
    if (idx < after.size()) after.erase(after.begin() + static_cast<long>(idx));
    if (after.empty()) {
        impl_->breaks.erase(addr);
        impl_->set_break(addr, false);
    }
    return hit;
}

bool Emulator::halted() const {
    return impl_->halted;
}
const std::string& Emulator::error() const {
    return impl_->error;
}
uint32_t Emulator::pc() const {
    return impl_->rd(UC_ARM_REG_PC) & ~1u;
}
uint32_t Emulator::reg(int n) const {
    static constexpr int regs[16] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                     UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                     UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                                     UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,  UC_ARM_REG_PC};
    return impl_->rd(regs[n & 15]);
}
void Emulator::set_reg(int n, uint32_t value) {
    static constexpr int regs[16] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                     UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                     UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                                     UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,  UC_ARM_REG_PC};
    impl_->wr(regs[n & 15], (n & 15) == 15 ? value | 1u : value);
    impl_->it_end = 0;
}
uint32_t Emulator::sp() const {
    return impl_->rd(UC_ARM_REG_SP);
}
bool Emulator::primask() const {
    return impl_->rd(UC_ARM_REG_PRIMASK) & 1u;
}
std::vector<int> Emulator::active_exceptions() const {
    return impl_->active;
}

void Emulator::break_at(uint32_t addr, std::function<void()> fn) {
    impl_->breaks[addr].push_back(std::move(fn));
    impl_->set_break(addr, true);
}
void Emulator::clear_breaks() {
    for (const auto& [addr, fns] : impl_->breaks) impl_->set_break(addr, false);
    impl_->breaks.clear();
}
void Emulator::set_pending(int exc) {
    if (bool* flag = impl_->chip.s.nvic.pending_flag(exc)) *flag = true;
    impl_->check_irq = true;
}
void Emulator::on_exception(std::function<void(int)> fn) {
    impl_->exception_hooks.push_back(std::move(fn));
}
void Emulator::clear_exception_hooks() {
    impl_->exception_hooks.clear();
}

std::unique_ptr<Snapshot> Emulator::save() const {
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

void Emulator::Impl::put_core(std::string& key, std::span<const int> regs) const {
    auto put = [&key](const void* p, size_t n) { key.append(static_cast<const char*>(p), n); };
    for (int r : regs) {
        const uint32_t v = rd(r);
        put(&v, sizeof v);
    }
    for (int e : active) put(&e, sizeof e);
    const char h = halted ? 1 : 0;
    put(&h, 1);
}

std::vector<uint8_t> Emulator::Impl::ram() const {
    std::vector<uint8_t> bytes(RAM_SIZE);
    uc_mem_read(uc, RAM_BASE, bytes.data(), RAM_SIZE);
    return bytes;
}

std::string Emulator::state_key() const {
    static_assert(std::is_trivially_copyable_v<ChipState>, "the key copies the models' state as bytes");
    std::string key;
    auto put = [&key](const void* p, size_t n) { key.append(static_cast<const char*>(p), n); };
    put(&impl_->cycles, sizeof impl_->cycles);
    static constexpr int regs[] = {UC_ARM_REG_R0,   UC_ARM_REG_R1,      UC_ARM_REG_R2,     UC_ARM_REG_R3,
                                   UC_ARM_REG_R4,   UC_ARM_REG_R5,      UC_ARM_REG_R6,     UC_ARM_REG_R7,
                                   UC_ARM_REG_R8,   UC_ARM_REG_R9,      UC_ARM_REG_R10,    UC_ARM_REG_R11,
                                   UC_ARM_REG_R12,  UC_ARM_REG_SP,      UC_ARM_REG_LR,     UC_ARM_REG_PC,
                                   UC_ARM_REG_XPSR, UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI};
    impl_->put_core(key, regs);
    const std::vector<uint8_t> ram = impl_->ram();
    put(ram.data(), ram.size());
    put(&impl_->chip.s, sizeof impl_->chip.s);
    return key;
}

std::string Emulator::behaviour_key() const {
    std::string key;
    auto put = [&key](const void* p, size_t n) { key.append(static_cast<const char*>(p), n); };
    static constexpr int regs[] = {
        UC_ARM_REG_R0,      UC_ARM_REG_R1,        UC_ARM_REG_R2,     UC_ARM_REG_R3, UC_ARM_REG_R4,   UC_ARM_REG_R5,
        UC_ARM_REG_R6,      UC_ARM_REG_R7,        UC_ARM_REG_R8,     UC_ARM_REG_R9, UC_ARM_REG_R10,  UC_ARM_REG_R11,
        UC_ARM_REG_R12,     UC_ARM_REG_SP,        UC_ARM_REG_LR,     UC_ARM_REG_PC, UC_ARM_REG_XPSR, UC_ARM_REG_PRIMASK,
        UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK, UC_ARM_REG_CONTROL};
    impl_->put_core(key, regs);
    const uint32_t sp = impl_->rd(UC_ARM_REG_SP);
    const std::vector<uint8_t> ram = impl_->ram();
    put(ram.data(), impl_->static_end - RAM_BASE);
    if (sp >= RAM_BASE && sp < RAM_BASE + RAM_SIZE) put(ram.data() + (sp - RAM_BASE), RAM_BASE + RAM_SIZE - sp);
    ChipState c = impl_->chip.behaviour_state();
    __builtin_clear_padding(&c);
    put(&c, sizeof c);
    return key;
}

void Emulator::restore(const Snapshot& snap) {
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

uint32_t Emulator::read32(uint32_t a) const {
    uint32_t v = 0;
    uc_mem_read(impl_->uc, a, &v, 4);
    return v;
}
uint16_t Emulator::read16(uint32_t a) const {
    uint16_t v = 0;
    uc_mem_read(impl_->uc, a, &v, 2);
    return v;
}
uint8_t Emulator::read8(uint32_t a) const {
    uint8_t v = 0;
    uc_mem_read(impl_->uc, a, &v, 1);
    return v;
}
void Emulator::write8(uint32_t a, uint8_t v) {
    uc_mem_write(impl_->uc, a, &v, 1);
}
void Emulator::write16(uint32_t a, uint16_t v) {
    uc_mem_write(impl_->uc, a, &v, 2);
}
void Emulator::write32(uint32_t a, uint32_t v) {
    uc_mem_write(impl_->uc, a, &v, 4);
}

uint32_t require_symbol(const Emulator& b, const std::string& name) {
    auto s = b.symbol(name);
    if (!s) throw std::runtime_error("symbol " + name + " not in the firmware image");
    return s->address;
}

uint32_t Emulator::read_symbol(const std::string& name, unsigned size, unsigned index) const {
    const uint32_t a = require_symbol(*this, name) + size * index;
    return size == 1 ? read8(a) : size == 2 ? read16(a) : read32(a);
}
void Emulator::write_symbol(const std::string& name, unsigned size, uint32_t value, unsigned index) {
    const uint32_t a = require_symbol(*this, name) + size * index;
    if (size == 1)
        write8(a, static_cast<uint8_t>(value));
    else if (size == 2)
        write16(a, static_cast<uint16_t>(value));
    else
        write32(a, value);
}
float Emulator::read_float(const std::string& name, unsigned index) const {
    const uint32_t bits = read_symbol(name, 4, index);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

uint32_t Emulator::stack_top() const {
    return impl_->mem32(FLASH_BASE);
}
uint32_t Emulator::stack_high_water() const {
    const uint32_t top = stack_top();
    uint32_t a = (impl_->static_end + 3u) & ~3u;
    for (; a < top; a += 4)
        if (read32(a) != STACK_PATTERN) break;
    return top - a;
}

void Emulator::drive(Pin p, bool high) {
    impl_->chip.drive(p.port, p.pin, true, high);
    impl_->check_irq = true;
}
void Emulator::release(Pin p) {
    impl_->chip.drive(p.port, p.pin, false, false);
    impl_->check_irq = true;
}
bool Emulator::level(Pin p) const {
    return impl_->chip.outside_level(p.port, p.pin);
}
bool Emulator::is_output(Pin p) const {
    return impl_->chip.is_output(p.port, p.pin);
}
bool Emulator::drives_high(Pin p) const {
    const Chip& c = impl_->chip;
    const GpioPort& g = c.s.gpio[static_cast<unsigned>(p.port)];
    const uint32_t cfg = ((p.pin < 8 ? g.crl : g.crh) >> ((p.pin % 8) * 4)) & 0xFu;
    const bool push_pull_output = (cfg & 3u) != 0 && ((cfg >> 2) & 1u) == 0;
    return push_pull_output && c.outside_level(p.port, p.pin);
}
const std::vector<LineWrite>& Emulator::line_writes() const {
    return impl_->chip.line_writes;
}
void Emulator::clear_line_writes() {
    impl_->chip.line_writes.clear();
}
unsigned Emulator::odr_writes() const {
    return impl_->chip.s.odr_writes;
}

void Emulator::set_adc(unsigned channel, uint16_t count) {
    impl_->chip.s.adc.input.at(channel) = count;
}
uint16_t Emulator::adc_input(unsigned channel) const {
    return impl_->chip.s.adc.input.at(channel);
}
unsigned Emulator::scans_started() const {
    return impl_->chip.s.adc.scans_started;
}
unsigned Emulator::scans_completed() const {
    return impl_->chip.s.dma.transfers_complete;
}
void Emulator::set_dma_stuck(bool stuck) {
    impl_->chip.s.dma.stuck = stuck;
}
bool Emulator::complete_scan_now() {
    const bool r = impl_->chip.complete_scan_now();
    impl_->check_irq = true;
    impl_->chip_next = impl_->chip.next_event();
    return r;
}
bool Emulator::scan_in_flight() const {
    return impl_->chip.s.adc.scanning;
}
void Emulator::set_manual_adc(bool manual) {
    auto& a = impl_->chip.s.adc;
    impl_->chip.s.manual_adc = manual;
    if (manual)
        a.next_conv = NEVER;
    else if (a.scanning && a.next_conv == NEVER)
        a.next_conv = impl_->cycles + 1;
    impl_->chip_next = impl_->chip.next_event();
}

void Emulator::attach_ina226(uint8_t address7, uint16_t reg) {
    impl_->chip.s.ina.attach(address7, reg);
}
void Emulator::detach_ina226() {
    impl_->chip.s.ina.attached = false;
}
void Emulator::set_ina226_register(uint16_t reg) {
    impl_->chip.s.ina.set_measurement(ina226::REG_BUS_VOLTAGE, reg);
}
const std::vector<I2cTransfer>& Emulator::i2c_log() const {
    return impl_->chip.i2c_log;
}
void Emulator::lock_i2c_filter() {
    impl_->chip.s.i2c_bus.filter_locked = true;
    impl_->chip.s.i2c_bus.scl_toggled = false;
}
bool Emulator::i2c_filter_locked() const {
    return impl_->chip.s.i2c_bus.filter_locked;
}
void Emulator::hold_i2c_sda(unsigned pulses) {
    impl_->chip.i2c_hold_sda(pulses);
    impl_->check_irq = true;
    impl_->chip_next = impl_->chip.next_event();
}
void Emulator::set_ina226_answering(bool answering) {
    impl_->chip.s.ina.answering = answering;
}
void Emulator::short_i2c_line(::Line line, bool shorted) {
    impl_->chip.i2c_short(line.pin, shorted);
    impl_->check_irq = true;
    impl_->chip_next = impl_->chip.next_event();
}
unsigned Emulator::i2c_scl_pulses() const {
    return impl_->chip.s.i2c_bus.scl_pulses;
}
unsigned Emulator::i2c_swrst() const {
    return impl_->chip.s.i2c_bus.swrst;
}

bool Emulator::glass_pixel(int x, int y) const {
    return impl_->chip.s.lcd.pixel(x, y);
}
std::string Emulator::glass_text() const {
    std::string s;
    s.reserve(static_cast<std::size_t>(GLASS_W + 1) * GLASS_H);
    for (int y = 0; y < GLASS_H; ++y) {
        for (int x = 0; x < GLASS_W; ++x) s += glass_pixel(x, y) ? '#' : '.';
        s += '\n';
    }
    return s;
}
bool Emulator::display_on() const {
    return impl_->chip.s.lcd.display_on;
}
unsigned Emulator::lcd_data_bytes() const {
    return impl_->chip.s.lcd.data_bytes;
}
unsigned Emulator::lcd_command_bytes() const {
    return impl_->chip.s.lcd.command_bytes;
}
unsigned Emulator::lcd_frames() const {
    return impl_->chip.s.lcd.frames;
}
std::vector<uint8_t> Emulator::lcd_unknown_commands() const {
    const auto& l = impl_->chip.s.lcd;
    return {l.unknown.begin(), l.unknown.begin() + std::min<size_t>(l.unknown_count, l.unknown.size())};
}
unsigned Emulator::spi_bytes() const {
    return impl_->chip.s.spi.bytes;
}

}  // namespace emu
