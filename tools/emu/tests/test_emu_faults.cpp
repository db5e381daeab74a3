// Faults on the emulated board: a crystal that never starts, a stalled DMA,
// and accesses the chip model does not know (which must stop the run loudly).
#include <gtest/gtest.h>

#include "emu_support.h"

using namespace emu_test;

TEST(EmuFaults, CrystalNeverReadyStopsInErrorHandlerWithLinesUntouched) {
    emu::Options o;
    o.hse_never_ready = true;
    auto b = make_board(o);
    b->drive(PTT_IN, true);
    ASSERT_TRUE(b->run_until([&] { return b->halted(); }, 500 * emu::CYCLES_PER_MS, emu::CYCLES_PER_MS));
    ASSERT_EQ(b->error(), "");
    // The wait for the crystal is bounded by the tick: it gives up after about
    // 100 ticks. (The model runs every instruction at the 72 MHz rate, so on
    // the 8 MHz start-up clock its ticks pass nine times faster than on the chip.)
    const uint32_t ticks = b->read_symbol("(anonymous namespace)::tick_ms", 4);
    EXPECT_GE(ticks, 100u);
    EXPECT_LT(ticks, 120u);
    EXPECT_EQ(b->run_for_ms(100), emu::StopReason::Halted) << "nothing runs any more";
    EXPECT_TRUE(b->primask()) << "interrupts must be masked";
    const std::string fn = b->function_at(b->pc());
    EXPECT_TRUE(fn == "Error_Handler" || fn == "PLT_Halt") << "halted in " << fn;
    // The clock set-up comes before the line set-up: only the two filter-code
    // lines freed from the debug port were written, both low; every other
    // output is still a floating input; the display never woke.
    for (const auto& w : b->line_writes()) {
        EXPECT_TRUE(w.pin == emu::pin_of(LPF_D2) || w.pin == emu::pin_of(LPF_D3)) << emu::pin_name(w.pin);
        EXPECT_FALSE(w.level) << emu::pin_name(w.pin);
    }
    for (auto pin : ATT_LINES) EXPECT_FALSE(b->is_output(pin));
    EXPECT_FALSE(b->is_output(PTT_LED));
    EXPECT_FALSE(b->display_on());
    EXPECT_EQ(b->read_symbol("flag_ptt_on", 1), 0u);
}

TEST(EmuFaults, StalledDmaIsGivenUpAndScansResume) {
    auto b = make_board();
    b->set_adc(CH_KEYS, KEY_NONE);
    b->set_adc(CH_FORWARD, 1000);
    run_ms(*b, 300);
    const unsigned done = b->scans_completed();
    ASSERT_GT(done, 10u);

    b->set_dma_stuck(true);
    const unsigned started = b->scans_started();
    const unsigned frames = b->lcd_frames();
    run_ms(*b, 200);
    EXPECT_EQ(b->scans_completed(), done) << "no transfer can complete";
    EXPECT_GT(b->scans_started(), started + 5) << "lost scans are given up and new ones started";
    EXPECT_GT(b->lcd_frames(), frames + 10) << "the main loop keeps running";

    b->set_dma_stuck(false);
    b->set_adc(CH_FORWARD, 3000);
    run_ms(*b, FILTER_FILLED_MS);
    EXPECT_GT(b->scans_completed(), done + 50);
    EXPECT_EQ(b->read_symbol("adc_out", 2, 1), 3000u) << "the filter follows the input again";
}

// A wrong register address cannot pass silently: the run stops and says where.
TEST(EmuFaults, UnknownOrWrongAccessesStopTheRun) {
    const struct {
        const char* name;
        uint16_t instruction;  // placed in RAM and run with r0 = address, r1 = 1
        uint32_t address;
        const char* message;
    } cases[] = {
        {"unmodelled peripheral (IWDG)", 0x6801 /* ldr r1,[r0] */, 0x40003000u,
         "read of unmodelled address 0x40003000"},
        {"unmodelled GPIO offset", 0x6001 /* str r1,[r0] */, 0x40010820u, "0x40010820"},
        {"port B while its clock is off", 0x6001, 0x40010C10u, "clock is off"},
        {"byte store to RCC", 0x7001 /* strb r1,[r0] */, 0x40021018u, "word accesses only"},
        {"unmapped memory", 0x6801, 0x60000000u, "unmapped address 0x60000000"},
        {"store to flash", 0x6001, 0x08000100u, "write to flash"},
    };
    for (const auto& c : cases) {
        auto b = make_board();
        const uint32_t code = 0x20004000u;
        b->write16(code, c.instruction);
        b->write16(code + 2, 0xE7FE);  // b .
        b->set_reg(0, c.address);
        b->set_reg(1, 1);
        b->set_reg(15, code);
        EXPECT_EQ(b->run_instructions(4), emu::StopReason::Error) << c.name;
        EXPECT_NE(b->error().find(c.message), std::string::npos) << c.name << ": " << b->error();
        EXPECT_NE(b->error().find("0x20004000"), std::string::npos)
            << c.name << " must name the instruction: " << b->error();
    }
}
