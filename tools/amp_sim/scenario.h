// Scenario files: one step a line, read and checked whole before anything runs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "front_end.h"

namespace amp_sim {

class Reading;
class Running;
struct Step;

// When a step runs: an input may be set before power-up (the board starts
// from it); every other step powers the board up first; expectations are
// what a run counts as passed or failed.
enum class Role { Input, Action, Expectation };

// The scenario language, written once: each verb's name, its usage (quoted
// in messages and listed by `amp_sim --help`), when it runs, and its three
// functions. The parser, the runner, the web panel's recorder (through the
// writers), `amp_sim steps` and the check that docs/sim.md tells every step
// all read this table and nothing else.
struct Verb {
    std::string_view name;   // the first word; a form's second word ("bounce" of "ptt bounce")
    std::string_view usage;  // its words as the user writes them ("" for a verb that is only its forms)
    Role role;
    // Reads the line's words into the step; false (with a message) when malformed.
    bool (*parse)(Reading&, Step&);
    // Applies the step to the board; false when an output could not be written.
    bool (*run)(Running&, const Step&);
    // The step as a line the parser reads back as the same step; "" when it has none.
    std::string (*write)(const Step&);
    // Verbs named by a second word after this one ("expect lamp"): a step is
    // of the form, whose functions read, run and write it.
    std::span<const Verb> forms{};
    // Rows read raw under the step when nothing follows its name (the glass).
    int rows = 0;
};
// The verbs in the order `amp_sim --help` lists them.
extern const std::span<const Verb> VERBS;
// A verb by its words ("band", "expect lamp"); throws std::out_of_range for
// words no verb has, so a recorder's misspelt verb fails loudly.
const Verb& verb(std::string_view words);
// The usage of a verb with its forms', as --help lists it and messages quote it.
std::string usage(const Verb& v);
// Every verb's words, forms included ("ptt", "ptt bounce", ...), one a line.
std::vector<std::string> verb_words();

// The firmware's modes (PROG_state 0..2) as 'expect mode' names them.
inline constexpr const char* MODE_WORDS[] = {"work", "setup", "calibrate"};

enum class Quantity { Count, Volts, Watts, Amps };

// A press lasts this long unless the step says; after it the button is left
// alone for the settle time, so the release settles and the firmware has
// redrawn before the next step.
inline constexpr Cycles DEFAULT_PRESS = 100 * CYCLES_PER_MS;
inline constexpr Cycles PRESS_SETTLE = 100 * CYCLES_PER_MS;
inline constexpr Cycles DEFAULT_BOUNCE_SPACING = CYCLES_PER_MS / 5;  // 0.2 ms
inline constexpr unsigned MAX_BOUNCES = 1000;

struct Step {
    const Verb* verb = nullptr;  // the verb (or form) that reads, runs and writes it
    int line = 0;                // line number in the file
    std::string text{};          // the line as written (for messages)
    Cycles time = 0;
    bool flag = false;
    unsigned code = 0;
    Channel channel = Channel::Keys;
    Quantity kind = Quantity::Count;
    double value = 0.0;
    Line pin{};
    std::string path{};         // resolved file name
    std::string actual_path{};  // expect glass: where a differing glass is written (with the outputs)
    std::string word{};         // display name of the value (button, mode, ...)
    std::string content{};
    std::string note{};  // written after the step as a comment (the recorder's readable value)
    Cycles span = 0;     // the virtual time the step runs for
};

struct Scenario {
    std::string file;
    std::vector<Step> steps;
    Cycles length = 0;  // virtual time the scenario covers
};

// A file that comes with the program: a reference glass of the project's
// scenarios, by the name a scenario beside its folder gives it ("demo/settings.txt").
struct BundledFile {
    std::string_view name;
    std::string_view text;
};

// The reference glasses of the project's scenarios (scenarios/*/*.txt), built in.
std::span<const BundledFile> bundled_references();

// Every file a scenario names is a name inside a folder: outputs under
// output_dir, reference glasses under input_dir. A scenario that came without
// its folder (uploaded to the panel) has none: its references are the
// bundled ones (and its glasses inline).
struct ParseOptions {
    std::string input_dir;                                  // reference files are read from here
    std::string output_dir;                                 // outputs are written here
    bool update_references = false;                         // expect glass writes the reference instead of comparing
    std::optional<std::span<const BundledFile>> bundled{};  // in place of input_dir
};

// Parses the whole file; every malformed line adds "FILE:LINE: message" to errors.
Scenario parse_scenario(const std::string& file, const std::string& source, const ParseOptions& options,
                        std::vector<std::string>& errors);

// The step as a line of a scenario file, by its verb's writer ("" when none).
std::string write_step(const Step& step);
// A time as a step writes it: "500ms", "12.345ms" between whole milliseconds,
// "0.1389us" between whole microseconds.
std::string write_time(Cycles t);

// Runs it from power-up; prints failed expectations; returns how many failed,
// or -1 when an output could not be written.
int run_scenario(Board& engine, const Scenario& s, bool verbose, bool update_references = false);

// A scenario run a step at a time, as run_scenario runs it (the board powered
// up before the first step that is not an input), for a front-end that shows
// each step; the board's line log is left to the front-end.
class ScenarioStepper {
public:
    ScenarioStepper(Board& engine, Scenario s);
    ~ScenarioStepper();
    const Scenario& scenario() const;
    std::size_t next() const;  // index of the step to run next
    bool done() const;
    bool next_is_input() const;  // the next step sets an input (runs before power-up)
    // Runs the next step; tells what an expectation found ("FILE:LINE: at
    // TIME: ok: lamp lit" or "...: expected ..., got ..."), or "" for a step
    // that checks and writes nothing.
    std::string step();
    int failures() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace amp_sim
