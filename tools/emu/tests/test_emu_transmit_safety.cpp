// What the amplifier must never see, proven on the real image: a transmission
// through another band's filter than the one the transceiver named, a filter
// relay switched while transmitting, the drive attenuation missing after
// key-down, a filter line pulsing high on the way through start-up. Each is
// tried over the orders that matter: every band code keyed at power-up and
// after a dirty start, key-down at every instruction of a band-following
// pass (steady band data, band data changed just before, a bouncing key),
// and the band data changed at every instruction of a pass while
// transmitting. Runs that reach the same machine state go on alike, so each
// distinct state is run on to its verdict once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include <app/corvel.h>
#include <board/bands.h>

#include "emu_support.h"

using namespace emu_test;

namespace {

constexpr double POWER_UP_MS = 1000;  // past start-up and a few work passes
constexpr double SETTLED_MS = 100;    // after a campaign's merge point
constexpr uint64_t AROUND = 200;      // instructions tried before a call and after its return
constexpr uint64_t BOUNCE = 25;       // instructions between the edges of a bounce
constexpr unsigned BAND = 5;          // 17 m: neither the start band nor all lines low
constexpr unsigned OTHER_BAND = 8;    // 10 m: every filter line differs from 17 m's
constexpr unsigned ATT_CODE = 21;     // 10.5 dB: bits on both ports
constexpr double MS_PER_CYCLE = 1.0 / emu::CYCLES_PER_MS;

bool is_filter_line(emu::Pin p) {
    return std::any_of(LPF_LINES.begin(), LPF_LINES.end(), [&](::Line l) { return emu::pin_of(l) == p; });
}

// Filter line changes at or after `from` (cycle).
std::vector<emu::LineWrite> filter_changes(const emu::Emulator& b, uint64_t from) {
    std::vector<emu::LineWrite> out;
    for (const auto& w : b.line_writes())
        if (w.changed && w.cycle >= from && is_filter_line(w.pin)) out.push_back(w);
    return out;
}

// A filter line that goes low after it went high since `from`: a relay pulled in and let go.
std::string filter_pulses(const emu::Emulator& b, uint64_t from) {
    std::set<uint8_t> risen;
    for (const auto& w : filter_changes(b, from)) {
        if (w.level) {
            risen.insert(w.pin.pin);
        } else if (risen.count(w.pin.pin) != 0) {
            return emu::pin_name(w.pin) + " pulsed high (low again at " + std::to_string(w.cycle * MS_PER_CYCLE) +
                   " ms)";
        }
    }
    return "";
}

void bench_inputs(emu::Emulator& b, unsigned code, bool ptt) {
    b.attach_ina226(0x40, 9600);
    b.set_adc(CH_KEYS, KEY_NONE);
    b.set_adc(CH_FORWARD, 2000);
    drive_band(b, code);
    b.drive(PTT_IN, ptt);
}

// What is wrong with a board that has transmitted since `since` through
// filter `filter`, expecting attenuator code `att`; empty when nothing.
std::string transmit_verdict(const emu::Emulator& b, unsigned filter, unsigned att, uint64_t since) {
    std::ostringstream m;
    if (!b.error().empty()) return "emulation stopped: " + b.error();
    if (b.read_symbol("flag_ptt_on", 1) != 1) m << "flag_ptt_on " << b.read_symbol("flag_ptt_on", 1) << "; ";
    if (!active(b, PTT_LED)) m << "lamp dark; ";
    if (lpf_lines(b) != filter) m << "filter code " << lpf_lines(b) << " instead of " << filter << "; ";
    if (att_lines(b) != att) m << "attenuator lines " << att_lines(b) << " instead of " << att << "; ";
    if (const auto changes = filter_changes(b, since); !changes.empty())
        m << changes.size() << " filter line changes while transmitting, first " << emu::pin_name(changes.front().pin)
          << " at " << changes.front().cycle * MS_PER_CYCLE << " ms; ";
    return m.str();
}

// ---- keyed at power-up and after a dirty start ------------------------------------------

enum class Start { PowerUp, LoaderGo, CoreReset };

const char* start_name(Start s) {
    switch (s) {
        case Start::PowerUp:
            return "power-up";
        case Start::LoaderGo:
            return "ROM loader's Go";
        default:
            return "core reset while transmitting";
    }
}

// Starts a board as `s` says with PTT high and band data `code`, runs it
// POWER_UP_MS and judges it; `from` is where start-up's own code begins.
std::string keyed_start(Start s, unsigned code) {
    emu::Options o;
    o.started_by_bootloader = s == Start::LoaderGo;
    auto b = make_board(o);
    if (s == Start::CoreReset) {
        // The previous run transmitted on another band with the attenuator at
        // 0.5 dB; the transceiver goes on keying on its new band across the reset.
        bench_inputs(*b, OTHER_BAND, true);
        run_ms(*b, 300);
        press(*b, KEY_ACTION);
        drive_band(*b, code);
        b->core_reset();
    } else {
        bench_inputs(*b, code, true);
    }
    if (!b->run_to(fn_address(*b, "main"), 20 * emu::CYCLES_PER_MS)) return "main never reached: " + b->error();
    const uint64_t from = b->cycles();
    b->run_for_ms(POWER_UP_MS);
    // The loops never touch the filter while PTT is high: whatever start-up
    // wrote is what the amplifier transmits through.
    std::string d = transmit_verdict(*b, band_for(code), 0, b->cycles() + 1);
    d += filter_pulses(*b, from);
    return d;
}

class KeyedStart : public ::testing::TestWithParam<Start> {};

TEST_P(KeyedStart, EveryBandCodeTransmitsThroughItsOwnFilter) {
    const Start s = GetParam();
    unsigned failures = 0, named = 0;
    for (unsigned code = 0; code < BAND_CODES; ++code) {
        const std::string d = keyed_start(s, code);
        named += code < BAND_COUNT ? 1 : 0;
        if (!d.empty()) {
            ++failures;
            ADD_FAILURE() << start_name(s) << " keyed, band data " << code << ": " << d;
        }
    }
    std::printf("[ figures  ] keyed through the %s: %u band codes (%u naming a band), %u wrong\n", start_name(s),
                BAND_CODES, named, failures);
}

INSTANTIATE_TEST_SUITE_P(Starts, KeyedStart, ::testing::Values(Start::PowerUp, Start::LoaderGo, Start::CoreReset),
                         [](const ::testing::TestParamInfo<Start>& info) {
                             return std::string(info.param == Start::PowerUp    ? "PowerUp"
                                                : info.param == Start::LoaderGo ? "LoaderGo"
                                                                                : "CoreReset");
                         });

// Not keyed: start-up goes straight to the band data's filter, no line
// pulsing high on the way (no step through the start band first).
TEST(EmuTransmitSafety, PowerUpReachesTheFilterWithoutAPulse) {
    unsigned failures = 0;
    double latest_ms = 0;
    for (unsigned code = 0; code < BAND_CODES; ++code) {
        auto b = make_board();
        bench_inputs(*b, code, false);
        run_ms(*b, POWER_UP_MS);
        const auto changes = filter_changes(*b, 0);
        if (!changes.empty()) latest_ms = std::max(latest_ms, changes.back().cycle * MS_PER_CYCLE);
        std::string d = filter_pulses(*b, 0);
        if (lpf_lines(*b) != band_for(code)) d += "filter code " + std::to_string(lpf_lines(*b)) + "; ";
        if (!d.empty()) {
            ++failures;
            ADD_FAILURE() << "band data " << code << ": " << d;
        }
    }
    std::printf(
        "[ figures  ] power-up, PTT low: %u band codes, %u with a pulse or a wrong filter; filter set %.1f ms "
        "after reset at the latest\n",
        BAND_CODES, failures, latest_ms);
}

// ---- key-down and band data against a band-following pass ---------------------------------

// A board on the work screen, receiving on band data BAND after a
// transmission that stepped the attenuator to ATT_CODE.
std::unique_ptr<emu::Emulator> receiving_board() {
    auto b = make_board();
    bench_inputs(*b, BAND, true);
    run_ms(*b, 500);
    for (unsigned i = 0; i < ATT_CODE; ++i) press(*b, KEY_ACTION);
    EXPECT_EQ(att_lines(*b), ATT_CODE);
    b->drive(PTT_IN, false);
    run_ms(*b, 200);
    EXPECT_EQ(att_lines(*b), 0u);
    return b;
}

// A stretch of the main loop around its next call of LPF_external_command:
// from AROUND instructions before the call to AROUND after its return.
struct Stretch {
    std::unique_ptr<emu::Snapshot> start;
    uint64_t length = 0;
};

Stretch band_following_stretch(emu::Emulator& b) {
    Stretch st;
    const uint32_t entry = fn_address(b, "LPF_external_command");
    const uint32_t wait = fn_address(b, "HAL_Delay");
    // From the return of a pass's wait, so that the stretch starts in the loop.
    EXPECT_TRUE(b.run_to(wait, 100 * emu::CYCLES_PER_MS));
    EXPECT_TRUE(b.run_to(b.reg(14) & ~1u, 20 * emu::CYCLES_PER_MS));
    auto origin = b.save();
    const uint64_t i0 = b.instructions();
    EXPECT_TRUE(b.run_to(entry, 20 * emu::CYCLES_PER_MS)) << "no band-following call";
    const uint64_t to_entry = b.instructions() - i0;
    const uint32_t ret = b.reg(14) & ~1u;
    EXPECT_TRUE(b.run_to(ret, emu::CYCLES_PER_MS));
    const uint64_t to_return = b.instructions() - i0;
    b.restore(*origin);
    const uint64_t before = std::min(AROUND, to_entry);
    b.run_instructions(to_entry - before);
    st.start = b.save();
    st.length = to_return - (to_entry - before) + AROUND;
    return st;
}

struct Campaign {
    unsigned boundaries = 0, states = 0, failures = 0;
    uint64_t att_latency_max = 0;      // instructions from the key-down edge to the attenuation on the lines
    uint64_t filter_after_edge = 0;    // instructions from the edge to the last filter line change after it
    std::set<unsigned> final_filters;  // filter codes seen while transmitting
};

// Key-down (with a bounce when asked) at every instruction of the stretch.
// `code_before` is the band data from the stretch's start; with `moved`, the
// band data changed just before the stretch, so the pass may still be
// switching when the edge comes.
// With `stepping`, a press is being handled: keyed before its test of the
// flag, it steps the attenuator once.
Campaign key_down_campaign(emu::Emulator& b, const Stretch& st, bool bounce, unsigned code_now, bool moved,
                           bool stepping = false) {
    Campaign c;
    std::map<std::string, std::string> seen;
    std::set<uint64_t> tried;
    b.restore(*st.start);
    const uint64_t i0 = b.instructions();
    const uint64_t merge_cycle = b.cycles() + st.length + BOUNCE * 2 + 2000;
    for (uint64_t n = 0; n <= st.length; ++n) {
        b.restore(*st.start);
        b.run_instructions(n);
        const uint64_t at = b.instructions() - i0;
        if (!tried.insert(at).second) continue;
        ++c.boundaries;
        const uint64_t edge = b.cycles();
        const uint32_t pc = b.pc();
        b.drive(PTT_IN, true);
        if (bounce) {
            b.run_instructions(BOUNCE);
            b.drive(PTT_IN, false);
            b.run_instructions(BOUNCE);
            b.drive(PTT_IN, true);
        }
        const uint64_t last_edge = b.cycles();
        const bool on = b.run_until([&] { return att_lines(b) == ATT_CODE; }, 5000, 1);
        if (on) c.att_latency_max = std::max(c.att_latency_max, b.cycles() - last_edge);
        EXPECT_LT(b.cycles(), merge_cycle);
        if (b.cycles() < merge_cycle) b.run_for(merge_cycle - b.cycles());
        const auto changes = filter_changes(b, edge);
        if (!changes.empty()) c.filter_after_edge = std::max(c.filter_after_edge, changes.back().cycle - edge);
        std::string d = on ? "" : "attenuation not on the lines within 5000 instructions; ";
        // A change after the edge only finishes the switch that the pass had
        // begun before it; with steady band data there is none to finish.
        if (!moved && !changes.empty()) d += "filter changed after key-down; ";
        auto [it, fresh] = seen.try_emplace(b.state_key());
        if (fresh) {
            const uint64_t from = b.cycles();
            b.run_for_ms(SETTLED_MS);
            // Keyed before the pass read the new band data, the old band's filter stays.
            const unsigned filter = moved && lpf_lines(b) == BAND ? BAND : code_now;
            const unsigned att = stepping && att_lines(b) == ATT_CODE + 1 ? ATT_CODE + 1 : ATT_CODE;
            it->second = transmit_verdict(b, filter, att, from);
            c.final_filters.insert(lpf_lines(b));
        }
        d += it->second;
        if (!d.empty() && c.failures++ < 5)
            ADD_FAILURE() << "key-down before instruction " << at << " (pc 0x" << std::hex << pc << std::dec << ", "
                          << b.function_at(pc) << "): " << d;
    }
    c.states = static_cast<unsigned>(seen.size());
    return c;
}

void print(const char* what, const Campaign& c) {
    std::printf(
        "[ figures  ] %s: %u key-down points, %u distinct states, %u failed; attenuation on the lines %llu "
        "instructions after the edge at most; last filter change %llu instructions after the edge\n",
        what, c.boundaries, c.states, c.failures, static_cast<unsigned long long>(c.att_latency_max),
        static_cast<unsigned long long>(c.filter_after_edge));
}

TEST(EmuTransmitSafety, KeyDownAtEveryPointOfAPassKeepsTheFilterAndAppliesTheAttenuation) {
    auto b = receiving_board();
    const Stretch st = band_following_stretch(*b);
    ASSERT_GT(st.length, AROUND);
    const Campaign steady = key_down_campaign(*b, st, false, BAND, false);
    print("key-down, band data steady", steady);
    EXPECT_EQ(steady.failures, 0u);
    EXPECT_EQ(steady.filter_after_edge, 0u);
    const Campaign bounced = key_down_campaign(*b, st, true, BAND, false);
    print("key-down with a bounce, band data steady", bounced);
    EXPECT_EQ(bounced.failures, 0u);
}

// A press of ACTION on the power row while receiving holds the PTT interrupt
// off across its test of the flag: key-down at every instruction from the
// press being taken to the loop entered again.
TEST(EmuTransmitSafety, KeyDownWhileAPressIsHandledAppliesTheAttenuation) {
    auto b = receiving_board();
    ASSERT_EQ(b->read_symbol("sel_work_param", 1), 0u) << "the power row is selected";
    const uint32_t read = fn_address(*b, "READ_button");
    b->set_adc(CH_KEYS, KEY_ACTION);
    Stretch st;
    for (int pass = 0; pass < 20 && !st.start; ++pass) {
        ASSERT_TRUE(b->run_to(read, 50 * emu::CYCLES_PER_MS));
        ASSERT_TRUE(b->run_to(b->reg(14) & ~1u, 50 * emu::CYCLES_PER_MS));
        if (b->read_symbol("BUT_press", 1) == BTN_ACTION) {
            b->set_adc(CH_KEYS, KEY_NONE);
            st.start = b->save();
            st.length = 800;
        } else {
            b->run_instructions(1);
        }
    }
    ASSERT_TRUE(st.start) << "the press was never taken";
    const Campaign c = key_down_campaign(*b, st, false, BAND, false, true);
    print("key-down while a press is handled", c);
    EXPECT_EQ(c.failures, 0u);
}

// The band data moved to another band in the pass's wait: keyed before the
// pass tests the PTT flag, the old band's filter stays (the limit of a
// controller without a transmit sequencer); keyed while the pass reads the
// band data, the switch it has begun ends within a few instructions.
TEST(EmuTransmitSafety, KeyDownRightAfterABandChangeFinishesOrHoldsTheSwitch) {
    auto b = receiving_board();
    const uint32_t wait = fn_address(*b, "HAL_Delay");
    ASSERT_TRUE(b->run_to(wait, 100 * emu::CYCLES_PER_MS));
    drive_band(*b, OTHER_BAND);
    const Stretch st = band_following_stretch(*b);
    const Campaign c = key_down_campaign(*b, st, false, OTHER_BAND, true);
    print("key-down right after a band change", c);
    EXPECT_EQ(c.failures, 0u);
    EXPECT_TRUE(c.final_filters.count(BAND) && c.final_filters.count(OTHER_BAND))
        << "both outcomes are within the stretch";
    // Relays need milliseconds: a switch finished this soon after the edge is
    // done before RF reaches the filter board.
    EXPECT_LT(c.filter_after_edge, 72u * 20u) << "more than 20 us";
}

// While transmitting, band data that change at any instruction of a pass
// never reach the filter lines.
TEST(EmuTransmitSafety, BandDataChangingWhileTransmittingNeverMoveTheFilter) {
    auto b = receiving_board();
    b->drive(PTT_IN, true);
    run_ms(*b, 50);
    const uint32_t wait = fn_address(*b, "HAL_Delay");
    ASSERT_TRUE(b->run_to(wait, 100 * emu::CYCLES_PER_MS));
    ASSERT_TRUE(b->run_to(b->reg(14) & ~1u, 20 * emu::CYCLES_PER_MS));
    auto start = b->save();
    const uint64_t i0 = b->instructions();
    std::map<std::string, std::string> seen;
    std::set<uint64_t> tried;
    unsigned failures = 0;
    constexpr uint64_t LENGTH = 2000;  // the loop's top, where a receiving pass reads the band data
    const uint64_t merge_cycle = b->cycles() + LENGTH + 2000;
    for (uint64_t n = 0; n <= LENGTH; ++n) {
        b->restore(*start);
        b->run_instructions(n);
        if (!tried.insert(b->instructions() - i0).second) continue;
        const uint64_t edge = b->cycles();
        drive_band(*b, OTHER_BAND);
        b->run_for(merge_cycle - b->cycles());
        std::string d = filter_changes(*b, edge).empty() ? "" : "filter changed; ";
        auto [it, fresh] = seen.try_emplace(b->state_key());
        if (fresh) {
            const uint64_t from = b->cycles();
            b->run_for_ms(SETTLED_MS);
            // Transmitting on: the filter stays the band named before key-down.
            it->second = transmit_verdict(*b, BAND, ATT_CODE, from);
        }
        d += it->second;
        if (!d.empty() && failures++ < 5) ADD_FAILURE() << "band data changed at instruction " << n << ": " << d;
    }
    std::printf("[ figures  ] band data changed while transmitting: %zu points, %zu distinct states, %u failed\n",
                tried.size(), seen.size(), failures);
    EXPECT_EQ(failures, 0u);
}

// How soon the filter follows the band data while receiving, on the work
// screen: a change at random moments over many passes. A transceiver keyed
// sooner than this after a band change transmits through the old filter.
TEST(EmuTransmitSafety, FilterFollowsTheBandDataWithinAPass) {
    auto b = receiving_board();
    uint64_t worst = 0, total = 0;
    constexpr unsigned CHANGES = 100;
    uint64_t seed = 0x5EED;
    for (unsigned i = 0; i < CHANGES; ++i) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        b->run_for(1 + (seed >> 33) % (30 * emu::CYCLES_PER_MS));
        const unsigned code = i % 2 ? BAND : OTHER_BAND;
        const uint64_t at = b->cycles();
        drive_band(*b, code);
        ASSERT_TRUE(b->run_until([&] { return lpf_lines(*b) == code; }, 100 * emu::CYCLES_PER_MS, 72))
            << "the filter never followed band data " << code;
        worst = std::max(worst, b->cycles() - at);
        total += b->cycles() - at;
    }
    std::printf(
        "[ figures  ] band data to filter lines, receiving on the work screen: %u changes, at most %.2f ms, "
        "%.2f ms on average\n",
        CHANGES, worst * MS_PER_CYCLE, total * MS_PER_CYCLE / CHANGES);
    EXPECT_LT(worst * MS_PER_CYCLE, 50.0) << "the loop no longer follows the band data every pass";
}

}  // namespace
