#pragma once

// The application context on the UI thread: the executors and clock, and the bookkeeping behind entities
// (observers, event subscribers, and the effects an update queues until it has ended).

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ui/executor.hpp"

namespace tolvane_board::ui {

using EntityId = std::uint64_t;

template <typename T>
class Entity;

// A programming error in the use of the layer: reported and fatal, in every build.
[[noreturn]] void ui_fail(std::string_view what);

namespace detail {

struct Listener {
    std::function<void(const void* event)> callback;
    std::optional<std::type_index> event_type;  // nothing: an observer of notifications
    bool active = true;
};

}  // namespace detail

// Keeps an observer or subscriber registered; dropping it unregisters. Outliving the app is harmless.
class [[nodiscard]] Subscription {
  public:
    Subscription() = default;
    explicit Subscription(std::weak_ptr<detail::Listener> listener) : listener_(std::move(listener)) {}
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            unsubscribe();
            listener_ = std::move(other.listener_);
        }
        return *this;
    }
    ~Subscription() { unsubscribe(); }
    void unsubscribe() {
        if (auto l = listener_.lock()) l->active = false;
        listener_.reset();
    }
    // Keeps the listener for as long as its entity lives.
    void detach() { listener_.reset(); }

  private:
    std::weak_ptr<detail::Listener> listener_;
};

// A timer set on the app; dropping the handle cancels it unless detached.
class [[nodiscard]] Timer {
  public:
    Timer() = default;
    Timer(ForegroundExecutor* executor, ForegroundExecutor::TimerId id) : executor_(executor), id_(id) {}
    Timer(Timer&& o) noexcept : executor_(std::exchange(o.executor_, nullptr)), id_(o.id_) {}
    Timer& operator=(Timer&& o) noexcept {
        if (this != &o) {
            cancel();
            executor_ = std::exchange(o.executor_, nullptr);
            id_ = o.id_;
        }
        return *this;
    }
    ~Timer() { cancel(); }
    void cancel() {
        if (executor_) executor_->cancel(id_);
        executor_ = nullptr;
    }
    void detach() { executor_ = nullptr; }
    bool pending() const { return executor_ != nullptr; }

  private:
    ForegroundExecutor* executor_ = nullptr;
    ForegroundExecutor::TimerId id_ = 0;
};

class App {
  public:
    // Uses the system clock.
    App();
    // Uses `clock`, which must outlive the app (tests pass a FakeClock).
    explicit App(const Clock& clock, std::size_t background_threads = 0);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    template <typename T, typename... Args>
    Entity<T> make(Args&&... args);

    ForegroundExecutor& foreground() { return foreground_; }
    BackgroundExecutor& background() { return background_; }
    const Clock& clock() const { return *clock_; }
    TimePoint now() const { return clock_->now(); }

    // Runs `task` on the UI thread in a later turn.
    void defer(Task task) { foreground_.post(std::move(task)); }
    Timer after(Duration delay, Task task) {
        return Timer(&foreground_, foreground_.post_after(delay, std::move(task)));
    }

    // Runs UI work until none is due: posted tasks, due timers, and the continuations of background work
    // in flight (waited for, up to a generous deadline, which is fatal to miss). The clock does not move.
    void settle();

    // Called after every notification of any entity, once the update has ended.
    Subscription on_any_notify(std::function<void(EntityId)> callback);
    Subscription observe(EntityId entity, std::function<void()> callback);
    template <typename Event>
    Subscription subscribe(EntityId entity, std::function<void(const Event&)> callback) {
        return add_listener(entity, typeid(Event), [callback = std::move(callback)](const void* event) {
            callback(*static_cast<const Event*>(event));
        });
    }

    // Queued effects, delivered once the outermost update has ended.
    void notify(EntityId entity);
    template <typename Event>
    void emit(EntityId entity, Event event) {
        queue_event(entity, typeid(Event), std::make_shared<const Event>(std::move(event)));
        flush_unless_updating();
    }

    // While a tracker is set, every entity read or updated is recorded in it: a window learns what its
    // render depended on.
    std::unordered_set<EntityId>* set_read_tracker(std::unordered_set<EntityId>* tracker) {
        return std::exchange(read_tracker_, tracker);
    }
    void record_read(EntityId id) {
        if (read_tracker_) read_tracker_->insert(id);
    }

    // Bookkeeping for entity handles.
    EntityId next_entity_id() { return next_entity_id_++; }
    void begin_update() { ++update_depth_; }
    void end_update();
    void entity_dropped(EntityId id);
    std::size_t live_entities() const { return live_entities_; }
    void entity_made() { ++live_entities_; }

  private:
    struct Effect {
        EntityId entity;
        std::optional<std::type_index> event_type;
        std::shared_ptr<const void> event;
    };

    Subscription add_listener(EntityId entity, std::optional<std::type_index> type,
                              std::function<void(const void*)> callback);
    void queue_event(EntityId entity, std::type_index type, std::shared_ptr<const void> event);
    void flush_unless_updating();
    void flush();
    void deliver(const Effect& effect);

    std::unique_ptr<SystemClock> own_clock_;
    const Clock* clock_;
    ForegroundExecutor foreground_;
    BackgroundExecutor background_;

    EntityId next_entity_id_ = 1;
    std::size_t live_entities_ = 0;
    int update_depth_ = 0;
    bool flushing_ = false;
    std::deque<Effect> effects_;
    std::unordered_set<EntityId> pending_notify_;
    std::unordered_map<EntityId, std::vector<std::shared_ptr<detail::Listener>>> listeners_;
    std::vector<std::shared_ptr<detail::Listener>> notify_hooks_;
    std::unordered_set<EntityId>* read_tracker_ = nullptr;
};

}  // namespace tolvane_board::ui

#include "ui/entity.hpp"
