/*
 * Turns the time since an element was first laid out into eased progress and builds its child from
 * that at each layout. The start time is kept in the window under the element's id; prepaint and
 * paint work on the child that request_layout made.
 */
#include "ui/animation.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "ui/app.hpp"
#include "ui/window.hpp"

namespace tolvane_board::ui {

float linear(float t) {
    return t;
}

float ease_out(float t) {
    const float u = 1 - t;
    return 1 - u * u * u;
}

float ease_in_out(float t) {
    return t < 0.5f ? 4 * t * t * t : 1 - std::pow(-2 * t + 2, 3.0f) / 2;
}

float Animation::progress_at(Duration elapsed) const {
    // A zero duration counts as finished, which also avoids dividing by zero below.
    if (duration_ <= Duration::zero()) return easing_(1);
    const double ratio = std::chrono::duration<double>(elapsed) / std::chrono::duration<double>(duration_);
    // At 2.25 s of a 1 s animation, a repeating one gives 0.25 and a single one stays at 1.
    const double t = repeats_ ? ratio - std::floor(ratio) : std::clamp(ratio, 0.0, 1.0);
    return easing_(static_cast<float>(t));
}

namespace {

struct AnimationState {
    std::optional<TimePoint> start;
};

}  // namespace

AnimationElement::AnimationElement(ElementId id, Animation animation, std::function<AnyElement(float)> build)
    : animation_(std::move(animation)), build_(std::move(build)) {
    set_id(std::move(id));
}

AnimationElement with_animation(ElementId id, Animation animation, std::function<AnyElement(float)> build) {
    return AnimationElement(std::move(id), std::move(animation), std::move(build));
}

LayoutId AnimationElement::request_layout(Window& window) {
    auto state = window.element_state<AnimationState>(global_id());
    const TimePoint now = window.app().now();
    if (!state->start) state->start = now;
    const Duration elapsed = now - *state->start;
    child_ = build_ ? build_(animation_.progress_at(elapsed)) : AnyElement{};
    // prepaint and paint dereference the child unchecked, so an empty result becomes a div.
    if (!child_) child_ = div();
    if (animation_.running_at(elapsed)) window.request_animation_frame();
    return child_->layout(window);
}

void AnimationElement::prepaint(Window& window, Bounds bounds) {
    child_->prepaint_at(window, bounds);
    ink_ = child_->ink();
}

void AnimationElement::paint(Window& window) {
    child_->paint_now(window);
}

}  // namespace tolvane_board::ui
