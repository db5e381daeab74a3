// amp_emu: run the firmware image on the emulated board.
//   amp_emu [--image PATH] boot [MS]     run MS ms of virtual time (default 500), print the glass
//   amp_emu [--image PATH] figures       memory, stack and instruction figures of the image
#include <cstdio>
#include <cstdlib>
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
            const std::string dir = image.substr(0, image.find_last_of('/') + 1);
            std::printf("%s", emu::format_figures(emu::measure_figures(image, dir.empty() ? "." : dir)).c_str());
            return 0;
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
