// Virtual time, interrupt delivery and the firmware's turns on the simulated board.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "handover.h"
#include "sim_internal.h"

extern "C" {
void SysTick_Handler(void);
void DMA1_Channel1_IRQHandler(void);
void EXTI15_10_IRQHandler(void);
}
int firmware_main();  // the firmware's main, renamed for the host build

namespace sim::detail {

SimBoard& board() {
    static SimBoard b;
    return b;
}

namespace {

// The run the driver asked for, and the hand-over of the processor.
struct Runner {
    bool started = false;
    Cycles deadline = 0;
    std::function<bool()> until;
    bool until_hit = false;
    std::optional<Handover> handover;
};

#ifndef __EMSCRIPTEN__
// The firmware's static storage, gathered into one range at link time
// (cmake/host_firmware_storage.ld), and its power-up image.
extern "C" char amp_firmware_storage_begin[];
extern "C" char amp_firmware_storage_end[];

// Byte by byte and unseen by the address sanitizer: the range holds the
// globals' red zones too, which only this copy may touch.
[[gnu::no_sanitize_address]] void copy_storage(volatile char* to, const volatile char* from, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
}

// Taken before anything runs the firmware: the firmware has no dynamic
// initialisation, so every global still holds its value from the image.
const std::vector<char>& storage_image() {
    static const std::vector<char> image = [] {
        // Two symbols of the link, not one object: their distance is taken as addresses.
        const auto begin = reinterpret_cast<std::uintptr_t>(amp_firmware_storage_begin);
        const auto end = reinterpret_cast<std::uintptr_t>(amp_firmware_storage_end);
        std::vector<char> copy(end - begin);
        copy_storage(copy.data(), amp_firmware_storage_begin, copy.size());
        return copy;
    }();
    return image;
}
// Saved while the program starts, before any test or tool runs the firmware.
[[maybe_unused]] const std::size_t storage_bytes = storage_image().size();
#endif

Runner& runner() {
    static Runner r;
    return r;
}

// Asked at every platform call: a flag of the thread itself is far cheaper
// than comparing thread ids.
thread_local bool is_firmware_thread = false;

bool on_firmware_thread() {
    return is_firmware_thread;
}

// Firmware side: give the turn back to the test and wait for the next one.
void yield_to_test() {
    is_firmware_thread = false;
    runner().handover->yield();
    is_firmware_thread = true;
}

bool time_is_up() {
    auto& r = runner();
    if (board().now >= r.deadline) return true;
    if (r.until && r.until()) {
        r.until_hit = true;
        return true;
    }
    return false;
}

void check_yield() {
    if (!on_firmware_thread()) return;
    while (time_is_up()) {
        yield_to_test();
        service();
    }
}

bool heap_later(const Event& a, const Event& b) {
    return a.time != b.time ? a.time > b.time : a.seq > b.seq;
}

// Highest-priority exception that may pre-empt what runs now; -1 = SysTick.
bool next_exception(int& which, int& prio) {
    auto& b = board();
    if (b.primask) return false;
    const int current = b.active.empty() ? 256 : b.active.back();
    which = 0;
    prio = 256;
    for (int n = 0; n < static_cast<int>(b.irq.size()); ++n) {
        const auto& e = b.irq[n];
        if (e.enabled && e.pending && e.priority < prio) {
            prio = e.priority;
            which = n;
        }
    }
    // System exceptions have lower exception numbers than every IRQ, so on a
    // tie of priority the tick would go first; strictly lower wins otherwise.
    if (b.systick.pending && b.systick.enabled && b.systick.priority <= prio) {
        prio = b.systick.priority;
        which = -1;
    }
    return prio < current;
}

}  // namespace

void schedule(Cycles t, std::function<void()> fn) {
    auto& b = board();
    b.events.push_back(Event{t, b.event_seq++, std::move(fn)});
    std::push_heap(b.events.begin(), b.events.end(), heap_later);
}

void set_pending(int irqn) {
    auto& e = board().irq[static_cast<size_t>(irqn)];
    if (!e.pending) board().npending++;
    e.pending = true;
}

void set_systick_pending() {
    auto& b = board();
    if (!b.systick.pending) b.npending++;
    b.systick.pending = true;
}

void service() {
    auto& b = board();
    int which = 0;
    int prio = 0;
    while (next_exception(which, prio)) {
        b.active.push_back(prio);
        b.npending--;
        if (which < 0) {
            b.systick.pending = false;
            SysTick_Handler();
        } else {
            b.irq[static_cast<size_t>(which)].pending = false;
            record(Op::Irq, {static_cast<uint32_t>(which)});
            if (which == DMA1_Channel1_IRQn) {
                DMA1_Channel1_IRQHandler();
            } else if (which == EXTI15_10_IRQn) {
                EXTI15_10_IRQHandler();
            }
        }
        b.active.pop_back();
    }
}

void step(Cycles dt) {
    auto& b = board();
    const Cycles target = b.now + dt;
    // Fast path: nothing falls due and nothing is pending, so only time moves.
    if (b.npending == 0 && (!b.systick_running || target < b.next_tick) &&
        (b.events.empty() || target < b.events.front().time)) {
        auto& r = runner();
        if (!on_firmware_thread() || (target < r.deadline && !r.until)) {
            b.now = target;
            return;
        }
    }
    for (;;) {
        Cycles next = target;
        if (b.systick_running) next = std::min(next, b.next_tick);
        if (!b.events.empty()) next = std::min(next, b.events.front().time);
        if (on_firmware_thread()) next = std::min(next, std::max(runner().deadline, b.now));
        b.now = std::max(b.now, next);
        if (b.systick_running && b.now >= b.next_tick) {
            set_systick_pending();
            b.next_tick += CYCLES_PER_MS;
        }
        while (!b.events.empty() && b.events.front().time <= b.now) {
            std::pop_heap(b.events.begin(), b.events.end(), heap_later);
            Event e = std::move(b.events.back());
            b.events.pop_back();
            e.fn();
        }
        service();
        check_yield();
        if (b.now >= target) break;
    }
}

void record(Op op, std::array<uint32_t, 5> args) {
    auto& b = board();
    if (b.trace_on) b.trace.push_back(Call{op, args});
}

bool should_fail(Op op) {
    auto& b = board();
    auto it = b.fail_countdown.find(op);
    if (it == b.fail_countdown.end()) return false;
    if (--it->second == 0) {
        b.fail_countdown.erase(it);
        record(Op::InjectedFailure, {static_cast<uint32_t>(op)});
        return true;
    }
    return false;
}

void park_forever() {
    board().halted = true;
    for (;;) step(CYCLES_PER_MS);
}

}  // namespace sim::detail

namespace sim {
using namespace detail;

Cycles now() {
    return board().now;
}
double now_ms() {
    return static_cast<double>(board().now) / static_cast<double>(CYCLES_PER_MS);
}

void power_up() {
    auto& r = runner();
    if (r.started) {
        std::fprintf(stderr, "sim: power_up() on a powered board; power_cycle() powers it up again\n");
        std::abort();
    }
    r.started = true;
    r.deadline = board().now;
    r.handover.emplace();
    r.handover->start([] {
        is_firmware_thread = true;
        service();
        firmware_main();
    });
}

bool powered() {
    return runner().started;
}

void power_cycle() {
    auto& r = runner();
    if (!r.started) {
        power_up();
        return;
    }
#ifdef __EMSCRIPTEN__
    // The browser's module starts a new instance instead: its memory is the image.
    std::fprintf(stderr, "sim: power_cycle() needs the host's storage range\n");
    std::abort();
#else
    // The firmware stops where it waits for its turn (its context unwinds),
    // its storage goes back to the image, and the board starts again.
    r.handover.reset();
    r.started = false;
    r.until = nullptr;
    r.until_hit = false;
    const auto& image = storage_image();
    copy_storage(amp_firmware_storage_begin, image.data(), image.size());
    power_cycle_board();
    power_up();
#endif
}

void run_for(Cycles dt) {
    auto& r = runner();
    if (!r.started) {
        advance(dt);
        return;
    }
    r.deadline = board().now + dt;
    r.handover->resume();
}

bool run_until(const std::function<bool()>& pred, Cycles limit) {
    auto& r = runner();
    r.until = pred;
    r.until_hit = false;
    run_for(limit);
    r.until = nullptr;
    return r.until_hit || pred();
}

void at(Cycles t, std::function<void()> fn) {
    schedule(t, std::move(fn));
}

void advance(Cycles dt) {
    step(dt);
}

bool halted() {
    return board().halted;
}
bool interrupts_masked() {
    return board().primask;
}
int current_priority() {
    return board().active.empty() ? 256 : board().active.back();
}

void enable_trace(bool on) {
    board().trace_on = on;
}
const std::vector<Call>& trace() {
    return board().trace;
}
void clear_trace() {
    board().trace.clear();
}

std::string to_string(const Call& c) {
    static constexpr const char* names[] = {"Init",
                                            "EnableClock",
                                            "RemapSwjNoJtag",
                                            "OscConfig",
                                            "ClockConfig",
                                            "PeriphClkConfig",
                                            "GpioInit",
                                            "GpioWritePin",
                                            "LineWrite",
                                            "NvicSetPriorityGrouping",
                                            "NvicSetPriority",
                                            "NvicEnableIrq",
                                            "NvicDisableIrq",
                                            "DisableInterrupts",
                                            "EnableInterrupts",
                                            "Halt",
                                            "Delay",
                                            "DmaInit",
                                            "AdcInit",
                                            "AdcConfigChannel",
                                            "AdcCalibrationStart",
                                            "AdcStartDma",
                                            "I2cInit",
                                            "I2cRecovery",
                                            "I2cIsDeviceReady",
                                            "SpiInit",
                                            "SpiByte",
                                            "Irq",
                                            "InjectedFailure"};
    static_assert(std::size(names) == static_cast<size_t>(Op::InjectedFailure) + 1);
    std::string s = names[static_cast<size_t>(c.op)];
    char buf[16];
    for (size_t i = 0; i < c.args.size(); ++i) {
        std::snprintf(buf, sizeof buf, "0x%X", static_cast<unsigned>(c.args[i]));
        s += (i == 0 ? "(" : ", ");
        s += buf;
    }
    return s + ")";
}

void fail_call(Op op, unsigned nth) {
    board().fail_countdown[op] = nth;
}

void on_delay(std::function<void(uint32_t)> hook) {
    board().delay_hook = std::move(hook);
}
bool in_delay() {
    return board().in_delay;
}

}  // namespace sim
