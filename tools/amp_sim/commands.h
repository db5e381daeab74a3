// The amp_sim commands; each returns the process exit code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "front_end.h"

namespace amp_sim {

struct SoakOptions {
    double hours = 1.0;
    uint64_t seed = 1;
    bool verbose = false;
};
int soak(Board& engine, const SoakOptions& options);

struct BenchOptions {
    double seconds = 60.0;
    bool transmit = false;
};
int bench(Board& engine, const BenchOptions& options);

// A tap on a panel's button (a key in the terminal, a click in the browser)
// holds it this long.
inline constexpr Cycles TAP_HELD = 150 * CYCLES_PER_MS;
// Let go this long before the next press, so the firmware takes them apart.
inline constexpr Cycles TAP_GAP = 100 * CYCLES_PER_MS;

int live(Board& engine);

struct WebOptions {
    std::string bind = "127.0.0.1";
    int port = 8080;       // 0: any free port
    std::string scenario;  // a scenario file to step through from power-up, or empty
    // Host names a request may give besides addresses and localhost (--allow-host).
    std::vector<std::string> allowed_hosts;
};
int web(Board& engine, const WebOptions& options);

// CPU time this process has used, in seconds.
double cpu_seconds();

}  // namespace amp_sim
