// The front panel's board inside the page: the firmware's sources on the
// simulated board, compiled to WebAssembly. board_transport.js calls these
// functions in place of the server's routes; the requests that change the
// board are panel.cpp's table, so both transports accept exactly the same ones.
//
// A call that lets the firmware run switches fibers, and Asyncify then loses
// the export's return value on its way back to JavaScript; so every function
// here returns nothing and leaves its answer for panel_result().
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "files.h"
#include "panel.h"

namespace {

using namespace amp_sim;

// A step never runs more virtual time than this much wall time asks for, so a
// stalled tab falls behind instead of jumping ahead (as the server's loop does).
constexpr double MAX_STEP_WALL_MS = 50.0;
constexpr double IDLE_PUBLISH_MS = 250.0;  // the clock moves on an unchanged screen
// The panel's own folder in the page's memory file system: the scenario the
// tab opened, its outputs, the glass PNG on its way.
constexpr const char* OWN_FOLDER = "/amp_sim";

const std::string& own_folder() {
    static const std::string path = [] {
        std::error_code ec;
        std::filesystem::create_directories(OWN_FOLDER, ec);
        return std::string(OWN_FOLDER);
    }();
    return path;
}

constexpr double SPEED_WINDOW_MS = 1000.0;  // the achieved speed is measured over this

struct Session {
    Session(const std::optional<PanelInputs>& start, std::optional<Scenario> scenario)
        : board(*engine, own_folder(), start, std::move(scenario)) {}
    std::unique_ptr<Board> engine = make_sim_board();
    PanelBoard board;
    Snapshot snap;
    Snapshot last;
    double owed = 0.0;  // virtual cycles asked for and not yet run
    double since_publish_ms = 0.0;
    // The achieved speed: virtual time run over the last window of wall time.
    double window_ms = 0.0;
    Cycles window_from = 0;
    double achieved = 0.0;
};

// What a power cycle carried over, for the board's power-up: the inputs
// (panel_carry_over) or a scenario to run (panel_carry_scenario).
std::optional<PanelInputs> g_start;
std::optional<Scenario> g_scenario;

// One board an instance of the module, made by the first call that needs it:
// the simulated board's storage is set up once, so a power cycle makes a new
// instance (board_transport.js) and hands it what it carries over.
std::unique_ptr<Session> g_session;

Session& session() {
    if (!g_session) g_session = std::make_unique<Session>(g_start, std::move(g_scenario));
    return *g_session;
}

// The last call's answer; the page reads it with panel_result().
std::string g_result;
std::string g_error;

void answer(std::string text) {
    g_result = std::move(text);
}

// A reply as the page's transport reads it: status, a newline, then the text.
void answer(const Reply& r) {
    answer(std::to_string(r.status) + "\n" + r.body);
}

void publish(Session& s) {
    s.board.fill(s.snap);
    ++s.snap.seq;
    s.last = s.snap;
    s.since_publish_ms = 0.0;
}

}  // namespace

extern "C" {

// The answer of the call before, and its size in bytes (a PNG holds zeros).
EMSCRIPTEN_KEEPALIVE const char* panel_result() {
    return g_result.data();
}
EMSCRIPTEN_KEEPALIVE int panel_result_size() {
    return static_cast<int>(g_result.size());
}

// Keeps the inputs a power cycle carried over (PanelInputs::text) for the
// power-up; answers "ok", or why they are not inputs. Before the first call
// that powers the board up.
EMSCRIPTEN_KEEPALIVE void panel_carry_over(const char* inputs) {
    g_start = PanelInputs::parse(inputs);
    answer(g_start ? "ok" : "bad power-cycle inputs '" + std::string(inputs) + "'");
}

// A scenario file to power up on, in place of the inputs: written into the
// new instance's folder (the old one's went with it), and read as the server
// reads an uploaded one (only its name and text came over). Answers "ok" or why
// not. Before the first call that powers the board up.
EMSCRIPTEN_KEEPALIVE void panel_carry_scenario(const char* name, const char* text) {
    const std::string file = (std::filesystem::path(own_folder()) / std::filesystem::path(name).filename()).string();
    std::string error;
    if (!write_file_atomic(file, text, error)) return answer(error);
    std::vector<std::string> errors;
    Scenario scenario = panel_scenario(file, text, own_folder(), true, errors);
    if (!errors.empty()) return answer(errors.front());
    g_scenario = std::move(scenario);
    answer("ok");
}

// What to power up with when a request asked for a power cycle, else "":
// {"inputs": PanelInputs::text()}, or {"scenario": file, "text": its text}
// for the page to hand to the new instance, or {"error": why}.
EMSCRIPTEN_KEEPALIVE void panel_power_cycle() {
    const auto cycle = session().board.power_cycle_asked();
    if (!cycle) return answer(std::string());
    if (cycle->scenario.empty()) return answer(json{{"inputs", cycle->text()}}.dump());
    std::string text;
    std::string error;
    if (!read_file(cycle->scenario, text, error)) return answer(json{{"error", error}}.dump());
    // The text came in through the page as UTF-8; replace keeps a stray byte from throwing.
    answer(json{{"scenario", cycle->scenario}, {"text", text}}.dump(-1, ' ', false, json::error_handler_t::replace));
}

// What the page needs to know once (config_json).
EMSCRIPTEN_KEEPALIVE void panel_config() {
    answer(config_json(*session().engine).dump());
}

// Moves the board on by wall_ms of wall time at the panel's speed; answers
// "1" when there is a new snapshot to show, else "0".
EMSCRIPTEN_KEEPALIVE void panel_tick(double wall_ms) {
    auto& s = session();
    if (s.board.running()) {
        s.owed += std::min(wall_ms, MAX_STEP_WALL_MS) / 1000.0 * s.board.speed() * static_cast<double>(CPU_HZ);
        // Whole milliseconds, so the recorded steps land on round times.
        const auto ms = static_cast<Cycles>(s.owed / static_cast<double>(CYCLES_PER_MS));
        if (ms > 0) {
            s.owed -= static_cast<double>(ms * CYCLES_PER_MS);
            s.board.run_to((s.board.now() / CYCLES_PER_MS + ms) * CYCLES_PER_MS);
        }
    } else {
        s.owed = 0.0;
    }
    s.since_publish_ms += wall_ms;
    s.window_ms += wall_ms;
    if (!s.board.running()) {
        s.achieved = 0.0;
        s.window_ms = 0.0;
        s.window_from = s.board.now();
    } else if (s.window_ms >= SPEED_WINDOW_MS) {
        const double v = static_cast<double>(s.board.now() - s.window_from) / static_cast<double>(CPU_HZ);
        s.achieved = v / (s.window_ms / 1000.0);
        s.window_ms = 0.0;
        s.window_from = s.board.now();
    }
    s.board.fill(s.snap);
    s.snap.achieved = s.achieved;
    if (s.snap.same_view(s.last) && s.since_publish_ms < IDLE_PUBLISH_MS) return answer("0");
    ++s.snap.seq;
    s.last = s.snap;
    s.since_publish_ms = 0.0;
    answer("1");
}

// The latest snapshot (to_json), with the log lines after log_after only.
EMSCRIPTEN_KEEPALIVE void panel_snapshot(double log_after) {
    answer(to_json(session().snap, static_cast<uint64_t>(log_after)).dump());
}

// One of the board's requests (panel.cpp's table), answered at once.
EMSCRIPTEN_KEEPALIVE void panel_request(const char* path, const char* body) {
    auto parsed = parse_request(path, body);
    if (auto* no = std::get_if<Refusal>(&parsed)) return answer(Reply{no->status, no->why + "\n", "text/plain"});
    auto& s = session();
    const Reply r = std::get<Action>(parsed)(s.board);
    publish(s);
    answer(r);
}

// The read-only texts the server also answers: the snapshot's, and the
// board's own (panel.cpp's parse_get).
EMSCRIPTEN_KEEPALIVE void panel_get(const char* target) {
    auto& s = session();
    const std::string_view t = target;
    if (t == "/glass.txt") return answer(Reply{200, s.snap.glass, "text/plain"});
    if (t == "/api/state") return answer(Reply{200, to_json(s.snap, 0).dump(), "application/json"});
    auto parsed = parse_get(t);
    if (auto* no = std::get_if<Refusal>(&parsed)) return answer(Reply{no->status, no->why + "\n", "text/plain"});
    answer(std::get<Action>(parsed)(s.board));
}

// The glass as the PNG writer draws it: its bytes, or none and
// panel_glass_error() says why.
EMSCRIPTEN_KEEPALIVE void panel_glass_png() {
    std::string error;
    auto png = glass_png(session().snap, own_folder(), error);
    answer(png ? std::move(*png) : std::string());
    if (!png) g_error = "cannot draw the glass: " + error;
}
EMSCRIPTEN_KEEPALIVE const char* panel_glass_error() {
    return g_error.c_str();
}

// Runs ms of virtual time at full speed, whatever the panel's pace: the
// page's measure of the board's speed.
EMSCRIPTEN_KEEPALIVE void panel_run(double ms) {
    auto& s = session();
    s.board.run_to(s.board.now() + static_cast<Cycles>(ms) * CYCLES_PER_MS);
    publish(s);
    answer("ok");
}

}  // extern "C"
