// How the real image starts: the lines it drives before the line set-up, a
// start by the ROM bootloader, and the stack its handlers are entered on.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include <board/pins.h>

#include "emu_support.h"

using namespace emu_test;

namespace {

std::vector<std::pair<const char*, emu::Pin>> output_lines() {
    std::vector<std::pair<const char*, emu::Pin>> out;
    for (const auto& entry : BOARD_LINES) {
        if (entry.role == LineRole::Output)
            out.emplace_back(entry.name, emu::Pin{static_cast<emu::Port>(entry.line.port), entry.line.pin});
    }
    return out;
}

}  // namespace

// The debug-port remap frees PB3 and PB4 (filter code bits 2 and 3) with
// PB4 still pulled up: from the end of that hook to the end of the line
// set-up, through the crystal start-up and the clock switch, every output
// line must stay low at every instruction.
TEST(EmuStartup, OutputLinesStayLowFromTheDebugRemapToTheLineSetUp) {
    auto b = make_board();
    const auto outputs = output_lines();
    ASSERT_EQ(outputs.size(), 15u);
    ASSERT_TRUE(b->run_to(fn_address(*b, "SystemClock_Config"), 10 * emu::CYCLES_PER_MS)) << b->error();
    const uint32_t set_up_done = fn_address(*b, "MX_DMA_Init");
    uint64_t checked = 0;
    unsigned high = 0;
    while (b->pc() != set_up_done) {
        for (const auto& [name, pin] : outputs) {
            if (b->level(pin) && high++ < 5)
                ADD_FAILURE() << name << " high at " << b->now_ms() << " ms, pc 0x" << std::hex << b->pc() << " ("
                              << b->function_at(b->pc()) << ")";
        }
        ASSERT_EQ(b->run_instructions(1), emu::StopReason::Done) << b->error();
        ASSERT_LT(++checked, 2'000'000u) << "line set-up not reached";
    }
    std::printf("output lines checked at %llu instructions (%.3f ms of start-up)\n",
                static_cast<unsigned long long>(checked), b->now_ms());
    EXPECT_EQ(high, 0u);
    for (const auto& [name, pin] : outputs) EXPECT_TRUE(b->is_output(pin)) << name << " after the line set-up";
}

// Serial flashing: the ROM bootloader's "Go" starts the image with its own
// vector table still in force. The image must take over the table itself and
// then run exactly as after a reset.
TEST(EmuStartup, RunsWhenStartedByTheRomBootloader) {
    emu::Options by_loader;
    by_loader.started_by_bootloader = true;
    auto boot = make_board(by_loader);
    auto reset = make_board();
    for (auto* b : {boot.get(), reset.get()}) {
        b->attach_ina226(0x40, 9600);
        b->set_adc(CH_KEYS, KEY_NONE);
        b->set_adc(CH_FORWARD, 2000);
        b->drive(PTT_IN, false);
        run_ms(*b, 600);
    }
    EXPECT_EQ(boot->error(), "");
    EXPECT_GT(boot->scans_completed(), 20u) << "the tick must run the scans";
    EXPECT_EQ(boot->scans_completed(), reset->scans_completed());
    EXPECT_EQ(boot->lcd_frames(), reset->lcd_frames());
    EXPECT_EQ(boot->glass_text(), reset->glass_text());
}

// Handlers must be entered on an 8-byte aligned stack whatever the main loop
// was doing (the procedure-call standard the compiler relies on): an
// interrupt is made pending where the main loop's stack is only 4-aligned.
TEST(EmuStartup, HandlersAreEnteredOnAnEightByteAlignedStack) {
    auto b = make_board();
    b->attach_ina226(0x40, 9600);
    b->set_adc(CH_KEYS, KEY_NONE);
    run_ms(*b, 100);
    uint64_t stepped = 0;
    while (!(b->active_exceptions().empty() && b->sp() % 8 == 4)) {
        ASSERT_EQ(b->run_instructions(1), emu::StopReason::Done) << b->error();
        ASSERT_LT(++stepped, 2'000'000u) << "the main loop never ran on a 4-aligned stack";
    }
    const std::string place = b->function_at(b->pc());
    int entered = 0;
    uint32_t entry_sp = 0, stacked_xpsr = 0;
    b->on_exception([&](int exc) {
        if (exc <= 0 || entered) return;
        entered = exc;
        entry_sp = b->sp();
        stacked_xpsr = b->read32(entry_sp + 28);
    });
    b->set_pending(EXC_SYSTICK);
    ASSERT_EQ(b->run_instructions(1), emu::StopReason::Done) << b->error();
    ASSERT_EQ(entered, EXC_SYSTICK) << "in " << place;
    EXPECT_EQ(entry_sp % 8, 0u) << "tick entered from " << place << " on SP 0x" << std::hex << entry_sp;
    EXPECT_NE(stacked_xpsr & (1u << 9), 0u) << "the frame must record the pad word it needed";
    run_ms(*b, 50);  // and the return takes the pad word off again
}
