// Start-up against PTT edges, on the real image: one edge, or a bounce of two,
// is made at every instruction boundary from the end of the line set-up (where
// PTT edges start to latch) to past the start-up call of the PTT handler, the
// point where PTT interrupts are let in and the first band, for both power-up
// levels and every band code. Half a second later the flag, the lamp and the
// attenuator must agree with the PTT line, and the filter must be the band
// data's, transmitting or not.
//
// Runs that reach the same behaviour (registers, static data and live stack,
// peripherals) at the same time go on alike, so each is run on for the half
// second once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "emu_support.h"

using namespace emu_test;

namespace {

constexpr uint64_t AROUND = 40;          // instructions tried past the step after the first band
constexpr uint64_t BOUNCE = 25;          // instructions between the two edges of a bounce
constexpr uint64_t MERGE_AFTER = 20000;  // cycles past the stretch where runs are compared: start-up has moved on
constexpr double SETTLED_MS = 500;       // after the (last) edge

struct Case {
    bool level_at_power_up;
    bool bounce;  // false: one edge to the other level; true: there and back
    unsigned band_code;
};

std::string describe(const Case& c) {
    return std::string("PTT ") + (c.level_at_power_up ? "high" : "low") + " at power-up, " +
           (c.bounce ? "bounce" : "one edge") + ", band data " + std::to_string(c.band_code);
}

// What the board shows SETTLED_MS after the edges; empty when it agrees with the PTT line.
std::string verdict(emu::Emulator& b, bool ptt, unsigned code) {
    run_ms(b, SETTLED_MS);
    if (!b.error().empty()) return "emulation stopped: " + b.error();
    std::ostringstream m;
    const unsigned flag = b.read_symbol("flag_ptt_on", 1), att = b.read_symbol("att_data", 1);
    const unsigned lines = att_lines(b), lpf = lpf_lines(b);
    const bool lamp_lit = active(b, PTT_LED);
    if (flag != (ptt ? 1u : 0u)) m << "flag_ptt_on " << flag << "; ";
    if (lamp_lit != ptt) m << "lamp " << (lamp_lit ? "lit" : "dark") << "; ";
    if (att > 63) m << "att_data " << att << "; ";
    if (lines != (ptt ? att : 0u)) m << "attenuator lines " << lines << " with att_data " << att << "; ";
    if (lpf != band_for(code))
        m << "filter code " << lpf << " while " << (ptt ? "transmitting" : "receiving") << " on band data " << code
          << "; ";
    return m.str();
}

class StartupPtt : public ::testing::TestWithParam<Case> {};

TEST_P(StartupPtt, EdgeAtEveryInstructionLeavesTheBoardMatchingTheLine) {
    const Case c = GetParam();
    auto b = make_board();
    b->attach_ina226(0x40, 9600);
    b->set_adc(CH_KEYS, KEY_NONE);
    drive_band(*b, c.band_code);
    b->drive(PTT_IN, c.level_at_power_up);

    // The stretch: from the return of the line set-up to AROUND instructions
    // past the entry of the step that follows the first band.
    const uint32_t gpio_init = fn_address(*b, "MX_GPIO_Init");
    const uint32_t next_step = fn_address(*b, "HAL_ADCEx_Calibration_Start");
    ASSERT_TRUE(b->run_to(gpio_init, 100 * emu::CYCLES_PER_MS)) << b->error();
    const uint32_t ret = b->reg(14) & ~1u;
    ASSERT_TRUE(b->run_to(ret, 10 * emu::CYCLES_PER_MS)) << b->error();
    auto start = b->save();
    const uint64_t i0 = b->instructions();
    ASSERT_TRUE(b->run_to(next_step, 200 * emu::CYCLES_PER_MS)) << b->error();
    b->run_instructions(AROUND);
    const uint64_t length = b->instructions() - i0;
    // Every run is compared with the others at this time, past the stretch and its last bounce edge.
    const uint64_t merge_cycle = b->cycles() + BOUNCE + MERGE_AFTER;

    // AMP_EMU_BOUNDARIES=first-last tries only those boundaries: on an image
    // without the guard every edge makes a state of its own, and a run of half
    // a second for each of them would take hours.
    uint64_t first = 0, last = length;
    if (const char* range = std::getenv("AMP_EMU_BOUNDARIES")) {
        unsigned long long a = 0, z = 0;
        ASSERT_EQ(std::sscanf(range, "%llu-%llu", &a, &z), 2) << "AMP_EMU_BOUNDARIES wants first-last";
        first = a;
        last = z;
    }

    const bool final_level = c.bounce ? c.level_at_power_up : !c.level_at_power_up;
    std::map<std::string, std::string> seen;  // behaviour at the merge time -> verdict
    std::set<uint64_t> boundaries;
    unsigned failures = 0;
    for (uint64_t n = first; n <= std::min(last, length); ++n) {
        b->restore(*start);
        b->run_instructions(n);
        const uint64_t at = b->instructions() - i0;
        if (!boundaries.insert(at).second) continue;  // the end of an IT block: already tried
        char place[96];
        std::snprintf(place, sizeof place, "instruction %llu, pc 0x%08X (%s)", static_cast<unsigned long long>(at),
                      b->pc(), b->function_at(b->pc()).c_str());
        b->drive(PTT_IN, !c.level_at_power_up);
        if (c.bounce) {
            b->run_instructions(BOUNCE);
            b->drive(PTT_IN, c.level_at_power_up);
        }
        ASSERT_LT(b->cycles(), merge_cycle) << place;
        b->run_for(merge_cycle - b->cycles());
        ASSERT_EQ(b->error(), "") << place;
        auto [it, fresh] = seen.try_emplace(b->behaviour_key());
        if (fresh) it->second = verdict(*b, final_level, c.band_code);
        if (!it->second.empty()) {
            ++failures;
            ADD_FAILURE() << describe(c) << ": edge before " << place << ": " << it->second;
        }
    }
    std::printf("%s: %zu boundaries tried, %zu distinct states run on for %.0f ms, %u failed\n", describe(c).c_str(),
                boundaries.size(), seen.size(), SETTLED_MS, failures);
    EXPECT_GT(boundaries.size(), std::min<uint64_t>(100, last - first));
}

std::vector<Case> cases() {
    std::vector<Case> out;
    for (unsigned code = 0; code < BAND_CODES; ++code)
        for (const bool level : {false, true})
            for (const bool bounce : {false, true}) out.push_back(Case{level, bounce, code});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Levels, StartupPtt, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.level_at_power_up ? "High" : "Low") +
                                    (info.param.bounce ? "Bounce" : "Edge") + "Band" +
                                    std::to_string(info.param.band_code);
                         });

}  // namespace
