// Scenario files: one step a line, read and checked whole before anything runs.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "front_end.h"

namespace amp_sim {

enum class Op {
    At,         // time: absolute since power-up
    Wait,       // time: relative
    Ptt,        // flag
    PttBounce,  // count (bounces), flag (final level), time (edge spacing)
    Band,       // code
    Adc,        // channel, kind, value
    Supply,     // value (volts)
    Ina226,     // flag (present), code (address)
    Short,      // line (I2C_SCL or I2C_SDA), flag (shorted)
    Press,      // code (ladder count), time (held)
    Hold,       // code (ladder count)
    Release,
    Screenshot,       // path
    Dump,             // path
    Log,              // path
    ExpectLine,       // line, flag
    ExpectLamp,       // flag (lit)
    ExpectAtt,        // code (0.5 dB steps)
    ExpectBand,       // code (filter code)
    ExpectBacklight,  // flag
    ExpectMode,       // code (PROG_state)
    ExpectGlass,      // path (reference), text (its content)
};

struct Step;

// The scenario language's steps, written once: the parser accepts exactly
// these first words and quotes their forms in its messages, `amp_sim --help`
// lists them, a test checks that docs/sim.md describes each, and the web
// panel's recorder writes its steps through their writers.
struct Verb {
    std::string_view name;
    std::string_view usage;
    // The step as a line of this verb, which the parser reads back as the
    // same step; "" when the step is not this verb's.
    std::string (*write)(const Step&);
};
extern const std::array<Verb, 18> VERBS;
// The usage of a verb of the table ("" for none).
std::string_view usage_of(std::string_view name);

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
    Op op{};
    int line = 0;        // line number in the file
    std::string text{};  // the line as written (for messages)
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
};

struct Scenario {
    std::string file;
    std::vector<Step> steps;
    Cycles length = 0;  // virtual time the scenario covers
};

struct ParseOptions {
    std::string input_dir;           // reference files are read from here
    std::string output_dir;          // outputs are written here
    bool update_references = false;  // expect glass writes the reference instead of comparing
};

// Parses the whole file; every malformed line adds "FILE:LINE: message" to errors.
Scenario parse_scenario(const std::string& file, const std::string& source, const ParseOptions& options,
                        std::vector<std::string>& errors);

// The step as a line of a scenario file, by the first verb whose writer takes it.
std::string write_step(const Step& step);
// A time as a step writes it: "500ms", or "12.345ms" between whole milliseconds.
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
