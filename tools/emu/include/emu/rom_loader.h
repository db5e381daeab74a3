// The F103's system-memory loader on USART1 (BOOT0 high), as the chip maker's
// application notes describe it: AN2606 (this part: protocol version 2.2,
// 8 data bits, even parity, the baud rate taken from the host's first 0x7F)
// and AN3155 (the USART protocol: every command a code and its complement,
// ACK 0x79 or NACK 0x1F, addresses big-endian with an XOR checksum).
//
// Bytes in, bytes out: feed() takes what the host sends and returns what the
// chip answers. It reads and writes the emulated chip's flash and RAM, and
// its Go starts the image there from the state the loader leaves. Each byte
// on the line and each flash operation counts toward a modelled time (no
// waiting: the figures, not the tests, are about time).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <emu/emulator.h>
#include <emu/part.h>

namespace emu {

namespace loader {

inline constexpr uint8_t SYNC = 0x7F;  // autobaud: the host's first byte
inline constexpr uint8_t ACK = 0x79;
inline constexpr uint8_t NACK = 0x1F;
inline constexpr uint8_t VERSION = 0x22;    // protocol 2.2 on this part
inline constexpr unsigned MAX_BLOCK = 256;  // bytes per Read or Write Memory

enum class Command : uint8_t {
    Get = 0x00,
    GetVersion = 0x01,  // and the read protection status
    GetId = 0x02,
    ReadMemory = 0x11,
    Go = 0x21,
    WriteMemory = 0x31,
    Erase = 0x43,
    WriteProtect = 0x63,
    WriteUnprotect = 0x73,
    ReadoutProtect = 0x82,
    ReadoutUnprotect = 0x92,
};
// What Get lists, in its order.
inline constexpr std::array<Command, 11> COMMANDS{Command::Get,
                                                  Command::GetVersion,
                                                  Command::GetId,
                                                  Command::ReadMemory,
                                                  Command::Go,
                                                  Command::WriteMemory,
                                                  Command::Erase,
                                                  Command::WriteProtect,
                                                  Command::WriteUnprotect,
                                                  Command::ReadoutProtect,
                                                  Command::ReadoutUnprotect};

// Erase's count byte for a global (mass) erase, followed by this checksum.
inline constexpr uint8_t GLOBAL_ERASE = 0xFF;

}  // namespace loader

// The option bytes as the flash holds them: each byte, then its complement.
struct OptionBytes {
    // As shipped: no readout protection (RDP 0xA5), no sector write-protected.
    static constexpr std::array<uint8_t, part::OPTION_BYTES_SIZE> unprotected() {
        std::array<uint8_t, part::OPTION_BYTES_SIZE> b{};
        for (std::size_t i = 0; i < b.size(); i += 2) {
            b[i] = 0xFF;
            b[i + 1] = 0x00;
        }
        b[0] = part::RDP_UNPROTECTED;
        b[1] = static_cast<uint8_t>(~part::RDP_UNPROTECTED);
        return b;
    }
    std::array<uint8_t, part::OPTION_BYTES_SIZE> bytes = unprotected();
    bool read_protected() const { return bytes[0] != part::RDP_UNPROTECTED; }
    // WRP0..WRP3: a cleared bit protects its sector of four pages.
    bool page_write_protected(uint32_t page) const;
};

// What crossed the line and what the flash did, for the figures.
struct LoaderTally {
    uint64_t host_bytes = 0;  // host to chip
    uint64_t chip_bytes = 0;  // chip to host
    uint64_t halfwords_programmed = 0;
    unsigned pages_erased = 0;
    unsigned mass_erases = 0;
    unsigned nacks = 0;
    unsigned resets = 0;  // system resets the protection commands made
    // Seconds at `baud` (11 bits a byte, both directions one after the
    // other) plus the flash's programming and erase times.
    double modelled_seconds(unsigned baud = part::LOADER_BAUD) const;
};

class RomLoader {
public:
    // The chip after a reset with BOOT0 high; its flash and RAM are `chip`'s.
    // Another device ID stands for a chip of another line (flashers must refuse it).
    explicit RomLoader(Emulator& chip, OptionBytes options = {}, uint16_t device_id = part::DEVICE_ID);

    // The chip's answer to `bytes` from the host (what it sends while they arrive).
    std::vector<uint8_t> feed(std::span<const uint8_t> bytes);
    // After a Go: the vector table it jumped to; the image runs on `chip`.
    std::optional<uint32_t> went() const { return went_; }
    const OptionBytes& options() const { return options_; }
    const LoaderTally& tally() const { return tally_; }
    // Whether the loader has seen its 0x7F since the last reset.
    bool synced() const { return phase_ != Phase::Sync; }

private:
    enum class Phase : uint8_t {
        Sync,
        Command,
        ReadAddress,
        ReadCount,
        GoAddress,
        WriteAddress,
        WriteCount,
        WriteData,
        EraseCount,
        ErasePages,
        GlobalEraseCheck,
        ProtectCount,
        ProtectSectors,
        Gone,
    };
    void byte(uint8_t b, std::vector<uint8_t>& out);
    void command(uint8_t code, std::vector<uint8_t>& out);
    void expect(Phase phase, std::size_t bytes);
    uint32_t address() const;
    bool address_ok(uint32_t addr, uint32_t bytes, bool writing) const;
    bool write(uint32_t addr, std::span<const uint8_t> data);
    bool erase_page(uint32_t page);
    void mass_erase();
    void system_reset();
    void options_rewritten();  // their page erased and written again
    void reply(std::vector<uint8_t>& out, uint8_t b);
    void refuse(std::vector<uint8_t>& out);  // a NACK

    Emulator& chip_;
    OptionBytes options_;
    uint16_t device_id_;
    LoaderTally tally_;
    Phase phase_ = Phase::Sync;
    std::size_t need_ = 1;
    std::vector<uint8_t> in_;
    uint32_t addr_ = 0;
    unsigned count_ = 0;
    std::optional<uint32_t> went_;
};

}  // namespace emu
