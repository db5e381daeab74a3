// The files a scenario names stay inside their folders: outputs under the
// output folder, references beside the scenario or, for one uploaded to the
// panel, among the project's own; a refusal names the step and never tells
// what a file holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scenario.h"

namespace amp_sim {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> errors_of(const std::string& line, const ParseOptions& o) {
    std::vector<std::string> errors;
    parse_scenario("t.scn", line + "\n", o, errors);
    return errors;
}

TEST(ScenarioFiles, EveryNamedFileStaysInsideItsFolder) {
    const struct {
        const char* line;
        const char* step;
    } cases[] = {
        {"dump /any/path.txt", "dump"},
        {"dump ../glass.txt", "dump"},
        {"screenshot ../../../x.png", "screenshot"},
        {"screenshot /tmp/x.png", "screenshot"},
        {"log sub/../../lines.log", "log"},
        {"log /etc/cron.d/x", "log"},
        {"expect glass /etc/passwd", "expect glass"},
        {"expect glass ../demo/work_receive.txt", "expect glass"},
        {"EXPECT GLASS ..", "expect glass"},
    };
    const ParseOptions from_file{"in", "out", false, std::nullopt};
    const ParseOptions uploaded{"", "", false, bundled_references()};
    for (const auto& c : cases) {
        for (const ParseOptions& o : {from_file, uploaded}) {
            const auto errors = errors_of(c.line, o);
            ASSERT_EQ(errors.size(), 1u) << c.line;
            EXPECT_EQ(errors[0].rfind("t.scn:1: " + std::string(c.step) + ": '", 0), 0u) << errors[0];
            EXPECT_NE(errors[0].find("is not a name inside the"), std::string::npos) << errors[0];
        }
    }
    // Inside, subfolders included: resolved under the output folder.
    std::vector<std::string> errors;
    const Scenario s = parse_scenario("t.scn", "dump shots/./a.txt\n", from_file, errors);
    ASSERT_TRUE(errors.empty()) << errors[0];
    EXPECT_EQ(s.steps[0].path, "out/shots/a.txt");
}

// An uploaded scenario reads no file: a reference is one of the project's,
// by the name its scenario gives it, or refused.
TEST(ScenarioFiles, AnUploadedScenarioTakesOnlyBundledReferences) {
    const ParseOptions uploaded{"", "out", false, bundled_references()};
    std::vector<std::string> errors;
    const Scenario s = parse_scenario("demo.scn", "expect glass demo/settings.txt\n", uploaded, errors);
    ASSERT_TRUE(errors.empty()) << errors[0];
    EXPECT_EQ(s.steps[0].content.size(), std::size_t{GLASS_H} * (GLASS_W + 1));
    EXPECT_EQ(s.steps[0].actual_path, "out/demo/settings.actual.txt");
    // A file on disk by that name is not read either.
    const fs::path dir = fs::temp_directory_path() / "amp_sim_files_test";
    fs::create_directories(dir);
    std::ofstream(dir / "local.txt") << "secret\n";
    const auto refused =
        errors_of("expect glass local.txt", ParseOptions{dir.string(), "", false, bundled_references()});
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_NE(refused[0].find("is none of the project's reference glasses"), std::string::npos) << refused[0];
    fs::remove_all(dir);
}

// Run from a file, a reference beside it that is no glass is refused without
// telling its lines, their length or what they hold.
TEST(ScenarioFiles, AReferenceThatIsNoGlassIsNotDescribed) {
    const fs::path dir = fs::temp_directory_path() / "amp_sim_files_test";
    fs::create_directories(dir);
    std::ofstream(dir / "notes.txt") << "root:x:0:0:root:/root:/bin/bash\n";
    const auto errors = errors_of("expect glass notes.txt", ParseOptions{dir.string(), "", false, std::nullopt});
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("is not a glass text (64 rows of 128 '#' or '.')"), std::string::npos) << errors[0];
    for (const char* told : {"root", "line 1", "31", "characters"})
        EXPECT_EQ(errors[0].find(told), std::string::npos) << told << " in " << errors[0];
    fs::remove_all(dir);
}

}  // namespace
}  // namespace amp_sim
