// The ROM loader model in process: what AN3155 has the chip do where
// stm32flash (tests/stm32flash_test.sh) does not go: silence before the
// 0x7F, NACKs for bad checksums, addresses and blocks, the flash
// interface's refusals, write protection and the resets the protection
// commands make.
#include <gtest/gtest.h>

#include <vector>

#include <emu/emulator.h>
#include <emu/rom_loader.h>

namespace {

using emu::loader::ACK;
using emu::loader::Command;
using emu::loader::NACK;
using Bytes = std::vector<uint8_t>;
namespace part = emu::part;

Bytes cmd(Command c) {
    const auto code = static_cast<uint8_t>(c);
    return {code, static_cast<uint8_t>(~code)};
}

Bytes addr(uint32_t a) {
    Bytes b{static_cast<uint8_t>(a >> 24), static_cast<uint8_t>(a >> 16), static_cast<uint8_t>(a >> 8),
            static_cast<uint8_t>(a)};
    b.push_back(b[0] ^ b[1] ^ b[2] ^ b[3]);
    return b;
}

Bytes block(const Bytes& data) {
    Bytes b{static_cast<uint8_t>(data.size() - 1)};
    uint8_t x = b[0];
    for (uint8_t d : data) {
        b.push_back(d);
        x ^= d;
    }
    b.push_back(x);
    return b;
}

struct Chip {
    emu::Emulator board{emu::BlankFlash{}};
    emu::RomLoader loader;
    explicit Chip(emu::OptionBytes o = {}) : loader(board, o) {}
    Bytes send(const Bytes& b) { return loader.feed(b); }
    void sync() { ASSERT_EQ(send({emu::loader::SYNC}), Bytes{ACK}); }
    // Write Memory's three steps; the last answer.
    uint8_t write(uint32_t a, const Bytes& data) {
        if (send(cmd(Command::WriteMemory)) != Bytes{ACK}) return NACK;
        if (send(addr(a)) != Bytes{ACK}) return NACK;
        const Bytes r = send(block(data));
        return r.size() == 1 ? r[0] : 0;
    }
    uint8_t erase_pages(const Bytes& pages) {
        if (send(cmd(Command::Erase)) != Bytes{ACK}) return NACK;
        const Bytes r = send(block(pages));
        return r.size() == 1 ? r[0] : 0;
    }
};

TEST(EmuRomLoader, AnswersNothingBeforeTheSyncByteThenIdentifiesThePart) {
    Chip c;
    EXPECT_EQ(c.send({0x00, 0x55, 0xFF, 0x02, 0xFD}), Bytes{}) << "no answer before the 0x7F";
    EXPECT_FALSE(c.loader.synced());
    c.sync();
    EXPECT_EQ(c.send(cmd(Command::GetId)), (Bytes{ACK, 1, part::DEVICE_ID >> 8, part::DEVICE_ID & 0xFF, ACK}));
    const Bytes get = c.send(cmd(Command::Get));
    ASSERT_EQ(get.size(), 3 + emu::loader::COMMANDS.size() + 1);
    EXPECT_EQ(get[1], emu::loader::COMMANDS.size());
    EXPECT_EQ(get[2], emu::loader::VERSION);
    EXPECT_EQ(get[3 + 6], static_cast<uint8_t>(Command::Erase)) << "Erase 0x43, not Extended Erase, on this part";
    EXPECT_EQ(c.send(cmd(Command::GetVersion)), (Bytes{ACK, emu::loader::VERSION, 0, 0, ACK}));
}

// Each malformed exchange is refused with one NACK, and the loader is back
// waiting for a command.
TEST(EmuRomLoader, RefusesBadFramesAddressesAndBlocks) {
    struct Case {
        const char* what;
        Bytes exchange;  // after the ACKs of the steps before
    };
    const uint32_t flash = part::FLASH_BASE;
    const Bytes bad_addr_checksum = [&] {
        Bytes b = addr(flash);
        b[4] ^= 1;
        return b;
    }();
    const std::vector<Case> cases{
        {"a command without its complement", {0x11, 0xEF}},
        {"a code the loader does not have", {0x44, 0xBB}},
    };
    for (const auto& k : cases) {
        Chip c;
        c.sync();
        EXPECT_EQ(c.send(k.exchange), Bytes{NACK}) << k.what;
        EXPECT_EQ(c.send(cmd(Command::GetId)).front(), ACK) << k.what << ": back to commands";
    }
    {
        Chip c;
        c.sync();
        c.send(cmd(Command::ReadMemory));
        EXPECT_EQ(c.send(bad_addr_checksum), Bytes{NACK}) << "an address with a bad checksum";
        c.send(cmd(Command::ReadMemory));
        EXPECT_EQ(c.send(addr(flash + part::FLASH_SIZE)), Bytes{NACK}) << "a read past the flash";
        c.send(cmd(Command::ReadMemory));
        c.send(addr(flash + part::FLASH_SIZE - 16));
        EXPECT_EQ(c.send({31, static_cast<uint8_t>(~31)}), Bytes{NACK}) << "32 bytes from 16 before the end";
        c.send(cmd(Command::Go));
        EXPECT_EQ(c.send(addr(0x40000000)), Bytes{NACK}) << "Go to a peripheral";
        EXPECT_FALSE(c.loader.went());
    }
    {
        Chip c;
        c.sync();
        Bytes data(8, 0x12);
        Bytes framed = block(data);
        framed.back() ^= 0x80;
        c.send(cmd(Command::WriteMemory));
        c.send(addr(flash));
        EXPECT_EQ(c.send(framed), Bytes{NACK}) << "a block with a bad checksum";
        EXPECT_EQ(c.write(flash + 2, Bytes(4, 0)), NACK) << "a block not on a multiple of four";
        EXPECT_EQ(c.write(flash, Bytes(6, 0)), NACK) << "a block not a multiple of four long";
        EXPECT_EQ(c.write(flash + part::FLASH_SIZE - 4, Bytes(8, 0)), NACK) << "a block past the flash";
        EXPECT_EQ(c.board.flash()[0], 0xFF) << "nothing of the refused blocks written";
        EXPECT_EQ(c.erase_pages({part::PAGES}), NACK) << "a page past the flash";
    }
}

// The flash interface programs a half-word only where the flash is erased
// (or writes zero): a second write of other bytes is refused until an erase.
TEST(EmuRomLoader, ProgramsOnlyErasedFlashAndErasesByPage) {
    Chip c;
    c.sync();
    const uint32_t page1 = part::FLASH_BASE + part::PAGE_SIZE;
    ASSERT_EQ(c.write(page1, {1, 2, 3, 4}), ACK);
    EXPECT_EQ(c.board.flash()[part::PAGE_SIZE + 2], 3);
    EXPECT_EQ(c.write(page1, {5, 6, 7, 8}), NACK) << "programmed flash takes no other bytes";
    EXPECT_EQ(c.write(page1, {0, 0, 0, 0}), ACK) << "zero programs over anything";
    ASSERT_EQ(c.write(part::FLASH_BASE, {9, 9, 9, 9}), ACK);
    EXPECT_EQ(c.erase_pages({1}), ACK);
    EXPECT_EQ(c.board.flash()[part::PAGE_SIZE], 0xFF) << "page 1 erased";
    EXPECT_EQ(c.board.flash()[0], 9) << "page 0 kept";
    EXPECT_EQ(c.write(page1, {5, 6, 7, 8}), ACK);
    c.send(cmd(Command::Erase));
    EXPECT_EQ(c.send({emu::loader::GLOBAL_ERASE, 0x00}), Bytes{ACK});
    EXPECT_EQ(c.board.flash()[0], 0xFF) << "the global erase takes page 0 too";
    EXPECT_EQ(c.loader.tally().mass_erases, 1u);
    EXPECT_EQ(c.loader.tally().pages_erased, 1u);
}

// Write protection (option bytes WRP) refuses erases and writes in its
// sectors; the protection commands end with a system reset, after which
// the loader waits for a new 0x7F.
TEST(EmuRomLoader, WriteProtectionAndTheResetsOfTheProtectionCommands) {
    Chip c;
    c.sync();
    c.send(cmd(Command::WriteProtect));
    EXPECT_EQ(c.send(block({1})), Bytes{ACK}) << "sector 1: pages 4 to 7";
    EXPECT_FALSE(c.loader.synced()) << "a system reset follows";
    EXPECT_EQ(c.send(cmd(Command::GetId)), Bytes{}) << "silent until the next 0x7F";
    c.sync();
    EXPECT_EQ(c.erase_pages({5}), NACK);
    EXPECT_EQ(c.write(part::FLASH_BASE + 6 * part::PAGE_SIZE, {1, 2, 3, 4}), NACK);
    EXPECT_EQ(c.erase_pages({3}), ACK) << "outside the sector";
    c.send(cmd(Command::Erase));
    EXPECT_EQ(c.send({emu::loader::GLOBAL_ERASE, 0x00}), Bytes{NACK}) << "no mass erase over a protected sector";
    EXPECT_EQ(c.send(cmd(Command::WriteUnprotect)), (Bytes{ACK, ACK}));
    c.sync();
    EXPECT_EQ(c.erase_pages({5}), ACK);
    EXPECT_EQ(c.loader.tally().resets, 2u);
}

// Readout protection: only the commands that read no memory are answered;
// removing it erases the flash, then resets.
TEST(EmuRomLoader, ReadoutProtection) {
    Chip c;
    c.board.set_flash(0, Bytes(64, 0x5A));
    c.sync();
    EXPECT_EQ(c.send(cmd(Command::ReadoutProtect)), (Bytes{ACK, ACK}));
    EXPECT_TRUE(c.loader.options().read_protected());
    c.sync();
    for (Command refused : {Command::ReadMemory, Command::WriteMemory, Command::Erase, Command::Go,
                            Command::WriteProtect, Command::WriteUnprotect, Command::ReadoutProtect})
        EXPECT_EQ(c.send(cmd(refused)), Bytes{NACK}) << static_cast<int>(refused);
    EXPECT_EQ(c.send(cmd(Command::GetId)).front(), ACK);
    EXPECT_EQ(c.send(cmd(Command::ReadoutUnprotect)), (Bytes{ACK, ACK}));
    EXPECT_FALSE(c.loader.options().read_protected());
    EXPECT_EQ(c.board.flash()[0], 0xFF) << "the flash erased with the protection";
    EXPECT_FALSE(c.loader.synced());
}

// Go starts what was written, from the loader's state; RAM writes land in RAM.
TEST(EmuRomLoader, GoStartsTheWrittenVectorTable) {
    Chip c;
    c.sync();
    // A vector table and a branch-to-self: SP at the top of RAM, reset at 0x08000009.
    const Bytes table{0x00, 0x50, 0x00, 0x20, 0x09, 0x00, 0x00, 0x08, 0xFE, 0xE7, 0xFF, 0xFF};
    ASSERT_EQ(c.write(part::FLASH_BASE, table), ACK);
    ASSERT_EQ(c.write(part::RAM_BASE + 0x1000, {1, 2, 3, 4}), ACK);
    EXPECT_EQ(c.board.read32(part::RAM_BASE + 0x1000), 0x04030201u);
    c.send(cmd(Command::Go));
    EXPECT_EQ(c.send(addr(part::FLASH_BASE)), Bytes{ACK});
    ASSERT_TRUE(c.loader.went());
    EXPECT_EQ(c.send(cmd(Command::GetId)), Bytes{}) << "the loader is gone";
    c.board.run_for(1000);
    EXPECT_EQ(c.board.pc(), part::FLASH_BASE + 8);
    EXPECT_EQ(c.board.sp(), 0x20005000u);
    EXPECT_TRUE(c.board.primask()) << "the loader's Go leaves PRIMASK set";
    EXPECT_EQ(c.board.error(), "");
}

}  // namespace
