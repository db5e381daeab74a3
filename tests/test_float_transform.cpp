// Float_transform: single-precision split into sign, integer part and rounded decimals.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include <acquisition/float_transform.h>

namespace {

struct SplitCase {
    float value;
    uint8_t digits;
    uint8_t sign;
    int32_t integer;
    uint32_t fraction;
};

constexpr float INF = std::numeric_limits<float>::infinity();

const SplitCase CASES[] = {
    {1.25f, 1, 0, 1, 3},
    {31.5f, 1, 0, 31, 5},
    // Nearest float lies below 0.35, yet the single-precision sum with 0.05 rounds up.
    {0.35f, 1, 0, 0, 4},
    {0.95f, 1, 0, 1, 0},  // carry into the integer part
    {9.96f, 1, 0, 10, 0},
    {9.95f, 1, 0, 10, 0},
    {1.994f, 2, 0, 1, 99},
    {1.995f, 2, 0, 2, 0},
    {0.005f, 2, 0, 0, 1},
    {2.675f, 2, 0, 2, 68},
    {-0.0f, 1, 1, 0, 0},
    {-0.04f, 1, 1, 0, 0},
    {-1.25f, 1, 1, 1, 3},
    {0.0f, 2, 0, 0, 0},
    {100000.0f, 2, 0, 100000, 1},
    {1000000.0f, 1, 0, 1000000, 1},
    // Out of range saturates: integer at 2^31 - 1, fraction at 2^32 - 1.
    {INF, 1, 0, INT32_MAX, UINT32_MAX},
    {-INF, 2, 1, INT32_MAX, UINT32_MAX},
    {3.0e9f, 1, 0, INT32_MAX, UINT32_MAX},
    {std::numeric_limits<float>::quiet_NaN(), 1, 0, 0, 0},
    {-std::numeric_limits<float>::quiet_NaN(), 2, 1, 0, 0},
};

}  // namespace

TEST(FloatTransform, CasesTable) {
    for (const SplitCase& c : CASES) {
        // Stale values must be overwritten.
        uint8_t sign = 7;
        int32_t integer = -5;
        uint32_t fraction = 12345;
        Float_transform(c.value, c.digits, &sign, &integer, &fraction);
        SCOPED_TRACE(testing::Message() << "value " << c.value << " digits " << int{c.digits});
        EXPECT_EQ(sign, c.sign);
        EXPECT_EQ(integer, c.integer);
        EXPECT_EQ(fraction, c.fraction);
    }
}

TEST(FloatTransform, WritesTheSharedGlobals) {
    Float_transform(-12.34f, 2, &sign_number, &integer_number, &fractional_number);
    EXPECT_EQ(sign_number, 1);
    EXPECT_EQ(integer_number, 12);
    EXPECT_EQ(fractional_number, 34u);
}
