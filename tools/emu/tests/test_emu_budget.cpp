// The budget check that CI holds the image to: a figure over its limit (or a
// margin under it), a key that names no figure and a malformed line all fail.
#include <gtest/gtest.h>

#include <emu/figures.h>

namespace {

emu::FiguresReport report() {
    emu::FiguresReport r;
    r.figures.push_back({"flash", "flash used", 19760, "B", ""});
    r.figures.push_back({"", "work pass", 451105, "instr", ""});
    r.figures.push_back({"stack_margin", "stack margin", 288, "B", ""});
    r.figures.back().floor = true;
    return r;
}

}  // namespace

TEST(Budget, FaultsAreReportedAndOnlyThen) {
    struct Case {
        const char* budget;
        size_t faults;
        const char* fault_mentions;
    };
    const Case cases[] = {
        {"# comment\nflash 19968 19968  # note\nstack_margin 128\n", 0, ""},
        {"flash 19760\nstack_margin 288\n", 0, ""},  // limits are inclusive
        {"flash 19759\n", 1, "flash used: 19760.0 B, limit 19759"},
        {"stack_margin 289\n", 1, "stack margin"},
        {"ram 100\n", 1, "no figure 'ram'"},
        {"flash\n", 1, "want 'key limit [target]'"},
        {"flash 19968 19968 7\n", 1, "want 'key limit [target]'"},
        {"flash lots\n", 1, "want 'key limit [target]'"},
        {"flash 100\nstack_margin 1000\n", 2, "flash used"},
    };
    for (const auto& c : cases) {
        auto r = report();
        const auto faults = emu::apply_budget(r, c.budget);
        ASSERT_EQ(faults.size(), c.faults) << c.budget;
        if (c.faults != 0) {
            EXPECT_NE(faults.front().find(c.fault_mentions), std::string::npos) << faults.front();
        }
    }
}

TEST(Budget, TheTableShowsLimitTargetAndVerdict) {
    auto r = report();
    ASSERT_EQ(emu::apply_budget(r, "flash 19000 18000\nstack_margin 128\n").size(), 1u);
    const std::string table = emu::format_figures(r);
    EXPECT_NE(table.find("19000    18000  OVER THE LIMIT, target missed by 1760"), std::string::npos) << table;
    EXPECT_NE(table.find("work pass"), std::string::npos);
}
