// The scenario parser: every line of words read as a step by the verb its
// first word names, with the virtual time the file reaches, before anything
// runs. What each verb's words mean is the verb's (scenario_verbs.cpp).
#include <filesystem>

#include "scenario_grammar.h"

namespace amp_sim {

namespace fs = std::filesystem;
using namespace lexer;

namespace {

const Verb* find(std::span<const Verb> verbs, const std::string& name) {
    for (const Verb& v : verbs)
        if (v.name == name) return &v;
    return nullptr;
}

std::string step_words() {
    std::string out;
    for (const auto& v : VERBS) out += (out.empty() ? "" : ", ") + std::string(v.name);
    return out;
}

// The raw rows a line reads: those of a verb that reads rows, named alone.
int rows_under(const std::vector<std::string>& words) {
    const Verb* v = find(VERBS, lower(words[0]));
    std::size_t named = 1;
    if (const Verb* f = v && words.size() > 1 ? find(v->forms, lower(words[1])) : nullptr) {
        v = f;
        named = 2;
    }
    return v && words.size() == named ? v->rows : 0;
}

}  // namespace

Scenario Reading::parse(const std::string& source) {
    Scenario s;
    s.file = file_;
    for (const auto& l : lex(source, rows_under)) {
        tokens_ = &l;
        Step st;
        st.line = l.line;
        st.text = l.text;
        const Cycles from = reached;
        if (!step(st)) continue;
        st.span = reached - from;
        s.steps.push_back(std::move(st));
    }
    tokens_ = nullptr;
    s.length = reached;
    return s;
}

bool Reading::step(Step& st) {
    verb_ = find(VERBS, word(0));
    if (!verb_) return fail("unknown step '" + words()[0] + "' (steps: " + step_words() + ")");
    st.verb = verb_;
    return verb_->parse(*this, st);
}

std::optional<bool> Reading::form(Step& st) {
    const Verb* f = size() > 1 ? find(verb_->forms, word(1)) : nullptr;
    if (!f) return std::nullopt;
    verb_ = f;
    st.verb = f;
    return f->parse(*this, st);
}

std::string Reading::word(std::size_t i) const {
    return i < size() ? lower(words()[i]) : "";
}

bool Reading::fail(const std::string& msg) {
    errors_.push_back(file_ + ":" + std::to_string(line()) + ": " + msg);
    return false;
}

bool Reading::expected() {
    return fail("expected '" + usage(*verb_) + "'");
}

bool Reading::arity(std::size_t lo, std::size_t hi) {
    return (size() >= lo && size() <= hi) || expected();
}

// A bare integer is a raw count.
bool Reading::quantity(const std::string& tok, Step& st, const char* what, std::initializer_list<const char*> units,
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

bool Reading::inside(const std::string& tok) {
    // The step by its words: "dump", "expect glass".
    const std::string step = word(0) == verb_->name ? word(0) : word(0) + " " + word(1);
    return inside_folder(tok) || fail(step + ": '" + tok + "' is not a name inside the " +
                                      (verb_->role == Role::Expectation ? "scenario's" : "output") +
                                      " folder (a relative name without '..')");
}

bool Reading::output_path(const std::string& tok, Step& st, const char* ext) {
    if (!inside(tok)) return false;
    if (ext && lower(fs::path(tok).extension().string()) != ext)
        return fail("'" + tok + "': the file name must end in " + ext);
    st.path = resolve(options_.output_dir, tok);
    if (fs::is_directory(st.path)) return fail("'" + st.path + "' is a folder");
    return true;
}

Scenario parse_scenario(const std::string& file, const std::string& source, const ParseOptions& options,
                        std::vector<std::string>& errors) {
    return Reading(file, options, errors).parse(source);
}

}  // namespace amp_sim
