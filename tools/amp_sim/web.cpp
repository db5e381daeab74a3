// Front panel in the browser. cpp-httplib serves the page (embedded at build
// time), a live stream of the board (Server-Sent Events) and small JSON
// requests for the page's actions. The engine is single-threaded: it runs on
// the calling thread at wall-clock pace; request handlers only queue commands
// for it and read the snapshot it publishes after every step.
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include <app/corvel.h>
#include <pictures/pictures.h>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "linelog.h"
#include "scenario.h"
#include "front_end.h"
#include "web_assets.h"

namespace amp_sim {

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t MAX_BODY = 4096;      // every request the page sends fits in a few dozen bytes
constexpr std::size_t MAX_QUEUE = 256;      // commands waiting for the engine
constexpr std::size_t MAX_KEY_EVENTS = 64;  // button presses and releases scheduled ahead
constexpr std::size_t LOG_KEPT = 300;       // line-change log lines a new tab gets
constexpr int MAX_STREAMS = 32;             // live streams (tabs) at once
constexpr int WORKERS = MAX_STREAMS + 16;   // every stream holds a worker; the rest serve requests
constexpr auto TICK = std::chrono::milliseconds(10);
// A step never runs more virtual time than this much wall time asks for, so a
// slow engine or a stall falls behind instead of jumping ahead.
constexpr double MAX_STEP_WALL_S = 0.05;
constexpr auto IDLE_PUBLISH = std::chrono::milliseconds(250);  // the clock moves on an unchanged screen
constexpr auto STREAM_PING = std::chrono::seconds(2);          // finds closed tabs
constexpr auto ENGINE_ANSWER = std::chrono::seconds(10);

struct Range {
    double lo, hi;
    bool holds(double v) const { return v >= lo && v <= hi; }
};
// The sliders' ends. Power up to the detector's full scale at 50 ohm.
const Range FORWARD_W{0.0, std::floor(count_to_watts(ADC_MAX, 50.0) * 10.0) / 10.0};
const Range REFLECTED_W = FORWARD_W;
constexpr Range SUPPLY_V{0.0, 30.0};
constexpr Range CURRENT_A{-5.0, 60.0};
constexpr Range SPEED{0.1, 10.0};

struct Button {
    const char* name;
    uint16_t count;
};
constexpr Button BUTTONS[] = {{"MODE", LADDER_MODE}, {"NEXT", LADDER_NEXT}, {"ACTION", LADDER_ACTION}};

// What the page shows, copied out of the engine after a step.
struct Snapshot {
    uint64_t seq = 0;
    Cycles time = 0;
    bool running = true;
    double speed = 1.0;
    bool halted = false;
    std::string glass;  // glass_text form
    unsigned frames = 0;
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
    const char* button = nullptr;
    std::deque<std::pair<uint64_t, std::string>> log;  // (id, line), oldest first

    // Same picture, lamps and inputs: nothing new to show but the clock.
    bool same_view(const Snapshot& o) const {
        return glass == o.glass && lamp == o.lamp && backlight == o.backlight && ptt_line == o.ptt_line &&
               band_data == o.band_data && filter == o.filter && att == o.att && mode == o.mode && ptt == o.ptt &&
               band == o.band && forward_w == o.forward_w && reflected_w == o.reflected_w && supply_v == o.supply_v &&
               current_a == o.current_a && ina226 == o.ina226 && button == o.button && running == o.running &&
               speed == o.speed && halted == o.halted &&
               (log.empty() ? o.log.empty() : !o.log.empty() && log.back().first == o.log.back().first);
    }
};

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

double round_to(double v, double step) {
    const double r = std::round(v / step) * step;
    return r == 0.0 ? 0.0 : r;  // no "-0.0" on the page
}

json to_json(const Snapshot& s, uint64_t log_after) {
    json log = json::array();
    for (const auto& [id, text] : s.log)
        if (id > log_after) log.push_back({{"id", id}, {"text", text}});
    return {
        {"seq", s.seq},
        {"time_ms", static_cast<double>(s.time) / static_cast<double>(CYCLES_PER_MS)},
        {"running", s.running},
        {"speed", s.speed},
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
          {"button", s.button ? json(s.button) : json(nullptr)}}},
        {"log", log},
    };
}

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
    explicit PanelBoard(Board& e) : e_(e) {
        apply_default_inputs(e_);
        forward_ = e_.adc(Channel::Forward);
        reflected_ = e_.adc(Channel::Reflected);
        current_ = e_.adc(Channel::Current);
        e_.enable_line_log(true);
        e_.power_up();
        decoder_.emplace(e_);
    }

    // ---- actions
    // Presses and releases go on a schedule in virtual time: a press lasts at
    // least a tap, and the next one waits until the firmware has seen the
    // button let go, so fast clicks reach it as separate presses.
    Reply button(const Button& b, const std::string& action) {
        if (action == "down" || action == "press") {
            if (keys_.size() + 2 > MAX_KEY_EVENTS) return Reply{429, "too many button presses waiting\n", "text/plain"};
            if (open_) let_go();
            const Cycles at = std::max(e_.now(), free_at_);
            keys_.push_back(KeyEvent{at, &b});
            open_ = &b;
            open_at_ = at;
        }
        if ((action == "up" || action == "press") && open_ == &b) let_go();
        keys_due(e_.now());
        return {};
    }
    Reply ptt(bool on) {
        e_.drive(PTT_IN, on);
        ptt_ = on;
        record(std::string("ptt ") + (on ? "on" : "off"));
        return {};
    }
    Reply band(unsigned code) {
        for (std::size_t bit = 0; bit < BAND_LINES.size(); ++bit) e_.drive(BAND_LINES[bit], (code >> bit) & 1u);
        band_ = code;
        record("band " + std::to_string(code) + (code < BAND_COUNT ? "  # " + band_name(code) : ""));
        return {};
    }
    // Power in watts at the firmware's impedance now, as a scenario's "forward 50W" does.
    Reply power(Channel ch, double watts) {
        const uint16_t count = watts_to_count(watts, ohms());
        e_.set_adc(ch, count);
        (ch == Channel::Forward ? forward_ : reflected_) = count;
        record(std::string(ch == Channel::Forward ? "forward " : "reflected ") + std::to_string(count) + "  # " +
               fixed(watts, 1) + " W");
        return {};
    }
    Reply current(double amps) {
        current_ = amps_to_count(amps);
        e_.set_adc(Channel::Current, current_);
        record("current " + std::to_string(current_) + "  # " + fixed(amps, 1) + " A");
        return {};
    }
    Reply supply(double volts) {
        supply_ = volts_to_ina226(volts);
        e_.set_ina226_register(supply_);
        record("supply " + std::to_string(supply_) + "  # " + fixed(volts, 2) + " V");
        return {};
    }
    Reply ina226(bool present) {
        if (present) {
            e_.attach_ina226(DEFAULT_INA226_ADDRESS, supply_);
            char addr[8];
            std::snprintf(addr, sizeof addr, "0x%02X", DEFAULT_INA226_ADDRESS);
            record(std::string("ina226 at ") + addr);
        } else {
            e_.detach_ina226();
            record("ina226 absent");
        }
        ina_ = present;
        return {};
    }
    Reply clock(std::optional<bool> running, std::optional<double> speed) {
        if (running) running_ = *running;
        if (speed) speed_ = *speed;
        return {};
    }
    // The session as a scenario: every input at the virtual time it was set,
    // then what the outputs show now, as expectations.
    Reply scenario() const {
        const FirmwareView fw = e_.firmware();
        std::string s = "# amp_sim web session on the " + std::string(e_.name()) + ", " +
                        fixed(static_cast<double>(e_.now()) / static_cast<double>(CPU_HZ), 3) +
                        " s of virtual time.\n# Replay: amp_sim run FILE\n";
        std::string last_at;
        auto at = [&](Cycles t) {
            const bool whole = t % CYCLES_PER_MS == 0;
            std::string line =
                "at " + fixed(static_cast<double>(t) / static_cast<double>(CYCLES_PER_MS), whole ? 0 : 3) + "ms";
            if (line != last_at) s += line + "\n";
            last_at = line;
        };
        for (const auto& [t, step] : steps_) {
            at(t);
            s += step + "\n";
        }
        at(e_.now());
        if (fw.prog_state < std::size(MODE_WORDS)) s += std::string("expect mode ") + MODE_WORDS[fw.prog_state] + "\n";
        s += std::string("expect lamp ") + (lamp_lit(e_) ? "lit" : "dark") + "\n";
        const unsigned att = att_code(e_);
        s += "expect att " + std::to_string(att / 2) + (att % 2 ? ".5" : ".0") + "dB\n";
        s += "expect band " + std::to_string(lpf_code(e_)) + "\n";
        s += std::string("expect backlight ") + (backlight_on(e_) ? "on" : "off") + "\n";
        return Reply{200, s, "text/plain; charset=utf-8"};
    }

    // ---- time
    bool running() const { return running_; }
    double speed() const { return speed_; }
    // Runs virtual time up to t, pressing and letting go of buttons on the way.
    void run_to(Cycles t) {
        keys_due(t);
        if (t > e_.now()) e_.run_for(t - e_.now());
    }
    Cycles now() const { return e_.now(); }

    void fill(Snapshot& s) {
        s.time = e_.now();
        s.running = running_;
        s.speed = speed_;
        s.halted = e_.halted();
        s.glass = glass_text(e_);
        s.frames = e_.frames();
        s.lamp = lamp_lit(e_);
        s.backlight = backlight_on(e_);
        s.ptt_line = e_.level(PTT_IN);
        s.band_data = band_data_code(e_);
        s.filter = lpf_code(e_);
        s.att = att_code(e_);
        for (std::size_t i = 0; i < LPF_LINES.size(); ++i) s.filter_lines[i] = e_.level(LPF_LINES[i]);
        for (std::size_t i = 0; i < ATT_LINES.size(); ++i) s.att_lines[i] = e_.level(ATT_LINES[i]);
        s.mode = e_.firmware().prog_state;
        s.ptt = ptt_;
        s.band = band_;
        s.forward_w = count_to_watts(forward_, ohms());
        s.reflected_w = count_to_watts(reflected_, ohms());
        s.supply_v = ina226_to_volts(supply_);
        s.current_a = count_to_amps(current_);
        s.ina226 = ina_;
        s.button = held_ ? held_->name : nullptr;
        for (const auto& c : e_.take_line_changes()) {
            if (auto text = decoder_->apply(c)) {
                s.log.emplace_back(++log_id_, *text);
                if (s.log.size() > LOG_KEPT) s.log.pop_front();
            }
        }
    }

private:
    static std::string fixed(double v, int decimals) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
        return buf;
    }
    double ohms() const { return impedance_of(e_.firmware().settings[SET_OUT_Z]); }
    void record(std::string step) { steps_.emplace_back(e_.now(), std::move(step)); }
    // The open press ends a tap after it began at the earliest.
    void let_go() {
        const Cycles at = std::max(e_.now(), open_at_ + TAP_HELD);
        keys_.push_back(KeyEvent{at, nullptr});
        free_at_ = at + TAP_GAP;
        open_ = nullptr;
    }
    void keys_due(Cycles t) {
        while (!keys_.empty() && keys_.front().at <= t) {
            const KeyEvent k = keys_.front();
            keys_.pop_front();
            if (k.at > e_.now()) e_.run_for(k.at - e_.now());
            e_.set_adc(Channel::Keys, k.button ? k.button->count : LADDER_NONE);
            record(k.button ? std::string("hold ") + k.button->name : std::string("release"));
            held_ = k.button;
        }
    }

    Board& e_;
    std::optional<LineDecoder> decoder_;
    uint64_t log_id_ = 0;
    std::vector<std::pair<Cycles, std::string>> steps_;
    bool running_ = true;
    double speed_ = 1.0;
    bool ptt_ = false;
    unsigned band_ = 0;
    uint16_t forward_ = 0, reflected_ = 0, current_ = 0;
    uint16_t supply_ = volts_to_ina226(DEFAULT_SUPPLY_V);
    bool ina_ = true;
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

// Between the handler threads and the engine's thread: commands one way,
// snapshots the other.
class Hub {
public:
    // From a handler: runs the action on the engine's thread and waits for it.
    Reply call(Action action) {
        std::future<Reply> answer;
        {
            std::lock_guard lock(m_);
            if (stopping_) return Reply{503, "the server is stopping\n", "text/plain"};
            if (queue_.size() >= MAX_QUEUE)
                return Reply{429, "too many requests waiting for the board\n", "text/plain"};
            queue_.emplace_back(std::move(action), std::promise<Reply>());
            answer = queue_.back().second.get_future();
        }
        wake_.notify_all();
        if (answer.wait_for(ENGINE_ANSWER) != std::future_status::ready)
            return Reply{503, "the board did not answer in time\n", "text/plain"};
        return answer.get();
    }

    // From the engine's thread: runs the queued actions.
    void serve(PanelBoard& board) {
        std::deque<std::pair<Action, std::promise<Reply>>> work;
        {
            std::lock_guard lock(m_);
            work.swap(queue_);
        }
        for (auto& [action, promise] : work) promise.set_value(action(board));
    }
    // Sleeps until the next step is due or a command arrives.
    void idle(Clock::time_point until) {
        std::unique_lock lock(m_);
        wake_.wait_until(lock, until, [&] { return stopping_ || !queue_.empty(); });
    }

    void publish(const Snapshot& s) {
        {
            std::lock_guard lock(m_);
            snap_ = s;
        }
        changed_.notify_all();
    }
    Snapshot latest() const {
        std::lock_guard lock(m_);
        return snap_;
    }
    // A snapshot newer than seq, or nothing after the wait (or when stopping).
    std::optional<Snapshot> newer(uint64_t seq, Clock::duration wait) {
        std::unique_lock lock(m_);
        if (!changed_.wait_for(lock, wait, [&] { return stopping_ || snap_.seq > seq; }) || stopping_)
            return std::nullopt;
        return snap_;
    }

    void stop() {
        {
            std::lock_guard lock(m_);
            stopping_ = true;
            for (auto& [action, promise] : queue_)
                promise.set_value(Reply{503, "the server is stopping\n", "text/plain"});
            queue_.clear();
        }
        wake_.notify_all();
        changed_.notify_all();
    }
    bool stopping() const {
        std::lock_guard lock(m_);
        return stopping_;
    }

    std::atomic<int> streams{0};

private:
    mutable std::mutex m_;
    std::condition_variable wake_;
    std::condition_variable changed_;
    std::deque<std::pair<Action, std::promise<Reply>>> queue_;
    Snapshot snap_;
    bool stopping_ = false;
};

volatile std::sig_atomic_t g_stop = 0;
extern "C" void on_stop_signal(int) {
    g_stop = 1;
}

// ---- requests ---------------------------------------------------------------------

void send(httplib::Response& res, const Reply& r) {
    res.status = r.status;
    res.set_content(r.body, r.type.c_str());
}

void fail(httplib::Response& res, int status, const std::string& why) {
    send(res, Reply{status, why + "\n", "text/plain"});
}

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

std::string range_text(const Range& r) {
    std::ostringstream o;
    o << r.lo << " .. " << r.hi;
    return o.str();
}

json config_json(const Board& e) {
    auto colour = [](pictures::Rgb c) { return json::array({c.r, c.g, c.b}); };
    json bands = json::array();
    // Every code the band-data lines can carry; only the table's rows name a band.
    for (unsigned code = 0; code < BAND_CODES; ++code)
        bands.push_back({{"code", code}, {"name", band_name(code)}, {"band", code < BAND_COUNT}});
    json buttons = json::array();
    for (const auto& b : BUTTONS) buttons.push_back(b.name);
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
        {"limits",
         {{"forward_w", range(FORWARD_W)},
          {"reflected_w", range(REFLECTED_W)},
          {"supply_v", range(SUPPLY_V)},
          {"current_a", range(CURRENT_A)},
          {"speed", range(SPEED)}}},
    };
}

pictures::Bitmap bitmap_of(const Snapshot& s) {
    return pictures::from_text(s.glass);
}

// The glass as the PNG writer draws it; it writes files, so through a private one.
std::optional<std::string> glass_png(const Snapshot& s, std::string& error) {
    static std::atomic<unsigned> serial{0};
    namespace fs = std::filesystem;
    const fs::path path = fs::temp_directory_path() /
                          ("amp_sim_web_" + std::to_string(::getpid()) + "_" + std::to_string(serial++) + ".png");
    pictures::Look look;
    look.backlight = s.backlight;
    std::string png;
    try {
        pictures::write_png(path.string(), bitmap_of(s), look);
        std::ifstream in(path, std::ios::binary);
        png.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception& ex) {
        error = ex.what();
    }
    std::error_code ec;
    fs::remove(path, ec);
    if (png.empty()) {
        if (error.empty()) error = "cannot read back " + path.string();
        return std::nullopt;
    }
    return png;
}

// A request's JSON body read as an action for the board, or why not.
using Parsed = std::variant<Action, std::string>;

void post(httplib::Server& svr, Hub& hub, const char* path, Parsed (*parse)(const json&)) {
    svr.Post(path, [&hub, parse](const httplib::Request& req, httplib::Response& res) {
        const json j = json::parse(req.body, nullptr, false);
        if (j.is_discarded() || !j.is_object()) return fail(res, 400, "the body must be a JSON object");
        Parsed p = parse(j);
        if (auto* why = std::get_if<std::string>(&p)) return fail(res, 400, *why);
        send(res, hub.call(std::move(std::get<Action>(p))));
    });
}

void routes(httplib::Server& svr, Hub& hub, const json& config) {
    for (const WebAsset& a : web_assets()) {
        // Routes are patterns: the dot of a file name is taken literally.
        const std::string_view path = a.path == std::string_view("/index.html") ? "/" : a.path;
        std::string route;
        for (const char c : path) {
            if (c == '.') route += '\\';
            route += c;
        }
        svr.Get(route, [&a](const httplib::Request&, httplib::Response& res) {
            res.set_header("Cache-Control", "no-cache");
            res.set_content(reinterpret_cast<const char*>(a.data), a.size, a.type);
        });
    }
    svr.Get("/api/config", [config](const httplib::Request&, httplib::Response& res) {
        res.set_content(config.dump(), "application/json");
    });
    svr.Get("/api/state", [&hub](const httplib::Request&, httplib::Response& res) {
        res.set_content(to_json(hub.latest(), 0).dump(), "application/json");
    });
    svr.Get("/glass.txt", [&hub](const httplib::Request&, httplib::Response& res) {
        const Snapshot s = hub.latest();
        res.set_header("X-Virtual-Time-Ms", std::to_string(s.time / CYCLES_PER_MS));
        res.set_content(s.glass, "text/plain");
    });
    svr.Get("/glass.png", [&hub](const httplib::Request&, httplib::Response& res) {
        std::string error;
        const auto png = glass_png(hub.latest(), error);
        if (!png) return fail(res, 500, "cannot draw the glass: " + error);
        res.set_header("Content-Disposition", "inline; filename=\"glass.png\"");
        res.set_content(*png, "image/png");
    });
    svr.Get("/api/scenario", [&hub](const httplib::Request&, httplib::Response& res) {
        send(res, hub.call([](PanelBoard& b) { return b.scenario(); }));
        if (res.status == 200) res.set_header("Content-Disposition", "attachment; filename=\"amp_sim_web.scn\"");
    });

    svr.Get("/events", [&hub](const httplib::Request&, httplib::Response& res) {
        if (++hub.streams > MAX_STREAMS) {
            --hub.streams;
            return fail(res, 503, "too many live streams open; close a tab");
        }
        struct Cursor {
            uint64_t seq = 0;
            uint64_t log_id = 0;
        };
        auto cursor = std::make_shared<Cursor>();
        res.set_header("Cache-Control", "no-cache");
        res.set_chunked_content_provider(
            "text/event-stream",
            [&hub, cursor](std::size_t, httplib::DataSink& sink) {
                const auto s = hub.newer(cursor->seq, STREAM_PING);
                if (hub.stopping()) return false;
                std::string msg = ": ping\n\n";
                if (s) {
                    msg = "data: " + to_json(*s, cursor->log_id).dump() + "\n\n";
                    cursor->seq = s->seq;
                    if (!s->log.empty()) cursor->log_id = s->log.back().first;
                }
                return sink.write(msg.data(), msg.size());
            },
            [&hub](bool) { --hub.streams; });
    });

    post(svr, hub, "/api/button", [](const json& j) -> Parsed {
        const auto name = string_field(j, "button");
        const auto action = string_field(j, "action").value_or("press");
        const Button* b = nullptr;
        for (const auto& x : BUTTONS)
            if (name && *name == x.name) b = &x;
        if (!b) return "unknown button '" + name.value_or("") + "' (MODE, NEXT or ACTION)";
        if (action != "press" && action != "down" && action != "up")
            return "unknown button action '" + action + "' (press, down or up)";
        return Action([b, action](PanelBoard& board) { return board.button(*b, action); });
    });
    post(svr, hub, "/api/ptt", [](const json& j) -> Parsed {
        const auto on = bool_field(j, "on");
        if (!on) return std::string("ptt needs \"on\": true or false");
        return Action([on = *on](PanelBoard& b) { return b.ptt(on); });
    });
    post(svr, hub, "/api/band", [](const json& j) -> Parsed {
        const auto it = j.find("code");
        if (it == j.end() || !it->is_number_integer() || it->get<long long>() < 0 ||
            it->get<long long>() >= static_cast<long long>(BAND_CODES))
            return "band data \"code\" is a whole number 0.." + std::to_string(BAND_CODES - 1);
        return Action([code = it->get<unsigned>()](PanelBoard& b) { return b.band(code); });
    });
    post(svr, hub, "/api/input", [](const json& j) -> Parsed {
        const std::string name = string_field(j, "name").value_or("");
        const auto value = number_field(j, "value");
        struct Input {
            const char* name;
            const Range* range;
            const char* unit;
            Reply (*set)(PanelBoard&, double);
        };
        static constexpr Input INPUTS[] = {
            {"forward", &FORWARD_W, "W", [](PanelBoard& b, double v) { return b.power(Channel::Forward, v); }},
            {"reflected", &REFLECTED_W, "W", [](PanelBoard& b, double v) { return b.power(Channel::Reflected, v); }},
            {"supply", &SUPPLY_V, "V", [](PanelBoard& b, double v) { return b.supply(v); }},
            {"current", &CURRENT_A, "A", [](PanelBoard& b, double v) { return b.current(v); }},
        };
        for (const auto& in : INPUTS) {
            if (name != in.name) continue;
            if (!value || !in.range->holds(*value))
                return name + " \"value\" is a number of " + in.unit + " in " + range_text(*in.range);
            return Action([set = in.set, v = *value](PanelBoard& b) { return set(b, v); });
        }
        return "unknown input '" + name + "' (forward, reflected, supply or current)";
    });
    post(svr, hub, "/api/ina226", [](const json& j) -> Parsed {
        const auto present = bool_field(j, "present");
        if (!present) return std::string("ina226 needs \"present\": true or false");
        return Action([p = *present](PanelBoard& b) { return b.ina226(p); });
    });
    post(svr, hub, "/api/clock", [](const json& j) -> Parsed {
        const auto running = bool_field(j, "running");
        const auto speed = number_field(j, "speed");
        if (j.contains("running") && !running) return std::string("\"running\" is true or false");
        if (j.contains("speed") && !(speed && SPEED.holds(*speed)))
            return "\"speed\" is a number in " + range_text(SPEED) + " (times real time)";
        if (!running && !speed) return std::string("clock needs \"running\" or \"speed\"");
        return Action([running, speed](PanelBoard& b) { return b.clock(running, speed); });
    });

    svr.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request& req, httplib::Response& res) {
        if (res.body.empty()) {
            // The path as asked, cut short and on one line whatever it holds.
            std::string path;
            for (char c : req.path.substr(0, 80)) path += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
            std::string why = "no " + req.method + " " + path + " here";
            if (res.status == 413) why = "request body over " + std::to_string(MAX_BODY) + " bytes";
            fail(res, res.status, why);
        }
        return httplib::Server::HandlerResponse::Handled;
    }));
}

// The engine's loop: queued commands, then virtual time at wall-clock pace
// times the speed, then a snapshot for the pages.
void run_board(PanelBoard& board, Hub& hub) {
    Snapshot snap;
    Snapshot last;
    auto wall = Clock::now();
    auto published = wall;
    double owed = 0.0;  // virtual cycles asked for and not yet run
    while (!g_stop) {
        hub.serve(board);
        const auto t = Clock::now();
        const double dt = std::min(std::chrono::duration<double>(t - wall).count(), MAX_STEP_WALL_S);
        wall = t;
        if (board.running()) {
            owed += dt * board.speed() * static_cast<double>(CPU_HZ);
            // Whole milliseconds, so the recorded steps land on round times.
            const auto ms = static_cast<Cycles>(owed / static_cast<double>(CYCLES_PER_MS));
            if (ms > 0) {
                owed -= static_cast<double>(ms * CYCLES_PER_MS);
                board.run_to((board.now() / CYCLES_PER_MS + ms) * CYCLES_PER_MS);
            }
        } else {
            owed = 0.0;
        }
        board.fill(snap);
        if (!snap.same_view(last) || t - published >= IDLE_PUBLISH) {
            ++snap.seq;
            hub.publish(snap);
            last = snap;
            published = t;
        }
        hub.idle(t + TICK);
    }
}

}  // namespace

int web(Board& engine, const WebOptions& o) {
    httplib::Server svr;
    svr.new_task_queue = [] { return new httplib::ThreadPool(WORKERS); };
    svr.set_payload_max_length(MAX_BODY);
    svr.set_keep_alive_timeout(2);
    Hub hub;
    routes(svr, hub, config_json(engine));

    const int port = o.port == 0 ? svr.bind_to_any_port(o.bind) : (svr.bind_to_port(o.bind, o.port) ? o.port : -1);
    if (port <= 0) {
        std::cerr << "amp_sim web: cannot listen on " << o.bind << " port " << o.port << "\n";
        return 2;
    }
    // A tab closed mid-write must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);

    PanelBoard board(engine);
    std::thread server([&svr] { svr.listen_after_bind(); });
    const std::string host = o.bind.find(':') != std::string::npos ? "[" + o.bind + "]" : o.bind;
    std::cout << "amp_sim web: the " << engine.name() << " at http://" << host << ":" << port << "/  (Ctrl-C stops)"
              << std::endl;
    run_board(board, hub);
    hub.stop();
    svr.stop();
    server.join();
    std::cout << "amp_sim web: stopped" << std::endl;
    return 0;
}

}  // namespace amp_sim
