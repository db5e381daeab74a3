// Long random runs with invariants checked at every pass of the mode loops
// and after every input step. Reproducible: the same seed gives the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <app/corvel.h>

#include "commands.h"
#include "front_end.h"
#include "linelog.h"
#include "scenario.h"

namespace amp_sim {

namespace {

// splitmix64: a tiny generator whose output is fixed by its definition, so
// runs repeat on every compiler and library.
class Random {
public:
    explicit Random(uint64_t seed) : s_(seed) {}
    uint64_t next() {
        uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }
    unsigned between(unsigned lo, unsigned hi) { return lo + below(hi - lo + 1); }
    bool chance(unsigned percent) { return below(100) < percent; }

private:
    uint64_t s_;
};

constexpr Cycles US = CPU_HZ / 1'000'000;
constexpr Cycles MS = CYCLES_PER_MS;
// A band-following pass that was already switching the filter when PTT rose
// finishes its writes within a few microseconds; later is a relay moved
// under RF.
constexpr Cycles SWITCH_FINISH = 50 * US;

struct Stats {
    uint64_t steps = 0;
    uint64_t passes = 0;
    uint64_t ptt_edges = 0;
    uint64_t presses = 0;
    uint64_t inside_steps = 0;
    uint64_t band_changes = 0;
    uint64_t level_changes = 0;
    uint64_t power_cycles = 0;
    uint64_t keyed_power_ups = 0;  // keyed at power-up on band data that name a band
    uint64_t transmit_passes = 0;  // whole passes transmitting with the band of key-down known
    uint64_t switches_finished = 0;
    uint64_t checks = 0;
    uint64_t violations = 0;
};

// What a pass looked like at its HAL_Delay(10).
struct PassMark {
    bool valid = false;
    Cycles time = 0;
    unsigned frames = 0;
    FirmwareView fw;
};

class Soak {
public:
    Soak(Board& e, const SoakOptions& o) : e_(e), o_(o), rng_(o.seed) {}

    int run() {
        apply_default_inputs(e_);
        // Half the runs begin keyed, on band data of the seed's choosing: the
        // transmission then must go through the band data's filter from start-up on.
        const bool keyed = rng_.chance(50);
        const unsigned code = random_band_code();
        power_up_inputs(keyed, code);
        std::printf("soak: powered up %s on band data %s\n", keyed ? "keyed" : "receiving",
                    describe_band(code).c_str());
        e_.enable_line_log(true);
        e_.on_delay([this](uint32_t ms) {
            // The 10 ms waits of the mode loops; the display set-up's waits
            // come before its first frame.
            if (ms == 10 && e_.frames() > 0) on_pass();
        });
        e_.power_up();
        hold_power_up_inputs();
        const Cycles end = static_cast<Cycles>(o_.hours * 3600.0 * static_cast<double>(CPU_HZ));
        const auto t0 = std::chrono::steady_clock::now();
        const double cpu0 = cpu_seconds();
        Cycles next_report = 0;
        while (elapsed() < end && !e_.halted()) {
            random_step();
            ++st_.steps;
            check_step();
            if (o_.verbose && elapsed() >= next_report) {
                std::printf("  %.2f h: %llu passes, %llu violations\n", hours(elapsed()),
                            static_cast<unsigned long long>(st_.passes),
                            static_cast<unsigned long long>(st_.violations));
                std::fflush(stdout);
                next_report += 600 * CPU_HZ;
            }
        }
        e_.on_delay(nullptr);
        if (e_.halted()) violation("the firmware stopped (Error_Handler or halt)");
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = cpu_seconds() - cpu0;
        const double virt = static_cast<double>(elapsed()) / static_cast<double>(CPU_HZ);
        std::printf(
            "soak: seed %llu, %.3f virtual hours in %.1f s of wall time, %.1f s of CPU time (%.3gx real time)\n",
            static_cast<unsigned long long>(o_.seed), hours(elapsed()), wall, cpu, wall > 0 ? virt / wall : 0.0);
        print("input steps", st_.steps);
        print("passes", st_.passes);
        print("PTT edges", st_.ptt_edges);
        print("button presses", st_.presses);
        print("PTT released inside a step", st_.inside_steps);
        print("band data changes", st_.band_changes);
        print("analogue level changes", st_.level_changes);
        print("power cycles", st_.power_cycles);
        print("power-ups keyed on a band", st_.keyed_power_ups);
        print("transmitting passes checked", st_.transmit_passes);
        print("switches ended after key-down", st_.switches_finished);
        print("invariant checks", st_.checks);
        print("violations", st_.violations);
        return st_.violations == 0 ? 0 : 1;
    }

private:
    static double hours(Cycles t) { return static_cast<double>(t) / (3600.0 * static_cast<double>(CPU_HZ)); }
    static void print(const char* what, uint64_t n) {
        std::printf("  %-28s %llu\n", what, static_cast<unsigned long long>(n));
    }

    void violation(const std::string& what) {
        ++st_.violations;
        if (st_.violations <= 20) {
            std::printf("VIOLATION at %s after power-up %llu: %s\n", format_ms(e_.now()).c_str(),
                        static_cast<unsigned long long>(st_.power_cycles) + 1, what.c_str());
        } else if (st_.violations == 21) {
            std::printf("(further violations counted, not shown)\n");
        }
    }

    void expect(bool ok, const std::string& what) {
        ++st_.checks;
        if (!ok) violation(what);
    }

    // Lines and state that must agree whenever the firmware is between passes.
    void check_outputs(const FirmwareView& fw) {
        const bool ptt = e_.level(PTT_IN);
        const unsigned att = att_code(e_);
        expect(fw.flag_ptt_on == (ptt ? 1 : 0),
               "flag_ptt_on is " + std::to_string(fw.flag_ptt_on) + " with PTT_IN " + (ptt ? "high" : "low"));
        expect(lamp_lit(e_) == ptt,
               std::string("lamp ") + (lamp_lit(e_) ? "lit" : "dark") + " with PTT_IN " + (ptt ? "high" : "low"));
        if (ptt) {
            expect(att == (fw.att_data & 0x3Fu), "transmitting: attenuator lines show " + format_att(att) +
                                                     ", att_data is " + std::to_string(fw.att_data));
        } else {
            expect(att == 0, "receiving: attenuator lines show " + format_att(att));
        }
        expect(fw.att_data <= 63, "att_data " + std::to_string(fw.att_data) + " outside 0..63");
        const auto& s = fw.settings;
        const bool settings_ok = s[SET_BACKLIGHT] <= 1 && s[SET_POWER_CTRL] <= 1 && s[SET_LPF_MODE] <= 1 &&
                                 (s[SET_OUT_Z] == 50 || s[SET_OUT_Z] == 75);
        expect(settings_ok, "Settings_PA holds {" + std::to_string(s[0]) + ", " + std::to_string(s[1]) + ", " +
                                std::to_string(s[2]) + ", " + std::to_string(s[3]) + "}");
        expect(fw.prog_state <= MODE_CALIBRATE, "PROG_state " + std::to_string(fw.prog_state));
        expect(backlight_on(e_) == (s[SET_BACKLIGHT] == 1),
               std::string("backlight ") + (backlight_on(e_) ? "on" : "off") + " with the setting " +
                   std::to_string(s[SET_BACKLIGHT]));
    }

    // Runs on the firmware's side at the 10 ms wait of every pass.
    void on_pass() {
        ++st_.passes;
        if (starting_) {
            starting_ = false;
            first_pass_ = e_.now();
        }
        const FirmwareView fw = e_.firmware();
        check_outputs(fw);
        const Cycles now = e_.now();
        const bool ptt = e_.level(PTT_IN);
        if (prev_.valid) {
            // One whole pass with steady band data, steady PTT low and band
            // data mode on both ends: the filter code must show the band.
            const unsigned band = band_data_code(e_);
            if (fw.settings[SET_LPF_MODE] == 1 && prev_.fw.settings[SET_LPF_MODE] == 1 && !ptt &&
                last_ptt_change_ < prev_.time && last_band_change_ < prev_.time && band < BAND_COUNT) {
                const unsigned lpf = lpf_code(e_);
                expect(lpf == band, "band data " + describe_band(band) + " but filter code " + describe_band(lpf) +
                                        " after a whole pass");
                if (lpf == band) followed_band_ = static_cast<int>(band);
            }
            // Set by hand meanwhile, the filter may show another band until a pass follows the data again.
            if (fw.settings[SET_LPF_MODE] != 1) followed_band_ = -1;
            // Transmitting for a whole pass: through the filter of the band
            // the transceiver named before key-down (or at power-up).
            if (ptt && last_ptt_change_ < prev_.time && tx_band_ >= 0) {
                ++st_.transmit_passes;
                const unsigned lpf = lpf_code(e_);
                expect(lpf == static_cast<unsigned>(tx_band_), "transmitting through filter " + describe_band(lpf) +
                                                                   ", keyed on band data " +
                                                                   describe_band(static_cast<unsigned>(tx_band_)));
            }
            // The work loop sends the frame on every pass that does not end in
            // a handled press (none waiting, or one refused while transmitting).
            const uint8_t b = prev_.fw.but_press;
            const bool steady_tx = ptt && prev_.fw.flag_ptt_on == 1 && last_ptt_change_ < prev_.time;
            const bool no_handled_press = b == BTN_NONE || (steady_tx && (b == BTN_NEXT || b == BTN_MODE));
            if (prev_.fw.prog_state == MODE_WORK && no_handled_press) {
                expect(e_.frames() > prev_.frames,
                       "work loop pass without a frame sent (press " + std::to_string(b) + " waiting)");
            }
        }
        prev_ = PassMark{true, now, e_.frames(), fw};
    }

    void check_step() {
        if (e_.between_passes()) check_outputs(e_.firmware());
    }

    // Runs with the inputs as they stand; then no filter line may have
    // changed while PTT was high, but for a switch that a pass had begun
    // before key-down and ends right after it, and start-up's first band.
    void run(Cycles dt) {
        e_.run_for(dt);
        const bool ptt = e_.level(PTT_IN);
        const auto changes = e_.take_line_changes();
        if (!ptt || starting_) return;
        ++st_.checks;
        for (const LineChange& c : changes) {
            if (!is_filter_line(c.line) || c.time < first_pass_) continue;
            const Cycles after = c.time - last_ptt_change_;
            if (after <= SWITCH_FINISH) {
                ++st_.switches_finished;
                continue;
            }
            violation(std::string(line_name(c.line)) + " switched while transmitting, " + format_ms(after) +
                      " after key-down");
        }
    }

    static bool is_filter_line(Line line) {
        return std::find(LPF_LINES.begin(), LPF_LINES.end(), line) != LPF_LINES.end();
    }

    // The inputs a power-up meets; a transmission keyed then must go through
    // the band data's filter.
    void power_up_inputs(bool keyed, unsigned code) {
        set_band_data(e_, code);
        e_.drive(PTT_IN, keyed);
        tx_band_ = keyed && code < BAND_COUNT ? static_cast<int>(code) : -1;
        if (tx_band_ >= 0) ++st_.keyed_power_ups;
        followed_band_ = -1;
        prev_ = PassMark{};
        last_ptt_change_ = last_band_change_ = 0;
        starting_ = true;
    }

    // The level at power-up is held past start-up and some passes before
    // the random inputs go on, so a keyed start is transmitted through.
    void hold_power_up_inputs() { run(rng_.between(100, 2000) * MS); }

    void power_cycle() {
        const bool keyed = rng_.chance(50);
        const unsigned code = random_band_code();
        before_ += e_.now();
        power_up_inputs(keyed, code);
        e_.power_cycle();
        ++st_.power_cycles;
        hold_power_up_inputs();
    }

    Cycles elapsed() const { return before_ + e_.now(); }

    unsigned random_band_code() {
        return rng_.chance(85) ? rng_.below(BAND_COUNT) : rng_.between(BAND_COUNT, BAND_CODES - 1);
    }

    // PTT driven to `high` by the soak: on key-down the band the loop last
    // followed, unchanged since, is the one RF must meet.
    void drive_ptt(bool high) {
        if (high && !e_.level(PTT_IN)) {
            const bool external = e_.firmware().settings[SET_LPF_MODE] == 1;
            tx_band_ = external && followed_band_ >= 0 ? followed_band_ : -1;
        }
        e_.drive(PTT_IN, high);
        last_ptt_change_ = e_.now();
        ++st_.ptt_edges;
    }

    void ptt_change() {
        const bool target = !e_.level(PTT_IN);
        const unsigned bounces = rng_.chance(50) ? 0 : rng_.between(1, 5);
        const Cycles spacing = rng_.between(20, 800) * US;
        bool level = !target;
        for (unsigned i = 0; i < 2 * bounces + 1; ++i) {
            level = !level;
            drive_ptt(level);
            run(spacing);
        }
    }

    void press() {
        // Settings and mode changes are rarer than the rest, so the run spends
        // most of its time on the work screen, as a user does.
        const unsigned which = rng_.below(10);
        const uint16_t key = which < 2 ? LADDER_MODE : which < 5 ? LADDER_NEXT : LADDER_ACTION;
        // Some presses are too short to be taken; some slightly off the ladder value.
        const Cycles held = (rng_.chance(15) ? rng_.between(1, 30) : rng_.between(30, 400)) * MS;
        const int jitter = static_cast<int>(rng_.between(0, 40)) - 20;
        e_.set_adc(Channel::Keys, static_cast<uint16_t>(std::max(0, key + jitter)));
        ++st_.presses;
        run(held);
        e_.set_adc(Channel::Keys, LADDER_NONE);
    }

    // PTT released while the work screen is in the middle of an attenuator
    // step: the firmware is stopped right after the step's first change
    // (att_data or a line) and the edge arrives there. Edges at random times
    // almost never meet that window of a few cycles.
    void release_inside_step() {
        if (!e_.level(PTT_IN)) {
            drive_ptt(true);
            run(rng_.between(1, 50) * MS);
        }
        const uint8_t before_data = e_.firmware().att_data;
        const unsigned before_lines = att_code(e_);
        e_.set_adc(Channel::Keys, LADDER_ACTION);
        ++st_.presses;
        const bool inside = e_.run_until(
            [&] { return e_.firmware().att_data != before_data || att_code(e_) != before_lines; }, 200 * MS);
        if (inside) ++st_.inside_steps;
        drive_ptt(false);
        run(rng_.between(1, 100) * MS);
        e_.set_adc(Channel::Keys, LADDER_NONE);
    }

    void random_step() {
        const unsigned r = rng_.below(100);
        if (r < 3) {
            release_inside_step();
        } else if (r < 25) {
            ptt_change();
        } else if (r < 45) {
            press();
        } else if (r < 55) {
            const unsigned code = random_band_code();
            if (code != band_data_code(e_)) followed_band_ = -1;
            set_band_data(e_, code);
            last_band_change_ = e_.now();
            ++st_.band_changes;
        } else if (r < 70) {
            e_.set_adc(Channel::Forward, static_cast<uint16_t>(rng_.below(ADC_MAX + 1u)));
            e_.set_adc(Channel::Reflected,
                       static_cast<uint16_t>(rng_.chance(70) ? rng_.below(1200) : rng_.below(ADC_MAX + 1u)));
            ++st_.level_changes;
        } else if (r < 80) {
            e_.set_ina226_register(volts_to_ina226(rng_.between(0, 3000) / 100.0));
            e_.set_adc(Channel::Current, rng_.chance(5) ? 0 : static_cast<uint16_t>(rng_.between(1500, ADC_MAX)));
            ++st_.level_changes;
        } else if (r < 81) {
            power_cycle();
        }
        // Time between inputs: mostly short, sometimes long quiet spells.
        const Cycles wait = rng_.chance(90) ? rng_.between(1, 300) * MS : rng_.between(300, 5000) * MS;
        run(wait);
    }

    Board& e_;
    SoakOptions o_;
    Random rng_;
    Stats st_;
    PassMark prev_;
    Cycles last_ptt_change_ = 0;
    Cycles last_band_change_ = 0;
    Cycles before_ = 0;       // virtual time of the power-ups before this one
    bool starting_ = true;    // no pass yet since the power-up: start-up writes the lines
    Cycles first_pass_ = 0;   // start-up's writes come before it
    int followed_band_ = -1;  // the band data's band the filter has shown since the data last changed
    int tx_band_ = -1;        // the band this transmission must go through; -1: not known (manual, just changed)
};

}  // namespace

int soak(Board& engine, const SoakOptions& options) {
    return Soak(engine, options).run();
}

}  // namespace amp_sim
