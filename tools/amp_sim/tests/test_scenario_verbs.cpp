// The verb table's writers against its parser: a written step reads back as
// itself, so a session the web panel records replays what was done.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "scenario.h"

namespace amp_sim {
namespace {

Scenario parse(const std::string& text, std::vector<std::string>& errors) {
    return parse_scenario("t.scn", text, ParseOptions{}, errors);
}

Step parse_one(const std::string& line) {
    std::vector<std::string> errors;
    const Scenario s = parse(line + "\n", errors);
    EXPECT_TRUE(errors.empty()) << line << ": " << (errors.empty() ? "" : errors[0]);
    EXPECT_EQ(s.steps.size(), 1u) << line;
    return s.steps.empty() ? Step{} : s.steps[0];
}

// Lines in the form the writers give them; each must come back unchanged.
const char* const CANONICAL[] = {
    "at 500ms",
    "at 12.345ms",
    "wait 1500ms",
    "ptt on",
    "ptt off",
    "ptt bounce 3 on",
    "ptt bounce 2 off every 0.500ms",
    "ptt bounce 4 off every 0.1389us",
    "band 2  # 40m",
    "band 12",
    "adc keys 4095",
    "forward 1234",
    "forward 10W",
    "reflected 0.5V",
    "current 2048",
    "current -1.5A",
    "supply 13.8V",
    "supply 11040",
    "ina226 absent",
    "ina226 at 0x41",
    "short I2C_SDA on",
    "short I2C_SCL off",
    "press NEXT",
    "press MODE for 2000ms",
    "hold ACTION",
    "release",
    "power cycle",
    "screenshot shot.png",
    "dump glass.txt",
    "log lines.txt",
    "expect line PTT_LED low",
    "expect lamp lit",
    "expect att 10.5dB",
    "expect att 0.0dB",
    "expect band 8",
    "expect backlight off",
    "expect mode calibrate",
};

TEST(ScenarioVerbs, WrittenStepReadsBackAsItself) {
    for (const char* line : CANONICAL) {
        const Step st = parse_one(line);
        EXPECT_EQ(write_step(st), line);
    }
}

// A verb added to the table (or a form to a verb) is written and read back
// above too; the glass inline, which reads rows, below.
TEST(ScenarioVerbs, EveryVerbHasALineAbove) {
    for (const std::string& words : verb_words()) {
        const Verb& v = verb(words);
        EXPECT_TRUE(v.parse && v.run && v.write) << "'" << words << "' lacks a function";
        if (v.rows > 0) continue;
        bool found = false;
        for (std::string_view line : CANONICAL) {
            const bool of_verb = line == words || line.starts_with(words + " ");
            found = found || (of_verb && parse_one(std::string(line)).verb == &v);
        }
        EXPECT_TRUE(found) << "no line of verb '" << words << "'";
    }
    EXPECT_THROW(verb("expect colour"), std::out_of_range);
    EXPECT_THROW(verb("pres"), std::out_of_range);
}

// What the recorder builds (counts with the readable value as a note) is a
// scenario the parser takes, with the same inputs.
TEST(ScenarioVerbs, RecordedStepsParseToTheSameInputs) {
    const std::vector<Step> recorded = {
        {.verb = &verb("forward"), .channel = Channel::Forward, .value = 812, .note = "10.0 W"},
        {.verb = &verb("current"), .channel = Channel::Current, .value = 1551, .note = "0.0 A"},
        {.verb = &verb("supply"), .value = 11040, .note = "13.80 V"},
        {.verb = &verb("hold"), .code = LADDER_NEXT, .word = "NEXT"},
        {.verb = &verb("expect att"), .code = 21},
    };
    std::string text;
    for (const Step& st : recorded) text += write_step(st) + "\n";
    std::vector<std::string> errors;
    const Scenario s = parse(text, errors);
    ASSERT_TRUE(errors.empty()) << errors[0];
    ASSERT_EQ(s.steps.size(), recorded.size()) << text;
    for (std::size_t i = 0; i < recorded.size(); ++i) {
        EXPECT_EQ(s.steps[i].verb, recorded[i].verb) << s.steps[i].text;
        EXPECT_EQ(s.steps[i].channel, recorded[i].channel) << s.steps[i].text;
        EXPECT_EQ(s.steps[i].value, recorded[i].value) << s.steps[i].text;
        EXPECT_EQ(s.steps[i].code, recorded[i].code) << s.steps[i].text;
    }
}

// The glass inline: written under the step, read back raw ('#' is ink there),
// a note kept on the step's line; a block cut short or malformed is refused.
TEST(ScenarioVerbs, InlineGlassReadsBackAsItself) {
    std::string glass;
    for (int y = 0; y < GLASS_H; ++y)
        for (int x = 0; x <= GLASS_W; ++x) glass += x == GLASS_W ? '\n' : (x + y) % 3 ? '.' : '#';
    const std::string text = write_step({.verb = &verb("expect glass"), .content = glass, .note = "work"});
    EXPECT_EQ(text, "expect glass  # work\n" + glass.substr(0, glass.size() - 1));
    std::vector<std::string> errors;
    const Scenario s = parse(text + "\nexpect lamp lit\n", errors);
    ASSERT_TRUE(errors.empty()) << errors[0];
    ASSERT_EQ(s.steps.size(), 2u);
    EXPECT_EQ(s.steps[0].verb, &verb("expect glass"));
    EXPECT_EQ(s.steps[0].content, glass);
    EXPECT_EQ(s.steps[1].verb, &verb("expect lamp"));
    EXPECT_EQ(s.steps[1].line, GLASS_H + 2);

    const struct {
        const char* what;
        std::string text;
        const char* message;
    } bad[] = {
        {"cut short", "expect glass\n" + glass.substr(0, std::size_t{10} * (GLASS_W + 1)), "10 lines, expected 64"},
        {"a short row", "expect glass\n...\n" + glass.substr(GLASS_W + 1), "line 1: 3 characters, expected 128"},
        {"another mark", "expect glass\n" + std::string(GLASS_W, 'x') + "\n" + glass.substr(GLASS_W + 1),
         "'x' is neither"},
    };
    for (const auto& b : bad) {
        errors.clear();
        parse(b.text, errors);
        ASSERT_EQ(errors.size(), 1u) << b.what;
        EXPECT_NE(errors[0].find("t.scn:1: the glass under 'expect glass'"), std::string::npos) << errors[0];
        EXPECT_NE(errors[0].find(b.message), std::string::npos) << b.what << ": " << errors[0];
    }
}

TEST(ScenarioVerbs, StepNoVerbWritesIsEmpty) {
    EXPECT_EQ(write_step({.verb = &verb("expect mode"), .code = 7}), "");
    EXPECT_EQ(write_step({}), "");
}

// A verb with forms reads the form its second word names, and tells its own
// usage when the words name none; the messages quote the table's usages
// (a part of each here, so a new form changes no line of this test).
TEST(ScenarioVerbs, MalformedLinesAreToldByTheirVerb) {
    const struct {
        const char* line;
        const char* message;
    } cases[] = {
        {"ptt", "expected 'ptt on|off, or ptt bounce N on|off [every TIME]'"},
        {"ptt sideways", "'sideways': ptt is on, off or bounce"},
        {"ptt bounce 3", "expected 'ptt bounce N on|off [every TIME]'"},
        {"expect", "expected 'expect line|lamp|att|"},
        {"expect", "|glass ... (expect glass alone: 64 rows under it)'"},
        {"expect lamp", "expected 'expect line|lamp|att|"},
        {"expect colour red", "'colour': expect line, lamp, att, "},
        {"expect colour red", " or glass"},
        {"expect lamp lit now", "expected 'expect lamp lit|dark'"},
        {"expect glass a b", "expected 'expect glass [FILE.txt]'"},
        {"pres MODE", "unknown step 'pres' (steps: at, wait, ptt, band, "},
    };
    for (const auto& c : cases) {
        std::vector<std::string> errors;
        parse(std::string(c.line) + "\n", errors);
        ASSERT_EQ(errors.size(), 1u) << c.line;
        EXPECT_EQ(errors[0].rfind("t.scn:1: ", 0), 0u) << errors[0];
        EXPECT_NE(errors[0].find(c.message), std::string::npos) << c.line << ": " << errors[0];
    }
}

}  // namespace
}  // namespace amp_sim
