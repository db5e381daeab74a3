// Between the web server's handler threads and the engine's thread: commands
// one way, snapshots the other; and the engine's loop at wall-clock pace.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "panel.h"

namespace amp_sim {

using Clock = std::chrono::steady_clock;

inline constexpr std::size_t MAX_QUEUE = 256;  // commands waiting for the engine
// A request not begun on the engine's thread within this is dropped, never
// run: no work outlives its answer. One begun is waited for (its work is
// bounded: MAX_STEP_PASSES, MAX_REQUEST_TIME).
inline constexpr auto ENGINE_ANSWER = std::chrono::seconds(10);

class Hub {
public:
    // From a handler: runs the action on the engine's thread and waits for it.
    Reply call(Action action) {
        std::future<Reply> answer;
        auto job = std::make_shared<Job>();
        {
            std::lock_guard lock(m_);
            if (stopping_) return Reply{503, "the server is stopping\n", "text/plain"};
            if (queue_.size() >= MAX_QUEUE)
                return Reply{429, "too many requests waiting for the board\n", "text/plain"};
            job->action = std::move(action);
            answer = job->promise.get_future();
            queue_.push_back(job);
        }
        wake_.notify_all();
        if (answer.wait_for(ENGINE_ANSWER) != std::future_status::ready) {
            auto queued = Job::Queued;
            if (job->state.compare_exchange_strong(queued, Job::Dropped))
                return Reply{503, "the board is busy: the request was dropped, not run\n", "text/plain"};
        }
        return answer.get();
    }

    // From the engine's thread: runs the queued actions; tells how many.
    std::size_t serve(PanelBoard& board) {
        std::deque<std::shared_ptr<Job>> work;
        {
            std::lock_guard lock(m_);
            work.swap(queue_);
        }
        std::size_t done = 0;
        for (auto at = work.begin(); at != work.end(); ++at) {
            // Asked after a power cycle: for the board powered up again.
            if (board.power_cycle_asked()) {
                std::lock_guard lock(m_);
                queue_.insert(queue_.begin(), at, work.end());
                break;
            }
            auto queued = Job::Queued;
            if (!(*at)->state.compare_exchange_strong(queued, Job::Begun)) continue;  // its caller gave up
            (*at)->promise.set_value((*at)->action(board));
            ++done;
        }
        return done;
    }
    // Sleeps until the next step is due or a command arrives.
    void idle(Clock::time_point until) {
        std::unique_lock lock(m_);
        wake_.wait_until(lock, until, [&] { return stopping_ || !queue_.empty(); });
    }

    void publish(const Snapshot& s) {
        {
            std::lock_guard lock(m_);
            snap_ = s;
        }
        changed_.notify_all();
    }
    Snapshot latest() const {
        std::lock_guard lock(m_);
        return snap_;
    }
    // A snapshot newer than seq, or nothing after the wait (or when stopping).
    std::optional<Snapshot> newer(uint64_t seq, Clock::duration wait) {
        std::unique_lock lock(m_);
        if (!changed_.wait_for(lock, wait, [&] { return stopping_ || snap_.seq > seq; }) || stopping_)
            return std::nullopt;
        return snap_;
    }

    void stop() {
        {
            std::lock_guard lock(m_);
            stopping_ = true;
            for (auto& job : queue_) {
                auto queued = Job::Queued;
                if (job->state.compare_exchange_strong(queued, Job::Dropped))
                    job->promise.set_value(Reply{503, "the server is stopping\n", "text/plain"});
            }
            queue_.clear();
        }
        wake_.notify_all();
        changed_.notify_all();
    }
    bool stopping() const {
        std::lock_guard lock(m_);
        return stopping_;
    }

private:
    // A request's action on its way to the engine's thread: begun there, or
    // dropped by its caller who gave up waiting, whichever comes first.
    struct Job {
        enum State { Queued, Begun, Dropped };
        Action action;
        std::promise<Reply> promise;
        std::atomic<State> state{Queued};
    };
    mutable std::mutex m_;
    std::condition_variable wake_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<Job>> queue_;
    Snapshot snap_;
    bool stopping_ = false;
};

// Runs the board until stop() holds or a power cycle is asked (then returns
// the inputs to start again with): queued commands, then virtual time at
// wall-clock pace times the speed, then a snapshot for the pages.
std::optional<PanelInputs> run_board(PanelBoard& board, Hub& hub, bool (*stop)());

}  // namespace amp_sim
