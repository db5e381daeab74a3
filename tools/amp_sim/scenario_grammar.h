// What a verb's functions are given: the parser's state to read its words
// with, the runner's to act on the board with, so each verb is a few lines.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "linelog.h"
#include "scenario.h"
#include "scenario_lexer.h"

namespace amp_sim {

// The parser, reading one file a line at a time.
class Reading {
public:
    Reading(const std::string& file, const ParseOptions& options, std::vector<std::string>& errors)
        : file_(file), options_(options), errors_(errors) {}
    Scenario parse(const std::string& source);

    // The line's words as written, the count of them, word i lower-case.
    const std::vector<std::string>& words() const { return tokens_->words; }
    std::size_t size() const { return tokens_->words.size(); }
    std::string word(std::size_t i) const;
    int line() const { return tokens_->line; }
    const std::string& block() const { return tokens_->block; }  // the raw rows under the step
    const ParseOptions& options() const { return options_; }

    // Adds "FILE:LINE: msg" to the errors; false, for `return r.fail(...)`.
    bool fail(const std::string& msg);
    // "expected 'USAGE'" of the verb being read.
    bool expected();
    // The word count within lo..hi, or expected().
    bool arity(std::size_t lo, std::size_t hi);
    // When the second word names a form of the verb: the step read as that
    // form (its verb the form's). nullopt when it names none.
    std::optional<bool> form(Step& st);
    std::span<const Verb> forms() const { return verb_->forms; }  // of the verb being read
    // A value with one of the units, or a bare count up to max_raw.
    bool quantity(const std::string& tok, Step& st, const char* what, std::initializer_list<const char*> units,
                  unsigned max_raw);
    // A file name the step gives stays inside its folder, or fail() naming the step.
    bool inside(const std::string& tok);
    // An output file, resolved against the output folder; ext checked when given.
    bool output_path(const std::string& tok, Step& st, const char* ext);

    // What the steps so far lead to, which later steps build on.
    Cycles reached = 0;  // the virtual time
    bool ptt = false;    // the PTT level

private:
    bool step(Step& st);

    std::string file_;
    ParseOptions options_;
    std::vector<std::string>& errors_;
    const lexer::Tokens* tokens_ = nullptr;
    const Verb* verb_ = nullptr;  // the verb being read
};

// The runner, applying steps to a board from power-up.
class Running {
public:
    Running(Board& board, const Scenario& s, bool verbose, bool update)
        : board_(board), s_(s), verbose_(verbose), update_(update) {}
    // The whole scenario: failures, or -1 when an output could not be written.
    int run();
    // One step on a board whose line log is someone else's (the web panel):
    // what it found goes to outcome instead of the terminal.
    bool run_step(const Step& st, std::string& outcome);
    int failures() const { return failures_; }

    Board& board() { return board_; }
    // Runs the board to virtual time t, collecting the line log on the way.
    void run_to(Cycles t);
    // "FILE:LINE: at TIME" of the step, for messages.
    std::string where(const Step& st) const;
    // An expectation's outcome: "ok: expected" when ok, else a failure
    // "expected ..., got actual".
    void check(const Step& st, bool ok, const std::string& expected, const std::string& actual);
    // A failed expectation told in full on the terminal, briefly on the web.
    void failed(const std::string& brief, const std::string& full);
    // A message for --verbose (and the web panel's outcome).
    void note(const std::string& msg) const;
    // An output that could not be written: reported, false.
    bool report(const std::string& error);
    // The line log from now to the end of the run, into path.
    void log_from_now(const std::string& path) { logs_.emplace_back(path, board_.now()); }
    bool updating_references() const { return update_; }

    // The inputs the steps so far have set, which later steps build on.
    bool ptt = false;
    uint16_t supply = volts_to_ina226(DEFAULT_SUPPLY_V);

private:
    void power_up();
    void collect();
    int io_error(const std::string& msg);

    Board& board_;
    const Scenario& s_;
    bool verbose_;
    bool update_;
    std::optional<LineDecoder> decoder_;
    std::vector<std::pair<Cycles, std::string>> log_;
    std::vector<std::pair<std::string, Cycles>> logs_;  // file, from
    int failures_ = 0;
    bool own_log_ = true;
    std::string* outcome_ = nullptr;
};

}  // namespace amp_sim
