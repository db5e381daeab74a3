// The exception model the emulator adds to the core, checked with the
// firmware's own handlers: priorities and pre-emption, the order of equal
// priorities, stacking and return.
#include <gtest/gtest.h>

#include <vector>

#include "emu_support.h"

using namespace emu_test;

namespace {

struct Recorder {
    std::vector<int> events;               // +n entry, -n return
    std::vector<std::vector<int>> stacks;  // active exceptions at each entry
    explicit Recorder(emu::Emulator& b) {
        b.on_exception([this, &b](int e) {
            if (e == EXC_SYSTICK || e == -EXC_SYSTICK || e == EXC_DMA1_CH1 || e == -EXC_DMA1_CH1 ||
                e == EXC_EXTI15_10 || e == -EXC_EXTI15_10) {
                events.push_back(e);
                if (e > 0) stacks.push_back(b.active_exceptions());
            }
        });
    }
};

std::unique_ptr<emu::Emulator> powered_board() {
    auto b = make_board();
    b->set_adc(CH_KEYS, KEY_NONE);
    run_ms(*b, 300);
    return b;
}

}  // namespace

TEST(EmuExceptions, ScanCompletionAndPttEdgeTogetherAreServedDmaFirst) {
    auto b = powered_board();
    b->set_manual_adc(true);
    ASSERT_TRUE(b->run_until([&] { return b->scan_in_flight() && b->active_exceptions().empty(); },
                             50 * emu::CYCLES_PER_MS, 50));
    Recorder rec(*b);
    ASSERT_TRUE(b->complete_scan_now());
    b->drive(PTT_IN, true);
    run_ms(*b, 0.05);
    // A tick may fall due in the same stretch; only the order of these two matters here.
    std::vector<int> served;
    for (int e : rec.events)
        if (e != EXC_SYSTICK && e != -EXC_SYSTICK) served.push_back(e);
    const std::vector<int> expect = {EXC_DMA1_CH1, -EXC_DMA1_CH1, EXC_EXTI15_10, -EXC_EXTI15_10};
    EXPECT_EQ(served, expect) << "equal priority: lower number first, neither pre-empts the other";
    EXPECT_EQ(b->read_symbol("flag_ptt_on", 1), 1u);
    EXPECT_EQ(b->read_symbol("end_adc_flag", 1), 1u);
}

TEST(EmuExceptions, PttEdgePreemptsTheTickHandler) {
    auto b = powered_board();
    ASSERT_TRUE(b->run_to(fn_address(*b, "SysTick_Handler"), emu::CYCLES_PER_MS * 2));
    ASSERT_EQ(b->active_exceptions(), std::vector<int>{EXC_SYSTICK});
    const uint32_t sp_in_tick = b->sp();
    Recorder rec(*b);
    b->drive(PTT_IN, true);
    b->run_instructions(1);
    EXPECT_EQ(b->active_exceptions(), (std::vector<int>{EXC_SYSTICK, EXC_EXTI15_10}));
    EXPECT_EQ(b->sp(), sp_in_tick - 32) << "eight words stacked (8-byte aligned already or no STKALIGN)";
    EXPECT_EQ(b->reg(14), 0xFFFFFFF1u) << "return to handler mode";
    run_ms(*b, 1);
    const std::vector<int> expect = {EXC_EXTI15_10, -EXC_EXTI15_10, -EXC_SYSTICK};
    ASSERT_GE(rec.events.size(), 3u);
    EXPECT_EQ(std::vector<int>(rec.events.begin(), rec.events.begin() + 3), expect);
    EXPECT_EQ(b->read_symbol("flag_ptt_on", 1), 1u);
    EXPECT_TRUE(active(*b, PTT_LED)) << "lamp lit";
}

TEST(EmuExceptions, TickWaitsUntilThePttHandlerReturns) {
    auto b = powered_board();
    b->drive(PTT_IN, true);
    ASSERT_TRUE(b->run_to(fn_address(*b, "HAL_GPIO_EXTI_Callback"), emu::CYCLES_PER_MS));
    ASSERT_EQ(b->active_exceptions(), std::vector<int>{EXC_EXTI15_10});
    Recorder rec(*b);
    b->set_pending(EXC_SYSTICK);
    run_ms(*b, 0.05);
    ASSERT_GE(rec.events.size(), 2u);
    EXPECT_EQ(rec.events[0], -EXC_EXTI15_10);
    EXPECT_EQ(rec.events[1], EXC_SYSTICK);
    EXPECT_EQ(rec.stacks.at(0), std::vector<int>{EXC_SYSTICK}) << "taken from thread mode, not nested";
}

TEST(EmuExceptions, ThreadContextSurvivesInterruptsAtEveryInstructionOfAPass) {
    // Registers and flags of the interrupted code come back intact: a pass of the
    // work loop with tick, DMA and PTT interrupts between its instructions still
    // draws the same screen and keeps its state.
    auto b = powered_board();
    const std::string before = b->glass_text();
    for (int i = 0; i < 40; ++i) {
        b->drive(PTT_IN, (i & 1) != 0);
        b->run_instructions(997);  // a prime step: edges land all over the loop
        ASSERT_EQ(b->error(), "");
    }
    b->drive(PTT_IN, false);
    run_ms(*b, 100);
    EXPECT_EQ(b->glass_text(), before);
    EXPECT_EQ(b->read_symbol("flag_ptt_on", 1), 0u);
    EXPECT_TRUE(b->active_exceptions().empty() || b->active_exceptions().size() == 1);
}
