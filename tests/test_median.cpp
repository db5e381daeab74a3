// Running median of ten: sorted rows, one write position shared by the three rows.
#include <gtest/gtest.h>

#include <acquisition/adc.h>

namespace {

// From reset (all rows zero, count 0), fills `row` with 10, 20, ..., 100 by
// writing each value at position 0 of the zero-holding row, stepping the shared
// position round with writes of 0 into `other`. Leaves count at 0.
void fill_tens(uint16_t row, uint16_t other) {
    for (uint16_t v = 10; v <= 100; v += 10) {
        findMedianN_optim_mod(row, v);
        for (int k = 0; k < 9; ++k) findMedianN_optim_mod(other, 0);
    }
}

void skip_positions(uint16_t other, int n) {
    for (int k = 0; k < n; ++k) findMedianN_optim_mod(other, 0);
}

}  // namespace

// Each call replaces the value at sorted position count, not the oldest one,
// and moves the new value to its place in either direction.
TEST(Median, ReplacesTheValueAtTheWritePosition) {
    fill_tens(0, 1);
    // Position 2 (30) receives 95: 10,20,40,50,60,70,80,90,95,100.
    skip_positions(1, 2);
    EXPECT_EQ(findMedianN_optim_mod(0, 95), 70);  // count now 3

    // Position 7 (80) receives 15, moving down: 10,15,20,30,40,50,60,70,90,100.
    skip_positions(2, 7);  // back to 0
    fill_tens(1, 2);
    skip_positions(2, 7);
    EXPECT_EQ(findMedianN_optim_mod(1, 15), 50);

    // Position 9 (100) receives 5: no upward pass, all the way down.
    // count is 8 here; row 2 is still all zeros.
    skip_positions(0, 2);  // back to 0
    fill_tens(2, 0);
    skip_positions(0, 9);
    EXPECT_EQ(findMedianN_optim_mod(2, 5), 50);
    // and wraps to 0: position 0 (5) receives 1000, moving up to the top.
    EXPECT_EQ(findMedianN_optim_mod(2, 1000), 60);
}
