// Exhaustive check of Float_transform: every one of the 2^32 float bit patterns,
// with 1 and with 2 decimals, against a reference written independently of the
// firmware code. The reference never uses the machine's float arithmetic: each
// float value is an exact integer mantissa times a power of two, every step is
// computed exactly in 128-bit integers and then rounded to single precision
// (nearest, ties to even) by hand, so it shows what correctly rounded IEEE
// single operations in the required order must give.
//
// Usage: float_check [--threads N] [--digits 1|2|both] [--first HEX --count N]
// Prints the number of mismatches per digit count and the run time.
#include <acquisition/float_transform.h>

#include <atomic>
#include <cassert>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using u128 = unsigned __int128;
using i128 = __int128;

constexpr uint32_t EXP_MASK = 0x7F800000u;
constexpr uint32_t FRAC_MASK = 0x007FFFFFu;
constexpr uint32_t POS_INF = 0x7F800000u;
constexpr uint32_t QUIET_NAN = 0x7FC00000u;

int bit_length(u128 n) {
    const auto hi = static_cast<uint64_t>(n >> 64);
    const auto lo = static_cast<uint64_t>(n);
    if (hi != 0) return 128 - __builtin_clzll(hi);
    if (lo != 0) return 64 - __builtin_clzll(lo);
    return 0;
}

bool is_nan(uint32_t f) {
    return (f & EXP_MASK) == EXP_MASK && (f & FRAC_MASK) != 0;
}
bool is_inf(uint32_t f) {
    return (f & 0x7FFFFFFFu) == POS_INF;
}

// A finite non-negative float as mantissa * 2^exp.
struct Exact {
    uint32_t mant;
    int exp;
};

Exact decode(uint32_t f) {
    const uint32_t e = (f >> 23) & 0xFFu;
    const uint32_t fr = f & FRAC_MASK;
    if (e == 0) return {fr, -149};
    return {fr | 0x00800000u, static_cast<int>(e) - 150};
}

// n * 2^e rounded to the nearest single (ties to even); returns the bits of a
// non-negative float, +infinity on overflow.
uint32_t round_to_float(u128 n, int e) {
    if (n == 0) return 0;
    const int len = bit_length(n);
    const int lead = len - 1 + e;                     // exponent of the leading bit
    const int kept = lead >= -126 ? 24 : lead + 150;  // significant bits the format holds there
    if (kept < 0) return 0;
    if (kept == 0) return (n & (n - 1)) == 0 ? 0u : 1u;  // [2^-150, 2^-149): a tie only at 2^-150
    u128 q = n;
    int qe = e;
    if (len > kept) {
        const int sh = len - kept;
        const u128 rem = n & ((u128{1} << sh) - 1);
        const u128 half = u128{1} << (sh - 1);
        q = n >> sh;
        qe = e + sh;
        if (rem > half || (rem == half && (q & 1) != 0)) ++q;
    }
    const int qlen = bit_length(q);
    const int qlead = qlen - 1 + qe;
    if (qlead > 127) return POS_INF;
    if (qlead >= -126) {
        const u128 m = qlen <= 24 ? q << (24 - qlen) : q >> (qlen - 24);
        return (static_cast<uint32_t>(qlead + 127) << 23) | (static_cast<uint32_t>(m) & FRAC_MASK);
    }
    // Subnormal: q * 2^qe = frac * 2^-149, with qe >= -149 and q below 2^24 here.
    assert(qe + 149 >= 0 && qe + 149 < 24);
    return static_cast<uint32_t>(q << (qe + 149));
}

// Non-negative finite a + b.
uint32_t add(uint32_t a, uint32_t b) {
    const Exact x = decode(a);
    const Exact y = decode(b);
    if (x.mant == 0) return b;
    if (y.mant == 0) return a;
    // A term more than 80 binary places below the other is far under half an
    // ulp of it (the larger one is then normal): the sum rounds to the larger.
    if (x.exp - y.exp > 80) return a;
    if (y.exp - x.exp > 80) return b;
    const int e = x.exp < y.exp ? x.exp : y.exp;
    const u128 n = (u128{x.mant} << (x.exp - e)) + (u128{y.mant} << (y.exp - e));
    return round_to_float(n, e);
}

// Non-negative finite a - b, as sign and magnitude bits.
uint32_t sub(uint32_t a, uint32_t b) {
    const Exact x = decode(a);
    const Exact y = decode(b);
    if (y.mant == 0) return a;
    if (x.mant == 0) return b | 0x80000000u;
    if (x.exp - y.exp > 80) return a;
    if (y.exp - x.exp > 80) return b | 0x80000000u;
    const int e = x.exp < y.exp ? x.exp : y.exp;
    const i128 n = static_cast<i128>(u128{x.mant} << (x.exp - e)) - static_cast<i128>(u128{y.mant} << (y.exp - e));
    if (n == 0) return 0;  // x - x is +0 when rounding to nearest
    if (n < 0) return round_to_float(static_cast<u128>(-n), e) | 0x80000000u;
    return round_to_float(static_cast<u128>(n), e);
}

// Non-negative finite a * b.
uint32_t mul(uint32_t a, uint32_t b) {
    const Exact x = decode(a);
    const Exact y = decode(b);
    return round_to_float(u128{x.mant} * y.mant, x.exp + y.exp);
}

// Non-negative finite a / b, b not 0.
uint32_t div(uint32_t a, uint32_t b) {
    const Exact x = decode(a);
    const Exact y = decode(b);
    if (x.mant == 0) return 0;
    if (y.mant == 0) return POS_INF;  // a non-zero finite over +0
    // Quotient with at least 26 significant bits, then a sticky bit for the
    // remainder below it: enough for a correct rounding to 24 bits.
    const int s = 60;
    const u128 num = u128{x.mant} << s;
    const u128 q = num / y.mant;
    const u128 r = num % y.mant;
    return round_to_float((q << 1) | (r != 0 ? 1 : 0), x.exp - y.exp - s - 1);
}

int32_t trunc_to_int32(uint32_t f) {
    if (is_nan(f)) return 0;
    if ((f & 0x80000000u) != 0) std::abort();  // never negative in this computation
    if (is_inf(f)) return INT32_MAX;
    const Exact x = decode(f);
    if (x.exp >= 8) return INT32_MAX;  // >= 2^31
    if (x.exp <= -24) return 0;        // below 1
    const u128 v = x.exp >= 0 ? u128{x.mant} << x.exp : u128{x.mant} >> -x.exp;
    return v >= (u128{1} << 31) ? INT32_MAX : static_cast<int32_t>(v);
}

uint32_t trunc_to_uint32(uint32_t f) {
    if (is_nan(f)) return 0;
    if ((f & 0x80000000u) != 0) return 0;
    if (is_inf(f)) return UINT32_MAX;
    const Exact x = decode(f);
    if (x.exp >= 9) return UINT32_MAX;  // >= 2^32
    if (x.exp <= -24) return 0;         // below 1
    const u128 v = x.exp >= 0 ? u128{x.mant} << x.exp : u128{x.mant} >> -x.exp;
    return v >= (u128{1} << 32) ? UINT32_MAX : static_cast<uint32_t>(v);
}

struct Split {
    uint8_t sign;
    int32_t integer;
    uint32_t fraction;
    bool operator==(const Split&) const = default;
};

// The reference: 10^n for n up to 9 (no wrap), every float step done exactly
// and rounded by hand.
Split reference(uint32_t bits, unsigned digits) {
    Split s{};
    s.sign = (bits & 0x80000000u) != 0 ? 1 : 0;
    const uint32_t m = bits & 0x7FFFFFFFu;

    uint32_t mult = 1;
    for (unsigned n = 0; n < digits; ++n) mult *= 10u;
    const uint32_t fm = round_to_float(mult, 0);
    const uint32_t half = div(round_to_float(1, -1), fm);

    uint32_t x;
    if (is_nan(m)) {
        x = QUIET_NAN;
    } else if (is_inf(m)) {
        x = POS_INF;
    } else {
        x = add(m, half);
    }
    const int32_t i = trunc_to_int32(x);
    s.integer = i;

    uint32_t p;
    if (is_nan(x)) {
        p = QUIET_NAN;
    } else if (is_inf(x)) {
        p = POS_INF;
    } else {
        p = mul(fm, x);
    }
    const uint32_t q = round_to_float(static_cast<uint32_t>(mult * static_cast<uint32_t>(i)), 0);
    uint32_t d;
    if (is_nan(p)) {
        d = QUIET_NAN;
    } else if (is_inf(p)) {
        d = POS_INF;  // q is finite
    } else {
        d = sub(p, q);
    }
    s.fraction = trunc_to_uint32(d);
    return s;
}

Split firmware(uint32_t bits, unsigned digits) {
    float v;
    std::memcpy(&v, &bits, sizeof v);
    Split s{};
    Float_transform(v, static_cast<uint8_t>(digits), &s.sign, &s.integer, &s.fraction);
    return s;
}

uint32_t bits_of(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// The reference must reproduce the known cases before it judges anything.
bool reference_self_check() {
    struct Case {
        float value;
        unsigned digits;
        Split want;
    };
    const Case cases[] = {
        {1.25f, 1, {0, 1, 3}},          {31.5f, 1, {0, 31, 5}},
        {0.35f, 1, {0, 0, 4}},          {0.95f, 1, {0, 1, 0}},
        {9.96f, 1, {0, 10, 0}},         {9.95f, 1, {0, 10, 0}},
        {1.994f, 2, {0, 1, 99}},        {1.995f, 2, {0, 2, 0}},
        {0.005f, 2, {0, 0, 1}},         {2.675f, 2, {0, 2, 68}},
        {-0.0f, 1, {1, 0, 0}},          {-0.04f, 1, {1, 0, 0}},
        {-1.25f, 1, {1, 1, 3}},         {0.0f, 2, {0, 0, 0}},
        {100000.0f, 2, {0, 100000, 1}}, {1000000.0f, 1, {0, 1000000, 1}},
    };
    bool ok = true;
    for (const Case& c : cases) {
        const Split got = reference(bits_of(c.value), c.digits);
        if (!(got == c.want)) {
            std::printf("reference self-check FAILED for %.9g (%u digits): %u %d %u\n", static_cast<double>(c.value),
                        c.digits, got.sign, got.integer, got.fraction);
            ok = false;
        }
    }
    // Infinity saturates, NaN gives zeros.
    const Split inf = reference(POS_INF, 1);
    const Split nan = reference(QUIET_NAN, 2);
    if (!(inf == Split{0, INT32_MAX, UINT32_MAX}) || !(nan == Split{0, 0, 0})) {
        std::printf("reference self-check FAILED for infinity or NaN\n");
        ok = false;
    }
    return ok;
}

struct Result {
    uint64_t checked = 0;
    uint64_t mismatches = 0;
};

std::mutex print_mutex;

void check_range(unsigned digits, uint64_t first, uint64_t count, Result& out, std::atomic<unsigned>& printed) {
    Result r;
    for (uint64_t k = 0; k < count; ++k) {
        const auto bits = static_cast<uint32_t>(first + k);
        const Split want = reference(bits, digits);
        const Split got = firmware(bits, digits);
        ++r.checked;
        if (!(want == got)) {
            ++r.mismatches;
            if (printed.fetch_add(1) < 20) {
                float v;
                std::memcpy(&v, &bits, sizeof v);
                std::lock_guard lock(print_mutex);
                std::printf("  mismatch 0x%08" PRIX32 " (%.9g), %u digits: want %u %d %u, got %u %d %u\n", bits,
                            static_cast<double>(v), digits, want.sign, want.integer, want.fraction, got.sign,
                            got.integer, got.fraction);
            }
        }
    }
    out = r;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned threads = 1;
    uint64_t first = 0;
    uint64_t count = uint64_t{1} << 32;
    std::vector<unsigned> digit_counts = {1, 2};
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        const char* val = a + 1 < argc ? argv[a + 1] : nullptr;
        if (arg == "--threads" && val) {
            threads = static_cast<unsigned>(std::strtoul(val, nullptr, 10));
            ++a;
        } else if (arg == "--first" && val) {
            first = std::strtoull(val, nullptr, 16);
            ++a;
        } else if (arg == "--count" && val) {
            count = std::strtoull(val, nullptr, 0);
            ++a;
        } else if (arg == "--digits" && val) {
            const std::string d = val;
            digit_counts = d == "1"   ? std::vector<unsigned>{1}
                           : d == "2" ? std::vector<unsigned>{2}
                                      : std::vector<unsigned>{1, 2};
            ++a;
        } else {
            std::fprintf(stderr, "usage: %s [--threads N] [--digits 1|2|both] [--first HEX] [--count N]\n", argv[0]);
            return 2;
        }
    }
    if (threads == 0) threads = 1;
    if (first + count > (uint64_t{1} << 32)) count = (uint64_t{1} << 32) - first;

    if (!reference_self_check()) return 1;
    std::printf("reference self-check passed\n");

    const auto t_all = std::chrono::steady_clock::now();
    uint64_t total_mismatches = 0;
    for (const unsigned digits : digit_counts) {
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<Result> results(threads);
        std::vector<std::thread> pool;
        std::atomic<unsigned> printed{0};
        const uint64_t chunk = (count + threads - 1) / threads;
        for (unsigned t = 0; t < threads; ++t) {
            const uint64_t lo = first + t * chunk;
            const uint64_t end = std::min(first + count, lo + chunk);
            if (lo >= end) continue;
            pool.emplace_back(check_range, digits, lo, end - lo, std::ref(results[t]), std::ref(printed));
        }
        for (auto& th : pool) th.join();
        Result sum;
        for (const Result& r : results) {
            sum.checked += r.checked;
            sum.mismatches += r.mismatches;
        }
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("digits %u: %" PRIu64 " patterns checked, %" PRIu64 " mismatches, %.1f s\n", digits, sum.checked,
                    sum.mismatches, secs);
        std::fflush(stdout);
        total_mismatches += sum.mismatches;
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t_all).count();
    std::printf("total: %" PRIu64 " mismatches, %.1f s, %u thread(s)\n", total_mismatches, secs, threads);
    return total_mismatches == 0 ? 0 : 1;
}
