// The front panel's board and the page's requests, whatever carries them.
#include "panel.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <pictures/pictures.h>

namespace amp_sim {

// Turns the page's HTTP requests into actions on a simulated amplifier board and turns the board's
// state into JSON for the page. Parsing works on the request alone and yields either a refusal or
// an Action, which is run later against a PanelBoard. The board applies each input to the engine,
// keeps its own copy and records it as a scenario step, so a session can be written out and
// replayed. Button presses go through a timed queue that virtual time must reach. After the engine
// has run, fill() copies everything into a Snapshot, which to_json() renders.
Range power_range(double ohms) {
    // Rounded down to a tenth, so the printed limit never lies above the ADC's full scale: 123.47
    // W would become 123.4, where rounding to nearest gives 123.5.
    return Range{0.0, std::floor(count_to_watts(ADC_MAX, ohms) * 10.0) / 10.0};
}
// Must stay above REFLECTED_W, which copies it: constants in one file are initialised from top to
// bottom.
const Range FORWARD_W = power_range(50.0);
const Range REFLECTED_W = FORWARD_W;

namespace {

// Packs the glass text into hex: '#' is a 1 bit, other characters are 0, and "#..#" becomes 1001,
// the digit 9. Newlines are skipped without flushing, so a row whose width is not a multiple of
// four would run on into the next one, and a last group of fewer than four pixels is dropped.
std::string hex_glass(const std::string& text) {
    // Row by row, 4 pixels a hex digit, leftmost pixel in the digit's top bit.
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() / 4);
    unsigned nibble = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '\n') continue;
        nibble = (nibble << 1) | (c == '#' ? 1u : 0u);
        if (++bits == 4) {
            out += DIGITS[nibble];
            nibble = 0;
            bits = 0;
        }
    }
    return out;
}

// Rounds to a multiple of step, which must be one over a whole number, such as 0.1 or 0.01. With v
// = 50.83 and step = 0.1, v / step rounds to 508 and the divisor to 10.
double round_to(double v, double step) {
    // Divided by the whole number of steps per unit: 508 / 10 is 50.8 exactly
    // as a double prints, where 508 * 0.1 is not.
    const double r = std::round(v / step) / std::round(1.0 / step);
    return r == 0.0 ? 0.0 : r;  // no "-0.0" on the page
}

}  // namespace

namespace {

// {"I2C_SCL": false, "I2C_SDA": true}: each shortable line and its short.
json shorts_json(const std::array<bool, SHORTABLE_LINES.size()>& shorts) {
    json out = json::object();
    for (std::size_t i = 0; i < SHORTABLE_LINES.size(); ++i) out[line_name(SHORTABLE_LINES[i])] = shorts[i];
    return out;
}

json legend_json(const Legend& l) {
    auto items = [](const std::vector<LegendItem>& list) {
        json out = json::array();
        for (const auto& i : list) out.push_back({{"shown", i.shown}, {"meaning", i.meaning}});
        return out;
    };
    return {{"screen", l.screen}, {"fields", items(l.fields)}, {"keys", items(l.keys)}};
}

// Null when no scenario is open, so the page can tell that from an open scenario with no results
// yet.
json scenario_json(const Snapshot& s) {
    if (!s.scenario) return nullptr;
    json results = json::array();
    for (const auto& [line, text, outcome] : s.scenario->results)
        results.push_back({{"line", line}, {"text", text}, {"outcome", outcome}});
    return {{"name", s.scenario->name},
            {"steps", s.scenario->steps},
            {"next", s.scenario->next},
            {"failures", s.scenario->failures},
            {"results", results}};
}

}  // namespace

// Only log entries with an id above log_after are sent, so a caller passing the last id it has
// seen gets just the new ones, and 0 gets the whole kept log.
json to_json(const Snapshot& s, uint64_t log_after) {
    json log = json::array();
    for (const auto& [id, text] : s.log)
        if (id > log_after) log.push_back({{"id", id}, {"text", text}});
    // The boot id goes out as text because it is 64 bits wide and a JavaScript number holds whole
    // numbers exactly only up to 2^53. A mode beyond the word table shows as "?" and does not
    // index past its end.
    return {
        {"seq", s.seq},
        {"time_ms", static_cast<double>(s.time) / static_cast<double>(CYCLES_PER_MS)},
        {"running", s.running},
        {"speed", s.speed},
        {"achieved", std::round(s.achieved * 100.0) / 100.0},
        {"halted", s.halted},
        {"glass", hex_glass(s.glass)},
        {"frames", s.frames},
        {"lamp", s.lamp},
        {"backlight", s.backlight},
        {"ptt_line", s.ptt_line},
        {"mode", s.mode < std::size(MODE_WORDS) ? MODE_WORDS[s.mode] : "?"},
        {"band_data", {{"code", s.band_data}, {"name", band_name(s.band_data)}}},
        {"filter", {{"code", s.filter}, {"name", band_name(s.filter)}, {"lines", s.filter_lines}}},
        {"att", {{"code", s.att}, {"db", s.att / 2.0}, {"lines", s.att_lines}}},
        {"inputs",
         {{"ptt", s.ptt},
          {"band", s.band},
          {"forward_w", round_to(s.forward_w, 0.1)},
          {"reflected_w", round_to(s.reflected_w, 0.1)},
          {"supply_v", round_to(s.supply_v, 0.01)},
          {"current_a", round_to(s.current_a, 0.1)},
          {"ina226", s.ina226},
          {"shorts", shorts_json(s.shorts)},
          {"button", s.button ? json(s.button) : json(nullptr)},
          {"queued", s.queued}}},
        {"boot", std::to_string(s.boot)},
        {"scenario", scenario_json(s)},
        {"limits", {{"forward_w", {0.0, s.power_max}}, {"reflected_w", {0.0, s.power_max}}}},
        {"log", log},
        {"legend", legend_json(s.legend)},
    };
}

// What stays fixed while the page is open: sizes, colours, names and limits. The power limits here
// are those at 50 ohm; the snapshot's own "limits" follow the impedance now set in the firmware.
json config_json(const Board& e) {
    auto colour = [](pictures::Rgb c) { return json::array({c.r, c.g, c.b}); };
    json bands = json::array();
    // Every code the band-data lines can carry; only the table's rows name a band.
    for (unsigned code = 0; code < BAND_CODES; ++code)
        bands.push_back({{"code", code}, {"name", band_name(code)}, {"band", code < BAND_COUNT}});
    json buttons = json::array();
    for (const auto& b : BUTTONS) buttons.push_back(b.name);
    json shorts = json::array();
    for (const Line l : SHORTABLE_LINES) shorts.push_back(line_name(l));
    auto range = [](const Range& r) { return json::array({r.lo, r.hi}); };
    return {
        {"engine", e.name()},
        {"glass", {{"width", GLASS_W}, {"height", GLASS_H}}},
        {"look",
         {{"lit",
           {{"ground", colour(pictures::ground_colour(true))},
            {"ink", colour(pictures::ink_colour(true))},
            {"seam", colour(pictures::seam_colour(true))}}},
          {"dark",
           {{"ground", colour(pictures::ground_colour(false))},
            {"ink", colour(pictures::ink_colour(false))},
            {"seam", colour(pictures::seam_colour(false))}}}}},
        {"bands", bands},
        {"buttons", buttons},
        {"shorts", shorts},
        {"limits",
         {{"forward_w", range(FORWARD_W)},
          {"reflected_w", range(REFLECTED_W)},
          {"supply_v", range(SUPPLY_V)},
          {"current_a", range(CURRENT_A)},
          {"speed", range(SPEED)}}},
        // One request's engine work at most.
        {"work", {{"step_passes", MAX_STEP_PASSES}, {"request_ms", MAX_REQUEST_TIME / CYCLES_PER_MS}}},
    };
}

namespace {

pictures::Bitmap bitmap_of(const Snapshot& s) {
    return pictures::from_text(s.glass);
}

// This and the two readers below treat a field of the wrong type like a missing one. Handlers that
// must tell the two apart ask j.contains() as well, as "ms" and "action" do.
std::optional<double> number_field(const json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}
std::optional<bool> bool_field(const json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}
std::optional<std::string> string_field(const json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The buffer holds 31 characters and snprintf cuts what is longer, so this is for values of
// ordinary size. Inside PanelBoard's methods the class's own fixed() hides this one.
std::string fixed(double v, int decimals) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// Uses the stream's default format of six significant digits, so whole limits print without a
// decimal point.
std::string range_text(const Range& r) {
    std::ostringstream o;
    o << r.lo << " .. " << r.hi;
    return o.str();
}

}  // namespace

// The glass as the PNG writer draws it; it writes files, so through one of its own.
std::optional<std::string> glass_png(const Snapshot& s, const std::string& dir, std::string& error) {
    // Counts up for the life of the process and is atomic, so two calls at once in the same folder
    // get different file names.
    static std::atomic<unsigned> serial{0};
    namespace fs = std::filesystem;
    const fs::path path = fs::path(dir) / ("glass-" + std::to_string(serial++) + ".png");
    pictures::Look look;
    look.backlight = s.backlight;
    std::string png;
    try {
        // The reader is closed at the end of the try block, before the file is removed; some
        // platforms refuse to delete a file that is still open.
        pictures::write_png(path.string(), bitmap_of(s), look);
        std::ifstream in(path, std::ios::binary);
        png.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception& ex) {
        error = ex.what();
    }
    std::error_code ec;
    // The error_code form does not throw, so a file that cannot be deleted does not spoil a
    // picture already read.
    fs::remove(path, ec);
    // Emptiness is the one sign of failure: it covers an exception before the read as well as a
    // file that could not be opened again. An exception's own message is kept in preference to the
    // general one.
    if (png.empty()) {
        if (error.empty()) error = "cannot read back " + path.string();
        return std::nullopt;
    }
    return png;
}

namespace {

constexpr double MAX_REQUEST_MS = static_cast<double>(MAX_REQUEST_TIME) / static_cast<double>(CYCLES_PER_MS);

// A scenario on the panel runs a request's worth of virtual time at most a
// step, so "Next step" and "Run to end" stay within one request's bound.
void check_panel_steps(const Scenario& s, std::vector<std::string>& errors) {
    // Goes through all the steps without stopping at the first, so the caller can say how many are
    // too long. A span exactly at the bound passes.
    for (const Step& st : s.steps)
        if (st.span > MAX_REQUEST_TIME)
            errors.push_back(s.file + ":" + std::to_string(st.line) + ": a step on the panel runs at most " +
                             fixed(MAX_REQUEST_MS, 0) + " ms of virtual time (this one " +
                             fixed(static_cast<double>(st.span) / static_cast<double>(CYCLES_PER_MS), 0) +
                             " ms); split it");
}

}  // namespace

// The table of POST requests, built once on the first call. Each entry's lambda checks the JSON
// and returns either a reason for refusal or an Action that captures copies of the checked values,
// since the JSON is gone by the time the Action runs.
const std::vector<Request>& requests() {
    static const std::vector<Request> all{
        {"/api/button",
         [](const json& j) -> Parsed {
             const auto name = string_field(j, "button");
             // A missing action means "press", but one of the wrong type is refused: string_field
             // alone would let {"action": 5} pass as a press.
             if (j.contains("action") && !j["action"].is_string())
                 return std::string("button \"action\" is a word: press, down or up");
             const auto action = string_field(j, "action").value_or("press");
             const Button* b = nullptr;
             // Keeps the address of the table's own entry, not a copy. PanelBoard::button()
             // compares and queues buttons by address, so a copy would never match the one held
             // down.
             for (const auto& x : BUTTONS)
                 if (name && *name == x.name) b = &x;
             if (!b) return "unknown button '" + name.value_or("") + "' (MODE, NEXT or ACTION)";
             if (action != "press" && action != "down" && action != "up")
                 return "unknown button action '" + action + "' (press, down or up)";
             return Action([b, action](PanelBoard& board) { return board.button(*b, action); });
         }},
        {"/api/ptt",
         [](const json& j) -> Parsed {
             const auto on = bool_field(j, "on");
             if (!on) return std::string("ptt needs \"on\": true or false");
             return Action([on = *on](PanelBoard& b) { return b.ptt(on); });
         }},
        {"/api/band",
         [](const json& j) -> Parsed {
             const auto it = j.find("code");
             // The order of the tests matters: get<long long>() is reached only for an integer. An
             // unsigned value above the long long range turns negative there and is refused by the
             // test below zero.
             if (it == j.end() || !it->is_number_integer() || it->get<long long>() < 0 ||
                 it->get<long long>() >= static_cast<long long>(BAND_CODES))
                 return "band data \"code\" is a whole number 0.." + std::to_string(BAND_CODES - 1);
             return Action([code = it->get<unsigned>()](PanelBoard& b) { return b.band(code); });
         }},
        {"/api/input",
         [](const json& j) -> Parsed {
             const std::string name = string_field(j, "name").value_or("");
             // May be empty here. The Action tests it together with the range, so a missing value
             // and one out of range get the same message.
             const auto value = number_field(j, "value");
             // The power's range follows the impedance set in the firmware, so
             // every input is checked on the engine's thread.
             struct Input {
                 const char* name;
                 Range (*range)(const PanelBoard&);
                 const char* unit;
                 Reply (*set)(PanelBoard&, double);
             };
             static constexpr Input INPUTS[] = {
                 {"forward", [](const PanelBoard& b) { return b.power_range(); }, "W",
                  [](PanelBoard& b, double v) { return b.power(Channel::Forward, v); }},
                 {"reflected", [](const PanelBoard& b) { return b.power_range(); }, "W",
                  [](PanelBoard& b, double v) { return b.power(Channel::Reflected, v); }},
                 {"supply", [](const PanelBoard&) { return SUPPLY_V; }, "V",
                  [](PanelBoard& b, double v) { return b.supply(v); }},
                 {"current", [](const PanelBoard&) { return CURRENT_A; }, "A",
                  [](PanelBoard& b, double v) { return b.current(v); }},
             };
             for (const auto& in : INPUTS) {
                 if (name != in.name) continue;
                 // Captures the table row and the value by copy and does the range check when it
                 // runs. A bad value is therefore answered by a Reply with status 400 and not by a
                 // Refusal from parse_request().
                 return Action([in, value](PanelBoard& b) {
                     const Range r = in.range(b);
                     if (!value || !r.holds(*value)) {
                         std::string why =
                             std::string(in.name) + " \"value\" is a number of " + in.unit + " in " + range_text(r);
                         // Only the power inputs have a unit starting with 'W', and only their
                         // limit depends on the impedance, so the message says which impedance it
                         // was worked out for.
                         if (in.unit[0] == 'W') why += " (the detector's full scale at " + fixed(b.ohms(), 0) + " ohm)";
                         return Reply{400, why + "\n", "text/plain"};
                     }
                     return in.set(b, *value);
                 });
             }
             return "unknown input '" + name + "' (forward, reflected, supply or current)";
         }},
        {"/api/ina226",
         [](const json& j) -> Parsed {
             const auto present = bool_field(j, "present");
             if (!present) return std::string("ina226 needs \"present\": true or false");
             return Action([p = *present](PanelBoard& b) { return b.ina226(p); });
         }},
        {"/api/short",
         [](const json& j) -> Parsed {
             const std::string name = string_field(j, "line").value_or("");
             const auto on = bool_field(j, "on");
             // The Action carries the index, not the line, because the board's shorts_ and
             // SHORTABLE_LINES share the same order. An unknown line is reported before a missing
             // "on".
             for (std::size_t i = 0; i < SHORTABLE_LINES.size(); ++i) {
                 if (name != line_name(SHORTABLE_LINES[i])) continue;
                 if (!on) return "short of " + name + " needs \"on\": true or false";
                 return Action([i, on = *on](PanelBoard& b) { return b.short_line(i, on); });
             }
             std::string names;
             for (const Line l : SHORTABLE_LINES) names += (names.empty() ? "" : " or ") + std::string(line_name(l));
             return "unknown line '" + name + "' to short (" + names + ")";
         }},
        {"/api/step",
         [](const json& j) -> Parsed {
             const auto passes = j.find("passes");
             const auto ms = number_field(j, "ms");
             // True only if "passes" is present, an integer and in range. The next test refuses a
             // "passes" that is present but fails this, so from there on false simply means that
             // it was not given.
             const bool whole = passes != j.end() && passes->is_number_integer() && passes->get<long long>() >= 1 &&
                                passes->get<long long>() <= MAX_STEP_PASSES;
             if (passes != j.end() && !whole)
                 return "\"passes\" is a whole number 1 .. " + std::to_string(MAX_STEP_PASSES) +
                        " (a request runs at most " + std::to_string(MAX_STEP_PASSES) + " passes)";
             if (j.contains("ms") && !(ms && *ms > 0 && *ms <= MAX_REQUEST_MS))
                 return "\"ms\" is a number of milliseconds in 0 .. " + fixed(MAX_REQUEST_MS, 0) +
                        " (not 0; a request runs at most " + fixed(MAX_REQUEST_MS, 0) + " ms of virtual time)";
             // Refuses both and neither: {} compares false with false, and {"passes": 3, "ms": 5}
             // true with true. With just {"passes": 3} it is true against false, and the request
             // goes on.
             if (whole == j.contains("ms")) return std::string("step needs \"passes\" or \"ms\"");
             // The field not given travels as 0, and PanelBoard::step() picks its branch by ms >
             // 0. Reading "passes" is guarded by whole, as the iterator may be at the end.
             return Action([n = whole ? passes->get<unsigned>() : 0u, ms = ms.value_or(0.0)](PanelBoard& b) {
                 return b.step(n, ms);
             });
         }},
        {"/api/scenario/open",
         [](const json& j) -> Parsed {
             const auto name = string_field(j, "name");
             const auto text = string_field(j, "text");
             if (!name || !text) return std::string("open needs \"name\" and \"text\" of the scenario");
             // Read whole first: a malformed file is refused and runs nothing.
             // Where its outputs go is the board's to say; here only what it names.
             std::vector<std::string> errors;
             // Drops any folders in the name sent, so "a/b.scn" is kept as "b.scn". A name that
             // ends in a slash leaves nothing and falls back to a fixed name.
             const std::string file = std::filesystem::path(*name).filename().string();
             // The parsed scenario is used only for this check and then dropped; the Action
             // carries the text. Parsing finishes before check_panel_steps() starts, so its errors
             // come first in the list.
             check_panel_steps(parse_scenario(file.empty() ? "scenario" : file, *text,
                                              ParseOptions{"", "", false, bundled_references()}, errors),
                               errors);
             if (!errors.empty()) {
                 // Shows the first error and counts the others: three errors give "... (and 2
                 // more)". Newlines become spaces here because one_line() would otherwise turn
                 // them into question marks.
                 std::string why = errors[0];
                 if (errors.size() > 1) why += " (and " + std::to_string(errors.size() - 1) + " more)";
                 for (char& c : why)
                     if (c == '\n') c = ' ';
                 return why;
             }
             return Action([name = file.empty() ? std::string("scenario.scn") : file, text = *text](PanelBoard& b) {
                 return b.open_scenario(name, text);
             });
         }},
        {"/api/scenario/step",
         [](const json& j) -> Parsed {
             // Without "all" a single step is run. Any other type than a boolean is refused and
             // does not count as false.
             const auto all = bool_field(j, "all");
             if (j.contains("all") && !all) return std::string("\"all\" is true or false");
             return Action([all = all.value_or(false)](PanelBoard& b) { return b.scenario_step(all); });
         }},
        {"/api/power", [](const json&) -> Parsed { return Action([](PanelBoard& b) { return b.power_cycle(); }); }},
        {"/api/clock",
         [](const json& j) -> Parsed {
             const auto running = bool_field(j, "running");
             const auto speed = number_field(j, "speed");
             if (j.contains("running") && !running) return std::string("\"running\" is true or false");
             if (j.contains("speed") && !(speed && SPEED.holds(*speed)))
                 return "\"speed\" is a number in " + range_text(SPEED) + " (times real time)";
             // Reached only when each field present is valid, so this catches the request that
             // gives neither.
             if (!running && !speed) return std::string("clock needs \"running\" or \"speed\"");
             return Action([running, speed](PanelBoard& b) { return b.clock(running, speed); });
         }},
    };
    return all;
}

namespace {

// The body as JSON. A number past the double's range (1e400) is read as one
// just inside it, so the request's own range message answers it.
json parse_body(std::string_view body) {
    // A copy, because each round may replace one overflowing number in it before parsing again. Up
    // to seven such numbers can be mended, as the eighth try must be the one that parses; beyond
    // that the body counts as unreadable.
    std::string text(body);
    for (int tries = 0; tries < 8; ++tries) {
        try {
            return json::parse(text);
        } catch (const json::out_of_range& e) {
            // The library quotes the offending number in its message, so the text between the
            // first and last quote is what to look for in the body. With {"value": 1e400} that is
            // 1e400; it becomes 1e308, the next try succeeds, and the range check for that input
            // refuses it in its own words.
            const std::string what = e.what();
            const auto a = what.find('\'');
            const auto b = what.rfind('\'');
            const std::string lexeme = a != std::string::npos && b > a ? what.substr(a + 1, b - a - 1) : "";
            const auto at = lexeme.empty() ? std::string::npos : text.find(lexeme);
            if (at == std::string::npos) break;
            // Keeps the sign, so a huge negative number still fails on the low side of a range.
            text.replace(at, lexeme.size(), lexeme[0] == '-' ? "-1e308" : "1e308");
        } catch (const json::exception&) {
            break;
        }
    }
    // A discarded value in place of an exception; parse_request() answers it like a body that is
    // valid JSON but not an object.
    return json(json::value_t::discarded);
}

}  // namespace

// Cuts to the given number of bytes, then replaces each byte that is not printable, newlines
// included, with '?'. The cast matters: isprint() is undefined for a negative char, which bytes
// above 127 can be.
std::string one_line(std::string_view text, std::size_t most) {
    std::string out;
    for (const char c : text.substr(0, most)) out += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
    return out;
}

// Paths are compared whole, so a query string after a known path gives 404. The body is parsed
// only once the path matches; an unknown path is 404 whatever the body holds. Requests that read
// no fields still need a JSON object.
std::variant<Action, Refusal> parse_request(std::string_view path, std::string_view body) {
    for (const Request& r : requests()) {
        if (path != r.path) continue;
        const json j = parse_body(body);
        if (j.is_discarded() || !j.is_object()) return Refusal{400, "the body must be a JSON object"};
        Parsed p = r.parse(j);
        // A reason may quote the body (an unknown name): kept to one line.
        if (auto* why = std::get_if<std::string>(&p)) return Refusal{400, one_line(*why, REASON_MOST)};
        return std::get<Action>(std::move(p));
    }
    return Refusal{404, "no request " + one_line(path, REASON_ECHO) + " here"};
}

// The target is matched together with its query, so only the spellings listed here are known.
// "raw=0" is the same as no query.
std::variant<Action, Refusal> parse_get(std::string_view target) {
    if (target == "/api/scenario") return Action([](PanelBoard& b) { return b.scenario(); });
    if (target == "/api/lines" || target == "/api/lines?raw=0")
        return Action([](PanelBoard& b) { return b.lines(false); });
    if (target == "/api/lines?raw=1") return Action([](PanelBoard& b) { return b.lines(true); });
    return Refusal{404, "no text " + one_line(target, REASON_ECHO) + " here"};
}

// Parses a scenario for the board and applies the panel's limit per step. Both add to errors, and
// the Scenario is returned even when they do, so the caller has to look at errors before using it.
// An uploaded one gets the bundled references, as in the check made when it was opened.
Scenario panel_scenario(const std::string& file, const std::string& text, const std::string& out_dir, bool uploaded,
                        std::vector<std::string>& errors) {
    ParseOptions o{std::filesystem::path(file).parent_path().string(), out_dir, false, std::nullopt};
    if (uploaded) o.bundled = bundled_references();
    Scenario s = parse_scenario(file, text, o, errors);
    check_panel_steps(s, errors);
    return s;
}

// The counterpart of parse(): names, order and separators must match its format exactly. The
// scenario's path is not part of the text, so it does not survive the round trip.
std::string PanelInputs::text() const {
    // The shorts as bits, bit i for SHORTABLE_LINES[i].
    unsigned shorted = 0;
    // With two lines, only the second shorted gives 2 and both give 3.
    for (std::size_t i = 0; i < shorts.size(); ++i) shorted |= (shorts[i] ? 1u : 0u) << i;
    char buf[176];
    std::snprintf(buf, sizeof buf,
                  "ptt=%d,band=%u,forward=%u,reflected=%u,current=%u,supply=%u,ina226=%d,shorts=%u,speed=%g",
                  ptt ? 1 : 0, band, forward, reflected, current, supply, ina226 ? 1 : 0, shorted, speed);
    return buf;
}

std::optional<PanelInputs> PanelInputs::parse(const std::string& text) {
    PanelInputs in;
    int ptt = 0;
    int ina = 1;
    // Wider than the fields they end up in, so the range checks see the number as written. Read
    // straight into 16 bits, 70000 would wrap to 4464 and pass.
    unsigned f = 0, r = 0, c = 0, s = 0, shorted = 0;
    int used = 0;
    // Accepts the text whole or not at all. The %n is not counted in sscanf's result, hence 9 for
    // ten pointers; it gives the characters read, and comparing that with the length refuses
    // trailing text. It is looked at only after all nine values were read. With two shortable
    // lines the shorts must be below 1 << 2, so 0 to 3.
    if (std::sscanf(text.c_str(),
                    "ptt=%d,band=%u,forward=%u,reflected=%u,current=%u,supply=%u,ina226=%d,shorts=%u,speed=%lf%n", &ptt,
                    &in.band, &f, &r, &c, &s, &ina, &shorted, &in.speed, &used) != 9 ||
        static_cast<std::size_t>(used) != text.size() || in.band >= BAND_CODES || f > ADC_MAX || r > ADC_MAX ||
        c > ADC_MAX || s > 0xFFFF || shorted >= (1u << in.shorts.size()) || !SPEED.holds(in.speed))
        return std::nullopt;
    for (std::size_t i = 0; i < in.shorts.size(); ++i) in.shorts[i] = ((shorted >> i) & 1u) != 0;
    in.ptt = ptt != 0;
    in.ina226 = ina != 0;
    in.forward = static_cast<uint16_t>(f);
    in.reflected = static_cast<uint16_t>(r);
    in.current = static_cast<uint16_t>(c);
    in.supply = static_cast<uint16_t>(s);
    return in;
}

// Inputs are laid down in layers, each over the one before: the defaults, then the saved inputs in
// start, then the scenario's leading input steps. Only then is the engine powered up, if it is not
// already, so the firmware finds them in place from its first instruction.
PanelBoard::PanelBoard(Board& e, std::string dir, const std::optional<PanelInputs>& start,
                       std::optional<Scenario> scenario)
    : e_(e), dir_(std::move(dir)) {
    apply_default_inputs(e_);
    // The defaults are set on the engine itself, so the ADC counts are read back to make the
    // board's copies agree with it.
    forward_ = e_.adc(Channel::Forward);
    reflected_ = e_.adc(Channel::Reflected);
    current_ = e_.adc(Channel::Current);
    if (start) {
        ptt_ = start->ptt;
        band_ = start->band;
        forward_ = start->forward;
        reflected_ = start->reflected;
        current_ = start->current;
        supply_ = start->supply;
        ina_ = start->ina226;
        shorts_ = start->shorts;
        speed_ = start->speed;
        e_.drive(PTT_IN, ptt_);
        // Bit 0 of the code goes to the first entry of BAND_LINES, bit 1 to the second: code 5
        // sets the first and third lines.
        for (std::size_t bit = 0; bit < BAND_LINES.size(); ++bit) e_.drive(BAND_LINES[bit], (band_ >> bit) & 1u);
        e_.set_adc(Channel::Forward, forward_);
        e_.set_adc(Channel::Reflected, reflected_);
        e_.set_adc(Channel::Current, current_);
        if (ina_) {
            e_.attach_ina226(DEFAULT_INA226_ADDRESS, supply_);
        } else {
            e_.detach_ina226();
        }
        for (std::size_t i = 0; i < shorts_.size(); ++i) e_.short_i2c_line(SHORTABLE_LINES[i], shorts_[i]);
        // A session saved after a power cycle starts from these.
        record({.verb = &verb("ptt"), .flag = ptt_});
        record({.verb = &verb("band"), .code = band_});
        record({.verb = &verb("forward"), .channel = Channel::Forward, .value = static_cast<double>(forward_)});
        record({.verb = &verb("reflected"), .channel = Channel::Reflected, .value = static_cast<double>(reflected_)});
        record({.verb = &verb("current"), .channel = Channel::Current, .value = static_cast<double>(current_)});
        record({.verb = &verb("supply"), .value = static_cast<double>(supply_)});
        // Unlike the inputs above, this one and the shorts are recorded only when the chip is
        // absent or a line is shorted.
        if (!ina_) record({.verb = &verb("ina226"), .flag = false});
        for (std::size_t i = 0; i < shorts_.size(); ++i)
            if (shorts_[i]) record({.verb = &verb("short"), .flag = true, .pin = SHORTABLE_LINES[i]});
    }
    // Read from a clock that never runs backwards, so a board made later gets a different number.
    boot_ = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    // step() finds the end of a pass from this count. The callback holds this board's address, so
    // the board must stay where it is while the engine can still call it.
    e_.on_delay([this](uint32_t) { ++delays_; });
    e_.enable_line_log(true);
    if (scenario) {
        // Its inputs before power-up as `amp_sim run` sets them; then paused,
        // for the user to step through the rest.
        scenario_view_.name = std::filesystem::path(scenario->file).filename().string();
        // Name and step count are taken before the scenario is moved into the stepper on the next
        // line.
        scenario_view_.steps = scenario->steps.size();
        stepper_ = std::make_unique<ScenarioStepper>(e_, std::move(*scenario));
        while (stepper_->next_is_input()) {
            // Fetched before step(), which moves next() on to the following step.
            const Step& st = stepper_->scenario().steps[stepper_->next()];
            stepper_->step();
            sync_inputs(st);
        }
        scenario_view_.next = stepper_->next();
        running_ = false;
    }
    // Powered already when the host power-cycled the engine in place: no
    // virtual time has run since, so the inputs above are set from power-up.
    if (!e_.powered()) e_.power_up();
    decoder_.emplace(e_);
}

// Scenario steps act on the engine directly and bypass the board's own methods, so its copies are
// refreshed here after each one. What the engine can be asked for is read back; the supply, the
// INA226 and the shorts are taken from the step. Verbs are compared by address, so st.verb must
// come from the same table as verb().
void PanelBoard::sync_inputs(const Step& st) {
    ptt_ = e_.level(PTT_IN);
    band_ = band_data_code(e_);
    forward_ = e_.adc(Channel::Forward);
    reflected_ = e_.adc(Channel::Reflected);
    current_ = e_.adc(Channel::Current);
    if (st.verb == &verb("supply"))
        supply_ = st.kind == Quantity::Volts ? volts_to_ina226(st.value) : static_cast<uint16_t>(st.value);
    if (st.verb == &verb("ina226")) ina_ = st.flag;
    if (st.verb == &verb("short"))
        for (std::size_t i = 0; i < shorts_.size(); ++i)
            if (SHORTABLE_LINES[i] == st.pin) shorts_[i] = st.flag;
    // Worked out from the ladder's present count: a count equal to no button's leaves nothing
    // held.
    held_ = nullptr;
    for (const auto& b : BUTTONS)
        if (e_.adc(Channel::Keys) == b.count) held_ = &b;
}

// Runs nothing itself. It keeps the file and fills cycle_ with default inputs plus the file's
// path, which asks for a fresh start with that scenario. A file of the same name is overwritten.
Reply PanelBoard::open_scenario(const std::string& name, const std::string& text) {
    namespace fs = std::filesystem;
    const fs::path file = fs::path(dir_) / fs::path(name).filename();
    std::ofstream out(file, std::ios::binary);
    out << text;
    // The flush brings out write errors still hidden in the buffer. Returning before cycle_ is set
    // leaves the running board as it was.
    if (!out.flush()) return Reply{500, "cannot keep the scenario in the panel's folder\n", "text/plain"};
    cycle_ = PanelInputs{};
    cycle_->scenario = file.string();
    return {};
}

// Runs one step, or with all as many as fit the request's time, and leaves the clock paused. A
// "run to end" that stops early says how many steps are left, and calling again goes on from
// there.
Reply PanelBoard::scenario_step(bool all) {
    if (!stepper_) return Reply{409, "no scenario is open\n", "text/plain"};
    running_ = false;
    std::string told;
    // Keys scheduled by clicks go first, so the scenario sets the ladder last.
    keys_due(e_.now());
    const Cycles from = e_.now();
    do {
        if (stepper_->done()) break;
        const Step& st = stepper_->scenario().steps[stepper_->next()];
        // Each step is within the bound (check_panel_steps), so a request
        // runs at most twice it.
        if (e_.now() - from >= MAX_REQUEST_TIME) break;
        const std::string outcome = stepper_->step();
        sync_inputs(st);
        scenario_view_.results.emplace_back(st.line, st.text, outcome);
        // The oldest results fall off past LOG_KEPT, while the failure count comes from the
        // stepper and still covers them.
        if (scenario_view_.results.size() > LOG_KEPT) scenario_view_.results.pop_front();
        // Only steps with something to say add a line, so a run in which none does is answered
        // with "ok".
        if (!outcome.empty()) told += outcome + "\n";
    } while (all);
    scenario_view_.next = stepper_->next();
    scenario_view_.failures = stepper_->failures();
    // With 10 steps and the next at index 7, this reports 3 steps left.
    if (all && !stepper_->done())
        told += std::to_string(stepper_->scenario().steps.size() - stepper_->next()) + " steps left\n";
    return Reply{200, told.empty() ? "ok\n" : told, "text/plain; charset=utf-8"};
}

Reply PanelBoard::button(const Button& b, const std::string& action) {
    if (action == "down" || action == "press") {
        // Asks for room for two events, the press and the release that must follow it.
        if (keys_.size() + 2 > MAX_KEY_EVENTS) return Reply{429, "too many button presses waiting\n", "text/plain"};
        // The ladder carries one button at a time, so one still held is released before the new
        // press is queued.
        if (open_) let_go();
        // No earlier than the gap after the last release. Two quick presses of a button thus reach
        // the firmware as two: the second starts TAP_HELD + TAP_GAP after the first.
        const Cycles at = std::max(e_.now(), free_at_);
        keys_.push_back(KeyEvent{at, &b});
        open_ = &b;
        open_at_ = at;
    }
    // "press" lets go at once, and let_go() puts the release far enough ahead. An "up" for a
    // button that is not the open one changes nothing and still answers normally.
    if ((action == "up" || action == "press") && open_ == &b) let_go();
    // Paused, a press waits (shown as queued) for virtual time to run.
    if (running_) keys_due(e_.now());
    return {};
}

Reply PanelBoard::ptt(bool on) {
    e_.drive(PTT_IN, on);
    ptt_ = on;
    record({.verb = &verb("ptt"), .flag = on});
    return {};
}

Reply PanelBoard::band(unsigned code) {
    set_band_data(e_, code);
    band_ = code;
    record({.verb = &verb("band"), .code = code});
    return {};
}

// The watts are turned into an ADC count at the impedance now in force, and the count is what is
// kept and recorded. A replay therefore sets the same count; the watts asked for survive only in
// the note.
Reply PanelBoard::power(Channel ch, double watts) {
    const uint16_t count = watts_to_count(watts, ohms());
    e_.set_adc(ch, count);
    (ch == Channel::Forward ? forward_ : reflected_) = count;
    record({.verb = &verb(ch == Channel::Forward ? "forward" : "reflected"),
            .channel = ch,
            .value = static_cast<double>(count),
            .note = fixed(watts, 1) + " W"});
    return {};
}

Reply PanelBoard::current(double amps) {
    current_ = amps_to_count(amps);
    e_.set_adc(Channel::Current, current_);
    record({.verb = &verb("current"),
            .channel = Channel::Current,
            .value = static_cast<double>(current_),
            .note = fixed(amps, 1) + " A"});
    return {};
}

// The register value is kept in supply_ as well, so that ina226(true) can attach the chip again
// with the voltage last set.
Reply PanelBoard::supply(double volts) {
    supply_ = volts_to_ina226(volts);
    e_.set_ina226_register(supply_);
    record({.verb = &verb("supply"), .value = static_cast<double>(supply_), .note = fixed(volts, 2) + " V"});
    return {};
}

Reply PanelBoard::ina226(bool present) {
    if (present) {
        e_.attach_ina226(DEFAULT_INA226_ADDRESS, supply_);
        record({.verb = &verb("ina226"), .flag = true, .code = DEFAULT_INA226_ADDRESS});
    } else {
        e_.detach_ina226();
        record({.verb = &verb("ina226"), .flag = false});
    }
    ina_ = present;
    return {};
}

Reply PanelBoard::short_line(std::size_t index, bool on) {
    e_.short_i2c_line(SHORTABLE_LINES[index], on);
    shorts_[index] = on;
    record({.verb = &verb("short"), .flag = on, .pin = SHORTABLE_LINES[index]});
    return {};
}

// Changes only what was given. Nothing is recorded, as pausing and speed are not inputs to the
// amplifier and a replay has no need of them.
Reply PanelBoard::clock(std::optional<bool> running, std::optional<double> speed) {
    if (running) running_ = *running;
    if (speed) speed_ = *speed;
    return {};
}

// Pauses the clock, then runs either a stretch of time or a number of passes; ms above 0 wins and
// passes is then ignored.
Reply PanelBoard::step(unsigned passes, double ms) {
    running_ = false;
    if (ms > 0) {
        run_to(e_.now() + static_cast<Cycles>(std::llround(ms * static_cast<double>(CYCLES_PER_MS))));
        return {};
    }
    // A pass ends where the next wait begins; presses due on the way are made.
    constexpr Cycles PASS_LIMIT = 2 * CPU_HZ;
    for (unsigned i = 0; i < passes && !e_.halted(); ++i) {
        // A pass ends at the next delay callback, so the goal is one more than the count now. The
        // engine's time sets a limit of two virtual seconds for firmware that never waits.
        const uint64_t target = delays_ + 1;
        const Cycles end = e_.now() + PASS_LIMIT;
        keys_due(e_.now());
        while (delays_ < target && e_.now() < end && !e_.halted()) {
            // Stops at the next queued key event if that comes before the limit, so keys_due() can
            // change the ladder at the right moment and the pass then carries on. At least one
            // cycle is always asked for, so the loop moves forward.
            const Cycles until = keys_.empty() ? end : std::min(end, std::max(keys_.front().at, e_.now() + 1));
            e_.run_until([&] { return delays_ >= target; }, until - e_.now());
            keys_due(e_.now());
        }
        // Also reached when the firmware halts in the middle of a pass. A halt between passes ends
        // the loop quietly instead.
        if (delays_ < target) return Reply{500, "the firmware did not reach a wait within 2 s\n", "text/plain"};
    }
    return {};
}

// Only leaves the present inputs in cycle_ for a new start; the engine is not touched here. The
// values follow the order of PanelInputs' fields, and the empty last one means no scenario. Queued
// presses are not carried over.
Reply PanelBoard::power_cycle() {
    cycle_ = PanelInputs{ptt_, band_, forward_, reflected_, current_, supply_, ina_, shorts_, speed_, {}};
    return {};
}

// Writes the session as a scenario: the recorded steps under their times, then the state at this
// moment as expectations, so a replay checks that it ends up in the same place.
Reply PanelBoard::scenario() const {
    const FirmwareView fw = e_.firmware();
    std::string s = "# amp_sim web session on the " + std::string(e_.name()) + ", " +
                    fixed(static_cast<double>(e_.now()) / static_cast<double>(CPU_HZ), 3) +
                    " s of virtual time.\n# Replay: amp_sim run FILE\n";
    std::string last_at;
    auto add = [&](const Step& st) {
        // A step that write_step() gives no text for is left out, without an empty line.
        if (const std::string line = write_step(st); !line.empty()) s += line + "\n";
    };
    auto at = [&](Cycles t) {
        const std::string line = write_step({.verb = &verb("at"), .time = t});
        // Compares the written lines, not the cycle counts, so steps whose times print alike share
        // one "at" line.
        if (line != last_at) s += line + "\n";
        last_at = line;
    };
    for (const auto& [t, step] : steps_) {
        at(t);
        add(step);
    }
    at(e_.now());
    add({.verb = &verb("expect mode"), .code = fw.prog_state});
    add({.verb = &verb("expect lamp"), .flag = lamp_lit(e_)});
    add({.verb = &verb("expect att"), .code = att_code(e_)});
    add({.verb = &verb("expect band"), .code = lpf_code(e_)});
    add({.verb = &verb("expect backlight"), .flag = backlight_on(e_)});
    add({.verb = &verb("expect glass"), .content = glass_text(e_)});
    return Reply{200, s, "text/plain; charset=utf-8"};
}

Reply PanelBoard::lines(bool raw) const {
    std::string s;
    for (const auto& l : raw ? raw_ : grouped_) s += l + "\n";
    return Reply{200, s, "text/plain; charset=utf-8"};
}

// Queued keys up to t come first, and keys_due() itself runs the engine to each of them; the rest
// of the time follows. The test covers a t already reached, for which the subtraction would go
// below zero.
void PanelBoard::run_to(Cycles t) {
    keys_due(t);
    if (t > e_.now()) e_.run_for(t - e_.now());
}

// Meant to be called again and again with the same Snapshot: the glass and the log carry over from
// the previous call, and the rest is overwritten.
void PanelBoard::fill(Snapshot& s) {
    s.time = e_.now();
    s.running = running_;
    s.speed = speed_;
    s.halted = e_.halted();
    // Reading the glass back costs the emulator thousands of lookups: while
    // running, once a frame; paused (filled only when asked), always, so
    // what is shown is the glass at that very time.
    if (!running_ || e_.frames() != s.frames || s.glass.empty()) s.glass = glass_text(e_);
    // Has to come after the glass is read, since that test compares the engine's count with the
    // one from the previous call.
    s.frames = e_.frames();
    s.lamp = lamp_lit(e_);
    s.backlight = backlight_on(e_);
    s.ptt_line = e_.level(PTT_IN);
    s.band_data = band_data_code(e_);
    s.filter = lpf_code(e_);
    s.att = att_code(e_);
    for (std::size_t i = 0; i < LPF_LINES.size(); ++i) s.filter_lines[i] = e_.level(LPF_LINES[i]);
    for (std::size_t i = 0; i < ATT_LINES.size(); ++i) s.att_lines[i] = e_.level(ATT_LINES[i]);
    const FirmwareView fw = e_.firmware();
    s.mode = fw.prog_state;
    s.legend = legend(fw);
    s.ptt = ptt_;
    s.band = band_;
    // Converted back from the count, so the page shows the power the ADC step stands for, which
    // can differ slightly from the watts typed in.
    s.forward_w = count_to_watts(forward_, ohms());
    s.reflected_w = count_to_watts(reflected_, ohms());
    s.supply_v = ina226_to_volts(supply_);
    s.current_a = count_to_amps(current_);
    s.ina226 = ina_;
    s.shorts = shorts_;
    s.button = held_ ? held_->name : nullptr;
    // Releases sit in the same queue with a null button and are left out, so only presses waiting
    // for virtual time are listed.
    s.queued.clear();
    for (const KeyEvent& k : keys_)
        if (k.button) s.queued.push_back(k.button->name);
    s.boot = boot_;
    if (stepper_) {
        s.scenario = scenario_view_;
    } else {
        s.scenario.reset();
    }
    s.power_max = power_range().hi;
    // One entry per group of lines (the attenuator's, the filter's, ...) for
    // this step: the firmware sets a code line by line, and only where it ends
    // is what it meant.
    struct Entry {
        unsigned group;
        std::string text;
        unsigned changes;
    };
    std::vector<Entry> step;
    auto keep = [](std::deque<std::string>& d, std::string text) {
        d.push_back(std::move(text));
        if (d.size() > LOG_KEPT) d.pop_front();
    };
    // Taking the changes removes them from the engine, so each is told once. All of them pass
    // through the decoder in order; those that give no text appear in neither log.
    for (const auto& c : e_.take_line_changes()) {
        auto text = decoder_->apply(c);
        if (!text) continue;
        keep(raw_, *text);
        const unsigned g = line_group(c.line);
        auto it = std::find_if(step.begin(), step.end(), [g](const Entry& x) { return x.group == g; });
        if (it == step.end()) {
            step.push_back(Entry{g, *text, 1});
        } else {
            // The latest text replaces the earlier one. Three changes in one group leave three
            // lines in raw_ but a single entry here, with the last text and "(3 line changes)".
            it->text = *text;
            ++it->changes;
        }
    }
    for (auto& x : step) {
        if (x.changes > 1) x.text += "  (" + std::to_string(x.changes) + " line changes)";
        keep(grouped_, x.text);
        // Ids only ever go up and are not reused when old entries are dropped, which is what lets
        // to_json() filter by the last id seen.
        s.log.emplace_back(++log_id_, std::move(x.text));
        if (s.log.size() > LOG_KEPT) s.log.pop_front();
    }
}

std::string PanelBoard::fixed(double v, int decimals) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// Queues the release of the open button, at least TAP_HELD after its press even if asked for
// sooner, so that a quick click lasts that long. It also sets the earliest time for the next
// press. The caller must have made sure that a button is open.
void PanelBoard::let_go() {
    const Cycles at = std::max(e_.now(), open_at_ + TAP_HELD);
    keys_.push_back(KeyEvent{at, nullptr});
    free_at_ = at + TAP_GAP;
    open_ = nullptr;
}

// Carries out the queued events up to and including t, running the engine to each one's moment
// before changing the ladder. The queue is in time order because button() and let_go() never
// schedule before the last event, so looking at the front is enough. Time is run only as far as
// the last event due, not to t itself.
void PanelBoard::keys_due(Cycles t) {
    while (!keys_.empty() && keys_.front().at <= t) {
        const KeyEvent k = keys_.front();
        keys_.pop_front();
        if (k.at > e_.now()) e_.run_for(k.at - e_.now());
        // A null button is a release and puts the ladder back to its count for no key.
        e_.set_adc(Channel::Keys, k.button ? k.button->count : LADDER_NONE);
        if (k.button)
            record({.verb = &verb("hold"), .code = k.button->count, .word = k.button->name});
        else
            record({.verb = &verb("release")});
        held_ = k.button;
    }
}

}  // namespace amp_sim
