// Interrupt safety of the two places where the main loop and an interrupt
// share data, proven on the real image: the interrupt is made pending at every
// instruction boundary of the stretch (and some instructions around it), and
// the outcome is checked each time.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>

#include "emu_support.h"

using namespace emu_test;

namespace {

constexpr uint64_t AROUND = 40;  // instructions tried before the call and after the return

struct Stretch {
    std::unique_ptr<emu::Snapshot> start;  // AROUND instructions before the call
    uint64_t length = 0;                   // instructions from start to AROUND after the return
    uint32_t entry = 0, size = 0;
};

// Finds the next call of fn from the main loop (thread mode) for which
// wanted() holds at entry, and a snapshot AROUND instructions before it.
Stretch find_call(emu::Emulator& b, const std::string& fn, const std::function<bool()>& wanted, double limit_ms) {
    Stretch st;
    const auto sym = b.symbol(fn);
    EXPECT_TRUE(sym && sym->function) << fn;
    if (!sym) return st;
    st.entry = sym->address;
    st.size = sym->size;
    auto origin = b.save();
    const uint64_t i0 = b.instructions();
    const double end = b.now_ms() + limit_ms;
    for (;;) {
        if (!b.run_to(st.entry, static_cast<uint64_t>((end - b.now_ms()) * emu::CYCLES_PER_MS)) || !b.error().empty()) {
            ADD_FAILURE() << "no wanted call of " << fn << " within " << limit_ms << " ms: " << b.error();
            return st;
        }
        if (b.active_exceptions().empty() && wanted()) break;
        b.run_instructions(1);
    }
    const uint64_t to_entry = b.instructions() - i0;
    EXPECT_GT(to_entry, AROUND);
    b.restore(*origin);
    b.run_instructions(to_entry - AROUND);
    st.start = b.save();
    // Length: to the return and AROUND more.
    b.run_instructions(AROUND);
    EXPECT_EQ(b.pc(), st.entry) << "replay from the snapshot went elsewhere";
    const uint32_t ret = b.reg(14) & ~1u;
    EXPECT_TRUE(b.run_to(ret, 10 * emu::CYCLES_PER_MS)) << fn << " did not return";
    st.length = b.instructions() - (i0 + to_entry - AROUND) + AROUND;
    b.restore(*st.start);
    return st;
}

std::string where(const emu::Emulator& b) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "pc 0x%08X (%s)", b.pc(), b.function_at(b.pc()).c_str());
    return buf;
}

}  // namespace

// The work screen steps the attenuator while transmitting; the PTT handler
// rewrites the code and the same six lines. A release at any instruction must
// leave the lines at 0 and the stepped code in att_data.
TEST(EmuInterruptSafety, AttenuatorStepAgainstPttRelease) {
    auto b = make_board();
    b->attach_ina226(0x40, 9600);
    b->set_adc(CH_KEYS, KEY_NONE);
    run_ms(*b, 400);
    b->drive(PTT_IN, true);
    run_ms(*b, 30);
    for (int i = 0; i < 5; ++i) press(*b, KEY_ACTION);  // code 5: lines 0.5 dB and 2 dB high
    ASSERT_EQ(b->read_symbol("att_data", 1), 5u);
    ASSERT_EQ(att_lines(*b), 5u);

    b->set_adc(CH_KEYS, KEY_ACTION);
    Stretch st = find_call(
        *b, "PE4302_change_att", [&] { return b->reg(0) != 1; }, 200);
    ASSERT_TRUE(st.start);

    unsigned calls_after_edge = 0;
    bool edge_done = false;
    b->break_at(st.entry, [&] {
        if (edge_done && b->active_exceptions().empty() && b->reg(0) != 1) ++calls_after_edge;
    });

    std::set<uint64_t> boundaries;
    unsigned inside = 0, failures = 0;
    for (uint64_t n = 0; n <= st.length; ++n) {
        b->restore(*st.start);
        const uint64_t i0 = b->instructions();
        edge_done = false;
        calls_after_edge = 0;
        b->run_instructions(n);
        const uint64_t at = b->instructions() - i0;
        if (!boundaries.insert(at).second) continue;  // the end of an IT block: already tried
        const bool in_fn = b->pc() >= st.entry && b->pc() < st.entry + st.size;
        inside += in_fn;
        const std::string place = where(*b);
        b->drive(PTT_IN, false);
        edge_done = true;
        b->run_for_ms(3);
        ASSERT_EQ(b->error(), "") << place;
        const unsigned code = b->read_symbol("att_data", 1);
        // The call is instruction AROUND: an edge from there on finds the step made or under way.
        const bool stepped = at >= AROUND || calls_after_edge > 0;
        const unsigned lines = att_lines(*b);
        const bool ok =
            lines == 0 && b->read_symbol("flag_ptt_on", 1) == 0 && !active(*b, PTT_LED) && code == (stepped ? 6u : 5u);
        if (!ok) {
            ++failures;
            ADD_FAILURE() << "PTT release before instruction " << at << " at " << place << ": lines " << lines
                          << ", att_data " << code << (stepped ? " (step taken)" : "");
        }
    }
    std::printf("attenuator step: %zu boundaries tried, %u inside PE4302_change_att (%u bytes at 0x%08X), %u failed\n",
                boundaries.size(), inside, st.size, st.entry, failures);
    EXPECT_GT(inside, 20u);
}

// The filter step takes the period's sums and count while the scan it has just
// started may complete. A completion at any instruction must land wholly in
// the closing period or wholly in the next one.
TEST(EmuInterruptSafety, FilterStepAgainstScanCompletion) {
    auto b = make_board();
    const uint16_t v[3] = {100, 200, 300}, w[3] = {1100, 1200, 1300};
    b->set_adc(CH_KEYS, KEY_NONE);
    for (unsigned i = 0; i < 3; ++i) b->set_adc(CH_CURRENT + i, v[i]);
    run_ms(*b, 300);

    Stretch st = find_call(
        *b, "ADC_1_start_conversion",
        [&] {
            return b->read_symbol("calc_adc_cnt", 4) == 0 && b->read_symbol("start_adc_cnt", 4) == 0 &&
                   b->read_symbol("end_adc_flag", 1) == 1 && b->read_symbol("adc_samples_cnt", 4) > 0;
        },
        400);
    ASSERT_TRUE(st.start);
    // From here the scan started by this call finishes only when the test says.
    b->restore(*st.start);
    b->set_manual_adc(true);
    st.start = b->save();

    const uint32_t n0 = b->read_symbol("adc_samples_cnt", 4);
    uint32_t s0[3];
    for (unsigned i = 0; i < 3; ++i) {
        s0[i] = b->read_symbol("adc_sum", 4, i);
        ASSERT_EQ(s0[i], n0 * v[i]) << "sums before the step";
    }

    std::vector<std::pair<uint32_t, uint32_t>> medians;  // (channel, average) passed to the median
    b->break_at(require_symbol(*b, "findMedianN_optim_mod"), [&] { medians.emplace_back(b->reg(0), b->reg(1)); });

    std::set<uint64_t> boundaries;
    unsigned tried = 0, included = 0, excluded = 0, failures = 0;
    for (uint64_t n = 0; n <= st.length; ++n) {
        b->restore(*st.start);
        medians.clear();
        const uint64_t i0 = b->instructions();
        b->run_instructions(n);
        const uint64_t at = b->instructions() - i0;
        if (!boundaries.insert(at).second) continue;
        if (!b->scan_in_flight()) continue;  // before the scan start: nothing can complete yet
        ++tried;
        const std::string place = where(*b);
        for (unsigned i = 0; i < 3; ++i) b->set_adc(CH_CURRENT + i, w[i]);
        ASSERT_TRUE(b->complete_scan_now());
        b->run_for_ms(0.05);
        ASSERT_EQ(b->error(), "") << place;
        ASSERT_EQ(medians.size(), 3u) << place;
        uint32_t r[3];
        for (unsigned i = 0; i < 3; ++i) r[i] = b->read_symbol("adc_sum", 4, i);
        const uint32_t rc = b->read_symbol("adc_samples_cnt", 4);
        bool in = rc == 0, out = rc == 1;
        for (unsigned i = 0; i < 3; ++i) {
            in = in && medians[i].second == (s0[i] + w[i]) / (n0 + 1) && r[i] == 0;
            out = out && medians[i].second == s0[i] / n0 && r[i] == w[i];
        }
        included += in;
        excluded += out;
        if (!in && !out) {
            ++failures;
            std::ostringstream m;
            m << "completion before instruction " << at << " at " << place << ": averages";
            for (auto& [ch, avg] : medians) m << " " << avg;
            m << ", left for the next period: sums " << r[0] << " " << r[1] << " " << r[2] << " count " << rc;
            ADD_FAILURE() << m.str();
        }
    }
    std::printf(
        "filter step: %zu boundaries, %u with the scan in flight: %u in the closing period, %u in the next, %u torn\n",
        boundaries.size(), tried, included, excluded, failures);
    EXPECT_GT(tried, 20u);
    EXPECT_GT(included, 0u);
    EXPECT_GT(excluded, 0u);
}
