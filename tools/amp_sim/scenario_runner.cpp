// The scenario runner: the steps of a checked scenario applied to a board
// from power-up, expectations compared, outputs written.
#include <iostream>
#include <optional>

#include "files.h"
#include "linelog.h"
#include "scenario.h"
#include "screenshot.h"

namespace amp_sim {

namespace {

bool is_input(Op op) {
    switch (op) {
        case Op::Ptt:
        case Op::Band:
        case Op::Adc:
        case Op::Supply:
        case Op::Ina226:
        case Op::Short:
        case Op::Hold:
        case Op::Release:
            return true;
        default:
            return false;
    }
}

class Runner {
public:
    Runner(Board& e, const Scenario& s, bool verbose, bool update) : e_(e), s_(s), verbose_(verbose), update_(update) {}

    int run() {
        for (const Step& st : s_.steps) {
            if (!is_input(st.op)) power_up();
            if (!exec(st)) return -1;
        }
        power_up();
        collect();
        for (const auto& lg : logs_) {
            std::string out = "# amp_sim line log of " + s_.file + " from " + format_ms(lg.from) +
                              " (time since power-up, line, level, what it means)\n";
            for (const auto& [t, text] : log_)
                if (t >= lg.from) out += text + "\n";
            std::string err;
            if (!write_file_atomic(lg.path, out, err)) return io_error(err);
            note("wrote " + lg.path);
        }
        if (e_.halted()) std::cerr << s_.file << ": the firmware stopped (Error_Handler or halt)\n";
        return failures_;
    }

    // One step on a board whose line log is someone else's (the web panel):
    // what it found goes to outcome instead of the terminal.
    bool exec_step(const Step& st, std::string& outcome) {
        own_log_ = false;
        outcome_ = &outcome;
        if (!is_input(st.op)) power_up();
        const bool ok = exec(st);
        outcome_ = nullptr;
        return ok;
    }
    int failures() const { return failures_; }

private:
    struct LogFile {
        std::string path;
        Cycles from;
    };

    void power_up() {
        if (e_.powered()) return;
        if (own_log_) decoder_.emplace(e_);
        e_.power_up();
    }

    void collect() {
        if (!decoder_ || !own_log_) return;
        for (const auto& c : e_.take_line_changes())
            if (auto text = decoder_->apply(c)) log_.emplace_back(c.time, *text);
    }

    void run_to(Cycles t) {
        if (t > e_.now()) e_.run_for(t - e_.now());
        collect();
    }

    std::string where(const Step& st) const {
        return s_.file + ":" + std::to_string(st.line) + ": at " + format_ms(e_.now());
    }

    void note(const std::string& msg) const {
        if (outcome_) *outcome_ = msg;
        if (verbose_) std::cout << msg << "\n";
    }

    int io_error(const std::string& msg) {
        if (outcome_) *outcome_ = msg;
        if (!outcome_) std::cerr << s_.file << ": " << msg << "\n";
        return -1;
    }
    bool report(const std::string& msg) { return io_error(msg) == 0; }

    void check(const Step& st, bool ok, const std::string& expected, const std::string& actual) {
        if (ok) {
            note(where(st) + ": ok: " + expected);
            return;
        }
        ++failures_;
        if (outcome_) *outcome_ = where(st) + ": expected " + expected + ", got " + actual;
        if (!outcome_) std::cerr << where(st) << ": expected " << expected << ", got " << actual << "\n";
    }

    void set_adc(const Step& st) {
        switch (st.kind) {
            case Quantity::Count:
                e_.set_adc(st.channel, static_cast<uint16_t>(st.value));
                break;
            case Quantity::Watts:
                set_power(e_, st.channel, st.value);
                break;
            case Quantity::Volts:
                e_.set_adc(st.channel, volts_to_count(st.value));
                break;
            case Quantity::Amps:
                set_current(e_, st.value);
                break;
        }
    }

    bool exec(const Step& st) {
        switch (st.op) {
            case Op::At:
                run_to(st.time);
                break;
            case Op::Wait:
                run_to(e_.now() + st.time);
                break;
            case Op::Ptt:
                e_.drive(PTT_IN, st.flag);
                ptt_ = st.flag;
                break;
            case Op::PttBounce: {
                const unsigned edges = 2 * st.code + (ptt_ != st.flag ? 1u : 0u);
                bool level = ptt_;
                for (unsigned i = 0; i < edges; ++i) {
                    level = !level;
                    e_.drive(PTT_IN, level);
                    run_to(e_.now() + st.time);
                }
                ptt_ = st.flag;
                break;
            }
            case Op::Band:
                set_band_data(e_, st.code);
                break;
            case Op::Adc:
                set_adc(st);
                break;
            case Op::Supply:
                supply_ = st.kind == Quantity::Volts ? volts_to_ina226(st.value) : static_cast<uint16_t>(st.value);
                e_.set_ina226_register(supply_);
                break;
            case Op::Short:
                e_.short_i2c_line(st.pin, st.flag);
                break;
            case Op::Ina226:
                if (st.flag) {
                    e_.attach_ina226(static_cast<uint8_t>(st.code), supply_);
                } else {
                    e_.detach_ina226();
                }
                break;
            case Op::Press:
                hold_button(e_, static_cast<uint16_t>(st.code));
                run_to(e_.now() + st.time);
                release_buttons(e_);
                run_to(e_.now() + PRESS_SETTLE);
                break;
            case Op::Hold:
                hold_button(e_, static_cast<uint16_t>(st.code));
                break;
            case Op::Release:
                release_buttons(e_);
                break;
            case Op::Screenshot: {
                std::string err;
                if (!write_screenshot(e_, st.path, err)) return report(err);
                note("wrote " + st.path);
                break;
            }
            case Op::Dump: {
                std::string err;
                if (!write_file_atomic(st.path, glass_text(e_), err)) return report(err);
                note("wrote " + st.path);
                break;
            }
            case Op::Log:
                logs_.push_back(LogFile{st.path, e_.now()});
                break;
            case Op::ExpectLine: {
                const bool v = e_.level(st.pin);
                check(st, v == st.flag, "line " + st.word + (st.flag ? " high" : " low"), v ? "high" : "low");
                break;
            }
            case Op::ExpectLamp: {
                const bool v = lamp_lit(e_);
                check(st, v == st.flag, st.flag ? "lamp lit" : "lamp dark", v ? "lit" : "dark");
                break;
            }
            case Op::ExpectAtt: {
                const unsigned v = att_code(e_);
                check(st, v == st.code, "att " + format_att(st.code), format_att(v));
                break;
            }
            case Op::ExpectBand: {
                const unsigned v = lpf_code(e_);
                check(st, v == st.code, "band " + describe_band(st.code), "filter code " + describe_band(v));
                break;
            }
            case Op::ExpectBacklight: {
                const bool v = backlight_on(e_);
                check(st, v == st.flag, st.flag ? "backlight on" : "backlight off", v ? "on" : "off");
                break;
            }
            case Op::ExpectMode: {
                const unsigned v = e_.firmware().prog_state;
                check(st, v == st.code, std::string("mode ") + MODE_WORDS[st.code],
                      v < 3 ? MODE_WORDS[v] : "state " + std::to_string(v));
                break;
            }
            case Op::ExpectGlass: {
                const std::string actual = glass_text(e_);
                if (update_ && !st.path.empty()) {
                    if (actual != st.content) {
                        std::string err;
                        if (!write_file_atomic(st.path, actual, err)) return report(err);
                        std::cout << where(st) << ": reference " << st.path << " written\n";
                    }
                    break;
                }
                const std::string diff = glass_diff(st.content, actual);
                if (diff.empty()) {
                    note(where(st) + ": ok: glass " + st.word);
                    break;
                }
                ++failures_;
                std::string err;
                const bool wrote = write_file_atomic(st.actual_path, actual, err);
                if (outcome_) {
                    *outcome_ = where(st) + ": glass differs - " + diff.substr(0, diff.find('\n'));
                    break;
                }
                std::cerr << where(st) << ": glass differs from "
                          << (st.path.empty() ? "the glass " + st.word : st.path) << " - " << diff
                          << (wrote ? "  actual glass written to " + st.actual_path : "  " + err) << "\n";
                break;
            }
        }
        return true;
    }

    Board& e_;
    const Scenario& s_;
    bool verbose_;
    bool update_;
    std::optional<LineDecoder> decoder_;
    std::vector<std::pair<Cycles, std::string>> log_;
    std::vector<LogFile> logs_;
    bool ptt_ = false;
    uint16_t supply_ = volts_to_ina226(DEFAULT_SUPPLY_V);
    int failures_ = 0;
    bool own_log_ = true;
    std::string* outcome_ = nullptr;
};

}  // namespace

struct ScenarioStepper::Impl {
    Impl(Board& e, Scenario s) : scenario(std::move(s)), runner(e, scenario, false, false) {}
    Scenario scenario;
    Runner runner;
    std::size_t next = 0;
};

ScenarioStepper::ScenarioStepper(Board& engine, Scenario s) : impl_(std::make_unique<Impl>(engine, std::move(s))) {}
ScenarioStepper::~ScenarioStepper() = default;
const Scenario& ScenarioStepper::scenario() const {
    return impl_->scenario;
}
std::size_t ScenarioStepper::next() const {
    return impl_->next;
}
bool ScenarioStepper::done() const {
    return impl_->next >= impl_->scenario.steps.size();
}
bool ScenarioStepper::next_is_input() const {
    return !done() && is_input(impl_->scenario.steps[impl_->next].op);
}
int ScenarioStepper::failures() const {
    return impl_->runner.failures();
}
std::string ScenarioStepper::step() {
    if (done()) return "";
    std::string outcome;
    impl_->runner.exec_step(impl_->scenario.steps[impl_->next++], outcome);
    return outcome;
}

int run_scenario(Board& engine, const Scenario& s, bool verbose, bool update_references) {
    return Runner(engine, s, verbose, update_references).run();
}

}  // namespace amp_sim
