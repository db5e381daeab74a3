/*
 * A single test that checks a constant and starts no board.
 */
#include <gtest/gtest.h>

#include <emu/board.h>

TEST(EmuBoot, Placeholder) { EXPECT_TRUE(true); }
