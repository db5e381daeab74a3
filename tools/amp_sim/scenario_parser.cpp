// The scenario parser: every line of words checked and read as a step,
// with the virtual time the file reaches, before anything runs.
#include <cmath>
#include <filesystem>

#include "files.h"
#include "linelog.h"
#include "scenario.h"
#include "scenario_lexer.h"

namespace amp_sim {

namespace fs = std::filesystem;
using namespace lexer;

namespace {

std::string step_words() {
    std::string out;
    for (const auto& v : VERBS) out += (out.empty() ? "" : ", ") + std::string(v.name);
    return out;
}

class Parser {
public:
    Parser(const std::string& file, const ParseOptions& o, std::vector<std::string>& errors)
        : file_(file), opt_(o), errors_(errors) {}

    Scenario parse(const std::string& source) {
        Scenario s;
        s.file = file_;
        for (const auto& l : lex(source)) {
            line_ = l.line;
            Step st;
            st.line = l.line;
            st.text = l.text;
            block_ = &l.block;
            if (step(l.words, st)) s.steps.push_back(std::move(st));
        }
        s.length = t_;
        return s;
    }

private:
    bool fail(const std::string& msg) {
        errors_.push_back(file_ + ":" + std::to_string(line_) + ": " + msg);
        return false;
    }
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
                st.kind = unit == "w" ? Quantity::Watts : unit == "v" ? Quantity::Volts : Quantity::Amps;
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
        if (ext && lower(fs::path(tok).extension().string()) != ext)
            return fail("'" + tok + "': the file name must end in " + ext);
        st.path = resolve(opt_.output_dir, tok);
        if (fs::is_directory(st.path)) return fail("'" + st.path + "' is a folder");
        return true;
    }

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
                if (!parse_uint(tok[2], 0x7F, a))
                    return fail("'" + tok[2] + "' is not a 7-bit I2C address (e.g. 0x40)");
                st.op = Op::Ina226;
                st.flag = true;
                st.code = a;
                return true;
            }
            return fail("expected '" + std::string(usage_of("ina226")) + "'");
        }
        if (w == "short") {
            if (!arity(tok, 3, 3, usage_of("short"))) return false;
            auto l = line_by_name(tok[1]);
            if (!l || (*l != I2C_SCL && *l != I2C_SDA))
                return fail("'" + tok[1] + "': the lines that can be shorted are I2C_SCL and I2C_SDA");
            auto v = on_off(tok[2]);
            if (!v) return fail("'" + tok[2] + "': a short is on or off");
            st.op = Op::Short;
            st.pin = *l;
            st.flag = *v;
            return true;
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

    bool expect(const std::vector<std::string>& tok, Step& st) {
        if (tok.size() < 2 || (tok.size() < 3 && lower(tok[1]) != "glass"))
            return fail("expected '" + std::string(usage_of("expect")) + "'");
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
            if (!arity(tok, 2, 3, "expect glass [FILE.txt]")) return false;
            st.op = Op::ExpectGlass;
            if (tok.size() == 2) {
                // The rows under the step; a differing glass goes to the
                // outputs under the step's line number.
                st.content = *block_;
                st.word = "on line " + std::to_string(line_);
                st.actual_path = resolve(opt_.output_dir, "glass-line-" + std::to_string(line_) + ".actual.txt");
                const std::string bad = check_glass_text(st.content);
                if (!bad.empty())
                    return fail("the glass under 'expect glass' is " + std::to_string(GLASS_H) + " rows of " +
                                std::to_string(GLASS_W) + " '#' or '.': " + bad);
                return true;
            }
            st.path = resolve(opt_.input_dir, tok[2]);
            st.word = tok[2];
            // Beside the other outputs, never beside the reference in the sources.
            fs::path actual(tok[2]);
            if (actual.is_absolute()) actual = actual.filename();
            st.actual_path = resolve(opt_.output_dir, actual.replace_extension(".actual.txt").string());
            std::string err;
            if (opt_.update_references && !fs::exists(st.path)) return true;
            if (!read_file(st.path, st.content, err)) return fail("reference glass: " + err);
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
    const std::string* block_ = nullptr;  // the glass rows under the step being read
    Cycles t_ = 0;
    bool ptt_ = false;
};

}  // namespace

Scenario parse_scenario(const std::string& file, const std::string& source, const ParseOptions& options,
                        std::vector<std::string>& errors) {
    return Parser(file, options, errors).parse(source);
}

}  // namespace amp_sim
