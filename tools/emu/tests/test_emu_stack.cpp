// Stack depth of the image: the bound computed from the compiler's frame sizes
// and the call graph must fit the reserved stack, and the deepest use the
// emulator sees must stay within that bound.
#include <gtest/gtest.h>

#include "emu_support.h"
#include "stack_report.h"

using namespace emu_test;

TEST(EmuStack, WorstCaseFitsTheReservationAndBoundsWhatTheEmulatorSees) {
    emu::StackAnalysis sa(image_path(), AMP_EMU_IMAGE_DIR);
    ASSERT_GT(sa.su_entries(), 50u) << "the image build must leave its .su files";
    const uint32_t worst = emu::stack_bound(sa).bytes;
    EXPECT_TRUE(sa.problems().empty()) << sa.problems().front();

    auto b = make_board();
    const auto reserved = b->symbol("_Min_Stack_Size");
    ASSERT_TRUE(reserved.has_value());
    EXPECT_LE(worst, reserved->address) << "reserved stack";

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
