// The scenario language's verbs: for each, how its words read into a step,
// what the step does to the board and how it is written back (the web
// panel records its sessions so), then the table that names them all.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "files.h"
#include "scenario_grammar.h"
#include "screenshot.h"

namespace amp_sim {

namespace {

namespace fs = std::filesystem;
using namespace lexer;

// A value as the lexer reads it back: plain decimals, never an exponent
// ("1e+39V" would read as a unit), to a millionth.
std::string number(double v) {
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.6f", v);
    std::string out = buf;
    out.erase(out.find_last_not_of('0') + 1);
    if (out.back() == '.') out.pop_back();
    return out == "-0" ? "0" : out;
}

std::string hex_address(unsigned a) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", a);
    return buf;
}

const char* on_off_word(bool on) {
    return on ? "on" : "off";
}

// The verb's name and the step's value with its unit, or its count.
std::string write_quantity(const Step& st) {
    const std::string name(st.verb->name);
    switch (st.kind) {
        case Quantity::Volts:
            return name + " " + number(st.value) + "V";
        case Quantity::Watts:
            return name + " " + number(st.value) + "W";
        case Quantity::Amps:
            return name + " " + number(st.value) + "A";
        case Quantity::Count:
            break;
    }
    return name + " " + std::to_string(static_cast<unsigned>(st.value));
}

// ---- time: at, wait

bool parse_time_word(Reading& r, Step& st) {
    if (!r.arity(2, 2)) return false;
    if (!parse_time(r.words()[1], st.time))
        return r.fail("'" + r.words()[1] + "' is not a time (a number with us, ms, s, min or h, e.g. 250ms)");
    return true;
}
std::string write_time_step(const Step& st) {
    return std::string(st.verb->name) + " " + write_time(st.time);
}

bool parse_at(Reading& r, Step& st) {
    if (!parse_time_word(r, st)) return false;
    if (st.time < r.reached)
        return r.fail("time goes backwards: 'at " + r.words()[1] + "' but earlier steps already reach " +
                      format_ms(r.reached));
    r.reached = st.time;
    return true;
}
bool run_at(Running& run, const Step& st) {
    run.run_to(st.time);
    return true;
}

bool parse_wait(Reading& r, Step& st) {
    if (!parse_time_word(r, st)) return false;
    r.reached += st.time;
    return true;
}
bool run_wait(Running& run, const Step& st) {
    run.run_to(run.board().now() + st.time);
    return true;
}

// ---- inputs: ptt (and its bounce), band, the ADC inputs, the sensor, shorts, buttons

bool parse_ptt(Reading& r, Step& st) {
    if (auto bounce = r.form(st)) return *bounce;
    if (!r.arity(2, 2)) return false;
    auto level = on_off(r.words()[1]);
    if (!level) return r.fail("'" + r.words()[1] + "': ptt is on, off or bounce");
    st.flag = *level;
    r.ptt = *level;
    return true;
}
bool run_ptt(Running& run, const Step& st) {
    run.board().drive(PTT_IN, st.flag);
    run.ptt = st.flag;
    return true;
}
std::string write_ptt(const Step& st) {
    return std::string("ptt ") + on_off_word(st.flag);
}

// The line goes to the level through 2N edges, one more from the other level.
unsigned bounce_edges(unsigned bounces, bool from, bool to) {
    return 2 * bounces + (from != to ? 1u : 0u);
}
bool parse_ptt_bounce(Reading& r, Step& st) {
    const auto& tok = r.words();
    if (r.size() != 4 && r.size() != 6) return r.expected();
    if (!parse_uint(tok[2], MAX_BOUNCES, st.code))
        return r.fail("'" + tok[2] + "' is not a bounce count (0.." + std::to_string(MAX_BOUNCES) + ")");
    auto level = on_off(tok[3]);
    if (!level) return r.fail("'" + tok[3] + "': the level after the bounces is on or off");
    st.time = DEFAULT_BOUNCE_SPACING;
    if (r.size() == 6) {
        if (r.word(4) != "every") return r.fail("expected 'every TIME' after the level");
        if (!parse_time(tok[5], st.time) || st.time == 0)
            return r.fail("'" + tok[5] + "' is not an edge spacing (e.g. 200us)");
    }
    st.flag = *level;
    r.reached += bounce_edges(st.code, r.ptt, *level) * st.time;
    r.ptt = *level;
    return true;
}
bool run_ptt_bounce(Running& run, const Step& st) {
    bool level = run.ptt;
    for (unsigned i = bounce_edges(st.code, run.ptt, st.flag); i > 0; --i) {
        level = !level;
        run.board().drive(PTT_IN, level);
        run.run_to(run.board().now() + st.time);
    }
    run.ptt = st.flag;
    return true;
}
std::string write_ptt_bounce(const Step& st) {
    std::string s = "ptt bounce " + std::to_string(st.code) + " " + on_off_word(st.flag);
    if (st.time != DEFAULT_BOUNCE_SPACING) s += " every " + write_time(st.time);
    return s;
}

// A band by its name or code, as 'band' and 'expect band' read it; the
// message calls the code what that step sets or checks.
bool read_band(Reading& r, std::size_t at, const std::string& code_is, Step& st) {
    auto code = band_arg(r.words()[at], BAND_CODES - 1);
    if (!code)
        return r.fail("'" + r.words()[at] + "' is no band: use " + band_names() + " or a " + code_is + " 0.." +
                      std::to_string(BAND_CODES - 1));
    st.code = *code;
    return true;
}

bool parse_band(Reading& r, Step& st) {
    return r.arity(2, 2) && read_band(r, 1, "code", st);
}
bool run_band(Running& run, const Step& st) {
    set_band_data(run.board(), st.code);
    return true;
}
std::string write_band(const Step& st) {
    // The code, which every engine takes, and the band's name for the reader.
    const std::string line = "band " + std::to_string(st.code);
    return st.note.empty() && st.code < BANDS.size() ? line + "  # " + band_name(st.code) : line;
}

// An ADC input as a count, a voltage at the pin, watts or amps.
bool run_adc(Running& run, const Step& st) {
    switch (st.kind) {
        case Quantity::Count:
            run.board().set_adc(st.channel, static_cast<uint16_t>(st.value));
            break;
        case Quantity::Watts:
            set_power(run.board(), st.channel, st.value);
            break;
        case Quantity::Volts:
            run.board().set_adc(st.channel, volts_to_count(st.value));
            break;
        case Quantity::Amps:
            set_current(run.board(), st.value);
            break;
    }
    return true;
}

bool parse_adc(Reading& r, Step& st) {
    if (!r.arity(3, 3)) return false;
    auto ch = channel_by_name(r.words()[1]);
    if (!ch) return r.fail("'" + r.words()[1] + "' is no ADC input: keys, current, forward or reflected (1..4)");
    unsigned c;
    if (!parse_uint(r.words()[2], ADC_MAX, c))
        return r.fail("'" + r.words()[2] + "' is not an ADC count 0.." + std::to_string(ADC_MAX));
    st.channel = *ch;
    st.kind = Quantity::Count;
    st.value = c;
    return true;
}
std::string write_adc(const Step& st) {
    return std::string("adc ") + channel_name(st.channel) + " " + std::to_string(static_cast<unsigned>(st.value));
}

bool parse_forward(Reading& r, Step& st) {
    st.channel = Channel::Forward;
    return r.arity(2, 2) && r.quantity(r.words()[1], st, "forward power", {"W", "V"}, ADC_MAX);
}
bool parse_reflected(Reading& r, Step& st) {
    st.channel = Channel::Reflected;
    return r.arity(2, 2) && r.quantity(r.words()[1], st, "reflected power", {"W", "V"}, ADC_MAX);
}
bool parse_current(Reading& r, Step& st) {
    st.channel = Channel::Current;
    return r.arity(2, 2) && r.quantity(r.words()[1], st, "current", {"A"}, ADC_MAX);
}

bool parse_supply(Reading& r, Step& st) {
    return r.arity(2, 2) && r.quantity(r.words()[1], st, "supply voltage", {"V"}, 65535);
}
bool run_supply(Running& run, const Step& st) {
    run.supply = st.kind == Quantity::Volts ? volts_to_ina226(st.value) : static_cast<uint16_t>(st.value);
    run.board().set_ina226_register(run.supply);
    return true;
}

bool parse_ina226(Reading& r, Step& st) {
    if (r.size() == 2 && r.word(1) == "absent") {
        st.flag = false;
        return true;
    }
    if (r.size() == 3 && r.word(1) == "at") {
        if (!parse_uint(r.words()[2], 0x7F, st.code))
            return r.fail("'" + r.words()[2] + "' is not a 7-bit I2C address (e.g. 0x40)");
        st.flag = true;
        return true;
    }
    return r.expected();
}
bool run_ina226(Running& run, const Step& st) {
    if (st.flag) {
        run.board().attach_ina226(static_cast<uint8_t>(st.code), run.supply);
    } else {
        run.board().detach_ina226();
    }
    return true;
}
std::string write_ina226(const Step& st) {
    return st.flag ? "ina226 at " + hex_address(st.code) : "ina226 absent";
}

bool parse_short(Reading& r, Step& st) {
    if (!r.arity(3, 3)) return false;
    auto l = line_by_name(r.words()[1]);
    if (!l || std::find(SHORTABLE_LINES.begin(), SHORTABLE_LINES.end(), *l) == SHORTABLE_LINES.end())
        return r.fail("'" + r.words()[1] + "': the lines that can be shorted are I2C_SCL and I2C_SDA");
    auto v = on_off(r.words()[2]);
    if (!v) return r.fail("'" + r.words()[2] + "': a short is on or off");
    st.pin = *l;
    st.flag = *v;
    return true;
}
bool run_short(Running& run, const Step& st) {
    run.board().short_i2c_line(st.pin, st.flag);
    return true;
}
std::string write_short(const Step& st) {
    return std::string("short ") + line_name(st.pin) + " " + on_off_word(st.flag);
}

bool parse_button(Reading& r, Step& st) {
    auto b = button(r.words()[1]);
    if (!b) return r.fail("'" + r.words()[1] + "' is no button: MODE, NEXT or ACTION");
    st.code = b->count;
    st.word = b->name;
    return true;
}

bool parse_press(Reading& r, Step& st) {
    if (r.size() != 2 && r.size() != 4) return r.expected();
    if (!parse_button(r, st)) return false;
    st.time = DEFAULT_PRESS;
    if (r.size() == 4) {
        if (r.word(2) != "for") return r.fail("expected 'for TIME' after the button");
        if (!parse_time(r.words()[3], st.time) || st.time == 0)
            return r.fail("'" + r.words()[3] + "' is not a press length (e.g. 100ms)");
    }
    r.reached += st.time + PRESS_SETTLE;
    return true;
}
bool run_press(Running& run, const Step& st) {
    hold_button(run.board(), static_cast<uint16_t>(st.code));
    run.run_to(run.board().now() + st.time);
    release_buttons(run.board());
    run.run_to(run.board().now() + PRESS_SETTLE);
    return true;
}
std::string write_press(const Step& st) {
    return "press " + st.word + (st.time != DEFAULT_PRESS ? " for " + write_time(st.time) : "");
}

bool parse_hold(Reading& r, Step& st) {
    return r.arity(2, 2) && parse_button(r, st);
}
bool run_hold(Running& run, const Step& st) {
    hold_button(run.board(), static_cast<uint16_t>(st.code));
    return true;
}
std::string write_hold(const Step& st) {
    return "hold " + st.word;
}

bool parse_release(Reading& r, Step&) {
    return r.arity(1, 1);
}
bool run_release(Running& run, const Step&) {
    release_buttons(run.board());
    return true;
}
std::string write_release(const Step&) {
    return "release";
}

// The board powered off and on in place; `at` then counts from the new power-up.
bool parse_power_cycle(Reading& r, Step&) {
    if (!r.arity(2, 2)) return false;
    if (r.words()[1] != "cycle") return r.fail("'" + r.words()[1] + "': the power step is 'power cycle'");
    r.reached = 0;
    return true;
}
bool run_power_cycle(Running& run, const Step&) {
    run.board().power_cycle();
    return true;
}
std::string write_power_cycle(const Step&) {
    return "power cycle";
}

// ---- outputs: screenshot, dump, log

std::string write_path(const Step& st) {
    return std::string(st.verb->name) + " " + st.path;
}

bool parse_screenshot(Reading& r, Step& st) {
    return r.arity(2, 2) && r.output_path(r.words()[1], st, ".png");
}
bool run_screenshot(Running& run, const Step& st) {
    std::string err;
    if (!write_screenshot(run.board(), st.path, err)) return run.report(err);
    run.note("wrote " + st.path);
    return true;
}

bool parse_output(Reading& r, Step& st) {
    return r.arity(2, 2) && r.output_path(r.words()[1], st, nullptr);
}
bool run_dump(Running& run, const Step& st) {
    std::string err;
    if (!write_file_atomic(st.path, glass_text(run.board()), err)) return run.report(err);
    run.note("wrote " + st.path);
    return true;
}

bool run_log(Running& run, const Step& st) {
    run.log_from_now(st.path);
    return true;
}

// ---- expectations: expect and what it checks, a form each

bool parse_expect(Reading& r, Step& st) {
    // What is expected and its value, unless what is expected reads rows.
    const auto reads_rows = [&] {
        const auto forms = r.forms();
        return std::any_of(forms.begin(), forms.end(),
                           [&](const Verb& f) { return f.rows > 0 && f.name == r.word(1); });
    };
    if (r.size() < 2 || (r.size() < 3 && !reads_rows())) return r.expected();
    if (auto read = r.form(st)) return *read;
    std::string list;
    const auto forms = r.forms();
    for (std::size_t i = 0; i < forms.size(); ++i)
        list += (i == 0 ? "" : i + 1 < forms.size() ? ", " : " or ") + std::string(forms[i].name);
    return r.fail("'" + r.words()[1] + "': expect " + list);
}

bool parse_expect_line(Reading& r, Step& st) {
    if (!r.arity(4, 4)) return false;
    auto l = line_by_name(r.words()[2]);
    if (!l) return r.fail("'" + r.words()[2] + "' is no board line (e.g. PTT_LED, ATT_C05, LPF_D0, LCD_BACKLIGHT)");
    const std::string lv = r.word(3);
    if (lv != "high" && lv != "low") return r.fail("'" + r.words()[3] + "': a line is high or low");
    st.pin = *l;
    st.word = line_name(*l);
    st.flag = lv == "high";
    return true;
}
bool run_expect_line(Running& run, const Step& st) {
    const bool v = run.board().level(st.pin);
    run.check(st, v == st.flag, "line " + st.word + (st.flag ? " high" : " low"), v ? "high" : "low");
    return true;
}
std::string write_expect_line(const Step& st) {
    return std::string("expect line ") + line_name(st.pin) + (st.flag ? " high" : " low");
}

bool parse_expect_lamp(Reading& r, Step& st) {
    if (!r.arity(3, 3)) return false;
    const std::string v = r.word(2);
    if (v != "lit" && v != "dark") return r.fail("'" + r.words()[2] + "': the lamp is lit or dark");
    st.flag = v == "lit";
    return true;
}
bool run_expect_lamp(Running& run, const Step& st) {
    const bool v = lamp_lit(run.board());
    run.check(st, v == st.flag, st.flag ? "lamp lit" : "lamp dark", v ? "lit" : "dark");
    return true;
}
std::string write_expect_lamp(const Step& st) {
    return std::string("expect lamp ") + (st.flag ? "lit" : "dark");
}

bool parse_expect_att(Reading& r, Step& st) {
    if (!r.arity(3, 3)) return false;
    double v;
    std::string unit;
    if (!split_number(r.words()[2], v, unit) || unit != "db")
        return r.fail("'" + r.words()[2] + "' is not an attenuation in dB (e.g. 10.5dB)");
    const double steps = v * 2.0;
    if (v < 0 || v > 31.5 || std::fabs(steps - std::round(steps)) > 1e-9)
        return r.fail("'" + r.words()[2] + "': the attenuator sets 0 to 31.5 dB in 0.5 dB steps");
    st.code = static_cast<unsigned>(std::lround(steps));
    return true;
}
bool run_expect_att(Running& run, const Step& st) {
    const unsigned v = att_code(run.board());
    run.check(st, v == st.code, "att " + format_att(st.code), format_att(v));
    return true;
}
std::string write_expect_att(const Step& st) {
    return "expect att " + std::to_string(st.code / 2) + (st.code % 2 ? ".5" : ".0") + "dB";
}

bool parse_expect_band(Reading& r, Step& st) {
    return r.arity(3, 3) && read_band(r, 2, "filter code", st);
}
bool run_expect_band(Running& run, const Step& st) {
    const unsigned v = lpf_code(run.board());
    run.check(st, v == st.code, "band " + describe_band(st.code), "filter code " + describe_band(v));
    return true;
}
std::string write_expect_band(const Step& st) {
    return "expect band " + std::to_string(st.code);
}

bool parse_expect_backlight(Reading& r, Step& st) {
    if (!r.arity(3, 3)) return false;
    auto v = on_off(r.words()[2]);
    if (!v) return r.fail("'" + r.words()[2] + "': the backlight is on or off");
    st.flag = *v;
    return true;
}
bool run_expect_backlight(Running& run, const Step& st) {
    const bool v = backlight_on(run.board());
    run.check(st, v == st.flag, st.flag ? "backlight on" : "backlight off", v ? "on" : "off");
    return true;
}
std::string write_expect_backlight(const Step& st) {
    return std::string("expect backlight ") + on_off_word(st.flag);
}

bool parse_expect_mode(Reading& r, Step& st) {
    if (!r.arity(3, 3)) return false;
    const std::string v = r.word(2);
    for (unsigned i = 0; i < std::size(MODE_WORDS); ++i) {
        if (v == MODE_WORDS[i]) {
            st.code = i;
            return true;
        }
    }
    return r.fail("'" + r.words()[2] + "': the mode is work, setup or calibrate");
}
bool run_expect_mode(Running& run, const Step& st) {
    const unsigned v = run.board().firmware().prog_state;
    run.check(st, v == st.code, std::string("mode ") + MODE_WORDS[st.code],
              v < std::size(MODE_WORDS) ? MODE_WORDS[v] : "state " + std::to_string(v));
    return true;
}
std::string write_expect_mode(const Step& st) {
    return st.code < std::size(MODE_WORDS) ? std::string("expect mode ") + MODE_WORDS[st.code] : "";
}

bool parse_expect_glass(Reading& r, Step& st) {
    if (!r.arity(2, 3)) return false;
    if (r.size() == 2) {
        // The rows under the step; a differing glass goes to the outputs
        // under the step's line number.
        const std::string line = std::to_string(r.line());
        st.content = r.block();
        st.word = "on line " + line;
        st.actual_path = resolve(r.options().output_dir, "glass-line-" + line + ".actual.txt");
        const std::string bad = check_glass_text(st.content);
        if (!bad.empty())
            return r.fail("the glass under 'expect glass' is " + std::to_string(GLASS_H) + " rows of " +
                          std::to_string(GLASS_W) + " '#' or '.': " + bad);
        return true;
    }
    const std::string& name = r.words()[2];
    if (!r.inside(name)) return false;
    st.word = name;
    // Beside the other outputs, never beside the reference in the sources.
    st.actual_path = resolve(r.options().output_dir, fs::path(name).replace_extension(".actual.txt").string());
    // What a reference holds is never told: only that it is no glass.
    const std::string not_glass =
        "' is not a glass text (" + std::to_string(GLASS_H) + " rows of " + std::to_string(GLASS_W) + " '#' or '.')";
    if (const auto& bundled = r.options().bundled) {
        const auto it =
            std::find_if(bundled->begin(), bundled->end(), [&](const BundledFile& f) { return f.name == name; });
        if (it == bundled->end())
            return r.fail("expect glass: '" + name +
                          "' is none of the project's reference glasses; a scenario opened on the panel "
                          "carries its own inline (expect glass and the rows under it)");
        st.path = name;  // as named: the file is the program's, not on disk
        st.content = it->text;
        if (!check_glass_text(st.content).empty()) return r.fail("expect glass: '" + name + not_glass);
        return true;
    }
    st.path = resolve(r.options().input_dir, name);
    std::string err;
    if (r.options().update_references && !fs::exists(st.path)) return true;
    if (!read_file(st.path, st.content, err)) return r.fail("reference glass: " + err);
    if (!check_glass_text(st.content).empty()) return r.fail("expect glass: '" + st.path + not_glass);
    return true;
}
bool run_expect_glass(Running& run, const Step& st) {
    const std::string actual = glass_text(run.board());
    if (run.updating_references() && !st.path.empty()) {
        if (actual != st.content) {
            std::string err;
            if (!write_file_atomic(st.path, actual, err)) return run.report(err);
            std::cout << run.where(st) << ": reference " << st.path << " written\n";
        }
        return true;
    }
    const std::string diff = glass_diff(st.content, actual);
    if (diff.empty()) {
        run.note(run.where(st) + ": ok: glass " + st.word);
        return true;
    }
    std::string err;
    const bool wrote = write_file_atomic(st.actual_path, actual, err);
    run.failed(run.where(st) + ": glass differs - " + diff.substr(0, diff.find('\n')),
               run.where(st) + ": glass differs from " + (st.path.empty() ? "the glass " + st.word : st.path) + " - " +
                   diff + (wrote ? "  actual glass written to " + st.actual_path : "  " + err));
    return true;
}
std::string write_expect_glass(const Step& st) {
    // Without a file: the rows inline under the step.
    if (st.path.empty()) return "expect glass\n" + st.content.substr(0, st.content.size() - 1);
    return "expect glass " + st.word;
}

// ---- the table

constexpr Role IN = Role::Input;
constexpr Role ACT = Role::Action;
constexpr Role EXP = Role::Expectation;

constexpr auto PTT_FORMS = std::to_array<Verb>({
    {"bounce", "ptt bounce N on|off [every TIME]", ACT, parse_ptt_bounce, run_ptt_bounce, write_ptt_bounce},
});

constexpr auto EXPECTATIONS = std::to_array<Verb>({
    {"line", "expect line NAME high|low", EXP, parse_expect_line, run_expect_line, write_expect_line},
    {"lamp", "expect lamp lit|dark", EXP, parse_expect_lamp, run_expect_lamp, write_expect_lamp},
    {"att", "expect att DB (e.g. expect att 10.5dB)", EXP, parse_expect_att, run_expect_att, write_expect_att},
    {"band", "expect band NAME|CODE", EXP, parse_expect_band, run_expect_band, write_expect_band},
    {"backlight", "expect backlight on|off", EXP, parse_expect_backlight, run_expect_backlight, write_expect_backlight},
    {"mode", "expect mode work|setup|calibrate", EXP, parse_expect_mode, run_expect_mode, write_expect_mode},
    {"glass", "expect glass [FILE.txt]", EXP, parse_expect_glass, run_expect_glass, write_expect_glass, {}, GLASS_H},
});

constexpr auto TABLE = std::to_array<Verb>({
    {"at", "at TIME (e.g. at 500ms)", ACT, parse_at, run_at, write_time_step},
    {"wait", "wait TIME (e.g. wait 200ms)", ACT, parse_wait, run_wait, write_time_step},
    {"ptt", "ptt on|off", IN, parse_ptt, run_ptt, write_ptt, PTT_FORMS},
    {"band", "band NAME|CODE (e.g. band 40m, band 2)", IN, parse_band, run_band, write_band},
    {"adc", "adc keys|current|forward|reflected COUNT", IN, parse_adc, run_adc, write_adc},
    {"forward", "forward COUNT|WATTS W|VOLTS V", IN, parse_forward, run_adc, write_quantity},
    {"reflected", "reflected COUNT|WATTS W|VOLTS V", IN, parse_reflected, run_adc, write_quantity},
    {"current", "current AMPS A|COUNT", IN, parse_current, run_adc, write_quantity},
    {"supply", "supply VOLTS V|REGISTER", IN, parse_supply, run_supply, write_quantity},
    {"ina226", "ina226 absent|at ADDRESS", IN, parse_ina226, run_ina226, write_ina226},
    {"short", "short I2C_SCL|I2C_SDA on|off", IN, parse_short, run_short, write_short},
    {"press", "press MODE|NEXT|ACTION [for TIME]", ACT, parse_press, run_press, write_press},
    {"hold", "hold MODE|NEXT|ACTION", IN, parse_hold, run_hold, write_hold},
    {"release", "release", IN, parse_release, run_release, write_release},
    {"power", "power cycle", ACT, parse_power_cycle, run_power_cycle, write_power_cycle},
    {"screenshot", "screenshot FILE.png", ACT, parse_screenshot, run_screenshot, write_path},
    {"dump", "dump FILE.txt", ACT, parse_output, run_dump, write_path},
    {"log", "log FILE", ACT, parse_output, run_log, write_path},
    {"expect", "", EXP, parse_expect, nullptr, nullptr, EXPECTATIONS},
});

}  // namespace

const std::span<const Verb> VERBS{TABLE};

const Verb& verb(std::string_view words) {
    const auto space = words.find(' ');
    const std::string_view first = words.substr(0, space);
    const std::string_view second = space == std::string_view::npos ? "" : words.substr(space + 1);
    for (const Verb& v : VERBS) {
        if (v.name != first) continue;
        if (second.empty()) return v;
        for (const Verb& f : v.forms)
            if (f.name == second) return f;
    }
    throw std::out_of_range("no scenario verb '" + std::string(words) + "'");
}

std::string usage(const Verb& v) {
    std::string out(v.usage);
    // Its own words, then each form's: "ptt on|off, or ptt bounce N ...".
    if (!out.empty()) {
        for (const Verb& f : v.forms) out += ", or " + std::string(f.usage);
        return out;
    }
    // Only forms: what they are named, and which reads rows.
    out = std::string(v.name) + " ";
    std::string rows;
    for (const Verb& f : v.forms) {
        out += std::string(&f == v.forms.data() ? "" : "|") + std::string(f.name);
        if (f.rows > 0)
            rows += " (" + std::string(v.name) + " " + std::string(f.name) + " alone: " + std::to_string(f.rows) +
                    " rows under it)";
    }
    return out + " ..." + rows;
}

std::vector<std::string> verb_words() {
    std::vector<std::string> out;
    for (const Verb& v : VERBS) {
        if (v.run) out.emplace_back(v.name);
        for (const Verb& f : v.forms) out.push_back(std::string(v.name) + " " + std::string(f.name));
    }
    return out;
}

std::string write_time(Cycles t) {
    char buf[32];
    constexpr Cycles PER_US = CYCLES_PER_MS / 1000;
    if (t % CYCLES_PER_MS == 0)
        std::snprintf(buf, sizeof buf, "%llums", static_cast<unsigned long long>(t / CYCLES_PER_MS));
    else if (t % PER_US == 0)
        std::snprintf(buf, sizeof buf, "%.3fms", static_cast<double>(t) / static_cast<double>(CYCLES_PER_MS));
    else  // between microseconds (".15us"): as many digits as read back to the same cycle
        std::snprintf(buf, sizeof buf, "%.4fus", static_cast<double>(t) / static_cast<double>(PER_US));
    return buf;
}

std::string write_step(const Step& st) {
    if (!st.verb || !st.verb->write) return "";
    std::string line = st.verb->write(st);
    // A note goes on the step's own line, never under a glass's rows.
    if (!line.empty() && !st.note.empty()) line.insert(std::min(line.find('\n'), line.size()), "  # " + st.note);
    return line;
}

}  // namespace amp_sim
