// The amp_sim commands; each returns the process exit code.
#pragma once

#include <cstdint>
#include <string>

#include "engine.h"

namespace amp_sim {

struct SoakOptions {
    double hours = 1.0;
    uint64_t seed = 1;
    bool verbose = false;
};
int soak(Engine& engine, const SoakOptions& options);

struct BenchOptions {
    double seconds = 60.0;
    bool transmit = false;
};
int bench(Engine& engine, const BenchOptions& options);

int live(Engine& engine);

// CPU time this process has used, in seconds.
double cpu_seconds();

}  // namespace amp_sim
