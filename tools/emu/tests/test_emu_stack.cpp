// Stack depth of the image: the bound computed from the compiler's frame sizes
// and the call graph must fit the reserved stack, and the deepest use the
// emulator sees must stay within that bound.
#include <gtest/gtest.h>

#include "emu_support.h"
#include "stack_report.h"

using namespace emu_test;

TEST(EmuStack, WorstCaseFitsTheReservationAndBoundsWhatTheEmulatorSees) {
    emu::StackAnalysis sa(image_path(), AMP_EMU_IMAGE_DIR);
    sa.resolve_indirect("_printf_i", {"__ssputs_r"});
    sa.resolve_indirect("_printf_common", {"__ssputs_r"});
    sa.resolve_indirect("Reset_Handler", {});
    ASSERT_GT(sa.su_entries(), 50u) << "the image build must leave its .su files";
    constexpr uint32_t FRAME = 32 + 4;
    const uint32_t worst =
        sa.deepest("Reset_Handler").bytes + FRAME + sa.deepest("SysTick_Handler").bytes + FRAME +
        std::max(sa.deepest("DMA1_Channel1_IRQHandler").bytes, sa.deepest("EXTI15_10_IRQHandler").bytes);
    EXPECT_TRUE(sa.problems().empty()) << sa.problems().front();
    EXPECT_LE(worst, 1024u) << "reserved stack";

    auto b = make_board();
    b->attach_ina226(0x40, 9600);
    b->set_adc(CH_KEYS, KEY_NONE);
    b->set_adc(CH_FORWARD, 2000);
    b->set_adc(CH_REFLECTED, 1000);
    run_ms(*b, 1700);
    for (uint16_t key : {KEY_MODE, KEY_NEXT, KEY_ACTION, KEY_MODE, KEY_ACTION, KEY_MODE}) press(*b, key);
    b->drive(PTT_IN, true);
    run_ms(*b, 250);
    press(*b, KEY_ACTION);
    b->drive(PTT_IN, false);
    run_ms(*b, 250);
    const uint32_t seen = b->stack_high_water();
    EXPECT_GT(seen, 100u);
    EXPECT_LE(seen, worst);
}
