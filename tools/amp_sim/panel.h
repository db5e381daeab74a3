// The front panel's board: the engine, its inputs as the panel set them, the
// actions recorded as scenario steps, and what the page shows as JSON. No
// transport here: the web server hands requests over through its hub, and any
// other host of the page calls the same requests directly.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include <app/corvel.h>

#include "commands.h"
#include "front_end.h"
#include "legend.h"
#include "linelog.h"
#include "scenario.h"

namespace amp_sim {

using json = nlohmann::json;

inline constexpr std::size_t MAX_KEY_EVENTS = 64;  // button presses and releases scheduled ahead
inline constexpr std::size_t LOG_KEPT = 300;       // line-change log lines a new tab gets
// One request's engine work: a step of at most so many passes of the
// firmware's loop, or so much virtual time (a step by ms, a scenario's steps
// run at once, each of its steps); a request for more is refused. The
// emulated image under the sanitizers runs a pass in a good part of a second.
inline constexpr unsigned MAX_STEP_PASSES = 10;
inline constexpr Cycles MAX_REQUEST_TIME = 2500 * CYCLES_PER_MS;

struct Range {
    double lo, hi;
    bool holds(double v) const { return v >= lo && v <= hi; }
};
// The sliders' ends. Power goes up to the detector's full scale at the
// impedance the firmware is set to (power_range); these are at 50 ohm.
extern const Range FORWARD_W;
extern const Range REFLECTED_W;
Range power_range(double ohms);
inline constexpr Range SUPPLY_V{0.0, 30.0};
inline constexpr Range CURRENT_A{-5.0, 60.0};
inline constexpr Range SPEED{0.1, 10.0};

// The inputs a power cycle starts the board with: what the panel had set.
struct PanelInputs {
    bool ptt = false;
    unsigned band = 0;
    uint16_t forward = 0, reflected = 0, current = 0, supply = 0;
    bool ina226 = true;
    std::array<bool, SHORTABLE_LINES.size()> shorts{};  // by SHORTABLE_LINES
    double speed = 1.0;
    std::string scenario;      // a scenario file to run from power-up instead (not in text())
    std::string text() const;  // "ptt=0,band=2,..."; read back by parse
    static std::optional<PanelInputs> parse(const std::string& text);
};

// A scenario file to power the panel's board up on (`amp_sim web --scenario`,
// a power cycle onto an opened one), its outputs under out_dir (the panel's
// own folder). Its references are read from beside it, or for an uploaded one
// (which came without its folder) are the bundled ones. Malformed lines go to
// errors.
Scenario panel_scenario(const std::string& file, const std::string& text, const std::string& out_dir, bool uploaded,
                        std::vector<std::string>& errors);

struct Button {
    const char* name;
    uint16_t count;
};
inline constexpr Button BUTTONS[] = {{"MODE", LADDER_MODE}, {"NEXT", LADDER_NEXT}, {"ACTION", LADDER_ACTION}};

// What the page shows of the board and its inputs, compared whole: a field
// added here is a change the pages are sent at once.
struct Shown {
    bool running = true;
    double speed = 1.0;
    bool halted = false;
    std::string glass;  // glass_text form
    bool lamp = false;
    bool backlight = false;
    bool ptt_line = false;
    unsigned band_data = 0;
    unsigned filter = 0;
    unsigned att = 0;
    std::array<bool, 4> filter_lines{};
    std::array<bool, 6> att_lines{};
    unsigned mode = 0;
    // The inputs as set.
    bool ptt = false;
    unsigned band = 0;
    double forward_w = 0, reflected_w = 0, supply_v = 0, current_a = 0;
    bool ina226 = true;
    std::array<bool, SHORTABLE_LINES.size()> shorts{};
    const char* button = nullptr;
    std::vector<const char*> queued;  // presses waiting for virtual time to run (paused)
    uint64_t boot = 0;                // another number after a power cycle
    // A scenario run on the panel step by step: its name, how far it is, and
    // what its steps found (line number, step, outcome), the last ones.
    struct ScenarioView {
        std::string name;
        std::size_t steps = 0, next = 0;
        int failures = 0;
        std::deque<std::tuple<int, std::string, std::string>> results;
        bool operator==(const ScenarioView&) const = default;
    };
    std::optional<ScenarioView> scenario;
    double power_max = 0;  // the power sliders' end at the impedance now
    Legend legend;         // the screen in English, for the firmware's state now
    bool operator==(const Shown&) const = default;
};

// A snapshot for the pages, copied out of the engine after a step: what is
// shown, and what moves with every step (the clock, the achieved speed, the
// frame count) or is sent only once (the log).
struct Snapshot : Shown {
    uint64_t seq = 0;
    Cycles time = 0;
    double achieved = 0.0;  // virtual time run against the wall clock lately (0: not measured)
    unsigned frames = 0;
    // (id, line), oldest first: the line changes of one engine step told once
    // each with the value they ended on
    std::deque<std::pair<uint64_t, std::string>> log;

    // Nothing new to show but the clock.
    bool same_view(const Snapshot& o) const {
        const auto last_id = [](const Snapshot& s) { return s.log.empty() ? 0 : s.log.back().first; };
        return static_cast<const Shown&>(*this) == o && last_id(*this) == last_id(o);
    }
};

// The page's view of a snapshot; log lines after log_after only.
json to_json(const Snapshot& s, uint64_t log_after);
// What the page needs to know once: glass, colours, bands, buttons, limits.
json config_json(const Board& e);
// The glass as the PNG writer draws it (through a file in dir, the panel's own
// folder), or nothing with the reason in error.
std::optional<std::string> glass_png(const Snapshot& s, const std::string& dir, std::string& error);

// An answer from the engine's thread to a request.
struct Reply {
    int status = 200;
    std::string body = "ok\n";
    std::string type = "text/plain";
};

class PanelBoard;
using Action = std::function<Reply(PanelBoard&)>;

// The engine, its inputs as the panel set them, and the actions recorded as
// scenario steps. Everything here runs on the engine's thread.
class PanelBoard {
public:
    // Powers the board up with the default inputs, or with those a power
    // cycle carried over (the engine power-cycled in place, no time run
    // since). dir is the panel's own folder: opened scenarios are kept there,
    // and their outputs written.
    PanelBoard(Board& e, std::string dir, const std::optional<PanelInputs>& start = std::nullopt,
               std::optional<Scenario> scenario = std::nullopt);

    // ---- actions
    // Presses and releases go on a schedule in virtual time: a press lasts at
    // least a tap, and the next one waits until the firmware has seen the
    // button let go, so fast clicks reach it as separate presses.
    Reply button(const Button& b, const std::string& action);
    Reply ptt(bool on);
    Reply band(unsigned code);
    // Power in watts at the firmware's impedance now, as a scenario's "forward 50W" does.
    Reply power(Channel ch, double watts);
    Reply current(double amps);
    Reply supply(double volts);
    Reply ina226(bool present);
    // One of SHORTABLE_LINES shorted to ground, or the short removed.
    Reply short_line(std::size_t index, bool on);
    Reply clock(std::optional<bool> running, std::optional<double> speed);
    // While paused: runs the firmware to its next wait in HAL_Delay (passes
    // times: one pass of its mode loop each), or for ms of virtual time.
    Reply step(unsigned passes, double ms);
    // Asks the host for a power cycle with the inputs as set now; the host
    // (web.cpp, the page's module) power-cycles the engine and powers up a new
    // PanelBoard on it with these inputs.
    Reply power_cycle();
    // A scenario to run from power-up: kept in the panel's folder and the
    // board power-cycled onto it.
    Reply open_scenario(const std::string& name, const std::string& text);
    // The loaded scenario's next step, or the steps left up to
    // MAX_REQUEST_TIME of virtual time ("N steps left" when it stops short);
    // the clock pauses.
    Reply scenario_step(bool all);
    std::optional<PanelInputs> power_cycle_asked() const { return cycle_; }
    // The session as a scenario: every input at the virtual time it was set,
    // then what the outputs show now, as expectations.
    Reply scenario() const;
    // The line log as text: grouped (one entry per operation) or every change.
    Reply lines(bool raw) const;
    Range power_range() const { return amp_sim::power_range(ohms()); }
    // The output impedance the firmware is set to.
    double ohms() const { return impedance_of(e_.firmware().settings[SET_OUT_Z]); }

    // ---- time
    bool running() const { return running_; }
    double speed() const { return speed_; }
    // Runs virtual time up to t, pressing and letting go of buttons on the way.
    void run_to(Cycles t);
    Cycles now() const { return e_.now(); }

    void fill(Snapshot& s);

private:
    static std::string fixed(double v, int decimals);
    void record(Step step) { steps_.emplace_back(e_.now(), std::move(step)); }
    // The open press ends a tap after it began at the earliest.
    void let_go();
    void keys_due(Cycles t);

    Board& e_;
    std::string dir_;
    std::optional<LineDecoder> decoder_;
    uint64_t log_id_ = 0;
    uint64_t boot_ = 0;
    uint64_t delays_ = 0;  // HAL_Delay waits begun
    std::optional<PanelInputs> cycle_;
    std::unique_ptr<ScenarioStepper> stepper_;
    Shown::ScenarioView scenario_view_;
    // The inputs as a scenario's steps left them.
    void sync_inputs(const Step& st);
    std::deque<std::string> grouped_, raw_;  // the last LOG_KEPT of each
    std::vector<std::pair<Cycles, Step>> steps_;
    bool running_ = true;
    double speed_ = 1.0;
    bool ptt_ = false;
    unsigned band_ = 0;
    uint16_t forward_ = 0, reflected_ = 0, current_ = 0;
    uint16_t supply_ = volts_to_ina226(DEFAULT_SUPPLY_V);
    bool ina_ = true;
    std::array<bool, SHORTABLE_LINES.size()> shorts_{};
    struct KeyEvent {
        Cycles at;
        const Button* button;  // nullptr: let go
    };
    std::deque<KeyEvent> keys_;     // in time order
    const Button* held_ = nullptr;  // on the ladder now
    const Button* open_ = nullptr;  // the last press, its release not yet scheduled
    Cycles open_at_ = 0;
    Cycles free_at_ = 0;  // the next press starts no earlier
};

// What a client sent, put into a reason: on one line (a character that does
// not print is '?') and at most `most` characters.
std::string one_line(std::string_view text, std::size_t most);
inline constexpr std::size_t REASON_ECHO = 80;   // of a path or a header quoted in a reason
inline constexpr std::size_t REASON_MOST = 400;  // of a whole reason

// A request's JSON body read as an action for the board, or why not.
using Parsed = std::variant<Action, std::string>;
struct Request {
    const char* path;
    Parsed (*parse)(const json& body);
};
// The page's requests that change the board, each with its body's form.
const std::vector<Request>& requests();
// One such request as any transport hands it over: its action, or the status
// to answer and why (400 for a body that is not a JSON object or not of the
// request's form, 404 for a path that is no request).
struct Refusal {
    int status;
    std::string why;
};
std::variant<Action, Refusal> parse_request(std::string_view path, std::string_view body);
// A read-only text the board answers ("/api/scenario", "/api/lines",
// "/api/lines?raw=1"), or 404.
std::variant<Action, Refusal> parse_get(std::string_view target);

}  // namespace amp_sim
