#pragma once

// Entities: state owned by the app and shared by handles. Code changes an entity inside `update` and
// calls `notify()`; observers hear of it, and subscribers receive its typed events, once the outermost
// update has ended, so they always see the finished state. Everything here belongs to the UI thread.

#include <memory>
#include <type_traits>
#include <utility>

#include "ui/app.hpp"

namespace tolvane_board::ui {

template <typename T>
class Context;
template <typename T>
class WeakEntity;

namespace detail {

struct SlotBase {
    App* app;
    EntityId id;
    bool updating = false;
    SlotBase(App* a, EntityId i) : app(a), id(i) { app->entity_made(); }
    SlotBase(const SlotBase&) = delete;
    SlotBase& operator=(const SlotBase&) = delete;
    ~SlotBase() { app->entity_dropped(id); }
};

template <typename T>
struct Slot : SlotBase {
    T state;
    template <typename... Args>
    Slot(App* a, EntityId i, Args&&... args) : SlotBase(a, i), state(std::forward<Args>(args)...) {}
};

}  // namespace detail

// A shared handle: the entity lives while any handle does.
template <typename T>
class Entity {
  public:
    Entity() = default;

    EntityId id() const { return slot_->id; }
    App& app() const { return *slot_->app; }
    explicit operator bool() const { return slot_ != nullptr; }

    const T& read() const {
        slot_->app->record_read(slot_->id);
        return slot_->state;
    }

    // Runs `f(state, cx)` (or `f(state)`) and returns what it returns. Updating an entity from inside its
    // own update is a programming error and fatal.
    template <typename F>
    decltype(auto) update(F&& f) const;

    WeakEntity<T> downgrade() const;

    friend bool operator==(const Entity& a, const Entity& b) { return a.slot_ == b.slot_; }

  private:
    friend class App;
    friend class WeakEntity<T>;
    explicit Entity(std::shared_ptr<detail::Slot<T>> slot) : slot_(std::move(slot)) {}
    std::shared_ptr<detail::Slot<T>> slot_;
};

// A handle that does not keep the entity alive.
template <typename T>
class WeakEntity {
  public:
    WeakEntity() = default;
    std::optional<Entity<T>> upgrade() const {
        if (auto slot = slot_.lock()) return Entity<T>(std::move(slot));
        return std::nullopt;
    }
    bool alive() const { return !slot_.expired(); }
    // Updates the entity if it still lives; false if it is gone.
    template <typename F>
    bool update(F&& f) const {
        auto entity = upgrade();
        if (!entity) return false;
        entity->update(std::forward<F>(f));
        return true;
    }

  private:
    friend class Entity<T>;
    explicit WeakEntity(std::weak_ptr<detail::Slot<T>> slot) : slot_(std::move(slot)) {}
    std::weak_ptr<detail::Slot<T>> slot_;
};

// What an update can do besides changing the state.
template <typename T>
class Context {
  public:
    Context(App& app, Entity<T> self) : app_(app), self_(std::move(self)) {}

    App& app() const { return app_; }
    const Entity<T>& entity() const { return self_; }
    WeakEntity<T> weak() const { return self_.downgrade(); }

    void notify() { app_.notify(self_.id()); }
    template <typename Event>
    void emit(Event event) {
        app_.emit(self_.id(), std::move(event));
    }

    // `on_change(self, cx)` after every notification of `other`, while this entity lives.
    template <typename U>
    Subscription observe(const Entity<U>& other, std::function<void(T&, Context<T>&)> on_change) {
        return app_.observe(other.id(), [weak = weak(), on_change = std::move(on_change)] {
            weak.update([&](T& self, Context<T>& cx) { on_change(self, cx); });
        });
    }
    // `on_event(self, event, cx)` for each `Event` that `other` emits, while this entity lives.
    template <typename Event, typename U>
    Subscription subscribe(const Entity<U>& other,
                           std::function<void(T&, const Event&, Context<T>&)> on_event) {
        return app_.subscribe<Event>(other.id(),
                                     [weak = weak(), on_event = std::move(on_event)](const Event& e) {
                                         weak.update([&](T& self, Context<T>& cx) { on_event(self, e, cx); });
                                     });
    }

    // Runs `work()` on the background pool, then `done(self, result, cx)` on the UI thread, but only if this
    // entity still lives by then. `work` must not hold the entity: it runs off the UI thread.
    template <typename Work, typename Done>
    void spawn(Work work, Done done) {
        using Result = std::invoke_result_t<Work>;
        ForegroundExecutor* foreground = &app_.foreground();
        app_.background().spawn(
            [work = std::move(work), done = std::move(done), weak = weak(), foreground]() mutable {
                auto result = std::make_shared<Result>(work());
                foreground->post([weak = std::move(weak), done = std::move(done), result]() mutable {
                    weak.update([&](T& self, Context<T>& cx) { done(self, std::move(*result), cx); });
                });
            });
    }

    // `fire(self, cx)` after `delay`, if this entity still lives and the timer was not dropped.
    Timer after(Duration delay, std::function<void(T&, Context<T>&)> fire) {
        return app_.after(delay, [weak = weak(), fire = std::move(fire)] { weak.update(fire); });
    }

    // `f(self, cx)` in a later turn of the UI thread, if this entity still lives.
    void defer(std::function<void(T&, Context<T>&)> f) {
        app_.defer([weak = weak(), f = std::move(f)] { weak.update(f); });
    }

  private:
    App& app_;
    Entity<T> self_;
};

template <typename T>
template <typename F>
decltype(auto) Entity<T>::update(F&& f) const {
    detail::Slot<T>& slot = *slot_;
    if (slot.updating) ui_fail("an entity was updated from inside its own update");
    App& app = *slot.app;
    app.record_read(slot.id);
    struct Scope {
        detail::Slot<T>& slot;
        App& app;
        Scope(detail::Slot<T>& s, App& a) : slot(s), app(a) {
            slot.updating = true;
            app.begin_update();
        }
        ~Scope() {
            slot.updating = false;
            app.end_update();
        }
    };
    // A copy of the handle keeps the entity alive until the update is over, even if `f` drops the last
    // other handle.
    Entity<T> keep = *this;
    Scope scope(slot, app);
    if constexpr (std::is_invocable_v<F, T&, Context<T>&>) {
        Context<T> cx(app, keep);
        return std::forward<F>(f)(slot.state, cx);
    } else {
        return std::forward<F>(f)(slot.state);
    }
}

template <typename T>
WeakEntity<T> Entity<T>::downgrade() const {
    return WeakEntity<T>(slot_);
}

template <typename T, typename... Args>
Entity<T> App::make(Args&&... args) {
    return Entity<T>(std::make_shared<detail::Slot<T>>(this, next_entity_id(), std::forward<Args>(args)...));
}

}  // namespace tolvane_board::ui
