// Files written by amp_sim: whole or not at all (temp file, then rename).
#pragma once

#include <string>

namespace amp_sim {

// Writes text to path atomically, creating missing parent folders; on failure
// returns false and sets error.
bool write_file_atomic(const std::string& path, const std::string& content, std::string& error);
bool read_file(const std::string& path, std::string& content, std::string& error);

// Reference glass texts: 64 lines of 128 '#' or '.'. Returns an empty string
// when valid, else what is wrong (with the line number).
std::string check_glass_text(const std::string& text);
// Readable difference of two glass texts (empty when equal).
std::string glass_diff(const std::string& expected, const std::string& actual, unsigned max_rows = 12);

}  // namespace amp_sim
