#pragma once

// Keyboard focus: handles that an element tracks, the window's one focused handle, tab stops in the order
// the frame met them, and focus and blur notifications.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tolvane_board::ui {

using FocusId = std::uint64_t;

class FocusManager;

// A shared handle to one focusable thing. Copies name the same focus; when the last copy goes, the focus
// (if it was focused) is lost and its subscriptions end.
class FocusHandle {
  public:
    FocusId id() const;
    bool is_tab_stop() const;
    FocusHandle& tab_stop(bool stop = true);
    bool is_focused() const;
    void focus() const;  // no effect once its manager is gone
    bool operator==(const FocusHandle& other) const { return id() == other.id(); }

  private:
    friend class FocusManager;
    struct State;
    explicit FocusHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

enum class FocusChange { Focused, Blurred };

// Ends a focus subscription when dropped.
class FocusSubscription {
  public:
    FocusSubscription() = default;
    FocusSubscription(FocusSubscription&&) noexcept = default;
    FocusSubscription& operator=(FocusSubscription&&) noexcept = default;
    ~FocusSubscription();

  private:
    friend class FocusManager;
    std::weak_ptr<void> owner_;
    std::function<void()> cancel_;
};

// The focus of one window.
class FocusManager {
  public:
    FocusManager();
    ~FocusManager();
    FocusManager(const FocusManager&) = delete;
    FocusManager& operator=(const FocusManager&) = delete;

    FocusHandle make_handle();

    std::optional<FocusId> focused() const;
    bool is_focused(const FocusHandle& handle) const { return focused() == handle.id(); }
    void focus(const FocusHandle& handle);
    void blur();

    // The handles the last frame tracked, in the order it met them. Tab moves among those that are tab
    // stops; the focused handle is kept even when the frame no longer shows it.
    void set_frame_order(std::vector<FocusId> order);
    // Moves to the next (or previous) tab stop in frame order, wrapping around; from no focus, or from a
    // focus that is not a tab stop of the frame, to the first (or last). False when the frame has none.
    bool focus_next();
    bool focus_previous();

    // Called with Focused when the handle gains the focus and Blurred when it loses it, after the change.
    [[nodiscard]] FocusSubscription subscribe(const FocusHandle& handle,
                                              std::function<void(FocusChange)> callback);
    // Called after every change of the focus, whichever handle it concerns (a window redraws then).
    [[nodiscard]] FocusSubscription on_change(std::function<void()> callback);

    struct Shared;

  private:
    bool move(int step);
    std::shared_ptr<Shared> shared_;
};

}  // namespace tolvane_board::ui
