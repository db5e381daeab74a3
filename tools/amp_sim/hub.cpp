// The engine's loop of the web panel.
#include "hub.h"

#include <algorithm>

namespace amp_sim {

namespace {

constexpr auto TICK = std::chrono::milliseconds(10);
// A step never runs more virtual time than this much wall time asks for, so a
// long stall falls behind instead of jumping ahead; short ones (the engine
// thread preempted on a busy machine) are made up.
constexpr double MAX_STEP_WALL_S = 0.25;
constexpr auto IDLE_PUBLISH = std::chrono::milliseconds(250);  // the clock moves on an unchanged screen
constexpr auto SPEED_WINDOW = std::chrono::seconds(1);         // the achieved speed is measured over this

}  // namespace

std::optional<PanelInputs> run_board(PanelBoard& board, Hub& hub, bool (*stop)()) {
    Snapshot snap;
    // After a power cycle in place the pages' streams go on: numbers go on too.
    snap.seq = hub.latest().seq;
    Snapshot last;
    auto wall = Clock::now();
    auto published = wall;
    double owed = 0.0;  // virtual cycles asked for and not yet run
    // The achieved speed: virtual time run over the last window of wall time.
    auto window = wall;
    Cycles window_from = board.now();
    double achieved = 0.0;
    while (!stop()) {
        const bool acted = hub.serve(board) > 0;
        if (auto cycle = board.power_cycle_asked()) return cycle;
        const auto t = Clock::now();
        // Paused and asked nothing: nothing to copy out until the clock's
        // next publish, and no reason to wake before a request.
        if (!board.running() && !acted && t - published < IDLE_PUBLISH) {
            wall = t;
            hub.idle(published + IDLE_PUBLISH);
            continue;
        }
        const double dt = std::min(std::chrono::duration<double>(t - wall).count(), MAX_STEP_WALL_S);
        wall = t;
        if (board.running()) {
            owed += dt * board.speed() * static_cast<double>(CPU_HZ);
            // Whole milliseconds, so the recorded steps land on round times.
            const auto ms = static_cast<Cycles>(owed / static_cast<double>(CYCLES_PER_MS));
            if (ms > 0) {
                owed -= static_cast<double>(ms * CYCLES_PER_MS);
                board.run_to((board.now() / CYCLES_PER_MS + ms) * CYCLES_PER_MS);
            }
        } else {
            owed = 0.0;
        }
        if (!board.running()) {
            achieved = 0.0;
            window = t;
            window_from = board.now();
        } else if (t - window >= SPEED_WINDOW) {
            const double v = static_cast<double>(board.now() - window_from) / static_cast<double>(CPU_HZ);
            achieved = v / std::chrono::duration<double>(t - window).count();
            window = t;
            window_from = board.now();
        }
        board.fill(snap);
        snap.achieved = achieved;
        if (!snap.same_view(last) || t - published >= IDLE_PUBLISH) {
            ++snap.seq;
            hub.publish(snap);
            last = snap;
            published = t;
        }
        hub.idle(t + TICK);
    }
    return std::nullopt;
}

}  // namespace amp_sim
