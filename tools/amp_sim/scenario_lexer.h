// The scenario language's words: a file cut into lines of words, and a word
// read as a time, a count, a level, a button, a line, a band or an ADC input.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "front_end.h"

namespace amp_sim::lexer {

// A line that holds a step: its number, its text without the comment, its words.
struct Tokens {
    int line = 0;
    std::string text;
    std::vector<std::string> words;
    // Under a step that reads rows (the glass inline): the rows, read raw
    // ('#' is ink there, not a comment), each ended by '\n'; short when the
    // file ends.
    std::string block;
};
// The lines of a file that hold steps (blank and comment-only lines left
// out); rows_under tells how many raw rows a line of these words reads.
std::vector<Tokens> lex(const std::string& source, int (*rows_under)(const std::vector<std::string>& words));

std::string lower(std::string s);
// Splits "12.5ms" into 12.5 and "ms"; false when there is no number.
bool split_number(const std::string& tok, double& value, std::string& unit);
// A decimal or 0x-prefixed whole number up to max.
bool parse_uint(const std::string& tok, unsigned max, unsigned& out);
// A number with us, ms, s, min or h, in CPU cycles.
bool parse_time(const std::string& tok, Cycles& out);
std::optional<bool> on_off(const std::string& tok);

struct ButtonName {
    const char* name;
    uint16_t count;
};
std::optional<ButtonName> button(const std::string& tok);
std::optional<Line> line_by_name(const std::string& tok);
// A band by its name or its code up to max_code.
std::optional<unsigned> band_arg(const std::string& tok, unsigned max_code);
std::optional<Channel> channel_by_name(const std::string& tok);
const char* channel_name(Channel ch);  // "keys", "current", ...
// A file name a scenario gives stays inside its folder: relative, without a
// '..' part, not empty. Only such names are ever resolved.
bool inside_folder(const std::string& name);
// name (inside_folder) under dir.
std::string resolve(const std::string& dir, const std::string& name);

}  // namespace amp_sim::lexer
