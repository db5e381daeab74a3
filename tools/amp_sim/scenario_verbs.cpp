// The verb table, and each verb's writer: a step back into the line the
// parser reads as that step (the web panel records its sessions this way).
#include <algorithm>
#include <cstdio>

#include "linelog.h"
#include "scenario.h"

namespace amp_sim {

namespace {

std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

std::string hex_address(unsigned a) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", a);
    return buf;
}

std::string quantity(const Step& st) {
    switch (st.kind) {
        case Quantity::Volts:
            return number(st.value) + "V";
        case Quantity::Watts:
            return number(st.value) + "W";
        case Quantity::Amps:
            return number(st.value) + "A";
        case Quantity::Count:
            break;
    }
    return std::to_string(static_cast<unsigned>(st.value));
}

const char* on_off(bool on) {
    return on ? "on" : "off";
}

std::string at(const Step& st) {
    return st.op == Op::At ? "at " + write_time(st.time) : "";
}
std::string wait(const Step& st) {
    return st.op == Op::Wait ? "wait " + write_time(st.time) : "";
}
std::string ptt(const Step& st) {
    if (st.op == Op::Ptt) return std::string("ptt ") + on_off(st.flag);
    if (st.op != Op::PttBounce) return "";
    std::string s = "ptt bounce " + std::to_string(st.code) + " " + on_off(st.flag);
    if (st.time != DEFAULT_BOUNCE_SPACING) s += " every " + write_time(st.time);
    return s;
}
std::string band(const Step& st) {
    if (st.op != Op::Band) return "";
    // The code, which every engine takes, and the band's name for the reader.
    const std::string line = "band " + std::to_string(st.code);
    return st.note.empty() && st.code < BANDS.size() ? line + "  # " + band_name(st.code) : line;
}
std::string adc(const Step& st) {
    return st.op == Op::Adc && st.channel == Channel::Keys ? "adc keys " + quantity(st) : "";
}
std::string forward(const Step& st) {
    return st.op == Op::Adc && st.channel == Channel::Forward ? "forward " + quantity(st) : "";
}
std::string reflected(const Step& st) {
    return st.op == Op::Adc && st.channel == Channel::Reflected ? "reflected " + quantity(st) : "";
}
std::string current(const Step& st) {
    return st.op == Op::Adc && st.channel == Channel::Current ? "current " + quantity(st) : "";
}
std::string supply(const Step& st) {
    return st.op == Op::Supply ? "supply " + quantity(st) : "";
}
std::string ina226(const Step& st) {
    if (st.op != Op::Ina226) return "";
    return st.flag ? "ina226 at " + hex_address(st.code) : "ina226 absent";
}
std::string short_line(const Step& st) {
    return st.op == Op::Short ? std::string("short ") + line_name(st.pin) + " " + on_off(st.flag) : "";
}
std::string press(const Step& st) {
    if (st.op != Op::Press) return "";
    return "press " + st.word + (st.time != DEFAULT_PRESS ? " for " + write_time(st.time) : "");
}
std::string hold(const Step& st) {
    return st.op == Op::Hold ? "hold " + st.word : "";
}
std::string release(const Step& st) {
    return st.op == Op::Release ? "release" : "";
}
std::string screenshot(const Step& st) {
    return st.op == Op::Screenshot ? "screenshot " + st.path : "";
}
std::string dump(const Step& st) {
    return st.op == Op::Dump ? "dump " + st.path : "";
}
std::string log(const Step& st) {
    return st.op == Op::Log ? "log " + st.path : "";
}
std::string expect(const Step& st) {
    switch (st.op) {
        case Op::ExpectLine:
            return std::string("expect line ") + line_name(st.pin) + (st.flag ? " high" : " low");
        case Op::ExpectLamp:
            return std::string("expect lamp ") + (st.flag ? "lit" : "dark");
        case Op::ExpectAtt:
            return "expect att " + std::to_string(st.code / 2) + (st.code % 2 ? ".5" : ".0") + "dB";
        case Op::ExpectBand:
            return "expect band " + std::to_string(st.code);
        case Op::ExpectBacklight:
            return std::string("expect backlight ") + on_off(st.flag);
        case Op::ExpectMode:
            return st.code < std::size(MODE_WORDS) ? std::string("expect mode ") + MODE_WORDS[st.code] : "";
        case Op::ExpectGlass:
            // Without a file: the rows inline under the step.
            if (st.path.empty()) return "expect glass\n" + st.content.substr(0, st.content.size() - 1);
            return "expect glass " + st.word;
        default:
            return "";
    }
}

}  // namespace

const std::array<Verb, 18> VERBS{{
    {"at", "at TIME (e.g. at 500ms)", at},
    {"wait", "wait TIME (e.g. wait 200ms)", wait},
    {"ptt", "ptt on|off, or ptt bounce N on|off [every TIME]", ptt},
    {"band", "band NAME|CODE (e.g. band 40m, band 2)", band},
    {"adc", "adc keys|current|forward|reflected COUNT", adc},
    {"forward", "forward COUNT|WATTS W|VOLTS V", forward},
    {"reflected", "reflected COUNT|WATTS W|VOLTS V", reflected},
    {"current", "current AMPS A|COUNT", current},
    {"supply", "supply VOLTS V|REGISTER", supply},
    {"ina226", "ina226 absent|at ADDRESS", ina226},
    {"short", "short I2C_SCL|I2C_SDA on|off", short_line},
    {"press", "press MODE|NEXT|ACTION [for TIME]", press},
    {"hold", "hold MODE|NEXT|ACTION", hold},
    {"release", "release", release},
    {"screenshot", "screenshot FILE.png", screenshot},
    {"dump", "dump FILE.txt", dump},
    {"log", "log FILE", log},
    {"expect", "expect line|lamp|att|band|backlight|mode|glass ... (expect glass alone: 64 rows under it)", expect},
}};

std::string_view usage_of(std::string_view name) {
    for (const auto& v : VERBS)
        if (v.name == name) return v.usage;
    return "";
}

std::string write_time(Cycles t) {
    char buf[32];
    if (t % CYCLES_PER_MS == 0)
        std::snprintf(buf, sizeof buf, "%llums", static_cast<unsigned long long>(t / CYCLES_PER_MS));
    else
        std::snprintf(buf, sizeof buf, "%.3fms", static_cast<double>(t) / static_cast<double>(CYCLES_PER_MS));
    return buf;
}

std::string write_step(const Step& st) {
    for (const auto& v : VERBS) {
        std::string line = v.write(st);
        if (line.empty()) continue;
        // A note goes on the step's own line, never under a glass's rows.
        if (!st.note.empty()) line.insert(std::min(line.find('\n'), line.size()), "  # " + st.note);
        return line;
    }
    return "";
}

}  // namespace amp_sim
