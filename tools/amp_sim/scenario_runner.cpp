// The scenario runner: the steps of a checked scenario applied to a board
// from power-up by their verbs, expectations told, the line log written.
#include <iostream>

#include "files.h"
#include "scenario_grammar.h"

namespace amp_sim {

namespace {

bool is_input(const Step& st) {
    return st.verb->role == Role::Input;
}

}  // namespace

int Running::run() {
    for (const Step& st : s_.steps) {
        if (!is_input(st)) power_up();
        if (!st.verb->run(*this, st)) return -1;
    }
    power_up();
    collect();
    for (const auto& [path, from] : logs_) {
        std::string out = "# amp_sim line log of " + s_.file + " from " + format_ms(from) +
                          " (time since power-up, line, level, what it means)\n";
        for (const auto& [t, text] : log_)
            if (t >= from) out += text + "\n";
        std::string err;
        if (!write_file_atomic(path, out, err)) return io_error(err);
        note("wrote " + path);
    }
    if (board_.halted()) std::cerr << s_.file << ": the firmware stopped (Error_Handler or halt)\n";
    return failures_;
}

bool Running::run_step(const Step& st, std::string& outcome) {
    own_log_ = false;
    outcome_ = &outcome;
    if (!is_input(st)) power_up();
    const bool ok = st.verb->run(*this, st);
    outcome_ = nullptr;
    return ok;
}

void Running::power_up() {
    if (board_.powered()) return;
    if (own_log_) decoder_.emplace(board_);
    board_.power_up();
}

void Running::collect() {
    if (!decoder_ || !own_log_) return;
    for (const auto& c : board_.take_line_changes())
        if (auto text = decoder_->apply(c)) log_.emplace_back(c.time, *text);
}

void Running::run_to(Cycles t) {
    if (t > board_.now()) board_.run_for(t - board_.now());
    collect();
}

std::string Running::where(const Step& st) const {
    return s_.file + ":" + std::to_string(st.line) + ": at " + format_ms(board_.now());
}

void Running::note(const std::string& msg) const {
    if (outcome_) *outcome_ = msg;
    if (verbose_) std::cout << msg << "\n";
}

int Running::io_error(const std::string& msg) {
    if (outcome_) *outcome_ = msg;
    if (!outcome_) std::cerr << s_.file << ": " << msg << "\n";
    return -1;
}

bool Running::report(const std::string& error) {
    return io_error(error) == 0;
}

void Running::check(const Step& st, bool ok, const std::string& expected, const std::string& actual) {
    if (ok) {
        note(where(st) + ": ok: " + expected);
        return;
    }
    const std::string msg = where(st) + ": expected " + expected + ", got " + actual;
    failed(msg, msg);
}

void Running::failed(const std::string& brief, const std::string& full) {
    ++failures_;
    if (outcome_) *outcome_ = brief;
    if (!outcome_) std::cerr << full << "\n";
}

struct ScenarioStepper::Impl {
    Impl(Board& e, Scenario s) : scenario(std::move(s)), runner(e, scenario, false, false) {}
    Scenario scenario;
    Running runner;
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
    return !done() && is_input(impl_->scenario.steps[impl_->next]);
}
int ScenarioStepper::failures() const {
    return impl_->runner.failures();
}
std::string ScenarioStepper::step() {
    if (done()) return "";
    std::string outcome;
    impl_->runner.run_step(impl_->scenario.steps[impl_->next++], outcome);
    return outcome;
}

int run_scenario(Board& engine, const Scenario& s, bool verbose, bool update_references) {
    return Running(engine, s, verbose, update_references).run();
}

}  // namespace amp_sim
