// amp_emu: run the firmware image on the emulated board.
//   amp_emu [--image PATH] boot [MS]     run MS ms of virtual time (default 500), print the glass
//   amp_emu [--image PATH] figures [--budget FILE]
//                                        memory, stack and instruction figures of the image against
//                                        the budget file (default: the project's budget.txt);
//                                        exit 1 when a figure is over its limit
//     --markdown [FILE...]               also rewrite the marked figure blocks of the documents
//                                        (default: the project's README.md, docs/emulation.md and docs/safety.md)
//     --check-docs [FILE...]             also exit 1 when a document's blocks differ from the figures
//   amp_emu [--image PATH] loader (--pty | --stdio) [--flash BIN] [--read-protected] [--idle S]
//                         [--device-id HEX] [--dump-flash FILE] [--check-cold-start]
//   amp_emu loader --facts               the part's and the loader's facts a flasher needs, as JSON
//                                        the chip with BOOT0 high: its ROM loader on a pseudo-terminal
//                                        (prints the device path) or on stdin/stdout; the flash blank
//                                        or holding BIN, readout protection set or not; after the
//                                        loader's Go the image runs 600 ms and its glass and output
//                                        lines are printed (and compared with a cold start of PATH);
//                                        the flash as the host left it goes to FILE
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <emu/emulator.h>
#include <emu/figures.h>

#include "loader_cli.h"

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
            std::string docs_mode;  // "", "--markdown" or "--check-docs"
            std::vector<std::string> docs;
            for (; i < argc; ++i) {
                const std::string a = argv[i];
                if (a == "--budget" && i + 1 < argc) {
                    budget_file = argv[++i];
                } else if (a == "--markdown" || a == "--check-docs") {
                    docs_mode = a;
                } else if (!docs_mode.empty() && a.rfind("--", 0) != 0) {
                    docs.push_back(a);
                } else {
                    std::fprintf(stderr, "amp_emu figures: unknown argument %s\n", a.c_str());
                    return 2;
                }
            }
            if (!docs_mode.empty() && docs.empty())
                docs = {AMP_SOURCE_DIR "/README.md", AMP_SOURCE_DIR "/docs/emulation.md",
                        AMP_SOURCE_DIR "/docs/safety.md"};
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
            std::string verdict =
                std::string("budget: ") + (faults.empty() ? "every figure within its limit" : "FAILED") + "\n";
            for (const auto& f : faults) verdict += "  " + f + "\n";
            std::printf("%s", emu::format_figures(r).c_str());
            std::printf("%s", verdict.c_str());
            int status = faults.empty() ? 0 : 1;
            for (const auto& path : docs) {
                std::ifstream doc_in(path);
                std::ostringstream doc;
                doc << doc_in.rdbuf();
                int blocks = 0;
                const std::string fresh = emu::rewrite_figure_blocks(doc.str(), r, verdict, blocks);
                if (!doc_in || blocks == 0) {
                    std::fprintf(stderr, "amp_emu figures: %s has no marked figure block\n", path.c_str());
                    status = 1;
                } else if (fresh == doc.str()) {
                    std::printf("%s: figures as measured\n", path.c_str());
                } else if (docs_mode == "--markdown") {
                    std::ofstream(path) << fresh;
                    std::printf("%s: %d figure block(s) rewritten\n", path.c_str(), blocks);
                } else {
                    std::printf("%s: figures differ from the measured ones; run amp_emu figures --markdown\n",
                                path.c_str());
                    status = 1;
                }
            }
            return status;
        }
        if (cmd == "loader") return run_loader(image, std::vector<std::string>(argv + i, argv + argc));
        emu::Emulator b(image);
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
