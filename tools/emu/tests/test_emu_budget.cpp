// The budget check that CI holds the image to: a figure over its limit (or a
// margin under it), a key that names no figure and a malformed line all fail.
#include <gtest/gtest.h>

#include <emu/figures.h>

#include <stdexcept>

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

// The documents' figure blocks: filled from the report between their markers,
// the rest of the document untouched, a block without its end refused.
TEST(Budget, DocumentBlocksAreRewrittenBetweenTheirMarkers) {
    auto r = report();
    ASSERT_TRUE(emu::apply_budget(r, "flash 19968 19968\n").empty());
    const std::string table_begin = "<!-- amp_emu figures table: generated, do not edit -->\n";
    const std::string table_end = "<!-- end of amp_emu figures table -->";
    const std::string text_begin = "<!-- amp_emu figures text: generated, do not edit -->\n";
    const std::string text_end = "<!-- end of amp_emu figures text -->";
    const std::string doc = "# Title\n" + table_begin + "| stale | 1 |\n" + table_end + "\nprose\n" + text_begin +
                            "old\n" + text_end + "\ntail\n";
    int blocks = 0;
    const std::string fresh = emu::rewrite_figure_blocks(doc, r, "budget: ok\n", blocks);
    EXPECT_EQ(blocks, 2);
    EXPECT_EQ(fresh.find("stale"), std::string::npos);
    EXPECT_EQ(fresh.find("old\n"), std::string::npos);
    EXPECT_NE(fresh.find("| flash used | 19760.0 B | 19968 | 19968 | ok |"), std::string::npos) << fresh;
    EXPECT_NE(fresh.find("```\nfigure"), std::string::npos) << fresh;
    EXPECT_NE(fresh.find("budget: ok\n```\n" + text_end + "\ntail\n"), std::string::npos) << fresh;
    EXPECT_EQ(fresh.substr(0, 8), "# Title\n");

    int again = 0;
    EXPECT_EQ(emu::rewrite_figure_blocks(fresh, r, "budget: ok\n", again), fresh) << "a second pass changes nothing";

    int none = 0;
    EXPECT_EQ(emu::rewrite_figure_blocks("no blocks\n", r, "", none), "no blocks\n");
    EXPECT_EQ(none, 0);
    EXPECT_THROW(emu::rewrite_figure_blocks(table_begin + "x\n", r, "", none), std::runtime_error);
}
