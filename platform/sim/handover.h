// The one processor handed between the firmware and whoever drives the board
// (a test, a tool, the page): exactly one of them runs at any time, and only
// the driver decides how long the firmware gets.
//
// Natively the firmware runs on an OS thread of its own and the two take
// turns through a condition variable. In the browser there are no threads
// without cross-origin isolation, so the firmware runs on an emscripten fiber
// instead: Asyncify switches between the two stacks by unwinding and
// rewinding the wasm stack, all within the driver's call into the module.
#pragma once

#include <cstddef>
#include <functional>

#ifdef __EMSCRIPTEN__
#include <emscripten/fiber.h>

#include <memory>
#else
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

namespace sim::detail {

// Thrown inside the firmware's context to end it when the process ends.
struct Stop {};

#ifndef __EMSCRIPTEN__

class Handover {
public:
    // The firmware's context runs body from the first resume() on.
    void start(std::function<void()> body) {
        thread_ = std::thread([this, body = std::move(body)] {
            {
                std::unique_lock lock(m_);
                cv_.wait(lock, [&] { return firmware_turn_; });
            }
            try {
                if (!stopping_) body();
            } catch (const Stop&) {
            }
            std::unique_lock lock(m_);
            finished_ = true;
            firmware_turn_ = false;
            cv_.notify_all();
        });
    }

    // Driver: the firmware runs until it yields or its body ends.
    void resume() {
        std::unique_lock lock(m_);
        if (finished_) return;
        firmware_turn_ = true;
        cv_.notify_all();
        cv_.wait(lock, [&] { return !firmware_turn_; });
    }

    // Firmware: the turn goes back to the driver; throws Stop when the board
    // is being taken down.
    void yield() {
        std::unique_lock lock(m_);
        firmware_turn_ = false;
        cv_.notify_all();
        cv_.wait(lock, [&] { return firmware_turn_; });
        if (stopping_) throw Stop{};
    }

    ~Handover() {
        if (!thread_.joinable()) return;
        {
            std::unique_lock lock(m_);
            stopping_ = true;
            firmware_turn_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool firmware_turn_ = false;
    bool stopping_ = false;
    bool finished_ = false;
    std::thread thread_;
};

#else

class Handover {
public:
    void start(std::function<void()> body) {
        body_ = std::move(body);
        emscripten_fiber_init(&firmware_, &Handover::entry, this, firmware_stack_->bytes, STACK,
                              firmware_unwind_->bytes, UNWIND);
        emscripten_fiber_init_from_current_context(&driver_, driver_unwind_->bytes, UNWIND);
    }

    void resume() {
        if (!finished_) emscripten_fiber_swap(&driver_, &firmware_);
    }

    void yield() { emscripten_fiber_swap(&firmware_, &driver_); }

    // The page never takes the board down: its fiber simply stays parked.

private:
    // The firmware's C stack (its deepest path is a few hundred bytes on the
    // chip; the host's formatting and std::function calls need more), and
    // room for each side's unwound wasm call stack.
    static constexpr std::size_t STACK = 256 * 1024;
    static constexpr std::size_t UNWIND = 64 * 1024;

    // The wasm C stack must stay 16-byte aligned, and the compiler counts on
    // it: it forms a frame's addresses with `or` ((sp + 16) | 8 for a local
    // array's second element), which on a stack 8 bytes off lands on the
    // element before. This malloc aligns to 8 only, so the blocks ask for 16.
    static constexpr std::size_t STACK_ALIGN = 16;
    template <std::size_t N>
    struct alignas(STACK_ALIGN) Block {
        static_assert(N % STACK_ALIGN == 0, "the stack's top is aligned too");
        std::byte bytes[N];
    };

    static void entry(void* self) {
        auto* h = static_cast<Handover*>(self);
        h->body_();
        h->finished_ = true;
        // A fiber must not return: park here, handing the turn back for good.
        for (;;) emscripten_fiber_swap(&h->firmware_, &h->driver_);
    }

    std::function<void()> body_;
    bool finished_ = false;
    emscripten_fiber_t driver_{};
    emscripten_fiber_t firmware_{};
    using CStack = Block<STACK>;
    using Unwound = Block<UNWIND>;
    std::unique_ptr<CStack> firmware_stack_ = std::make_unique<CStack>();
    std::unique_ptr<Unwound> firmware_unwind_ = std::make_unique<Unwound>();
    std::unique_ptr<Unwound> driver_unwind_ = std::make_unique<Unwound>();
};

#endif

}  // namespace sim::detail
