// Float_transform: single-precision split of a reading into sign, integer part
// and rounded decimals, in a fixed order of float operations so every build
// prints the same digits.
#include <acquisition/float_transform.h>

#include <bit>
#include <cmath>

uint8_t sign_number;
int32_t integer_number;
uint32_t fractional_number;

namespace {

constexpr uint32_t SIGN_BIT = 0x80000000u;
constexpr float TWO_POW_31 = 2147483648.0f;
constexpr float TWO_POW_32 = 4294967296.0f;

// Truncation toward zero that saturates: a plain cast of an out-of-range
// value is undefined. x is never negative here (m >= 0, half > 0).
int32_t to_int32_saturated(float x) {
    if (std::isnan(x)) return 0;
    if (x >= TWO_POW_31) return INT32_MAX;
    return static_cast<int32_t>(x);
}

uint32_t to_uint32_saturated(float d) {
    if (std::isnan(d) || d < 0.0f) return 0;
    if (d >= TWO_POW_32) return UINT32_MAX;
    return static_cast<uint32_t>(d);
}

}  // namespace

void Float_transform(float value, uint8_t digits, uint8_t* sign, int32_t* integer, uint32_t* fraction) {
    *sign = 0;
    float m = value;
    const auto bits = std::bit_cast<uint32_t>(value);
    if ((bits & SIGN_BIT) != 0) {
        *sign = 1;
        m = std::bit_cast<float>(bits & ~SIGN_BIT);
    }

    uint32_t mult = 1;
    for (uint8_t n = 0; n < digits; ++n) mult *= 10u;
    const float fm = static_cast<float>(mult);
    const float half = 0.5f / fm;
    const float x = m + half;  // half-up rounding at the last digit

    const int32_t i = to_int32_saturated(x);
    *integer = i;

    const float p = fm * x;
    const float q = static_cast<float>(mult * static_cast<uint32_t>(i));
    const float d = p - q;
    *fraction = to_uint32_saturated(d);
}
