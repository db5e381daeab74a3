// The documents against the board data: every table row that names board
// lines with their pins, and every "`LINE` (PIN" in the text, must give the
// pins the board data gives; every source path a document names must exist.
// A pin moved in board_data.h then fails here until the documents follow.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <board/board_data.h>

namespace {

namespace fs = std::filesystem;

const fs::path SOURCE{AMP_SOURCE_DIR};

std::vector<fs::path> documents() {
    std::vector<fs::path> out{SOURCE / "README.md", SOURCE / "CONTRIBUTING.md"};
    for (const auto& e : fs::directory_iterator(SOURCE / "docs"))
        if (e.path().extension() == ".md") out.push_back(e.path());
    return out;
}

std::vector<std::string> lines_of(const fs::path& p) {
    std::ifstream in(p);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

std::optional<Line> line_named(const std::string& name) {
    for (const auto& e : BOARD_LINES)
        if (name == e.name) return e.line;
    return std::nullopt;
}

std::string pin_text(Line l) {
    return std::string("P") + static_cast<char>('A' + static_cast<int>(l.port)) + std::to_string(l.pin);
}

// `A`..`B` within one of the board's line groups, in the group's order.
std::optional<std::vector<Line>> range(Line first, Line last) {
    const std::vector<std::vector<Line>> groups{{ATT_LINES.begin(), ATT_LINES.end()},
                                                {LPF_LINES.begin(), LPF_LINES.end()},
                                                {BAND_LINES.begin(), BAND_LINES.end()}};
    for (const auto& group : groups) {
        std::vector<Line> out;
        bool in = false;
        for (const Line l : group) {
            if (l == first) in = true;
            if (in) out.push_back(l);
            if (in && l == last) return out;
        }
    }
    return std::nullopt;
}

// Backticked tokens of a text, with where each ends.
struct Quoted {
    std::string text;
    size_t end = 0;  // just past the closing backtick
};
std::vector<Quoted> quoted(const std::string& s) {
    std::vector<Quoted> out;
    for (size_t at = s.find('`'); at != std::string::npos;) {
        const size_t close = s.find('`', at + 1);
        if (close == std::string::npos) break;
        out.push_back({s.substr(at + 1, close - at - 1), close + 1});
        at = s.find('`', close + 1);
    }
    return out;
}

bool is_pin_at(const std::string& s, size_t i, size_t& len) {
    if (i + 2 >= s.size() || s[i] != 'P' || s[i + 1] < 'A' || s[i + 1] > 'D') return false;
    if (i > 0 && (std::isalnum(static_cast<unsigned char>(s[i - 1])) || s[i - 1] == '_')) return false;
    size_t j = i + 2;
    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
    if (j == i + 2 || j - i > 4) return false;
    if (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_')) return false;
    len = j - i;
    return true;
}

std::vector<std::string> pins_in(const std::string& s) {
    std::vector<std::string> out;
    size_t len = 0;
    for (size_t i = 0; i < s.size(); ++i)
        if (is_pin_at(s, i, len)) out.push_back(s.substr(i, len));
    return out;
}

// The board lines a table cell names, in order (`A`..`B` a range); empty
// when it names none or names anything else in backticks.
std::vector<Line> named_lines(const std::string& cell, std::string& problem) {
    std::vector<Line> out;
    const auto q = quoted(cell);
    for (size_t i = 0; i < q.size(); ++i) {
        const auto first = line_named(q[i].text);
        if (!first) return {};
        const bool is_range = i + 1 < q.size() && cell.compare(q[i].end, 2, "..") == 0;
        if (!is_range) {
            out.push_back(*first);
            continue;
        }
        const auto last = line_named(q[i + 1].text);
        const auto lines = last ? range(*first, *last) : std::nullopt;
        if (!lines) {
            problem = "no range " + q[i].text + ".." + q[i + 1].text;
            return {};
        }
        out.insert(out.end(), lines->begin(), lines->end());
        ++i;
    }
    return out;
}

std::vector<std::string> cells(const std::string& row) {
    std::vector<std::string> out;
    std::stringstream s(row.substr(1));
    for (std::string c; std::getline(s, c, '|');) out.push_back(c);
    return out;
}

TEST(DocsFollowTheBoardData, PinsOfEveryNamedLine) {
    unsigned rows = 0, mentions = 0;
    for (const auto& doc : documents()) {
        const auto text = lines_of(doc);
        for (size_t n = 0; n < text.size(); ++n) {
            const std::string& l = text[n];
            const std::string where = doc.filename().string() + ":" + std::to_string(n + 1);
            if (l.rfind("| `", 0) == 0) {
                const auto c = cells(l);
                if (c.size() < 2) continue;
                std::string problem;
                const auto lines = named_lines(c[0], problem);
                EXPECT_EQ(problem, "") << where;
                const auto pins = pins_in(c[1]);
                if (lines.empty() || pins.empty()) continue;
                ++rows;
                std::vector<std::string> want;
                for (const Line line : lines) want.push_back(pin_text(line));
                EXPECT_EQ(pins, want) << where << ": " << l;
            }
            // "LINE (PIN" and "PIN LINE" in running text, the name bare or in backticks.
            for (const auto& e : BOARD_LINES) {
                const std::string name = e.name;
                for (size_t at = l.find(name); at != std::string::npos; at = l.find(name, at + 1)) {
                    const size_t end = at + name.size();
                    auto word = [&](size_t i) { return std::isalnum(static_cast<unsigned char>(l[i])) || l[i] == '_'; };
                    if ((at > 0 && word(at - 1)) || (end < l.size() && word(end))) continue;
                    const size_t after = end < l.size() && l[end] == '`' ? end + 1 : end;
                    size_t before = at > 0 && l[at - 1] == '`' ? at - 1 : at;
                    if (before >= 2 && l.compare(before - 2, 2, " (") == 0) --before;  // "PIN (LINE"
                    size_t len = 0;
                    std::string shown;
                    if (l.compare(after, 2, " (") == 0 && is_pin_at(l, after + 2, len)) {
                        shown = l.substr(after + 2, len);
                    } else {
                        for (size_t k = 3; k <= 4 && before >= k + 1 && shown.empty(); ++k)
                            if (l[before - 1] == ' ' && is_pin_at(l, before - 1 - k, len) && len == k)
                                shown = l.substr(before - 1 - k, len);
                    }
                    if (shown.empty()) continue;
                    ++mentions;
                    EXPECT_EQ(shown, pin_text(e.line)) << where << ": " << name;
                }
            }
        }
    }
    // Guards the reading itself: the README's pin map alone has a row per group of lines.
    EXPECT_GT(rows, 10u) << "the tables were not found";
    std::printf("pin rows checked %u, line mentions checked %u\n", rows, mentions);
}

TEST(DocsFollowTheBoardData, SourcePathsTheyNameExist) {
    static constexpr std::array<std::string_view, 12> TOP{"board/",   "platform/",  "parts/", "acquisition/",
                                                          "display/", "app/",       "tools/", "tests/",
                                                          "scripts/", "scenarios/", "cmake/", "docs/"};
    unsigned paths = 0;
    for (const auto& doc : documents()) {
        const auto text = lines_of(doc);
        for (size_t n = 0; n < text.size(); ++n) {
            for (const auto& q : quoted(text[n])) {
                const std::string& p = q.text;
                const bool ours =
                    std::any_of(TOP.begin(), TOP.end(), [&](std::string_view t) { return p.rfind(t, 0) == 0; });
                // Commands, wildcards and placeholders name no single file.
                if (!ours || p.find_first_of(" *{<$") != std::string::npos) continue;
                ++paths;
                // An include name (`board/pins.h`) is found under its library's include folder.
                const std::string library = p.substr(0, p.find('/'));
                const bool found = fs::exists(SOURCE / p) || fs::exists(SOURCE / library / "include" / p) ||
                                   fs::exists(SOURCE / library / "data" / "include" / p);
                EXPECT_TRUE(found) << doc.filename().string() << ":" << n + 1 << ": " << p;
            }
        }
    }
    EXPECT_GT(paths, 20u) << "the paths were not found";
}

}  // namespace
