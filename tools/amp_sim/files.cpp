/*
 * Writes and reads whole files, and checks and compares glass texts, the '#' and '.' pictures of
 * the display. The functions share no state and throw no error of their own: file errors come back
 * as false plus a message, text errors as a message where empty means nothing to report. Both text
 * functions drop a '\r' at the end of a row, so files with CRLF line ends pass as well.
 */
#include "files.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "front_end.h"

namespace amp_sim {

namespace fs = std::filesystem;

// The content goes to a temporary file in the target's own folder, since a rename can't cross file
// systems. Until that rename an existing target keeps its old content, so a failure on the way
// leaves it untouched.
bool write_file_atomic(const std::string& path, const std::string& content, std::string& error) {
    std::error_code ec;
    const fs::path target(path);
    if (target.has_parent_path()) {
        fs::create_directories(target.parent_path(), ec);
        if (ec) {
            error = "cannot create folder " + target.parent_path().string() + ": " + ec.message();
            return false;
        }
    }
    // The process id keeps two processes that write the same path from sharing a temporary file.
    const std::string temp = path + ".tmp." + std::to_string(::getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) {
            error = "cannot write " + temp + ": " + std::strerror(errno);
            return false;
        }
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        // Buffered bytes go out here, so a full disk shows in the stream's state before the
        // rename. The block then closes the file.
        out.flush();
        if (!out) {
            error = "cannot write " + temp + ": " + std::strerror(errno);
            fs::remove(temp, ec);
            return false;
        }
    }
    fs::rename(temp, target, ec);
    if (ec) {
        error = "cannot rename " + temp + " to " + path + ": " + ec.message();
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

bool read_file(const std::string& path, std::string& content, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    // An empty file gives empty content and still counts as read.
    std::ostringstream ss;
    ss << in.rdbuf();
    content = ss.str();
    return true;
}

std::string check_glass_text(const std::string& text) {
    std::istringstream in(text);
    std::string row;
    int n = 0;
    while (std::getline(in, row)) {
        ++n;
        if (!row.empty() && row.back() == '\r') row.pop_back();
        // Checked before the width, so a 65th line is reported as one too many whatever it holds.
        // A newline after the last row starts no further line.
        if (n > GLASS_H) return "line " + std::to_string(n) + ": more than " + std::to_string(GLASS_H) + " lines";
        if (row.size() != static_cast<std::size_t>(GLASS_W))
            return "line " + std::to_string(n) + ": " + std::to_string(row.size()) + " characters, expected " +
                   std::to_string(GLASS_W);
        const auto bad = row.find_first_not_of("#.");
        if (bad != std::string::npos)
            return "line " + std::to_string(n) + ", column " + std::to_string(bad + 1) + ": '" + row[bad] +
                   "' is neither '#' nor '.'";
    }
    if (n != GLASS_H) return std::to_string(n) + " lines, expected " + std::to_string(GLASS_H);
    return {};
}

namespace {
std::vector<std::string> rows_of(const std::string& text) {
    std::vector<std::string> rows;
    std::istringstream in(text);
    std::string row;
    while (std::getline(in, row)) {
        if (!row.empty() && row.back() == '\r') row.pop_back();
        rows.push_back(row);
    }
    // Exactly GLASS_H rows come back, missing ones as empty strings, so glass_diff can index both
    // texts without checking.
    rows.resize(GLASS_H);
    return rows;
}
}  // namespace

std::string glass_diff(const std::string& expected, const std::string& actual, unsigned max_rows) {
    const auto e = rows_of(expected);
    const auto a = rows_of(actual);
    unsigned pixels = 0;
    unsigned rows = 0;
    std::ostringstream body;
    for (int y = 0; y < GLASS_H; ++y) {
        const std::string& er = e[static_cast<std::size_t>(y)];
        const std::string& ar = a[static_cast<std::size_t>(y)];
        if (er == ar) continue;
        std::string marks(std::max(er.size(), ar.size()), ' ');
        unsigned here = 0;
        for (std::size_t x = 0; x < marks.size(); ++x) {
            // A row that is too short reads as spaces, so each '#' or '.' it lacks counts as a
            // differing pixel. "##." against "#.." gives one '^' under the second column.
            const char ec = x < er.size() ? er[x] : ' ';
            const char ac = x < ar.size() ? ar[x] : ' ';
            if (ec != ac) {
                marks[x] = '^';
                ++here;
            }
        }
        while (!marks.empty() && marks.back() == ' ') marks.pop_back();
        pixels += here;
        // Rows beyond max_rows still count in the totals; only their text is left out.
        if (++rows <= max_rows) {
            char label[32];
            // Rows count from 0 here, unlike the lines in check_glass_text. The label is 19
            // characters wide, as are the two prefixes below, which keeps the marks under their
            // pixels.
            std::snprintf(label, sizeof label, "  row %2d  expected ", y);
            body << label << er << "\n"
                 << "          actual   " << ar << "\n"
                 << "                   " << marks << "\n";
        }
    }
    if (rows == 0) return {};
    std::ostringstream out;
    out << pixels << " pixel(s) differ on " << rows << " row(s)";
    if (rows > max_rows) out << " (first " << max_rows << " shown)";
    out << ":\n" << body.str();
    return out.str();
}

}  // namespace amp_sim
