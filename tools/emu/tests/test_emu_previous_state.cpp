// Starts from a chip that is not fresh out of reset: the ROM bootloader's
// "Go", a core-only reset in the middle of a run (the sensor caught holding
// SDA in mid-read), and a campaign of random previous states. Each must
// reach, 600 ms later, the same glass, output lines, scans and I2C traffic
// as a start from reset; and no output line the previous program drove may
// stay driven past the reset hook, nor any peripheral it resets be left off
// its reset value when the hook returns.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <board/pins.h>

#include "emu_support.h"

using namespace emu_test;

namespace {

constexpr double SETTLED_MS = 600;
constexpr uint16_t REG_11_95V = 9600;
constexpr unsigned BAND_CODE = 5;  // 15 m

struct Outcome {
    std::string glass;
    std::vector<bool> lines;  // the board's output lines, in table order
    unsigned scans = 0;       // completed since the start
    std::vector<emu::I2cTransfer> i2c;
    std::string error;
};

std::vector<::Line> output_lines() {
    std::vector<::Line> out;
    for (const auto& entry : BOARD_LINES)
        if (entry.role == LineRole::Output) out.push_back(entry.line);
    return out;
}

// The inputs of every start compared here: sensor at 0x40, no button, a
// forward reading, PTT low, band data 15 m.
void bench_inputs(emu::Emulator& b) {
    b.attach_ina226(0x40, REG_11_95V);
    b.set_adc(CH_KEYS, KEY_NONE);
    b.set_adc(CH_FORWARD, 2000);
    b.drive(PTT_IN, false);
    drive_band(b, BAND_CODE);
}

// Where a start begins, to take what follows it.
struct Start {
    explicit Start(const emu::Emulator& b) : cycle(b.cycles()), scans(b.scans_completed()), i2c(b.i2c_log().size()) {}
    uint64_t cycle;
    unsigned scans;
    size_t i2c;
};

Outcome observe(const emu::Emulator& b, const Start& start) {
    Outcome o;
    o.error = b.error();
    o.glass = b.glass_text();
    for (const auto line : output_lines()) o.lines.push_back(b.level(line));
    o.scans = b.scans_completed() - start.scans;
    o.i2c.assign(b.i2c_log().begin() + static_cast<long>(start.i2c), b.i2c_log().end());
    return o;
}

// Runs to SETTLED_MS after the start.
Outcome settle(emu::Emulator& b, const Start& start) {
    const uint64_t until = start.cycle + static_cast<uint64_t>(SETTLED_MS * emu::CYCLES_PER_MS);
    if (b.cycles() < until) b.run_for(until - b.cycles());
    return observe(b, start);
}

// The first wait of the first pass of the work loop (start-up done, the
// sensor read once). Two starts whose
// machines are alike there (behaviour key), reached as long after the start,
// having shown the same there, go on alike to the end.
struct Checkpoint {
    uint64_t after = 0;
    std::string key;
    Outcome so_far;
};

Checkpoint run_to_checkpoint(emu::Emulator& b, const Start& start) {
    Checkpoint cp;
    if (!b.run_to(fn_address(b, "PROG_mode"), 300 * emu::CYCLES_PER_MS) ||
        !b.run_to(fn_address(b, "HAL_Delay"), 100 * emu::CYCLES_PER_MS))
        return cp;
    cp.after = b.cycles() - start.cycle;
    cp.key = b.behaviour_key();
    cp.so_far = observe(b, start);
    return cp;
}

struct Reference {
    Checkpoint checkpoint;
    Outcome outcome;
};

const Reference& cold_start() {
    static const Reference reference = [] {
        auto b = make_board();
        bench_inputs(*b);
        const Start start(*b);
        Reference r;
        r.checkpoint = run_to_checkpoint(*b, start);
        r.outcome = settle(*b, start);
        return r;
    }();
    return reference;
}

// Empty when the outcome is `ref`'s, else what differs.
std::string differences(const Outcome& o, const Outcome& cold = cold_start().outcome) {
    std::string d;
    if (!o.error.empty()) d += "emulation error: " + o.error + "; ";
    if (o.glass != cold.glass) d += "glass differs; ";
    const auto lines = output_lines();
    for (size_t i = 0; i < lines.size(); ++i)
        if (o.lines[i] != cold.lines[i])
            d += std::string(emu::pin_name(emu::pin_of(lines[i]))) + (o.lines[i] ? " high" : " low") + "; ";
    if (o.scans != cold.scans)
        d += "scans " + std::to_string(o.scans) + " instead of " + std::to_string(cold.scans) + "; ";
    bool same_i2c = o.i2c.size() == cold.i2c.size();
    for (size_t i = 0; same_i2c && i < o.i2c.size(); ++i)
        same_i2c = o.i2c[i].address_byte == cold.i2c[i].address_byte && o.i2c[i].data == cold.i2c[i].data &&
                   o.i2c[i].acknowledged == cold.i2c[i].acknowledged;
    if (!same_i2c)
        d += "I2C traffic differs (" + std::to_string(o.i2c.size()) + " transfers instead of " +
             std::to_string(cold.i2c.size()) + "); ";
    return d;
}

// At the reset hook's return: what the hook should have brought back to its
// reset value and did not, and every output line still configured as one
// (after a reset every line is an input, none driven).
std::string hook_end_state(const emu::Emulator& b) {
    std::string d;
    for (const auto& r : b.off_reset_state()) d += r + "; ";
    for (const auto line : output_lines())
        if (b.is_output(line))
            d += emu::pin_name(emu::pin_of(line)) + (b.drives_high(line) ? " driven high; " : " an output; ");
    return d;
}

struct HookRun {
    uint64_t instructions = 0;  // the hook took
    uint64_t released = 0;      // until no output line was high any more
    std::string end_state;      // hook_end_state at its return
};

// Steps through the reset hook.
HookRun through_reset_hook(emu::Emulator& b) {
    HookRun run;
    const uint32_t hook = fn_address(b, "SystemInit");
    const auto lines = output_lines();
    auto any_high = [&] {
        for (const auto line : lines)
            if (b.drives_high(line)) return true;
        return false;
    };
    const uint64_t start = b.instructions();
    run.released = any_high() ? UINT64_MAX : 0;
    bool entered = false;
    uint32_t return_to = 0;
    for (uint64_t n = 0; n < 100'000; ++n) {
        if (!entered && b.pc() == hook) {
            entered = true;
            return_to = b.reg(14) & ~1u;
        } else if (entered && b.pc() == return_to && b.active_exceptions().empty()) {
            run.instructions = b.instructions() - start;
            run.end_state = hook_end_state(b);
            return run;
        }
        if (b.run_instructions(1) != emu::StopReason::Done) break;
        if (run.released == UINT64_MAX && !any_high()) run.released = b.instructions() - start;
    }
    run.end_state = "the reset hook never returned: " + b.error();
    return run;
}

// A start made just now, judged against the cold start: at the checkpoint
// when the machine is there as the cold start's was (`proven` set), else by
// running it to the end.
std::string judge(emu::Emulator& b, bool& proven, bool run_anyway = false) {
    const Start start(b);
    const HookRun hook = through_reset_hook(b);
    const Reference& cold = cold_start();
    const Checkpoint cp = run_to_checkpoint(b, start);
    proven = !cp.key.empty() && cp.after == cold.checkpoint.after && cp.key == cold.checkpoint.key &&
             differences(cp.so_far, cold.checkpoint.so_far).empty();
    const std::string at_return = hook.end_state.empty() ? "" : "at the reset hook's return: " + hook.end_state;
    if (proven && !run_anyway) return at_return;
    std::string d = at_return + differences(settle(b, start));
    if (!d.empty()) {
        d += "now in " + b.function_at(b.pc()) + (b.halted() ? " (halted)" : "");
        for (const int e : b.active_exceptions()) d += ", in exception " + std::to_string(e);
    }
    if (proven && !d.empty()) return "alike at the checkpoint, yet: " + d;
    return d;
}

}  // namespace

// The serial flashing path ends with the ROM bootloader's "Go": its clock
// (the PLL as system clock), USART1 with PA9 (ATT_C1) driven high, SysTick
// and PRIMASK set, VTOR on its own table.
TEST(EmuPreviousState, RomBootloaderGoStartsAsFromReset) {
    emu::Options by_loader;
    by_loader.started_by_bootloader = true;
    auto b = make_board(by_loader);
    bench_inputs(*b);
    ASSERT_TRUE(b->drives_high(ATT_LINES[1])) << "the loader's USART1 TX idles high on PA9";
    const Start start(*b);
    const HookRun hook = through_reset_hook(*b);
    std::printf("[ figures  ] reset hook after the loader's Go: %llu instructions, PA9 released after %llu\n",
                static_cast<unsigned long long>(hook.instructions), static_cast<unsigned long long>(hook.released));
    EXPECT_LT(hook.released, hook.instructions);
    EXPECT_EQ(hook.end_state, "") << "at the reset hook's return";
    const Outcome o = settle(*b, start);
    EXPECT_EQ(differences(o), "");
    EXPECT_GT(o.scans, 20u) << "the tick must run the scans";
}

// A debugger's core-only reset (or a jump back to the reset handler) while
// the sensor is sending a byte: the PLL at 72 MHz, the ADC and DMA, SPI,
// EXTI and the NVIC as the run left them, transmitting with the attenuator
// stepped, and the sensor left holding SDA when the reset hook stops I2C1.
TEST(EmuPreviousState, CoreResetInTheMiddleOfAReadStartsAsFromReset) {
    auto b = make_board();
    bench_inputs(*b);
    run_ms(*b, 300);
    b->drive(PTT_IN, true);
    press(*b, KEY_ACTION);  // 0.5 dB: ATT_C05 high while transmitting
    ASSERT_TRUE(b->drives_high(ATT_LINES[0]));
    const size_t from = b->i2c_log().size();
    ASSERT_TRUE(b->run_until([&] { return b->i2c_log().size() > from && b->i2c_log().back().address_byte == 0x81; },
                             40 * emu::CYCLES_PER_MS, 1));
    b->run_for(200);  // inside the first data byte
    ASSERT_EQ(b->error(), "");

    b->core_reset();
    b->drive(PTT_IN, false);
    const Start start(*b);
    const HookRun hook = through_reset_hook(*b);
    std::printf(
        "[ figures  ] reset hook after a core reset while transmitting: %llu instructions, lines released "
        "after %llu\n",
        static_cast<unsigned long long>(hook.instructions), static_cast<unsigned long long>(hook.released));
    EXPECT_LT(hook.released, hook.instructions);
    EXPECT_EQ(hook.end_state, "") << "at the reset hook's return";
    EXPECT_FALSE(b->level(I2C_SDA)) << "the sensor, stopped in mid-byte, holds SDA";
    EXPECT_EQ(differences(settle(*b, start)), "");
}

// Random previous states: core resets at random moments of a run (receiving
// or transmitting, in the menus), some with random values in the
// configuration registers and PRIMASK, and the loader's Go at random
// moments of its tick. Sharded so that ctest can run them side by side.
class EmuPreviousStateCampaign : public ::testing::TestWithParam<int> {};

TEST_P(EmuPreviousStateCampaign, RandomPreviousStatesStartAsFromReset) {
    constexpr int STATES = 50;
    const int shard = GetParam();
    std::mt19937_64 rng(0x17u + static_cast<uint64_t>(shard));
    const auto wall = std::chrono::steady_clock::now();

    // The previous run: receiving, then transmitting with the attenuator
    // stepped, then in the settings menu; snapshots at random moments.
    auto prev = make_board();
    bench_inputs(*prev);
    std::vector<uint64_t> moments;
    for (int i = 0; i < STATES; ++i) moments.push_back(rng() % (900 * emu::CYCLES_PER_MS));
    std::sort(moments.begin(), moments.end());
    std::vector<std::unique_ptr<emu::Snapshot>> snaps;
    auto script = [&](uint64_t cycle) {
        const double ms = static_cast<double>(cycle) / emu::CYCLES_PER_MS;
        prev->drive(PTT_IN, ms >= 300 && ms < 600);
        prev->set_adc(CH_KEYS, (ms >= 350 && ms < 400) ? KEY_ACTION : (ms >= 650 && ms < 700) ? KEY_MODE : KEY_NONE);
    };
    for (const uint64_t m : moments) {
        while (prev->cycles() < m) {
            script(prev->cycles());
            prev->run_for(std::min<uint64_t>(m - prev->cycles(), emu::CYCLES_PER_MS));
            ASSERT_EQ(prev->error(), "");
        }
        snaps.push_back(prev->save());
    }

    int failures = 0, by_loader = 0, scrambled = 0, proven_count = 0;
    for (int i = 0; i < STATES; ++i) {
        const uint64_t seed = rng();
        emu::Emulator* b = prev.get();
        const int kind = static_cast<int>(seed % 5);
        b->restore(*snaps[static_cast<size_t>(i)]);
        if (kind == 0) {
            b->reset_into_bootloader_go(static_cast<uint32_t>(seed >> 16));
            ++by_loader;
        } else {
            if (kind >= 3) {
                b->scramble_configuration(seed);
                ++scrambled;
            }
            b->core_reset(kind == 4 && (seed >> 8) % 2);
        }
        b->drive(PTT_IN, false);
        b->set_adc(CH_KEYS, KEY_NONE);
        bool proven = false;
        // Every tenth state runs to the end even when its checkpoint matches:
        // the checkpoint's argument checked on the way.
        const std::string d = judge(*b, proven, i % 10 == 0);
        proven_count += proven ? 1 : 0;
        if (!d.empty() && failures++ < 5)
            ADD_FAILURE() << "state " << i << " (kind " << kind << ", seed " << seed << "): " << d;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    std::printf(
        "[ figures  ] shard %d: %d previous states (%d by the loader's Go, %d with random registers), %d "
        "alike at the checkpoint, %d not as from reset; %.1f s\n",
        shard, STATES, by_loader, scrambled, proven_count, failures, seconds);
    EXPECT_EQ(failures, 0);
}

INSTANTIATE_TEST_SUITE_P(Shards, EmuPreviousStateCampaign, ::testing::Range(0, 4));
