// How much faster than real time the work screen runs.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include "commands.h"
#include "front_end.h"
#include "scenario.h"

namespace amp_sim {

// User and system time of the whole process in seconds, all threads included. Only the difference
// between two calls is of use for timing a stretch of code.
double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int bench(Board& e, const BenchOptions& o) {
    apply_default_inputs(e);
    e.enable_line_log(false);
    // The inputs are set before power-up, so the board starts with PTT already high and the
    // warm-up second is spent transmitting too.
    if (o.transmit) {
        e.drive(PTT_IN, true);
        e.set_adc(Channel::Forward, watts_to_count(50.0, 50.0));
        e.set_adc(Channel::Reflected, watts_to_count(2.0, 50.0));
        e.set_adc(Channel::Current, amps_to_count(12.0));
    }
    uint64_t passes = 0;
    // A 10 ms delay is taken as the mark of one work screen pass. Those before the first frame
    // belong to start-up and are not counted.
    e.on_delay([&passes, &e](uint32_t ms) { passes += ms == 10 && e.frames() > 0 ? 1 : 0; });
    e.power_up();
    e.run_for(CPU_HZ);  // start-up and the first filter steps
    // Both counters have been running since power-up, so their values here are subtracted later to
    // leave only the measured stretch.
    const uint64_t passes0 = passes;
    const unsigned frames0 = e.frames();
    const Cycles total = static_cast<Cycles>(o.seconds * static_cast<double>(CPU_HZ));
    const auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = cpu_seconds();
    for (Cycles done = 0; done < total;) {
        // Runs in slices of at most a tenth of a virtual second, the last one cut to fit: 0.25 s
        // runs as 0.1, 0.1 and 0.05.
        const Cycles chunk = std::min<Cycles>(total - done, CPU_HZ / 10);
        e.run_for(chunk);
        done += chunk;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = cpu_seconds() - cpu0;
    // The callback refers to the local pass counter, while the board belongs to the caller and
    // outlives this call, so it is detached before returning.
    e.on_delay(nullptr);
    // Virtual seconds over wall seconds: 10 s run in 0.5 s gives 20x. A clock difference of zero
    // prints 0 instead of dividing by it.
    const double ratio = wall > 0 ? o.seconds / wall : 0.0;
    std::printf("bench: work screen %s, %.1f s of virtual time in %.3f s of wall time (%.3f s of CPU time)\n",
                o.transmit ? "transmitting (50 W, 2 W reflected)" : "receiving", o.seconds, wall, cpu);
    std::printf("  passes %llu (%.1f per virtual second), frames %u, %.1f us of CPU time per pass\n",
                static_cast<unsigned long long>(passes - passes0), static_cast<double>(passes - passes0) / o.seconds,
                e.frames() - frames0, passes > passes0 ? cpu * 1e6 / static_cast<double>(passes - passes0) : 0.0);
    std::printf(
        "  speed: %.2fx real time by the wall clock, %.2fx by CPU time (the wall clock counts\n"
        "         time lost to other processes on a busy machine)\n",
        ratio, cpu > 0 ? o.seconds / cpu : 0.0);
    // A halted board still gets its figures printed; only the result of 1 tells the caller that
    // they come from a run that stopped.
    return e.halted() ? 1 : 0;
}

}  // namespace amp_sim
