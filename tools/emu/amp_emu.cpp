// amp_emu: run the firmware image on the emulated board.
//   amp_emu [--image PATH] boot [MS]     run MS ms of virtual time (default 500), print the glass
//   amp_emu [--image PATH] figures [--budget FILE]
//                                        memory, stack and instruction figures of the image against
//                                        the budget file (default: the project's budget.txt);
//                                        exit 1 when a figure is over its limit
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <emu/board.h>
#include <emu/figures.h>

int main(int argc, char** argv) {
    std::string image = AMP_EMU_IMAGE;
    int i = 1;
    if (i + 1 < argc && std::string(argv[i]) == "--image") {
        image = argv[i + 1];
        i += 2;
    }
    const std::string cmd = i < argc ? argv[i++] : "boot";
    try {
        if (cmd == "figures") {
            std::string budget_file = AMP_BUDGET_FILE;
            if (i + 1 < argc && std::string(argv[i]) == "--budget") budget_file = argv[i + 1];
            std::ifstream in(budget_file);
            if (!in) {
                std::fprintf(stderr, "amp_emu: cannot read the budget file %s\n", budget_file.c_str());
                return 2;
            }
            std::ostringstream budget;
            budget << in.rdbuf();
            const std::string dir = image.substr(0, image.find_last_of('/') + 1);
            emu::FiguresReport r = emu::measure_figures(image, dir.empty() ? "." : dir);
            const auto faults = emu::apply_budget(r, budget.str());
            std::printf("%s", emu::format_figures(r).c_str());
            std::printf("budget %s: %s\n", budget_file.c_str(),
                        faults.empty() ? "every figure within its limit" : "FAILED");
            for (const auto& f : faults) std::printf("  %s\n", f.c_str());
            return faults.empty() ? 0 : 1;
        }
        emu::Board b(image);
        if (cmd == "boot") {
            const double ms = i < argc ? std::atof(argv[i]) : 500;
            b.attach_ina226(0x40, 0x3000);
            const auto r = b.run_for_ms(ms);
            std::printf("%s", b.glass_text().c_str());
            std::printf("stop %d at %.3f ms, pc %08X (%s), halted %d, error: %s\n", static_cast<int>(r), b.now_ms(),
                        b.pc(), b.function_at(b.pc()).c_str(), b.halted(), b.error().c_str());
            return b.error().empty() ? 0 : 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "amp_emu: %s\n", e.what());
        return 2;
    }
    std::fprintf(stderr, "unknown command %s\n", cmd.c_str());
    return 2;
}
