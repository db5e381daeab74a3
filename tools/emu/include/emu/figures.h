// Figures of the firmware image measured on the emulated board: memory use,
// stack depth (computed and measured), instruction counts of the time-critical
// paths. Instruction counts are exact for the image and the inputs used; one
// instruction counts as one cycle at 72 MHz.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace emu {

struct Figure {
    std::string key;  // its name in the budget file; empty: no budget applies
    std::string name;
    double value = 0;
    std::string unit;
    std::string note;
    int decimals = 1;    // digits shown after the point
    bool floor = false;  // the limit is a least value (a margin), not a most
    bool has_budget = false;
    double budget = 0;  // the limit held: more fails
    double target = 0;  // what is aimed at (0: none)
    bool within_budget() const { return !has_budget || (floor ? value >= budget : value <= budget); }
};

struct FiguresReport {
    std::vector<Figure> figures;
    std::vector<std::string> notes;  // stack paths, analysis problems, size breakdown
    uint64_t spi_cycles_per_byte = 0;
    std::vector<std::pair<std::string, double>> pass_by_function;  // share of a work pass in percent, most first
    // The figure of that name, or nothing.
    const Figure* find(const std::string& name) const;
};

// image: the ELF; build_dir: the image's build tree (for the .su files).
FiguresReport measure_figures(const std::string& image, const std::string& build_dir);

// Reads a budget file: per line a key, its limit and optionally a target;
// '#' starts a comment. Applies each to the figure with that key and returns
// the faults: a figure over its limit, a key no figure has, a malformed line,
// an unreadable file, or a figure the file names that was not measured.
std::vector<std::string> apply_budget(FiguresReport& r, const std::string& text);

std::string format_figures(const FiguresReport& r);
// The figures as a Markdown table.
std::string format_figures_markdown(const FiguresReport& r);
// The figures the documents' prose leans on, as Markdown bullets: the
// display update per byte against the wire, and a work pass.
std::string format_figures_summary(const FiguresReport& r);
// The figures of what the amplifier meets (attenuation after key-down, the
// filter following the band data, start-up's filter), as a Markdown table.
std::string format_figures_safety(const FiguresReport& r);
// A document with its marked figure blocks filled from the report: between
// "<!-- amp_emu figures table: generated, do not edit -->" and
// "<!-- end of amp_emu figures table -->" the Markdown table, between the
// same markers with "text" the plain table and budget_verdict in a code block,
// with "summary" the summary bullets, with "safety" the safety table.
// blocks: how many blocks were filled.
std::string rewrite_figure_blocks(const std::string& doc, const FiguresReport& r, const std::string& budget_verdict,
                                  int& blocks);

}  // namespace emu
