// The readouts' formatter against the C library's snprintf: the same bytes and
// the same result for every argument the readouts can pass, cut texts included.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include <display/text_format.h>

namespace {

// Formats with both into buffers of n bytes and compares result and bytes
// (the whole buffer, so a stray write past the NUL shows too).
template <typename... A>
::testing::AssertionResult same(std::size_t n, text::Format<std::type_identity_t<A>...> f, A... args) {
    std::vector<char> ours(n + 1, '#'), ref(n + 1, '#');
    const int got = text::format<A...>(ours.data(), n, f, args...);
    const int want = std::snprintf(ref.data(), n, f.text, args...);
    if (got == want && ours == ref) return ::testing::AssertionSuccess();
    std::string args_text;
    auto show = [](auto a) {
        if constexpr (std::is_integral_v<decltype(a)>)
            return std::to_string(a);
        else
            return std::string("\"") + a + "\"";
    };
    ((args_text += show(args) + " "), ...);
    return ::testing::AssertionFailure() << "format \"" << f.text << "\" n=" << n << " args " << args_text << ": got "
                                         << got << " \"" << std::string(ours.data(), ours.size()) << "\", want " << want
                                         << " \"" << std::string(ref.data(), ref.size()) << "\"";
}

// 0, +-1, INT_MIN, INT_MAX and both sides of every power of ten.
std::vector<long> edges(long lo, long hi) {
    std::vector<long> v{0, 1, -1, lo, hi, lo + 1, hi - 1};
    for (long p = 10; p > 0 && p <= hi / 10 * 10; p *= 10) {
        for (long d : {p - 1, p, p + 1}) {
            v.push_back(d);
            v.push_back(-d);
        }
        if (p > hi / 10) break;
    }
    return v;
}

}  // namespace

TEST(TextFormat, EveryIntegerConversionOverTheSixteenBitRange) {
    constexpr std::size_t N = 32;
    for (long v = -65536; v <= 65536; ++v) {
        const int i = static_cast<int>(v);
        ASSERT_TRUE(same(N, "%d", i));
        ASSERT_TRUE(same(N, "%.01d", i));
        ASSERT_TRUE(same(N, "%.02d", i));
        ASSERT_TRUE(same(N, "%ld", v));
        ASSERT_TRUE(same(N, "%.01ld", v));
        ASSERT_TRUE(same(N, "%.02ld", v));
    }
}

TEST(TextFormat, ThirtyTwoBitEdgesAndLongEdgesInEveryBufferSize) {
    for (long v : edges(INT_MIN, INT_MAX)) {
        const int i = static_cast<int>(v);
        for (std::size_t n = 0; n <= 14; ++n) {
            ASSERT_TRUE(same(n, "%d", i));
            ASSERT_TRUE(same(n, "%.02d", i));
            ASSERT_TRUE(same(n, "%.01ld", v));
            ASSERT_TRUE(same(n, "%.02ld", v));
        }
    }
    for (long v : edges(LONG_MIN, LONG_MAX)) {
        for (std::size_t n = 0; n <= 24; ++n) {
            ASSERT_TRUE(same(n, "%ld", v));
            ASSERT_TRUE(same(n, "%.02ld", v));
        }
    }
    // Precisions beyond the readouts' and none at all read as printf reads them.
    for (long v : {0L, 7L, -7L, 12345L}) {
        ASSERT_TRUE(same(32, "%.0ld", v));
        ASSERT_TRUE(same(32, "%.5ld", v));
        ASSERT_TRUE(same(32, "%.10d", static_cast<int>(v)));
    }
}

// The readouts' formats, with their buffers and wider ones, over the values
// they can be given (the splitter's whole part, its one or two decimals).
TEST(TextFormat, TheReadoutFormatsInTheirBuffers) {
    const char prefix_u[] = {'U', static_cast<char>(0xE2), ':', ' ', '\0'};  // "Uв: "
    const char prefix_i[] = {'I', static_cast<char>(0xE0), ':', ' ', '\0'};  // "Iа: "
    for (std::size_t n : {std::size_t{7}, std::size_t{15}, std::size_t{16}, std::size_t{40}}) {
        for (int whole = -1100; whole <= 1100; whole += (whole > -130 && whole < 130) ? 1 : 37) {
            for (long dec = -2; dec <= 101; ++dec) {
                ASSERT_TRUE(same(n, "%d.%.01ld\n", whole, dec));
                ASSERT_TRUE(same(n, "-%d.%.01ld\n", whole, dec));
                ASSERT_TRUE(same(n, "%d.%.02ld\n", whole, dec));
                ASSERT_TRUE(same(n, "-%d.%.02ld\n", whole, dec));
                ASSERT_TRUE(same(n, "%s%d.%.01ld\n", +prefix_u, whole, dec));
                ASSERT_TRUE(same(n, "%s%d.%.02ld\n", +prefix_i, whole, dec));
            }
        }
        ASSERT_TRUE(same(n, "%d.%.02d\n", 9, 99));
        ASSERT_TRUE(same(n, "%s%d.%.01d\n", +prefix_u, 0, 0));
        for (int z : {50, 75, 0, 255}) ASSERT_TRUE(same(n, "%d\n", z));
    }
}
