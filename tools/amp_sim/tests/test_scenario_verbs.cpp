// The verb table's writers against its parser: a written step reads back as
// itself, so a session the web panel records replays what was done.
#include <gtest/gtest.h>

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

// A verb added to the table is written and read back above too.
TEST(ScenarioVerbs, EveryVerbHasALineAbove) {
    for (const auto& v : VERBS) {
        bool found = false;
        for (std::string_view line : CANONICAL)
            found = found || line == v.name || line.starts_with(std::string(v.name) + " ");
        EXPECT_TRUE(found) << "no line of verb '" << v.name << "'";
    }
}

// What the recorder builds (counts with the readable value as a note) is a
// scenario the parser takes, with the same inputs.
TEST(ScenarioVerbs, RecordedStepsParseToTheSameInputs) {
    const std::vector<Step> recorded = {
        {.op = Op::Adc, .channel = Channel::Forward, .value = 812, .note = "10.0 W"},
        {.op = Op::Adc, .channel = Channel::Current, .value = 1551, .note = "0.0 A"},
        {.op = Op::Supply, .value = 11040, .note = "13.80 V"},
        {.op = Op::Hold, .code = LADDER_NEXT, .word = "NEXT"},
        {.op = Op::ExpectAtt, .code = 21},
    };
    std::string text;
    for (const Step& st : recorded) text += write_step(st) + "\n";
    std::vector<std::string> errors;
    const Scenario s = parse(text, errors);
    ASSERT_TRUE(errors.empty()) << errors[0];
    ASSERT_EQ(s.steps.size(), recorded.size()) << text;
    for (std::size_t i = 0; i < recorded.size(); ++i) {
        EXPECT_EQ(s.steps[i].op, recorded[i].op) << s.steps[i].text;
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
    const std::string text = write_step({.op = Op::ExpectGlass, .content = glass, .note = "work"});
    EXPECT_EQ(text, "expect glass  # work\n" + glass.substr(0, glass.size() - 1));
    std::vector<std::string> errors;
    const Scenario s = parse(text + "\nexpect lamp lit\n", errors);
    ASSERT_TRUE(errors.empty()) << errors[0];
    ASSERT_EQ(s.steps.size(), 2u);
    EXPECT_EQ(s.steps[0].op, Op::ExpectGlass);
    EXPECT_EQ(s.steps[0].content, glass);
    EXPECT_EQ(s.steps[1].op, Op::ExpectLamp);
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
    EXPECT_EQ(write_step({.op = Op::ExpectMode, .code = 7}), "");
}

}  // namespace
}  // namespace amp_sim
