// amp_sim: the amplifier firmware without the hardware.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "files.h"
#include "scenario.h"

namespace {

#ifdef AMP_SIM_WITH_EMULATOR
const std::string ENGINES = "sim, emulator";
#else
const std::string ENGINES = "sim";
#endif

const char* const USAGE =
    "usage:\n"
    "  amp_sim run SCENARIO [--out DIR] [--check] [--update-references] [--verbose]\n"
    "      run a scenario file from power-up; exit 1 when an expectation fails,\n"
    "      2 when the file is malformed (nothing runs then), 3 when an output cannot be written.\n"
    "      Outputs go to DIR (default: the scenario's folder); references are read\n"
    "      from the scenario's folder. --check only reads and checks the file.\n"
    "  amp_sim live\n"
    "      front panel in the terminal (keys shown on screen), virtual time at wall-clock pace\n"
    "  amp_sim web [--port N] [--bind ADDR] [--allow-host NAME]... [--scenario SCENARIO]\n"
    "      front panel in the browser: serves it on ADDR (default 127.0.0.1, this machine only)\n"
    "      and port N (default 8080; 0 picks a free one) and prints the address to open;\n"
    "      the page is asked for by an address or localhost, or by a NAME given with --allow-host;\n"
    "      with a scenario, the board starts paused on it for the page to step through\n"
    "  amp_sim soak --hours H --seed S [--verbose]\n"
    "      H hours of virtual time with random, reproducible inputs and invariant checks;\n"
    "      exit 1 on any violation\n"
    "  amp_sim bench [--seconds N] [--transmit]\n"
    "      how much faster than real time the work screen runs (default 60 virtual seconds)\n"
    "  amp_sim steps\n"
    "      the scenario steps, one a line\n"
    "common option: --engine sim|emulator: the firmware's sources on the simulated board (default),\n"
    "      or the firmware image on the emulated chip (when built with the emulator; the image\n"
    "      can be chosen with the environment variable AMP_SIM_IMAGE)\n";

int usage_error(const std::string& msg) {
    std::cerr << "amp_sim: " << msg << "\n" << USAGE;
    return 2;
}

bool number(const std::string& s, double& v) {
    try {
        std::size_t used = 0;
        v = std::stod(s, &used);
        return used == s.size() && v >= 0;
    } catch (...) {
        return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
        std::cout << USAGE << "scenario steps (docs/sim.md tells them all):\n";
        for (const auto& v : amp_sim::VERBS) std::cout << "  " << amp_sim::usage(v) << "\n";
        return args.empty() ? 2 : 0;
    }
    if (args[0] == "steps") {
        for (const auto& words : amp_sim::verb_words()) std::cout << words << "\n";
        return 0;
    }
    const std::string cmd = args[0];
    // `amp_sim COMMAND --help` as `amp_sim --help`.
    if (std::any_of(args.begin() + 1, args.end(), [](const std::string& a) { return a == "--help" || a == "-h"; })) {
        std::cout << USAGE;
        return 0;
    }
    std::vector<std::string> rest;
    std::string engine_name = "sim";
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--engine") {
            if (i + 1 >= args.size()) return usage_error("--engine needs a name");
            engine_name = args[++i];
        } else {
            rest.push_back(args[i]);
        }
    }
    std::unique_ptr<amp_sim::Board> engine;
    if (engine_name == "sim") {
        engine = amp_sim::make_sim_board();
#ifdef AMP_SIM_WITH_EMULATOR
    } else if (engine_name == "emulator") {
        const char* image = std::getenv("AMP_SIM_IMAGE");
        try {
            engine = amp_sim::make_emulator_board(image ? image : AMP_SIM_FIRMWARE_IMAGE);
        } catch (const std::exception& ex) {
            std::cerr << "amp_sim: cannot start the emulator: " << ex.what() << "\n";
            return 2;
        }
#endif
    } else {
        return usage_error("engine '" + engine_name + "' is not built into this amp_sim (available: " + ENGINES + ")");
    }

    if (cmd == "run") {
        std::string file;
        std::string out_dir;
        bool check_only = false;
        bool update = false;
        bool verbose = false;
        for (std::size_t i = 0; i < rest.size(); ++i) {
            if (rest[i] == "--out") {
                if (i + 1 >= rest.size()) return usage_error("--out needs a folder");
                out_dir = rest[++i];
            } else if (rest[i] == "--check") {
                check_only = true;
            } else if (rest[i] == "--update-references") {
                update = true;
            } else if (rest[i] == "--verbose" || rest[i] == "-v") {
                verbose = true;
            } else if (file.empty() && rest[i].rfind("--", 0) != 0) {
                file = rest[i];
            } else {
                return usage_error("unexpected argument '" + rest[i] + "'");
            }
        }
        if (file.empty()) return usage_error("run needs a scenario file");
        std::string source;
        std::string err;
        if (!amp_sim::read_file(file, source, err)) {
            std::cerr << "amp_sim: " << err << "\n";
            return 2;
        }
        const std::string dir = std::filesystem::path(file).parent_path().string();
        amp_sim::ParseOptions opt{dir, out_dir.empty() ? dir : out_dir, update};
        std::vector<std::string> errors;
        const auto scenario = amp_sim::parse_scenario(file, source, opt, errors);
        if (!errors.empty()) {
            for (const auto& e : errors) std::cerr << e << "\n";
            std::cerr << file << ": " << errors.size() << " malformed line(s); nothing was run\n";
            return 2;
        }
        if (check_only) {
            std::cout << file << ": " << scenario.steps.size() << " steps, well formed\n";
            return 0;
        }
        bench::apply_default_inputs(*engine);
        const int failed = amp_sim::run_scenario(*engine, scenario, verbose, update);
        if (failed < 0) return 3;
        unsigned expectations = 0;
        for (const auto& st : scenario.steps) {
            if (st.verb->role == amp_sim::Role::Expectation) ++expectations;
        }
        std::cout << file << ": " << scenario.steps.size() << " steps, " << expectations - failed << " passed, "
                  << failed << " failed (" << static_cast<double>(engine->now()) / amp_sim::CPU_HZ
                  << " s of virtual time)\n";
        return failed == 0 ? 0 : 1;
    }
    if (cmd == "live") {
        if (!rest.empty()) return usage_error("live takes no arguments");
        return amp_sim::live(*engine);
    }
    if (cmd == "web") {
        amp_sim::WebOptions o;
        for (std::size_t i = 0; i < rest.size(); ++i) {
            double v;
            if (rest[i] == "--port" && i + 1 < rest.size() && number(rest[i + 1], v) && v <= 65535 &&
                v == static_cast<double>(static_cast<int>(v))) {
                o.port = static_cast<int>(v);
                ++i;
            } else if (rest[i] == "--bind" && i + 1 < rest.size()) {
                o.bind = rest[++i];
            } else if (rest[i] == "--allow-host" && i + 1 < rest.size()) {
                o.allowed_hosts.push_back(rest[++i]);
            } else if (rest[i] == "--scenario" && i + 1 < rest.size()) {
                o.scenario = rest[++i];
            } else {
                return usage_error("web: bad argument '" + rest[i] +
                                   "' (--port N with N 0..65535, --bind ADDR, --allow-host NAME, --scenario FILE)");
            }
        }
        return amp_sim::web(*engine, o);
    }
    if (cmd == "soak") {
        amp_sim::SoakOptions o;
        bool have_hours = false;
        bool have_seed = false;
        for (std::size_t i = 0; i < rest.size(); ++i) {
            double v;
            if (rest[i] == "--hours" && i + 1 < rest.size() && number(rest[i + 1], v) && v > 0) {
                o.hours = v;
                have_hours = true;
                ++i;
            } else if (rest[i] == "--seed" && i + 1 < rest.size() && number(rest[i + 1], v) &&
                       v == static_cast<double>(static_cast<uint64_t>(v))) {
                o.seed = static_cast<uint64_t>(v);
                have_seed = true;
                ++i;
            } else if (rest[i] == "--verbose" || rest[i] == "-v") {
                o.verbose = true;
            } else {
                return usage_error("soak: bad argument '" + rest[i] +
                                   "' (--hours H with H > 0, --seed S a whole number)");
            }
        }
        if (!have_hours || !have_seed) return usage_error("soak needs --hours H and --seed S");
        return amp_sim::soak(*engine, o);
    }
    if (cmd == "bench") {
        amp_sim::BenchOptions o;
        for (std::size_t i = 0; i < rest.size(); ++i) {
            double v;
            if (rest[i] == "--seconds" && i + 1 < rest.size() && number(rest[i + 1], v) && v > 0) {
                o.seconds = v;
                ++i;
            } else if (rest[i] == "--transmit") {
                o.transmit = true;
            } else {
                return usage_error("bench: bad argument '" + rest[i] + "'");
            }
        }
        return amp_sim::bench(*engine, o);
    }
    return usage_error("unknown command '" + cmd + "'");
}
