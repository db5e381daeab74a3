// The system-memory loader's USART protocol (AN3155) on the F103 (AN2606),
// with the flash interface's rules for what it writes (RM0008: a half-word
// programs only where the flash is erased, unless it writes zero; a
// write-protected page neither programs nor erases).
#include <emu/rom_loader.h>

#include <algorithm>

namespace emu {

using loader::ACK;
using loader::Command;
using loader::NACK;

namespace {

constexpr unsigned WRP_SECTORS = part::PAGES / part::PAGES_PER_WRP_SECTOR;

uint8_t xor_of(std::span<const uint8_t> bytes) {
    uint8_t x = 0;
    for (uint8_t b : bytes) x ^= b;
    return x;
}

bool inside(uint32_t addr, uint32_t bytes, uint32_t base, uint32_t size) {
    return addr >= base && addr - base <= size && bytes <= size - (addr - base);
}

bool in_flash(uint32_t addr, uint32_t bytes) {
    return inside(addr, bytes, part::FLASH_BASE, part::FLASH_SIZE);
}
bool in_ram(uint32_t addr, uint32_t bytes) {
    return inside(addr, bytes, part::RAM_BASE, part::RAM_SIZE);
}
bool in_options(uint32_t addr, uint32_t bytes) {
    return inside(addr, bytes, part::OPTION_BYTES, part::OPTION_BYTES_SIZE);
}
bool in_sysmem(uint32_t addr, uint32_t bytes) {
    return inside(addr, bytes, part::SYSMEM_BASE, part::SYSMEM_LOADER_SIZE);
}

}  // namespace

bool OptionBytes::page_write_protected(uint32_t page) const {
    const uint32_t sector = page / part::PAGES_PER_WRP_SECTOR;
    const uint8_t wrp = bytes[8 + 2 * (sector / 8)];
    return (wrp & (1u << (sector % 8))) == 0;
}

double LoaderTally::modelled_seconds(unsigned baud) const {
    const double wire = static_cast<double>(host_bytes + chip_bytes) * part::BITS_PER_BYTE_8E1 / baud;
    return wire + static_cast<double>(halfwords_programmed) * part::PROGRAM_HALFWORD_S +
           pages_erased * part::PAGE_ERASE_S + mass_erases * part::MASS_ERASE_S;
}

RomLoader::RomLoader(Emulator& chip, OptionBytes options, uint16_t device_id)
    : chip_(chip), options_(options), device_id_(device_id) {}

std::vector<uint8_t> RomLoader::feed(std::span<const uint8_t> bytes) {
    std::vector<uint8_t> out;
    for (uint8_t b : bytes) {
        ++tally_.host_bytes;
        byte(b, out);
    }
    return out;
}

void RomLoader::reply(std::vector<uint8_t>& out, uint8_t b) {
    out.push_back(b);
    ++tally_.chip_bytes;
}

void RomLoader::refuse(std::vector<uint8_t>& out) {
    reply(out, NACK);
    ++tally_.nacks;
}

void RomLoader::expect(Phase phase, std::size_t bytes) {
    phase_ = phase;
    need_ = bytes;
    in_.clear();
}

uint32_t RomLoader::address() const {
    return static_cast<uint32_t>(in_[0]) << 24 | static_cast<uint32_t>(in_[1]) << 16 |
           static_cast<uint32_t>(in_[2]) << 8 | in_[3];
}

// Where Read Memory may read, Write Memory write and Go jump.
bool RomLoader::address_ok(uint32_t addr, uint32_t bytes, bool writing) const {
    if (in_flash(addr, bytes) || in_ram(addr, bytes)) return true;
    if (writing) return addr == part::OPTION_BYTES && in_options(addr, bytes);
    return in_options(addr, bytes) || in_sysmem(addr, bytes);
}

void RomLoader::byte(uint8_t b, std::vector<uint8_t>& out) {
    if (phase_ == Phase::Gone) return;  // the image runs; the loader is gone
    in_.push_back(b);
    if (in_.size() < need_) return;
    const auto nack = [&] {
        refuse(out);
        expect(Phase::Command, 2);
    };
    // Address phases: four bytes, most significant first, and their XOR.
    const bool address_phase =
        phase_ == Phase::ReadAddress || phase_ == Phase::GoAddress || phase_ == Phase::WriteAddress;
    if (address_phase && xor_of(std::span(in_).first(4)) != in_[4]) return nack();
    switch (phase_) {
        case Phase::Sync:
            // Nothing is answered before the 0x7F that sets the baud rate.
            if (b != loader::SYNC) return in_.clear();
            reply(out, ACK);
            return expect(Phase::Command, 2);
        case Phase::Command:
            if ((in_[0] ^ in_[1]) != 0xFF) return nack();
            return command(in_[0], out);
        case Phase::ReadAddress:
            addr_ = address();
            if (!address_ok(addr_, 1, false)) return nack();
            reply(out, ACK);
            return expect(Phase::ReadCount, 2);
        case Phase::ReadCount: {
            const uint32_t n = in_[0] + 1u;
            if ((in_[0] ^ in_[1]) != 0xFF || !address_ok(addr_, n, false)) return nack();
            reply(out, ACK);
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t a = addr_ + i;
                if (in_flash(a, 1))
                    reply(out, chip_.flash()[a - part::FLASH_BASE]);
                else if (in_options(a, 1))
                    reply(out, options_.bytes[a - part::OPTION_BYTES]);
                else
                    reply(out, chip_.read8(a));
            }
            return expect(Phase::Command, 2);
        }
        case Phase::GoAddress:
            addr_ = address();
            if (!in_flash(addr_, 8) && !in_ram(addr_, 8)) return nack();
            reply(out, ACK);
            went_ = addr_;
            chip_.bootloader_go(0, addr_);
            return expect(Phase::Gone, 1);
        case Phase::WriteAddress:
            addr_ = address();
            if (!address_ok(addr_, 1, true)) return nack();
            reply(out, ACK);
            return expect(Phase::WriteCount, 1);
        case Phase::WriteCount:
            count_ = in_[0] + 1u;
            return expect(Phase::WriteData, count_ + 1);  // the data, then its checksum
        case Phase::WriteData: {
            // in_ holds the data and its checksum; the count byte came before.
            in_.insert(in_.begin(), static_cast<uint8_t>(count_ - 1));
            const std::span data = std::span(in_).subspan(1, count_);
            if (xor_of(std::span(in_).first(count_ + 1)) != in_.back()) return nack();
            if (!address_ok(addr_, count_, true) || !write(addr_, data)) return nack();
            reply(out, ACK);
            if (in_options(addr_, 1)) return system_reset();
            return expect(Phase::Command, 2);
        }
        case Phase::EraseCount:
            if (in_[0] == loader::GLOBAL_ERASE) return expect(Phase::GlobalEraseCheck, 1);
            count_ = in_[0] + 1u;
            return expect(Phase::ErasePages, count_ + 1);
        case Phase::GlobalEraseCheck:
            if (in_[0] != 0x00) return nack();
            for (uint32_t p = 0; p < part::PAGES; ++p)
                if (options_.page_write_protected(p)) return nack();
            mass_erase();
            reply(out, ACK);
            return expect(Phase::Command, 2);
        case Phase::ErasePages: {
            in_.insert(in_.begin(), static_cast<uint8_t>(count_ - 1));
            if (xor_of(std::span(in_).first(count_ + 1)) != in_.back()) return nack();
            const std::span pages = std::span(in_).subspan(1, count_);
            if (std::any_of(pages.begin(), pages.end(), [](uint8_t p) { return p >= part::PAGES; })) return nack();
            for (uint8_t p : pages)
                if (!erase_page(p)) return nack();
            reply(out, ACK);
            return expect(Phase::Command, 2);
        }
        case Phase::ProtectCount:
            count_ = in_[0] + 1u;
            return expect(Phase::ProtectSectors, count_ + 1);
        case Phase::ProtectSectors: {
            in_.insert(in_.begin(), static_cast<uint8_t>(count_ - 1));
            if (xor_of(std::span(in_).first(count_ + 1)) != in_.back()) return nack();
            const std::span sectors = std::span(in_).subspan(1, count_);
            if (std::any_of(sectors.begin(), sectors.end(), [](uint8_t s) { return s >= WRP_SECTORS; })) return nack();
            for (uint8_t s : sectors) {
                uint8_t& wrp = options_.bytes[8 + 2 * (s / 8)];
                wrp = static_cast<uint8_t>(wrp & ~(1u << (s % 8)));
                options_.bytes[9 + 2 * (s / 8)] = static_cast<uint8_t>(~wrp);
            }
            options_rewritten();
            reply(out, ACK);
            return system_reset();
        }
        case Phase::Gone:
            return;
    }
}

void RomLoader::command(uint8_t code, std::vector<uint8_t>& out) {
    const bool protect = options_.read_protected();
    // Under readout protection the loader answers only what reads no memory.
    const auto allowed = [&] {
        if (!protect) {
            reply(out, ACK);
            return true;
        }
        refuse(out);
        expect(Phase::Command, 2);
        return false;
    };
    switch (static_cast<Command>(code)) {
        case Command::Get:
            reply(out, ACK);
            reply(out, static_cast<uint8_t>(loader::COMMANDS.size()));  // bytes that follow, less one
            reply(out, loader::VERSION);
            for (Command c : loader::COMMANDS) reply(out, static_cast<uint8_t>(c));
            reply(out, ACK);
            return expect(Phase::Command, 2);
        case Command::GetVersion:
            reply(out, ACK);
            reply(out, loader::VERSION);
            reply(out, 0x00);  // two option bytes, zero on this part
            reply(out, 0x00);
            reply(out, ACK);
            return expect(Phase::Command, 2);
        case Command::GetId:
            reply(out, ACK);
            reply(out, 1);  // two bytes follow
            reply(out, static_cast<uint8_t>(device_id_ >> 8));
            reply(out, static_cast<uint8_t>(device_id_ & 0xFF));
            reply(out, ACK);
            return expect(Phase::Command, 2);
        case Command::ReadMemory:
            if (allowed()) expect(Phase::ReadAddress, 5);
            return;
        case Command::Go:
            if (allowed()) expect(Phase::GoAddress, 5);
            return;
        case Command::WriteMemory:
            if (allowed()) expect(Phase::WriteAddress, 5);
            return;
        case Command::Erase:
            if (allowed()) expect(Phase::EraseCount, 1);
            return;
        case Command::WriteProtect:
            if (allowed()) expect(Phase::ProtectCount, 1);
            return;
        case Command::WriteUnprotect:
            if (!allowed()) return;
            for (unsigned i = 8; i < part::OPTION_BYTES_SIZE; i += 2) {
                options_.bytes[i] = 0xFF;
                options_.bytes[i + 1] = 0x00;
            }
            options_rewritten();
            reply(out, ACK);
            return system_reset();
        case Command::ReadoutProtect:
            if (!allowed()) return;
            options_.bytes[0] = 0x00;
            options_.bytes[1] = 0xFF;
            options_rewritten();
            reply(out, ACK);
            return system_reset();
        case Command::ReadoutUnprotect:
            // Removing the protection erases the whole flash first.
            reply(out, ACK);
            mass_erase();
            options_.bytes[0] = part::RDP_UNPROTECTED;
            options_.bytes[1] = static_cast<uint8_t>(~part::RDP_UNPROTECTED);
            options_rewritten();
            reply(out, ACK);
            return system_reset();
    }
    refuse(out);  // a code this loader does not have
    expect(Phase::Command, 2);
}

// Flash by half-words as the flash interface programs them; RAM as it is;
// the option bytes erased, then written.
bool RomLoader::write(uint32_t addr, std::span<const uint8_t> data) {
    if (in_ram(addr, static_cast<uint32_t>(data.size()))) {
        for (std::size_t i = 0; i < data.size(); ++i) chip_.write8(addr + static_cast<uint32_t>(i), data[i]);
        return true;
    }
    if (in_options(addr, static_cast<uint32_t>(data.size()))) {
        options_.bytes.fill(0xFF);
        std::copy(data.begin(), data.end(), options_.bytes.begin() + (addr - part::OPTION_BYTES));
        options_rewritten();
        return true;
    }
    // AN3155: the block's address and length are multiples of four.
    if (addr % 4 != 0 || data.size() % 4 != 0) return false;
    const uint32_t offset = addr - part::FLASH_BASE;
    const std::span<const uint8_t> held = chip_.flash().subspan(offset, data.size());
    std::vector<uint8_t> bytes(held.begin(), held.end());
    bool ok = true;
    for (std::size_t i = 0; i < data.size() && ok; i += 2) {
        if (options_.page_write_protected((offset + static_cast<uint32_t>(i)) / part::PAGE_SIZE)) {
            ok = false;
            break;
        }
        const unsigned old = bytes[i] | bytes[i + 1] << 8, fresh = data[i] | data[i + 1] << 8;
        ++tally_.halfwords_programmed;
        if (old != 0xFFFF && fresh != 0) {
            ok = false;  // a programming error: the half-word keeps what it held
            break;
        }
        bytes[i] = data[i];
        bytes[i + 1] = data[i + 1];
    }
    chip_.set_flash(offset, bytes);
    return ok;
}

bool RomLoader::erase_page(uint32_t page) {
    if (options_.page_write_protected(page)) return false;
    const std::vector<uint8_t> erased(part::PAGE_SIZE, 0xFF);
    chip_.set_flash(page * part::PAGE_SIZE, erased);
    ++tally_.pages_erased;
    return true;
}

void RomLoader::mass_erase() {
    const std::vector<uint8_t> erased(part::FLASH_SIZE, 0xFF);
    chip_.set_flash(0, erased);
    ++tally_.mass_erases;
}

void RomLoader::options_rewritten() {
    ++tally_.pages_erased;
    tally_.halfwords_programmed += part::OPTION_BYTES_SIZE / 2;
}

// The protection commands end in a system reset: the loader starts again
// and waits for its 0x7F (BOOT0 still high).
void RomLoader::system_reset() {
    ++tally_.resets;
    expect(Phase::Sync, 1);
}

}  // namespace emu
