// The scenario lexer and parser on any text, read as an uploaded scenario
// (no file read) and as one run from a file: it must not crash, every file it
// names stays under its folder, and a step it takes is written back as a line
// it reads as a step of the same verb.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "scenario.h"

namespace {

using namespace amp_sim;

// What broke, told before the crash the fuzzer reports.
[[noreturn]] void broken(const Step& st, const std::string& what) {
    std::fprintf(stderr, "line %d '%s': %s\n", st.line, st.text.c_str(), what.c_str());
    __builtin_trap();
}

bool under(const std::string& path, const std::string& dir) {
    return path.empty() || path.rfind(dir + "/", 0) == 0;
}

void check(const std::string& text, const ParseOptions& options) {
    std::vector<std::string> errors;
    const Scenario s = parse_scenario("f.scn", text, options, errors);
    for (const Step& st : s.steps) {
        const bool output = st.verb->role != Role::Expectation;
        if (!under(st.actual_path, options.output_dir) || (output && !under(st.path, options.output_dir)))
            broken(st, "a file outside its folder: " + st.path + " " + st.actual_path);
        const std::string line = write_step(st);
        if (line.empty()) continue;
        std::vector<std::string> again;
        const Scenario back = parse_scenario("f.scn", line + "\n", options, again);
        if (!again.empty() || back.steps.size() != 1 || back.steps[0].verb != st.verb)
            broken(st, "written as '" + line + "', read back " + (again.empty() ? "as another step" : again[0]));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    check(text, ParseOptions{"", "out", false, bundled_references()});
    check(text, ParseOptions{"no-such-folder", "out", false, std::nullopt});
    return 0;
}
