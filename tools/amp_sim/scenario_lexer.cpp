#include "scenario_lexer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <sstream>

namespace amp_sim::lexer {

namespace fs = std::filesystem;

std::vector<Tokens> lex(const std::string& source, int (*rows_under)(const std::vector<std::string>& words)) {
    std::vector<Tokens> lines;
    std::istringstream in(source);
    std::string raw;
    int n = 0;
    while (std::getline(in, raw)) {
        ++n;
        std::string text = raw.substr(0, raw.find('#'));
        if (!text.empty() && text.back() == '\r') text.pop_back();
        std::istringstream words(text);
        std::vector<std::string> tok;
        for (std::string w; words >> w;) tok.push_back(w);
        if (tok.empty()) continue;
        const int rows = rows_under(tok);
        lines.push_back(Tokens{n, std::move(text), std::move(tok), {}});
        for (int row = 0; row < rows && std::getline(in, raw); ++row) {
            ++n;
            if (!raw.empty() && raw.back() == '\r') raw.pop_back();
            const auto first = raw.find_first_not_of(" \t");
            lines.back().block += (first == std::string::npos ? "" : raw.substr(first)) + "\n";
        }
    }
    return lines;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool split_number(const std::string& tok, double& value, std::string& unit) {
    std::size_t i = 0;
    if (i < tok.size() && (tok[i] == '-' || tok[i] == '+')) ++i;
    const std::size_t digits_start = i;
    while (i < tok.size() && std::isdigit(static_cast<unsigned char>(tok[i]))) ++i;
    if (i < tok.size() && tok[i] == '.') {
        ++i;
        while (i < tok.size() && std::isdigit(static_cast<unsigned char>(tok[i]))) ++i;
    }
    const std::string number = tok.substr(0, i);
    if (i == digits_start || number == "." || number == "-." || number == "+.") return false;
    try {
        value = std::stod(number);
    } catch (...) {
        return false;
    }
    if (!std::isfinite(value)) return false;
    unit = lower(tok.substr(i));
    return true;
}

bool parse_uint(const std::string& tok, unsigned max, unsigned& out) {
    if (tok.empty() || tok.size() > 9) return false;
    unsigned base = 10;
    std::string digits = tok;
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
    if (c > 1e18) return false;
    out = static_cast<Cycles>(std::llround(c));
    return true;
}

std::optional<bool> on_off(const std::string& tok) {
    const std::string t = lower(tok);
    if (t == "on") return true;
    if (t == "off") return false;
    return std::nullopt;
}

namespace {
constexpr ButtonName BUTTONS[] = {{"MODE", LADDER_MODE}, {"NEXT", LADDER_NEXT}, {"ACTION", LADDER_ACTION}};
}  // namespace

std::optional<ButtonName> button(const std::string& tok) {
    std::string t = tok;
    for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const auto& b : BUTTONS)
        if (t == b.name) return b;
    return std::nullopt;
}

std::optional<Line> line_by_name(const std::string& tok) {
    std::string t = tok;
    for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const auto& entry : BOARD_LINES)
        if (t == entry.name) return entry.line;
    return std::nullopt;
}

std::optional<unsigned> band_arg(const std::string& tok, unsigned max_code) {
    if (auto c = band_code(lower(tok))) return c;
    unsigned v;
    if (parse_uint(tok, max_code, v)) return v;
    return std::nullopt;
}

namespace {
// By name or by channel number.
constexpr struct {
    const char* name;
    const char* number;
    Channel channel;
} CHANNELS[] = {
    {"keys", "1", Channel::Keys},
    {"current", "2", Channel::Current},
    {"forward", "3", Channel::Forward},
    {"reflected", "4", Channel::Reflected},
};
}  // namespace

std::optional<Channel> channel_by_name(const std::string& tok) {
    const std::string t = lower(tok);
    for (const auto& c : CHANNELS)
        if (t == c.name || t == c.number) return c.channel;
    return std::nullopt;
}

const char* channel_name(Channel ch) {
    for (const auto& c : CHANNELS)
        if (c.channel == ch) return c.name;
    return "?";
}

bool inside_folder(const std::string& name) {
    const fs::path p(name);
    if (name.empty() || p.has_root_path() || name.find('\0') != std::string::npos) return false;
    return std::none_of(p.begin(), p.end(), [](const fs::path& part) { return part == ".."; });
}

std::string resolve(const std::string& dir, const std::string& name) {
    const fs::path p(name);
    if (dir.empty()) return p.lexically_normal().string();
    return (fs::path(dir) / p).lexically_normal().string();
}

}  // namespace amp_sim::lexer
