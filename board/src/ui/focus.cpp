/*
 * Keeps one focused id per window, moves it on request or by tab step, and notifies subscribers of
 * single handles and watchers of the whole window. Handles and subscriptions point weakly at the
 * shared state, so they may outlive the manager and then do nothing. Focusing, blurring and
 * tabbing all end in change_to, where the callbacks run. Tabbing walks the list stored by
 * set_frame_order, so that has to be filled first. Nothing here locks, so calls belong on one
 * thread.
 */
#include "ui/focus.hpp"

#include <algorithm>
#include <unordered_map>

namespace tolvane_board::ui {

struct FocusManager::Shared {
    struct Subscriber {
        std::uint64_t key;
        FocusId focus;
        std::function<void(FocusChange)> callback;
    };

    FocusId next_id = 1;
    // One counter serves subscribers and watchers, so a key names a single registration across
    // both lists.
    std::uint64_t next_key = 1;
    std::optional<FocusId> focused;
    std::vector<FocusId> frame_order;
    // Weak, so this table never keeps a handle alive; the copies of FocusHandle own the state.
    std::unordered_map<FocusId, std::weak_ptr<FocusHandle::State>> handles;
    std::vector<Subscriber> subscribers;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> watchers;

    // Setting the focus to what it already is notifies nobody. A callback that changes the focus
    // again has its inner change delivered in full before the remaining calls of the outer one.
    // Since copies are called, a subscription dropped by an earlier callback still gets its call
    // in this round.
    void change_to(std::optional<FocusId> next) {
        if (next == focused) return;
        std::optional<FocusId> previous = focused;
        focused = next;
        // Callbacks may change the focus again or subscribe; call copies taken after the change.
        std::vector<std::pair<std::function<void(FocusChange)>, FocusChange>> calls;
        // Blurs are gathered before focuses: moving from 3 to 5 tells the subscribers of 3, then
        // those of 5, and the watchers last.
        for (const Subscriber& s : subscribers) {
            if (previous && s.focus == *previous) calls.emplace_back(s.callback, FocusChange::Blurred);
        }
        for (const Subscriber& s : subscribers) {
            if (next && s.focus == *next) calls.emplace_back(s.callback, FocusChange::Focused);
        }
        std::vector<std::function<void()>> watching;
        for (const auto& [key, callback] : watchers) watching.push_back(callback);
        for (auto& [callback, change] : calls) callback(change);
        for (auto& callback : watching) callback();
    }

    // Runs from State's destructor, when the weak entry in handles has already expired, so the id
    // is all there is to clean up by.
    void forget(FocusId id) {
        handles.erase(id);
        std::erase_if(subscribers, [id](const Subscriber& s) { return s.focus == id; });
        std::erase(frame_order, id);
        // A handle that is gone cannot be told it lost the focus.
        if (focused == id) focused.reset();
    }
};

struct FocusHandle::State {
    FocusId id;
    bool tab_stop = false;
    std::weak_ptr<FocusManager::Shared> manager;
    ~State() {
        if (auto shared = manager.lock()) shared->forget(id);
    }
};

FocusId FocusHandle::id() const {
    return state_->id;
}
bool FocusHandle::is_tab_stop() const {
    return state_->tab_stop;
}

FocusHandle& FocusHandle::tab_stop(bool stop) {
    state_->tab_stop = stop;
    return *this;
}

bool FocusHandle::is_focused() const {
    auto shared = state_->manager.lock();
    return shared && shared->focused == state_->id;
}

void FocusHandle::focus() const {
    if (auto shared = state_->manager.lock()) shared->change_to(state_->id);
}

// A default-constructed subscription has no cancel_, and once the manager is gone there is no list
// left to remove anything from.
FocusSubscription::~FocusSubscription() {
    if (cancel_ && !owner_.expired()) cancel_();
}

FocusManager::FocusManager() : shared_(std::make_shared<Shared>()) {}
FocusManager::~FocusManager() = default;

FocusHandle FocusManager::make_handle() {
    auto state = std::make_shared<FocusHandle::State>();
    state->id = shared_->next_id++;
    state->manager = shared_;
    shared_->handles.emplace(state->id, state);
    return FocusHandle(std::move(state));
}

std::optional<FocusId> FocusManager::focused() const {
    return shared_->focused;
}

void FocusManager::focus(const FocusHandle& handle) {
    if (handle.state_->manager.lock() != shared_) return;  // a handle of another window
    shared_->change_to(handle.id());
}

void FocusManager::blur() {
    shared_->change_to(std::nullopt);
}

// Drops ids whose handles are gone and keeps the first place of a repeated one: 3, 5, 3 becomes 3,
// 5. A repeat would make tabbing jump back, because move looks up the focused id by its first
// position.
void FocusManager::set_frame_order(std::vector<FocusId> order) {
    std::vector<FocusId> live;
    for (FocusId id : order) {
        if (shared_->handles.contains(id) && std::find(live.begin(), live.end(), id) == live.end())
            live.push_back(id);
    }
    shared_->frame_order = std::move(live);
}

bool FocusManager::move(int step) {
    std::vector<FocusId> stops;
    for (FocusId id : shared_->frame_order) {
        auto found = shared_->handles.find(id);
        if (found == shared_->handles.end()) continue;
        // Read at the time of the move, so a handle that changed its tab_stop since the frame was
        // stored is treated by its present setting.
        if (auto state = found->second.lock(); state && state->tab_stop) stops.push_back(id);
    }
    if (stops.empty()) return false;
    auto at = shared_->focused ? std::find(stops.begin(), stops.end(), *shared_->focused) : stops.end();
    std::size_t next;
    if (at == stops.end()) {
        next = step > 0 ? 0 : stops.size() - 1;
    } else {
        auto index = static_cast<std::ptrdiff_t>(at - stops.begin());
        auto count = static_cast<std::ptrdiff_t>(stops.size());
        // The remainder of a negative number is negative in C++, hence the added count: with 3
        // stops, stepping back from index 0 gives -1 % 3 = -1, then (-1 + 3) % 3 = 2, the last
        // stop.
        next = static_cast<std::size_t>(((index + step) % count + count) % count);
    }
    shared_->change_to(stops[next]);
    return true;
}

bool FocusManager::focus_next() {
    return move(+1);
}
bool FocusManager::focus_previous() {
    return move(-1);
}

FocusSubscription FocusManager::subscribe(const FocusHandle& handle,
                                          std::function<void(FocusChange)> callback) {
    std::uint64_t key = shared_->next_key++;
    shared_->subscribers.push_back({key, handle.id(), std::move(callback)});
    FocusSubscription subscription;
    subscription.owner_ = shared_;
    // A strong pointer captured here would keep Shared alive as long as the subscription.
    std::weak_ptr<Shared> weak = shared_;
    subscription.cancel_ = [weak, key] {
        if (auto shared = weak.lock()) {
            std::erase_if(shared->subscribers, [key](const Shared::Subscriber& s) { return s.key == key; });
        }
    };
    return subscription;
}

FocusSubscription FocusManager::on_change(std::function<void()> callback) {
    std::uint64_t key = shared_->next_key++;
    shared_->watchers.emplace_back(key, std::move(callback));
    FocusSubscription subscription;
    subscription.owner_ = shared_;
    std::weak_ptr<Shared> weak = shared_;
    subscription.cancel_ = [weak, key] {
        if (auto shared = weak.lock())
            std::erase_if(shared->watchers, [key](const auto& w) { return w.first == key; });
    };
    return subscription;
}

}  // namespace tolvane_board::ui
