// Start-up against a PTT edge on the simulated board: the edge is made at
// every interruption point (platform call) from the end of the line set-up to
// past the first band, for both power-up levels; half a second later the
// flag, the lamp and the attenuator must agree with the line, and the filter
// must be the band data's. A power-up happens once per process, so every point runs in
// a child process of its own (forked before any power-up, when the test has
// no other thread).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <app/corvel.h>
#include <board/board.h>
#include <support/board_lines.h>

namespace {

constexpr unsigned BAND = 5;         // not the start-up filter code
constexpr unsigned PAST_STEP = 100;  // points tried past the backlight going on: the first band and on
constexpr double SETTLED_MS = 500;

struct Report {
    unsigned points = 0;       // interruption points in the window (scout run)
    sim::Cycles injected = 0;  // when the edge was made (injection runs)
    char verdict[200] = {};    // empty: the board agrees with the line
};

// Runs to the end of the line set-up (PA15 made an input).
bool to_line_set_up() {
    return sim::run_until([] { return sim::pin_mode(pin_of(PTT_IN)) == sim::PinMode::Input; }, sim::ms(100));
}

// Runs on by n interruption points (run_until checks its condition at each).
bool skip_points(unsigned n) {
    unsigned seen = 0;
    return n == 0 || sim::run_until([&] { return ++seen >= n; }, sim::ms(100));
}

void start(bool ptt) {
    sim::set_adc(ADC_KEYS.pin, ladder::NONE);  // no button
    sim::attach_ina226(0x40, 9600);
    drive_band_code(BAND);
    drive(PTT_IN, ptt);
    sim::power_up();
}

// Runs fn in a child process and returns what it wrote.
template <typename Fn>
bool in_child(Report& out, Fn fn) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        Report r;
        fn(r);
        const ssize_t n = write(fds[1], &r, sizeof r);
        _exit(n == static_cast<ssize_t>(sizeof r) ? 0 : 1);
    }
    close(fds[1]);
    const ssize_t n = read(fds[0], &out, sizeof out);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return n == static_cast<ssize_t>(sizeof out) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void check(Report& r, bool ptt) {
    sim::run_for_ms(SETTLED_MS);
    std::string m;
    const unsigned lines = att_lines_code();
    if (flag_ptt_on != (ptt ? 1u : 0u)) m += "flag_ptt_on " + std::to_string(flag_ptt_on) + "; ";
    if (active(PTT_LED) != ptt) m += std::string("lamp ") + (ptt ? "dark" : "lit") + "; ";
    if (att_data > 63) m += "att_data " + std::to_string(att_data) + "; ";
    if (lines != (ptt ? att_data : 0u)) m += "attenuator lines " + std::to_string(lines) + "; ";
    // Transmitting or not: keyed during start-up, the filter is the band data's too.
    if (lpf_lines_code() != BAND) m += "filter code " + std::to_string(lpf_lines_code()) + "; ";
    std::snprintf(r.verdict, sizeof r.verdict, "%s", m.c_str());
}

class StartupPttSweep : public ::testing::TestWithParam<bool> {};

TEST_P(StartupPttSweep, EdgeAtEveryInterruptionPointLeavesTheBoardMatchingTheLine) {
    const bool at_power_up = GetParam();
    Report window;
    ASSERT_TRUE(in_child(window, [&](Report& r) {
        start(at_power_up);
        if (!to_line_set_up()) return;
        // The backlight goes on in the step after the handler's start-up call.
        unsigned seen = 0;
        if (!sim::run_until([&] { return ++seen, level(LCD_BACKLIGHT); }, sim::ms(100))) return;
        r.points = seen + PAST_STEP;
    }));
    ASSERT_GT(window.points, PAST_STEP);

    unsigned failures = 0;
    for (unsigned k = 0; k < window.points; ++k) {
        Report r;
        ASSERT_TRUE(in_child(r,
                             [&](Report& out) {
                                 start(at_power_up);
                                 if (!to_line_set_up() || !skip_points(k)) return;
                                 out.injected = sim::now();
                                 drive(PTT_IN, !at_power_up);
                                 check(out, !at_power_up);
                             }))
            << "child for point " << k;
        ASSERT_GT(r.injected, 0u) << "point " << k << " not reached";
        if (r.verdict[0] != '\0') {
            ++failures;
            ADD_FAILURE() << "edge at interruption point " << k << " after the line set-up (cycle " << r.injected
                          << "): " << r.verdict;
        }
    }
    std::printf("PTT %s at power-up: %u interruption points tried, %u failed\n", at_power_up ? "high" : "low",
                window.points, failures);
    EXPECT_GT(window.points, 20u);
}

INSTANTIATE_TEST_SUITE_P(Levels, StartupPttSweep, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "High" : "Low"; });

}  // namespace
