/*
 * Runs tasks in two places: a queue with timers that is drained by whichever thread calls
 * `run_ready`, and a pool of worker threads. Work usually goes through both, as a pool task ends
 * by posting its result to the foreground queue. Each executor guards its state with its own mutex
 * and runs tasks with that mutex released, so a task may post, cancel or spawn more work.
 */
#include "ui/executor.hpp"

#include <algorithm>

#include "cores.hpp"

namespace tolvane_board::ui {

TimePoint FakeClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void FakeClock::advance(Duration by) {
    std::lock_guard lock(mutex_);
    now_ += by;
}

ForegroundExecutor::ForegroundExecutor(const Clock& clock)
    : clock_(clock), ui_thread_(std::this_thread::get_id()) {}

void ForegroundExecutor::post(Task task) {
    // Copied under the lock but called after it is released, so the waker may itself call back
    // into this executor.
    std::function<void()> waker;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
        waker = waker_;
    }
    posted_.notify_all();
    if (waker) waker();
}

ForegroundExecutor::TimerId ForegroundExecutor::post_at(TimePoint deadline, Task task) {
    std::function<void()> waker;
    TimerId id;
    {
        std::lock_guard lock(mutex_);
        id = next_timer_++;
        // Keyed by deadline, then id, so timers with equal deadlines fire in the order they were
        // made. The second map finds the deadline from the id for `cancel`; both must change
        // together.
        timers_.emplace(std::pair{deadline, id}, std::move(task));
        timer_deadlines_.emplace(id, deadline);
        waker = waker_;
    }
    posted_.notify_all();
    if (waker) waker();
    return id;
}

void ForegroundExecutor::cancel(TimerId id) {
    std::lock_guard lock(mutex_);
    auto it = timer_deadlines_.find(id);
    // A timer that has fired or was already cancelled is no longer listed, so cancelling it again
    // does nothing.
    if (it == timer_deadlines_.end()) return;
    timers_.erase({it->second, id});
    timer_deadlines_.erase(it);
}

// The caller must hold `mutex_`. A deadline equal to now counts as due.
bool ForegroundExecutor::has_ready_locked() const {
    return !queue_.empty() || (!timers_.empty() && timers_.begin()->first.first <= clock_.now());
}

bool ForegroundExecutor::has_ready() const {
    std::lock_guard lock(mutex_);
    return has_ready_locked();
}

std::optional<TimePoint> ForegroundExecutor::next_deadline() const {
    std::lock_guard lock(mutex_);
    if (timers_.empty()) return std::nullopt;
    return timers_.begin()->first.first;
}

// Queued tasks go before due timers, and the lock is retaken for each one. Tasks posted meanwhile
// run in this same call, so a task that always reposts itself would keep it from returning.
std::size_t ForegroundExecutor::run_ready() {
    std::size_t ran = 0;
    for (;;) {
        Task task;
        {
            std::lock_guard lock(mutex_);
            if (!queue_.empty()) {
                task = std::move(queue_.front());
                queue_.pop_front();
            } else if (!timers_.empty() && timers_.begin()->first.first <= clock_.now()) {
                auto first = timers_.begin();
                timer_deadlines_.erase(first->first.second);
                task = std::move(first->second);
                timers_.erase(first);
            } else {
                return ran;
            }
        }
        task();
        ++ran;
    }
}

// `done` is called with `mutex_` held, so it must not call methods here that lock it. False means
// the deadline passed with the queue empty and `done` still false.
bool ForegroundExecutor::wait_for_work(TimePoint real_deadline, const std::function<bool()>& done) {
    std::unique_lock lock(mutex_);
    return posted_.wait_until(lock, real_deadline, [&] { return !queue_.empty() || done(); });
}

void ForegroundExecutor::wake_waiters() {
    // Taking the lock orders this after a waiter's check, so the notification cannot fall between its check
    // and its wait.
    { std::lock_guard lock(mutex_); }
    posted_.notify_all();
}

void ForegroundExecutor::set_waker(std::function<void()> waker) {
    std::lock_guard lock(mutex_);
    waker_ = std::move(waker);
}

BackgroundExecutor::BackgroundExecutor(std::size_t threads) {
    // Zero means one thread per usable core but at least two: 1 core gives 2 threads, 8 give 8.
    if (threads == 0) threads = std::max(2u, tolvane::usable_cores());
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

BackgroundExecutor::~BackgroundExecutor() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Tasks not yet started are dropped; those already running are finished, since the joins
        // below wait for them.
        queue_.clear();
    }
    work_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void BackgroundExecutor::spawn(Task task) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        queue_.push_back(std::move(task));
    }
    work_.notify_one();
}

std::size_t BackgroundExecutor::in_flight() const {
    std::lock_guard lock(mutex_);
    return queue_.size() + running_;
}

void BackgroundExecutor::set_on_done(std::function<void()> on_done) {
    std::lock_guard lock(mutex_);
    on_done_ = std::move(on_done);
}

void BackgroundExecutor::run() {
    for (;;) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            task = std::move(queue_.front());
            queue_.pop_front();
            // Counted under the same lock as the pop, so `in_flight` never misses a task between
            // queue and run.
            ++running_;
        }
        task();
        task = nullptr;  // what the task captured is released here, off the UI thread's back
        std::function<void()> on_done;
        {
            std::lock_guard lock(mutex_);
            --running_;
            on_done = on_done_;
        }
        // Called on the worker thread, after the count has dropped, so `in_flight` no longer
        // includes this task.
        if (on_done) on_done();
    }
}

}  // namespace tolvane_board::ui
