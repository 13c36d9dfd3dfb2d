#pragma once
// An unbounded queue between threads that knows both of its ends: it closes for the receiver once every
// sender is gone, and a send fails once the receiver is gone. The live preview's threads stop on either.
//
//     auto [to, from] = Pipe<int>::make();
//     auto copy = to;                        // senders are copied freely
//     to.send(1);                            // false once `from` is gone
//     auto next = from.receive();            // waits; none once every sender is gone

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tolvane_board::preview_view {

template <class T>
class Pipe {
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        std::deque<T> values;
        std::size_t senders = 0;
        bool receiving = true;
    };

  public:
    class Sender {
      public:
        Sender() = default;
        explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) { hold(); }
        Sender(const Sender& other) : state_(other.state_) { hold(); }
        Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
        Sender& operator=(Sender other) noexcept {
            std::swap(state_, other.state_);
            return *this;
        }
        ~Sender() { reset(); }

        // False when the receiver is gone (the value is dropped) or this sender is empty.
        bool send(T value) const {
            if (!state_) return false;
            std::lock_guard guard(state_->lock);
            if (!state_->receiving) return false;
            state_->values.push_back(std::move(value));
            state_->changed.notify_all();
            return true;
        }
        void reset() {
            if (!state_) return;
            {
                std::lock_guard guard(state_->lock);
                if (--state_->senders == 0) state_->changed.notify_all();
            }
            state_.reset();
        }
        explicit operator bool() const { return state_ != nullptr; }

      private:
        void hold() {
            if (!state_) return;
            std::lock_guard guard(state_->lock);
            ++state_->senders;
        }
        std::shared_ptr<State> state_;
    };

    class Receiver {
      public:
        Receiver() = default;
        explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&& other) noexcept {
            if (this != &other) {
                reset();
                state_ = std::move(other.state_);
            }
            return *this;
        }
        ~Receiver() { reset(); }

        // The next value, waiting for it; none once every sender is gone and nothing is left.
        std::optional<T> receive() {
            if (!state_) return std::nullopt;
            std::unique_lock guard(state_->lock);
            state_->changed.wait(guard, [&] { return !state_->values.empty() || state_->senders == 0; });
            return take();
        }
        // The next value, waiting at most until `deadline`; none on time-out or once closed (`closed` tells).
        std::optional<T> receive_until(std::chrono::steady_clock::time_point deadline) {
            if (!state_) return std::nullopt;
            std::unique_lock guard(state_->lock);
            state_->changed.wait_until(guard, deadline,
                                       [&] { return !state_->values.empty() || state_->senders == 0; });
            return take();
        }
        std::optional<T> try_receive() {
            if (!state_) return std::nullopt;
            std::lock_guard guard(state_->lock);
            return take();
        }
        // Every sender is gone and nothing is left to receive.
        bool closed() const {
            if (!state_) return true;
            std::lock_guard guard(state_->lock);
            return state_->senders == 0 && state_->values.empty();
        }
        void reset() {
            if (!state_) return;
            {
                std::lock_guard guard(state_->lock);
                state_->receiving = false;
                state_->values.clear();
            }
            state_.reset();
        }

      private:
        std::optional<T> take() {
            if (state_->values.empty()) return std::nullopt;
            T value = std::move(state_->values.front());
            state_->values.pop_front();
            return value;
        }
        std::shared_ptr<State> state_;
    };

    static std::pair<Sender, Receiver> make() {
        auto state = std::make_shared<State>();
        Sender sender(state);
        return {std::move(sender), Receiver(std::move(state))};
    }
};

}  // namespace tolvane_board::preview_view
