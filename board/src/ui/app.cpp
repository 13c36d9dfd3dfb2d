#include "ui/app.hpp"

#include <cstdio>
#include <cstdlib>

namespace tolvane_board::ui {

void ui_fail(std::string_view what) {
    std::fprintf(stderr, "UI layer misuse: %.*s\n", static_cast<int>(what.size()), what.data());
    std::fflush(stderr);
    std::abort();
}

App::App() : own_clock_(std::make_unique<SystemClock>()), clock_(own_clock_.get()), foreground_(*clock_) {
    background_.set_on_done([this] { foreground_.wake_waiters(); });
}

App::App(const Clock& clock, std::size_t background_threads)
    : clock_(&clock), foreground_(clock), background_(background_threads) {
    background_.set_on_done([this] { foreground_.wake_waiters(); });
}

App::~App() {
    // Entities still alive (held by some static, say) must not call back into a dead app.
    if (live_entities_ != 0) {
        std::fprintf(stderr, "UI layer: %zu entities outlive their app\n", live_entities_);
    }
}

void App::settle() {
    using namespace std::chrono_literals;
    // Generous even for a machine loaded with other builds, where background work takes many times
    // longer: three times what a test gives one real peer, since the work waited for here may chain
    // several of them (a browser started, its page opened, then loaded, each bounded on its own). A hang
    // still fails, before the test's own time limit.
    const auto deadline = std::chrono::steady_clock::now() + 180s;
    for (int rounds = 0;; ++rounds) {
        if (rounds > 100000) ui_fail("settle(): UI work keeps posting more UI work");
        foreground_.run_ready();
        if (background_.in_flight() == 0 && !foreground_.has_ready()) return;
        if (!foreground_.wait_for_work(deadline, [this] { return background_.in_flight() == 0; })) {
            ui_fail("settle(): background work did not finish in time");
        }
    }
}

Subscription App::on_any_notify(std::function<void(EntityId)> callback) {
    auto listener = std::make_shared<detail::Listener>();
    listener->callback = [callback = std::move(callback)](const void* id) {
        callback(*static_cast<const EntityId*>(id));
    };
    notify_hooks_.push_back(listener);
    return Subscription(listener);
}

Subscription App::observe(EntityId entity, std::function<void()> callback) {
    return add_listener(entity, std::nullopt, [callback = std::move(callback)](const void*) { callback(); });
}

Subscription App::add_listener(EntityId entity, std::optional<std::type_index> type,
                               std::function<void(const void*)> callback) {
    auto listener = std::make_shared<detail::Listener>();
    listener->callback = std::move(callback);
    listener->event_type = type;
    auto& list = listeners_[entity];
    std::erase_if(list, [](const auto& l) { return !l->active; });
    list.push_back(listener);
    return Subscription(listener);
}

void App::notify(EntityId entity) {
    // Several notifications before the effects are delivered are one.
    if (pending_notify_.insert(entity).second) effects_.push_back({entity, std::nullopt, nullptr});
    flush_unless_updating();
}

void App::queue_event(EntityId entity, std::type_index type, std::shared_ptr<const void> event) {
    effects_.push_back({entity, type, std::move(event)});
}

void App::end_update() {
    --update_depth_;
    flush_unless_updating();
}

void App::flush_unless_updating() {
    if (update_depth_ == 0) flush();
}

void App::flush() {
    if (flushing_) return;  // the delivery loop further up the stack picks up what was queued
    flushing_ = true;
    while (!effects_.empty()) {
        Effect effect = std::move(effects_.front());
        effects_.pop_front();
        if (!effect.event_type) pending_notify_.erase(effect.entity);
        deliver(effect);
    }
    flushing_ = false;
}

void App::deliver(const Effect& effect) {
    // Copies: a callback may subscribe, unsubscribe or drop entities while we iterate.
    if (auto it = listeners_.find(effect.entity); it != listeners_.end()) {
        std::vector<std::shared_ptr<detail::Listener>> targets = it->second;
        for (const auto& l : targets) {
            if (l->active && l->event_type == effect.event_type) l->callback(effect.event.get());
        }
    }
    if (!effect.event_type) {
        std::erase_if(notify_hooks_, [](const auto& l) { return !l->active; });
        std::vector<std::shared_ptr<detail::Listener>> hooks = notify_hooks_;
        for (const auto& l : hooks) {
            if (l->active) l->callback(&effect.entity);
        }
    }
}

void App::entity_dropped(EntityId id) {
    --live_entities_;
    listeners_.erase(id);
}

}  // namespace tolvane_board::ui
