// The memory model under Unicorn's store path: a guest store into RAM that
// holds translated code must drop that translation, or the old instruction
// runs on (the emulator takes over how that path collects its page locks).
#include <gtest/gtest.h>

#include "emu_support.h"

using namespace emu_test;

TEST(EmuMemory, StoreIntoRunningCodeInRamRunsTheNewInstruction) {
    auto b = make_board();
    const uint32_t p = (0x20000000u + b->ram_static() + 15u) & ~7u;
    // p+0  movs r0, #1     rewritten by the store below to movs r0, #2
    // p+2  cmp r1, #0
    // p+4  bne p+12
    // p+6  movs r1, #1
    // p+8  strh r2, [r3]   r3 = p, r2 = the new instruction
    // p+10 b p+0
    // p+12 b .
    constexpr uint16_t program[] = {0x2001, 0x2900, 0xD102, 0x2101, 0x801A, 0xE7F9, 0xE7FE};
    for (unsigned i = 0; i < std::size(program); ++i) b->write16(p + 2 * i, program[i]);
    b->set_reg(1, 0);
    b->set_reg(2, 0x2002);
    b->set_reg(3, p);
    b->set_reg(15, p);
    b->run_instructions(20);
    ASSERT_EQ(b->error(), "");
    EXPECT_EQ(b->read16(p), 0x2002);
    EXPECT_EQ(b->reg(0), 2u) << "the instruction as first translated ran again";
    EXPECT_EQ(b->pc(), p + 12);
}
