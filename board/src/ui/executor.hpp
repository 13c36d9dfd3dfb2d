#pragma once

// Where the layer's work runs: a foreground executor for the UI thread (tasks and timers, read against a
// clock that tests replace), and a pool of background threads. Neither knows Qt: the window host wakes
// the foreground executor from Qt's event loop, and tests drive it with `App::settle()`.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tolvane_board::ui {

using Task = std::function<void()>;
using TimePoint = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

class Clock {
  public:
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
};

class SystemClock final : public Clock {
  public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
};

// A clock that moves only when told. Thread-safe.
class FakeClock final : public Clock {
  public:
    FakeClock() = default;
    explicit FakeClock(TimePoint start) : now_(start) {}
    TimePoint now() const override;
    void advance(Duration by);

  private:
    mutable std::mutex mutex_;
    TimePoint now_{std::chrono::hours(1)};
};

// Tasks for the UI thread: posted from any thread, run in order on the UI thread; timers run there once
// the clock reaches their deadline.
class ForegroundExecutor {
  public:
    explicit ForegroundExecutor(const Clock& clock);
    ForegroundExecutor(const ForegroundExecutor&) = delete;
    ForegroundExecutor& operator=(const ForegroundExecutor&) = delete;

    using TimerId = std::uint64_t;

    // Any thread.
    void post(Task task);
    TimerId post_at(TimePoint deadline, Task task);
    TimerId post_after(Duration delay, Task task) { return post_at(clock_.now() + delay, std::move(task)); }
    // A timer that has not run yet never will. Harmless for one that has.
    void cancel(TimerId id);

    // UI thread: runs every posted task and every due timer, and what they post in turn, until nothing is
    // ready. Returns how many ran.
    std::size_t run_ready();
    bool has_ready() const;
    std::optional<TimePoint> next_deadline() const;
    // Blocks until a task is posted, `done()` holds, or the deadline passes; false on the deadline.
    // `done` is checked under the executor's lock whenever `wake_waiters` is called.
    bool wait_for_work(TimePoint real_deadline, const std::function<bool()>& done);
    void wake_waiters();

    // Called from whichever thread posts, whenever ready work appears or the earliest deadline changes; the
    // window host turns it into a Qt event.
    void set_waker(std::function<void()> waker);

    const Clock& clock() const { return clock_; }
    bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }

  private:
    bool has_ready_locked() const;

    const Clock& clock_;
    std::thread::id ui_thread_;
    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<Task> queue_;
    // Ordered by deadline, then by id, so timers with the same deadline run in the order they were set.
    std::map<std::pair<TimePoint, TimerId>, Task> timers_;
    std::map<TimerId, TimePoint> timer_deadlines_;
    TimerId next_timer_ = 1;
    std::function<void()> waker_;
};

// A fixed pool of threads for work that must not block the UI thread.
class BackgroundExecutor {
  public:
    explicit BackgroundExecutor(std::size_t threads = 0);  // 0: the cores it may run on, at least two
    // Lets running tasks finish; tasks not started are dropped.
    ~BackgroundExecutor();
    BackgroundExecutor(const BackgroundExecutor&) = delete;
    BackgroundExecutor& operator=(const BackgroundExecutor&) = delete;

    void spawn(Task task);
    // Tasks queued or running.
    std::size_t in_flight() const;
    // Called on the pool thread after each task has finished.
    void set_on_done(std::function<void()> on_done);

  private:
    void run();

    mutable std::mutex mutex_;
    std::condition_variable work_;
    std::deque<Task> queue_;
    std::size_t running_ = 0;
    bool stopping_ = false;
    std::function<void()> on_done_;
    std::vector<std::thread> threads_;
};

}  // namespace tolvane_board::ui
