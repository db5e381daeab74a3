// amp_emu loader: the chip with BOOT0 high, its ROM loader's line offered on
// a pseudo-terminal (for stm32flash and other serial clients) or on standard
// input and output (for a program that bridges it, such as the page's test).
// After the loader's Go the image runs; its glass and output lines are
// printed, and with --check-cold-start compared with a cold start of the
// image given by --image.
#include "loader_cli.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <board/board_data.h>
#include <emu/emulator.h>
#include <emu/rom_loader.h>

namespace {

// The bench the image starts on after the Go, and the cold start it is compared with.
constexpr double RUN_MS = 600;
constexpr uint8_t SENSOR_ADDRESS = 0x40;
constexpr uint16_t SENSOR_BUS_REGISTER = 0x3000;

struct SerialLine {
    int in = -1, out = -1;
    int held = -1;  // the pty's own end, kept open so a client's close is no hang-up
};

SerialLine open_pty() {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        throw std::runtime_error("cannot make a pseudo-terminal");
    const char* name = ptsname(master);
    if (!name) throw std::runtime_error("pseudo-terminal without a name");
    const int slave = open(name, O_RDWR | O_NOCTTY);
    if (slave < 0) throw std::runtime_error("cannot open the pseudo-terminal's device");
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    std::printf("loader: %s\n", name);
    std::fflush(stdout);
    return SerialLine{master, master, slave};
}

void write_all(int fd, const std::vector<uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) throw std::runtime_error("the line's write failed");
        done += static_cast<std::size_t>(n);
    }
}

std::string output_lines(const emu::Emulator& b) {
    std::string s;
    for (const auto& entry : BOARD_LINES)
        if (entry.role == LineRole::Output)
            s += std::string(entry.name) + "=" + (b.level(entry.line) ? "1" : "0") + " ";
    return s + "\n";
}

void bench(emu::Emulator& b) {
    b.attach_ina226(SENSOR_ADDRESS, SENSOR_BUS_REGISTER);
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), {}};
}

// What a flasher on the host's side needs of the part and its loader, as
// JSON: the page's flasher is checked against it.
void print_facts() {
    namespace p = emu::part;
    namespace l = emu::loader;
    using C = l::Command;
    const auto code = [](C c) { return static_cast<unsigned>(c); };
    std::printf(
        "{\"flash_base\": %u, \"flash_size\": %u, \"page_size\": %u, \"device_id\": %u, \"baud\": %u, "
        "\"sync\": %u, \"ack\": %u, \"nack\": %u, \"max_block\": %u, \"cmd_get_id\": %u, "
        "\"cmd_read\": %u, \"cmd_go\": %u, \"cmd_write\": %u, \"cmd_erase\": %u, "
        "\"cmd_readout_unprotect\": %u, \"global_erase\": %u}\n",
        p::FLASH_BASE, p::FLASH_SIZE, p::PAGE_SIZE, p::DEVICE_ID, p::LOADER_BAUD, l::SYNC, l::ACK, l::NACK,
        l::MAX_BLOCK, code(C::GetId), code(C::ReadMemory), code(C::Go), code(C::WriteMemory), code(C::Erase),
        code(C::ReadoutUnprotect), l::GLOBAL_ERASE);
}

}  // namespace

int run_loader(const std::string& image, const std::vector<std::string>& args) {
    bool pty = false, stdio = false, check = false, protect = false;
    uint16_t device_id = emu::part::DEVICE_ID;
    std::string preload, dump;
    double idle_s = 60;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--pty") {
            pty = true;
        } else if (a == "--stdio") {
            stdio = true;
        } else if (a == "--check-cold-start") {
            check = true;
        } else if (a == "--read-protected") {
            protect = true;
        } else if (a == "--flash" && i + 1 < args.size()) {
            preload = args[++i];
        } else if (a == "--dump-flash" && i + 1 < args.size()) {
            dump = args[++i];
        } else if (a == "--facts") {
            print_facts();
            return 0;
        } else if (a == "--device-id" && i + 1 < args.size()) {
            device_id = static_cast<uint16_t>(std::stoul(args[++i], nullptr, 16));
        } else if (a == "--idle" && i + 1 < args.size()) {
            idle_s = std::atof(args[++i].c_str());
        } else {
            std::fprintf(stderr, "amp_emu loader: unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    if (pty == stdio) {
        std::fprintf(stderr, "amp_emu loader: --pty or --stdio\n");
        return 2;
    }
    emu::Emulator chip{emu::BlankFlash{}};
    if (!preload.empty()) chip.set_flash(0, read_file(preload));
    emu::OptionBytes options;
    if (protect) options.bytes[0] = 0x00;
    emu::RomLoader loader(chip, options, device_id);
    const SerialLine line = pty ? open_pty() : SerialLine{STDIN_FILENO, STDOUT_FILENO, -1};
    FILE* log = stdio ? stderr : stdout;

    // Serve until the Go, or until the host has been silent for idle_s.
    std::vector<uint8_t> buf(4096);
    auto last = std::chrono::steady_clock::now();
    while (!loader.went()) {
        pollfd p{line.in, POLLIN, 0};
        const int r = poll(&p, 1, 200);
        if (r > 0 && (p.revents & POLLIN)) {
            const ssize_t n = read(line.in, buf.data(), buf.size());
            if (n == 0) break;  // standard input closed
            if (n < 0) throw std::runtime_error("the line's read failed");
            write_all(line.out, loader.feed(std::span(buf).first(static_cast<std::size_t>(n))));
            last = std::chrono::steady_clock::now();
        } else if (r > 0 && (p.revents & (POLLHUP | POLLERR))) {
            break;
        }
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - last).count() > idle_s) {
            std::fprintf(log, "loader: no byte from the host for %.0f s\n", idle_s);
            break;
        }
    }
    const emu::LoaderTally& t = loader.tally();
    std::fprintf(log,
                 "loader: host %llu B, chip %llu B, %llu half-words programmed, %u pages and %u mass erases, "
                 "%u NACK, %u resets; modelled %.3f s at %u baud\n",
                 static_cast<unsigned long long>(t.host_bytes), static_cast<unsigned long long>(t.chip_bytes),
                 static_cast<unsigned long long>(t.halfwords_programmed), t.pages_erased, t.mass_erases, t.nacks,
                 t.resets, t.modelled_seconds(), emu::part::LOADER_BAUD);
    if (!dump.empty()) {
        std::ofstream out(dump, std::ios::binary);
        out.write(reinterpret_cast<const char*>(chip.flash().data()),
                  static_cast<std::streamsize>(chip.flash().size()));
    }
    if (!loader.went()) return 1;
    std::fprintf(log, "loader: Go 0x%08X\n", *loader.went());
    std::fflush(log);

    bench(chip);
    chip.run_for_ms(RUN_MS);
    const std::string glass = chip.glass_text(), lines = output_lines(chip);
    std::fprintf(log, "%s%s", glass.c_str(), lines.c_str());
    if (!chip.error().empty()) {
        std::fprintf(log, "loader: the image stopped: %s\n", chip.error().c_str());
        return 1;
    }
    if (!check) return 0;
    emu::Emulator cold(image);
    bench(cold);
    cold.run_for_ms(RUN_MS);
    const bool same = cold.glass_text() == glass && output_lines(cold) == lines;
    std::fprintf(log, "loader: %s\n",
                 same ? "the glass and output lines of a cold start"
                      : "NOT the glass and output lines of a cold start of the image");
    return same ? 0 : 1;
}
