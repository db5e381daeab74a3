// Figures of the firmware image measured on the emulated board: memory use,
// stack depth (computed and measured), instruction counts of the time-critical
// paths. Instruction counts are exact for the image and the inputs used; one
// instruction counts as one cycle at 72 MHz.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace emu {

struct Figure {
    std::string name;
    double value = 0;
    std::string unit;
    double target = 0;  // 0: no target
    bool lower_is_better = true;
    std::string note;
    bool met() const { return target == 0 || (lower_is_better ? value <= target : value >= target); }
};

struct FiguresReport {
    std::vector<Figure> figures;
    std::vector<std::string> notes;  // stack paths, analysis problems, size breakdown
};

// image: the ELF; build_dir: the image's build tree (for the .su files).
FiguresReport measure_figures(const std::string& image, const std::string& build_dir);
std::string format_figures(const FiguresReport& r);

}  // namespace emu
