/*
 * Reads a scenario text into a list of steps and plays such a list on the simulated board in
 * virtual time. parse_scenario goes through the text line by line, checks the arguments and
 * gathers errors with their line numbers; run_scenario then carries the steps out in order and
 * counts the expectations that did not hold. The parser keeps its own reckoning of virtual time
 * and of the PTT level, with the same arithmetic the runner uses later, so a change to how long a
 * step takes has to be made in both. Inputs at the head of a scenario are set on the unpowered
 * board, and the first step of another kind powers it up.
 */
#include "scenario.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>

#include "files.h"
#include "linelog.h"
#include "screenshot.h"
#include "front_end.h"

namespace amp_sim {

namespace fs = std::filesystem;

namespace {

// The length of a press with no 'for TIME'. With the settle time below it moves the scenario on by
// 200 ms.
inline constexpr Cycles DEFAULT_PRESS = 100 * CYCLES_PER_MS;
// After a press the button is released and left alone this long, so the
// release settles and the firmware has redrawn before the next step.
inline constexpr Cycles PRESS_SETTLE = 100 * CYCLES_PER_MS;
// The gap after each edge of 'ptt bounce' when no 'every TIME' is given.
inline constexpr Cycles DEFAULT_BOUNCE_SPACING = CYCLES_PER_MS / 5;  // 0.2 ms
// Bounds N in 'ptt bounce N', so one step makes at most 2 * 1000 + 1 = 2001 edges.
inline constexpr unsigned MAX_BOUNCES = 1000;

std::string lower(std::string s) {
    // The cast to unsigned char is needed because std::tolower is undefined for the negative
    // values a plain char can have.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Splits "12.5ms" into 12.5 and "ms"; false when there is no number.
bool split_number(const std::string& tok, double& value, std::string& unit) {
    // The scan takes a sign, digits and one point, but no exponent: '1e3' comes out as 1 with the
    // unit 'e3', which the callers then refuse as unknown.
    std::size_t i = 0;
    if (i < tok.size() && (tok[i] == '-' || tok[i] == '+')) ++i;
    const std::size_t digits_start = i;
    while (i < tok.size() && std::isdigit(static_cast<unsigned char>(tok[i]))) ++i;
    if (i < tok.size() && tok[i] == '.') {
        ++i;
        while (i < tok.size() && std::isdigit(static_cast<unsigned char>(tok[i]))) ++i;
    }
    const std::string number = tok.substr(0, i);
    // A sign alone leaves i at digits_start, and a point without digits is caught by the
    // comparisons. '.5' and '5.' both pass.
    if (i == digits_start || number == "." || number == "-." || number == "+.") return false;
    // std::stod throws for a run of digits too large for a double; that counts as no number here
    // instead of ending the parse.
    try {
        value = std::stod(number);
    } catch (...) {
        return false;
    }
    if (!std::isfinite(value)) return false;
    // An empty unit still counts as success, so each caller decides whether a bare number is
    // allowed.
    unit = lower(tok.substr(i));
    return true;
}

// Reads plain decimal or 0x hex with no sign, point or unit, and leaves out untouched on failure.
// The limit of nine characters keeps v from overflowing: the largest values are 999999999 in
// decimal and 0xFFFFFFF, seven digits after the prefix.
bool parse_uint(const std::string& tok, unsigned max, unsigned& out) {
    if (tok.empty() || tok.size() > 9) return false;
    unsigned base = 10;
    std::string digits = tok;
    // '0x40' becomes 4 * 16 + 0 = 64. A bare '0x' is too short for this test, so it is read as
    // decimal and fails at the x.
    if (tok.size() > 2 && tok[0] == '0' && (tok[1] == 'x' || tok[1] == 'X')) {
        base = 16;
        digits = tok.substr(2);
    }
    unsigned v = 0;
    for (char c : digits) {
        int d;
        if (std::isdigit(static_cast<unsigned char>(c))) {
            d = c - '0';
        } else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c))) {
            d = std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        } else {
            return false;
        }
        v = v * base + static_cast<unsigned>(d);
    }
    if (v > max) return false;
    out = v;
    return true;
}

// Turns a number with a time unit into cycles, rounded to the nearest one: '250ms' is 250 * CPU_HZ
// / 1000. The unit is required, so even a bare '0' is refused.
bool parse_time(const std::string& tok, Cycles& out) {
    double v;
    std::string unit;
    if (!split_number(tok, v, unit) || v < 0) return false;
    double per;
    if (unit == "us") {
        per = CPU_HZ / 1e6;
    } else if (unit == "ms") {
        per = CPU_HZ / 1e3;
    } else if (unit == "s") {
        per = CPU_HZ;
    } else if (unit == "min") {
        per = CPU_HZ * 60.0;
    } else if (unit == "h") {
        per = CPU_HZ * 3600.0;
    } else {
        return false;
    }
    const double c = v * per;
    // llround returns a long long, which ends near 9.2e18; the limit is checked on the double
    // first because a larger value has no defined result there.
    if (c > 1e18) return false;
    out = static_cast<Cycles>(std::llround(c));
    return true;
}

// Takes just these two words in either case; an empty result leaves the wording of the error to
// the caller.
std::optional<bool> on_off(const std::string& tok) {
    const std::string t = lower(tok);
    if (t == "on") return true;
    if (t == "off") return false;
    return std::nullopt;
}

struct ButtonName {
    const char* name;
    uint16_t count;
};
// The count is what a press or hold puts on the Keys channel. The panel's header has a table with
// the same pairs, so a new button has to go into both.
constexpr ButtonName BUTTONS[] = {{"MODE", LADDER_MODE}, {"NEXT", LADDER_NEXT}, {"ACTION", LADDER_ACTION}};

// The token is turned to upper case before comparing, so the names in the table have to be upper
// case to be found.
std::optional<ButtonName> button(const std::string& tok) {
    std::string t = tok;
    for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const auto& b : BUTTONS)
        if (t == b.name) return b;
    return std::nullopt;
}

// Matches in any case of the token, but only against entries of BOARD_LINES that are spelled in
// upper case.
std::optional<Line> line_by_name(const std::string& tok) {
    std::string t = tok;
    for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const auto& entry : BOARD_LINES)
        if (t == entry.name) return entry.line;
    return std::nullopt;
}

// The name is tried first, so a token that could be both a band name and a number means the name.
// Numbers may be decimal or hex, up to and including max_code.
std::optional<unsigned> band_arg(const std::string& tok, unsigned max_code) {
    if (auto c = band_code(lower(tok))) return c;
    unsigned v;
    if (parse_uint(tok, max_code, v)) return v;
    return std::nullopt;
}

// The digits are channel numbers, not counts: 'adc 3 100' and 'adc forward 100' are the same step.
std::optional<Channel> channel_by_name(const std::string& tok) {
    const std::string t = lower(tok);
    if (t == "keys" || t == "1") return Channel::Keys;
    if (t == "current" || t == "2") return Channel::Current;
    if (t == "forward" || t == "3") return Channel::Forward;
    if (t == "reflected" || t == "4") return Channel::Reflected;
    return std::nullopt;
}

// A relative name is taken from dir, an absolute one stays as it is. lexically_normal works on the
// text alone, so the file need not exist: 'out' with 'shots/./a.png' gives 'out/shots/a.png'.
std::string resolve(const std::string& dir, const std::string& name) {
    const fs::path p(name);
    if (p.is_absolute() || dir.empty()) return p.lexically_normal().string();
    return (fs::path(dir) / p).lexically_normal().string();
}

// Builds the list for the unknown step message from VERBS, so a verb added to Parser::step() has
// to be added there too or the message leaves it out.
std::string step_words() {
    std::string out;
    for (const auto& v : VERBS) out += (out.empty() ? "" : ", ") + std::string(v.name);
    return out;
}

// Holds what one pass carries from line to line: the line number for messages, the time reached
// and the PTT level. None of it is reset, so a Parser serves for one source, and the errors vector
// has to outlive it.
class Parser {
public:
    Parser(const std::string& file, const ParseOptions& o, std::vector<std::string>& errors)
        : file_(file), opt_(o), errors_(errors) {}

    // A line that fails is left out of the steps and reading goes on, so one pass can report
    // several errors. The scenario returned then lacks those lines, and the caller has to look at
    // errors before running it.
    Scenario parse(const std::string& source) {
        Scenario s;
        s.file = file_;
        std::istringstream in(source);
        std::string raw;
        int n = 0;
        while (std::getline(in, raw)) {
            ++n;
            // With no '#', find gives npos and substr takes the whole line. A '#' starts a comment
            // wherever it stands, so a file name cannot contain one.
            std::string text = raw.substr(0, raw.find('#'));
            // Splitting into words would skip the carriage return of a Windows line end by itself;
            // it is taken off so that st.text does not carry it.
            if (!text.empty() && text.back() == '\r') text.pop_back();
            std::istringstream words(text);
            std::vector<std::string> tok;
            for (std::string w; words >> w;) tok.push_back(w);
            if (tok.empty()) continue;
            // fail() takes the line number from here, so it has to be set before step() is called.
            line_ = n;
            Step st;
            st.line = n;
            st.text = text;
            if (step(tok, st)) s.steps.push_back(std::move(st));
        }
        // The virtual time after the last step: 'at 1s', 'wait 500ms' and a plain 'press MODE'
        // give 1.7 s.
        s.length = t_;
        return s;
    }

private:
    // Returns false in every case, so a check can record its message and give up the line in one
    // statement.
    bool fail(const std::string& msg) {
        errors_.push_back(file_ + ":" + std::to_string(line_) + ": " + msg);
        return false;
    }
    // lo and hi count the verb as well: 'wait 1s' is two words.
    bool arity(const std::vector<std::string>& tok, std::size_t lo, std::size_t hi, std::string_view usage) {
        if (tok.size() < lo || tok.size() > hi) return fail("expected '" + std::string(usage) + "'");
        return true;
    }

    // Values with an optional unit: a bare integer is a raw count.
    bool quantity(const std::string& tok, Step& st, const char* what, std::initializer_list<const char*> units,
                  unsigned max_raw) {
        double v;
        std::string unit;
        if (!split_number(tok, v, unit)) return fail(std::string("'") + tok + "' is not a number for " + what);
        // The token is read again as a whole number, because split_number also lets '12.5' and
        // '-3' through, which are no raw counts. Hex is not taken here: '0x10' splits into 0 and
        // the unit 'x10'.
        if (unit.empty()) {
            unsigned raw;
            if (!parse_uint(tok, max_raw, raw))
                return fail(std::string("'") + tok + "': a raw " + what + " count is a whole number 0.." +
                            std::to_string(max_raw));
            st.kind = Quantity::Count;
            st.value = raw;
            return true;
        }
        for (const char* u : units) {
            if (unit == lower(u)) {
                // A unit other than w or v becomes amps, so a new unit in a caller's list needs
                // its own arm here.
                st.kind = unit == "w" ? Quantity::Watts : unit == "v" ? Quantity::Volts : Quantity::Amps;
                // Current may flow either way, so amps keep their sign; power and voltage may not
                // be below zero.
                if (v < 0 && st.kind != Quantity::Amps)
                    return fail(std::string("'") + tok + "': " + what + " cannot be negative");
                st.value = v;
                return true;
            }
        }
        std::string list;
        for (const char* u : units) list += std::string(list.empty() ? "" : " or ") + u;
        return fail(std::string("'") + tok + "': unknown unit '" + unit + "' for " + what + " (use " + list +
                    ", or a bare count)");
    }

    bool output_path(const std::string& tok, Step& st, const char* ext) {
        // ext has to be given in lower case with its dot, and then 'A.PNG' passes as well. A null
        // ext accepts any name.
        if (ext && lower(fs::path(tok).extension().string()) != ext)
            return fail("'" + tok + "': the file name must end in " + ext);
        st.path = resolve(opt_.output_dir, tok);
        // Found while parsing, so a name that is already a folder is reported before any virtual
        // time has run.
        if (fs::is_directory(st.path)) return fail("'" + st.path + "' is a folder");
        return true;
    }

    // Fills in st from one line's words; false means fail() has recorded why. A step that takes
    // virtual time has to add to t_ just what Runner::exec() will run for it, or later 'at' times
    // are checked against the wrong moment.
    bool step(const std::vector<std::string>& tok, Step& st) {
        const std::string w = lower(tok[0]);
        if (w == "at" || w == "wait") {
            if (!arity(tok, 2, 2, usage_of(w))) return false;
            Cycles t;
            if (!parse_time(tok[1], t))
                return fail("'" + tok[1] + "' is not a time (a number with us, ms, s, min or h, e.g. 250ms)");
            st.op = w == "at" ? Op::At : Op::Wait;
            st.time = t;
            if (st.op == Op::At) {
                // Equal times are allowed. After a 'press MODE' at the start, which reaches 200
                // ms, 'at 150ms' is refused and 'at 200ms' passes.
                if (t < t_)
                    return fail("time goes backwards: 'at " + tok[1] + "' but earlier steps already reach " +
                                format_ms(t_));
                t_ = t;
            } else {
                t_ += t;
            }
            return true;
        }
        if (w == "ptt") {
            if (tok.size() >= 2 && lower(tok[1]) == "bounce") {
                if (tok.size() != 4 && tok.size() != 6) return fail("expected 'ptt bounce N on|off [every TIME]'");
                unsigned n;
                if (!parse_uint(tok[2], MAX_BOUNCES, n))
                    return fail("'" + tok[2] + "' is not a bounce count (0.." + std::to_string(MAX_BOUNCES) + ")");
                auto level = on_off(tok[3]);
                if (!level) return fail("'" + tok[3] + "': the level after the bounces is on or off");
                st.time = DEFAULT_BOUNCE_SPACING;
                if (tok.size() == 6) {
                    if (lower(tok[4]) != "every") return fail("expected 'every TIME' after the level");
                    if (!parse_time(tok[5], st.time) || st.time == 0)
                        return fail("'" + tok[5] + "' is not an edge spacing (e.g. 200us)");
                }
                st.op = Op::PttBounce;
                st.code = n;
                st.flag = *level;
                // N bounces are 2N edges that end on the level they began with, and one more edge
                // is needed if the final level differs. From off, 'ptt bounce 3 on' makes 7 edges,
                // 1.4 ms at the default spacing; 'ptt bounce 3 off' makes 6.
                const unsigned edges = 2 * n + (ptt_ != *level ? 1u : 0u);
                t_ += edges * st.time;
                ptt_ = *level;
                return true;
            }
            if (!arity(tok, 2, 2, usage_of("ptt"))) return false;
            auto level = on_off(tok[1]);
            if (!level) return fail("'" + tok[1] + "': ptt is on, off or bounce");
            st.op = Op::Ptt;
            st.flag = *level;
            // A later bounce needs this level to know whether its number of edges is odd or even.
            ptt_ = *level;
            return true;
        }
        if (w == "band") {
            if (!arity(tok, 2, 2, usage_of("band"))) return false;
            auto code = band_arg(tok[1], BAND_CODES - 1);
            if (!code)
                return fail("'" + tok[1] + "' is no band: use " + band_names() + " or a code 0.." +
                            std::to_string(BAND_CODES - 1));
            st.op = Op::Band;
            st.code = *code;
            return true;
        }
        if (w == "adc") {
            if (!arity(tok, 3, 3, usage_of("adc"))) return false;
            auto ch = channel_by_name(tok[1]);
            if (!ch) return fail("'" + tok[1] + "' is no ADC input: keys, current, forward or reflected (1..4)");
            unsigned c;
            if (!parse_uint(tok[2], ADC_MAX, c)) return fail("'" + tok[2] + "' is not an ADC count 0..4095");
            st.op = Op::Adc;
            st.channel = *ch;
            st.kind = Quantity::Count;
            st.value = c;
            return true;
        }
        if (w == "forward" || w == "reflected") {
            if (!arity(tok, 2, 2, usage_of(w))) return false;
            // Shares its op with 'adc', but the unit stays in st.kind: watts become a count only
            // when the step runs, because that takes the impedance the firmware is set to at that
            // moment.
            st.op = Op::Adc;
            st.channel = w == "forward" ? Channel::Forward : Channel::Reflected;
            return quantity(tok[1], st, w == "forward" ? "forward power" : "reflected power", {"W", "V"}, ADC_MAX);
        }
        if (w == "current") {
            if (!arity(tok, 2, 2, usage_of("current"))) return false;
            st.op = Op::Adc;
            st.channel = Channel::Current;
            return quantity(tok[1], st, "current", {"A"}, ADC_MAX);
        }
        if (w == "supply") {
            if (!arity(tok, 2, 2, usage_of("supply"))) return false;
            st.op = Op::Supply;
            // A raw supply count goes into a 16-bit register of the INA226, so its limit is 65535
            // and not the ADC's.
            return quantity(tok[1], st, "supply voltage", {"V"}, 65535);
        }
        if (w == "ina226") {
            if (tok.size() == 2 && lower(tok[1]) == "absent") {
                st.op = Op::Ina226;
                st.flag = false;
                return true;
            }
            if (tok.size() == 3 && lower(tok[1]) == "at") {
                unsigned a;
                // 0x7F is the largest value seven bits hold.
                if (!parse_uint(tok[2], 0x7F, a))
                    return fail("'" + tok[2] + "' is not a 7-bit I2C address (e.g. 0x40)");
                st.op = Op::Ina226;
                st.flag = true;
                st.code = a;
                return true;
            }
            return fail("expected '" + std::string(usage_of("ina226")) + "'");
        }
        if (w == "press" || w == "hold") {
            if (w == "press" && tok.size() != 2 && tok.size() != 4)
                return fail("expected '" + std::string(usage_of("press")) + "'");
            if (w == "hold" && !arity(tok, 2, 2, usage_of("hold"))) return false;
            auto b = button(tok[1]);
            if (!b) return fail("'" + tok[1] + "' is no button: MODE, NEXT or ACTION");
            st.op = w == "press" ? Op::Press : Op::Hold;
            st.code = b->count;
            st.word = b->name;
            if (st.op == Op::Press) {
                st.time = DEFAULT_PRESS;
                if (tok.size() == 4) {
                    if (lower(tok[2]) != "for") return fail("expected 'for TIME' after the button");
                    if (!parse_time(tok[3], st.time) || st.time == 0)
                        return fail("'" + tok[3] + "' is not a press length (e.g. 100ms)");
                }
                // 'press NEXT for 300ms' takes 300 + 100 = 400 ms. A hold takes no time of its
                // own; the button stays down through the steps that follow until a release or
                // another step sets the Keys channel.
                t_ += st.time + PRESS_SETTLE;
            }
            return true;
        }
        if (w == "release") {
            if (!arity(tok, 1, 1, usage_of("release"))) return false;
            st.op = Op::Release;
            return true;
        }
        if (w == "screenshot") {
            if (!arity(tok, 2, 2, usage_of("screenshot"))) return false;
            st.op = Op::Screenshot;
            return output_path(tok[1], st, ".png");
        }
        if (w == "dump") {
            if (!arity(tok, 2, 2, usage_of("dump"))) return false;
            st.op = Op::Dump;
            return output_path(tok[1], st, nullptr);
        }
        if (w == "log") {
            if (!arity(tok, 2, 2, usage_of("log"))) return false;
            st.op = Op::Log;
            return output_path(tok[1], st, nullptr);
        }
        if (w == "expect") return expect(tok, st);
        return fail("unknown step '" + tok[0] + "' (steps: " + step_words() + ")");
    }

    // An expectation takes no virtual time, so t_ stays as it is. Values are checked here as far
    // as they can be, and the comparison with the board is left to the run.
    bool expect(const std::vector<std::string>& tok, Step& st) {
        if (tok.size() < 3) return fail("expected '" + std::string(usage_of("expect")) + "'");
        const std::string what = lower(tok[1]);
        if (what == "line") {
            if (!arity(tok, 4, 4, "expect line NAME high|low")) return false;
            auto l = line_by_name(tok[2]);
            if (!l) return fail("'" + tok[2] + "' is no board line (e.g. PTT_LED, ATT_C05, LPF_D0, LCD_BACKLIGHT)");
            const std::string lv = lower(tok[3]);
            if (lv != "high" && lv != "low") return fail("'" + tok[3] + "': a line is high or low");
            st.op = Op::ExpectLine;
            st.pin = *l;
            st.word = spec_name(*l);
            st.flag = lv == "high";
            return true;
        }
        if (what == "lamp") {
            if (!arity(tok, 3, 3, "expect lamp lit|dark")) return false;
            const std::string v = lower(tok[2]);
            if (v != "lit" && v != "dark") return fail("'" + tok[2] + "': the lamp is lit or dark");
            st.op = Op::ExpectLamp;
            st.flag = v == "lit";
            return true;
        }
        if (what == "att") {
            if (!arity(tok, 3, 3, "expect att DB (e.g. expect att 10.5dB)")) return false;
            double v;
            std::string unit;
            if (!split_number(tok[2], v, unit) || unit != "db")
                return fail("'" + tok[2] + "' is not an attenuation in dB (e.g. 10.5dB)");
            // The code counts half decibels: '10.5dB' gives 21 and the upper end, 31.5 dB, gives
            // 63. '10.3dB' would be 20.6 and is refused; the small tolerance only allows for
            // rounding in the double.
            const double steps = v * 2.0;
            if (v < 0 || v > 31.5 || std::fabs(steps - std::round(steps)) > 1e-9)
                return fail("'" + tok[2] + "': the attenuator sets 0 to 31.5 dB in 0.5 dB steps");
            st.op = Op::ExpectAtt;
            st.code = static_cast<unsigned>(std::lround(steps));
            return true;
        }
        if (what == "band") {
            if (!arity(tok, 3, 3, "expect band NAME|CODE")) return false;
            auto code = band_arg(tok[2], BAND_CODES - 1);
            if (!code)
                return fail("'" + tok[2] + "' is no band: use " + band_names() + " or a filter code 0.." +
                            std::to_string(BAND_CODES - 1));
            st.op = Op::ExpectBand;
            st.code = *code;
            return true;
        }
        if (what == "backlight") {
            if (!arity(tok, 3, 3, "expect backlight on|off")) return false;
            auto v = on_off(tok[2]);
            if (!v) return fail("'" + tok[2] + "': the backlight is on or off");
            st.op = Op::ExpectBacklight;
            st.flag = *v;
            return true;
        }
        if (what == "mode") {
            if (!arity(tok, 3, 3, "expect mode work|setup|calibrate")) return false;
            const std::string v = lower(tok[2]);
            // The word's place in MODE_WORDS becomes the code and is later compared with the
            // firmware's prog_state, so the order of the words has to follow the firmware's
            // numbering.
            for (unsigned i = 0; i < 3; ++i) {
                if (v == MODE_WORDS[i]) {
                    st.op = Op::ExpectMode;
                    st.code = i;
                    return true;
                }
            }
            return fail("'" + tok[2] + "': the mode is work, setup or calibrate");
        }
        if (what == "glass") {
            if (!arity(tok, 3, 3, "expect glass FILE.txt")) return false;
            st.op = Op::ExpectGlass;
            // The reference is read from the input folder, while the glass of a failed check goes
            // to the output folder.
            st.path = resolve(opt_.input_dir, tok[2]);
            st.word = tok[2];
            // Beside the other outputs, never beside the reference in the sources.
            fs::path actual(tok[2]);
            // resolve() would leave an absolute path as it is and ignore the output folder, so
            // just the file name is kept. A relative 'ref/main.txt' ends up as
            // 'ref/main.actual.txt' below the output folder.
            if (actual.is_absolute()) actual = actual.filename();
            st.actual_path = resolve(opt_.output_dir, actual.replace_extension(".actual.txt").string());
            std::string err;
            // When references are being updated a missing one is no error: content stays empty,
            // and the run writes the file once the glass differs from that.
            if (opt_.update_references && !fs::exists(st.path)) return true;
            if (!read_file(st.path, st.content, err)) return fail("reference glass: " + err);
            // A damaged reference is reported as such here; in the run it would look like a wrong
            // glass.
            const std::string bad = check_glass_text(st.content);
            if (!bad.empty()) return fail(st.path + " is not a glass text: " + bad);
            return true;
        }
        return fail("'" + tok[1] + "': expect line, lamp, att, band, backlight, mode or glass");
    }

    static std::string spec_name(Line l) { return line_name(l); }

    std::string file_;
    ParseOptions opt_;
    std::vector<std::string>& errors_;
    int line_ = 0;
    // Virtual time reached by the steps read so far, counted from power-up.
    Cycles t_ = 0;
    // Starts off like the runner's ptt_; if the two began differently, the edges counted here
    // would not be those driven.
    bool ptt_ = false;
};

// Tells which steps may be applied before power-up, as they set an input and run no time. Press
// and PttBounce drive inputs too but need the clock, so they are not among them; a new op counts
// as no input until it is added here.
bool is_input(Op op) {
    switch (op) {
        case Op::Ptt:
        case Op::Band:
        case Op::Adc:
        case Op::Supply:
        case Op::Ina226:
        case Op::Hold:
        case Op::Release:
            return true;
        default:
            return false;
    }
}

// Plays one parsed scenario on a board. It keeps references to both, so they have to outlive it,
// and its log and failure count are not reset, so each run needs a new Runner.
class Runner {
public:
    Runner(Board& e, const Scenario& s, bool verbose, bool update)
        : e_(e), s_(s), verbose_(verbose), update_(update) {}

    // Returns the number of failed expectations, or -1 as soon as a file could not be written.
    int run() {
        for (const Step& st : s_.steps) {
            // With 'ptt on' followed by 'wait 1s' the board is powered at the wait, so the
            // firmware already finds PTT on when it starts.
            if (!is_input(st.op)) power_up();
            if (!exec(st)) return -1;
        }
        // A scenario of inputs alone has not powered the board yet. The last line changes are then
        // collected before the logs are written from them.
        power_up();
        collect();
        // Logs are written after the last step, so each one covers the time from its 'log' step to
        // the end of the scenario, and several may overlap. A run that ends early with -1 does not
        // get here.
        for (const auto& lg : logs_) {
            std::string out = "# amp_sim line log of " + s_.file + " from " + format_ms(lg.from) +
                              " (time since power-up, line, level, what it means)\n";
            for (const auto& [t, text] : log_)
                if (t >= lg.from) out += text + "\n";
            std::string err;
            if (!write_file_atomic(lg.path, out, err)) return io_error(err);
            note("wrote " + lg.path);
        }
        // A stopped firmware is told on stderr but does not enter the result, which counts
        // expectations only.
        if (e_.halted()) std::cerr << s_.file << ": the firmware stopped (Error_Handler or halt)\n";
        return failures_;
    }

private:
    struct LogFile {
        std::string path;
        Cycles from;
    };

    // Does nothing on a powered board, so run() can call it before each step that is no input. The
    // decoder is made first, from the board as it stands before start-up.
    void power_up() {
        if (e_.powered()) return;
        decoder_.emplace(e_);
        e_.power_up();
    }

    // Turns the board's line changes into log text. Each change goes through the decoder in order,
    // and those it returns no text for are left out of the log. Without a decoder, power_up() has
    // not started the board, and nothing is taken.
    void collect() {
        if (!decoder_) return;
        for (const auto& c : e_.take_line_changes())
            if (auto text = decoder_->apply(c)) log_.emplace_back(c.time, *text);
    }

    // A target at or before the present time runs nothing and only collects, so the board is not
    // asked to go backwards.
    void run_to(Cycles t) {
        if (t > e_.now()) e_.run_for(t - e_.now());
        collect();
    }

    std::string where(const Step& st) const {
        return s_.file + ":" + std::to_string(st.line) + ": at " + format_ms(e_.now());
    }

    void note(const std::string& msg) const {
        if (verbose_) std::cout << msg << "\n";
    }

    int io_error(const std::string& msg) {
        std::cerr << s_.file << ": " << msg << "\n";
        return -1;
    }
    // io_error() gives -1, so this is false each time; exec() hands it up and run() ends with -1.
    bool report(const std::string& msg) { return io_error(msg) == 0; }

    // A check that holds is printed only when verbose, a failed one goes to stderr in any case.
    // The run goes on either way.
    void check(const Step& st, bool ok, const std::string& expected, const std::string& actual) {
        if (ok) {
            note(where(st) + ": ok: " + expected);
            return;
        }
        ++failures_;
        std::cerr << where(st) << ": expected " << expected << ", got " << actual << "\n";
    }

    void set_adc(const Step& st) {
        // Watts turn into a count by way of the output impedance, read from the firmware's
        // settings once the board is powered; before that, 50 is used in their place. The count is
        // fixed at this step and does not follow a later change of the setting.
        double ohms = impedance_of(e_.powered() ? e_.firmware().settings[SET_OUT_Z_INDEX] : 50);
        uint16_t count = 0;
        switch (st.kind) {
            case Quantity::Count:
                count = static_cast<uint16_t>(st.value);
                break;
            case Quantity::Watts:
                count = watts_to_count(st.value, ohms);
                break;
            case Quantity::Volts:
                count = volts_to_count(st.value);
                break;
            case Quantity::Amps:
                count = amps_to_count(st.value);
                break;
        }
        e_.set_adc(st.channel, count);
    }

    // Returns false only when a screenshot, a dump or an updated reference could not be written. A
    // failed expectation adds to failures_ and still returns true.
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
                // Has to stay the same sum as in Parser::step(), which has already counted this
                // time.
                const unsigned edges = 2 * st.code + (ptt_ != st.flag ? 1u : 0u);
                bool level = ptt_;
                for (unsigned i = 0; i < edges; ++i) {
                    // The first edge goes away from the present level: from off, 'ptt bounce 1 on'
                    // drives on, off, on. Time also runs after the last edge, so the step ends one
                    // spacing later.
                    level = !level;
                    e_.drive(PTT_IN, level);
                    run_to(e_.now() + st.time);
                }
                ptt_ = st.flag;
                break;
            }
            case Op::Band:
                // The lowest bit goes to the first band line: code 5, binary 101, drives the first
                // and third lines high.
                for (std::size_t bit = 0; bit < BAND_LINES.size(); ++bit)
                    e_.drive(BAND_LINES[bit], (st.code >> bit) & 1u);
                break;
            case Op::Adc:
                set_adc(st);
                break;
            case Op::Supply:
                // Kept in supply_ as well, so that an INA226 attached by a later step starts with
                // this reading and not the default.
                supply_ = st.kind == Quantity::Volts ? volts_to_ina226(st.value) : static_cast<uint16_t>(st.value);
                e_.set_ina226_register(supply_);
                break;
            case Op::Ina226:
                if (st.flag) {
                    e_.attach_ina226(static_cast<uint8_t>(st.code), supply_);
                } else {
                    e_.detach_ina226();
                }
                break;
            case Op::Press:
                // Button down, then the open ladder, each followed by its time; together they make
                // the st.time + PRESS_SETTLE the parser reckoned with.
                e_.set_adc(Channel::Keys, static_cast<uint16_t>(st.code));
                run_to(e_.now() + st.time);
                e_.set_adc(Channel::Keys, LADDER_NONE);
                run_to(e_.now() + PRESS_SETTLE);
                break;
            case Op::Hold:
                e_.set_adc(Channel::Keys, static_cast<uint16_t>(st.code));
                break;
            case Op::Release:
                e_.set_adc(Channel::Keys, LADDER_NONE);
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
                // Only marks where the log begins; run() writes the file at the end.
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
                // prog_state may hold a value beyond the three words, which is then shown as a
                // number so that MODE_WORDS is not read past its end.
                check(st, v == st.code, std::string("mode ") + MODE_WORDS[st.code],
                      v < 3 ? MODE_WORDS[v] : "state " + std::to_string(v));
                break;
            }
            case Op::ExpectGlass: {
                const std::string actual = glass_text(e_);
                // In update mode the glass is not judged: a reference that differs is rewritten,
                // an equal one is left untouched, and neither counts as a failure.
                if (update_) {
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
                // The actual glass is saved for comparing by hand. If that fails too, the reason
                // joins the message, but the run goes on, unlike after a failed screenshot or
                // dump.
                const bool wrote = write_file_atomic(st.actual_path, actual, err);
                std::cerr << where(st) << ": glass differs from " << st.path << " - " << diff
                          << (wrote ? "  actual glass written to " + st.actual_path : "  " + err) << "\n";
                break;
            }
        }
        return true;
    }

    // The slot set_adc() reads the output impedance from; it has to follow the layout of the
    // firmware's settings.
    static constexpr std::size_t SET_OUT_Z_INDEX = 3;

    Board& e_;
    const Scenario& s_;
    bool verbose_;
    bool update_;
    // Empty until power_up() has started the board.
    std::optional<LineDecoder> decoder_;
    // Every decoded change since power-up, whether or not a 'log' step has come yet; each log file
    // takes its part by time.
    std::vector<std::pair<Cycles, std::string>> log_;
    std::vector<LogFile> logs_;
    // The level last driven on PTT_IN, taken as off at the start, in line with
    // apply_default_inputs().
    bool ptt_ = false;
    // Starts at the voltage apply_default_inputs() gives the INA226, so attaching it again without
    // a 'supply' step keeps that reading.
    uint16_t supply_ = volts_to_ina226(DEFAULT_SUPPLY_V);
    int failures_ = 0;
};

}  // namespace

// Errors are added to the vector, which is not cleared first. Reference glasses are read here and
// kept in their steps, so a file changed afterwards is not noticed by the run.
Scenario parse_scenario(const std::string& file, const std::string& source, const ParseOptions& options,
                        std::vector<std::string>& errors) {
    return Parser(file, options, errors).parse(source);
}

// Brings the board to the state the parser and runner assume at the start. run_scenario() does not
// apply it, so it has to come before, and not after, a scenario's own inputs.
void apply_default_inputs(Board& e) {
    e.drive(PTT_IN, false);
    for (const Line& l : BAND_LINES) e.drive(l, false);
    e.set_adc(Channel::Keys, LADDER_NONE);
    // Goes through the conversion because the current can be negative, so no current need not mean
    // a count of zero.
    e.set_adc(Channel::Current, amps_to_count(0.0));
    e.set_adc(Channel::Forward, 0);
    e.set_adc(Channel::Reflected, 0);
    e.attach_ina226(DEFAULT_INA226_ADDRESS, volts_to_ina226(DEFAULT_SUPPLY_V));
}

// Gives 0 when every expectation held, a positive count of those that failed, or -1 for a file
// that could not be written. With update_references the glass checks write their references and
// cannot fail.
int run_scenario(Board& engine, const Scenario& s, bool verbose, bool update_references) {
    return Runner(engine, s, verbose, update_references).run();
}

}  // namespace amp_sim
