#pragma once

// Animations: an element built from how far along an animation is, asking the window for frames while the
// animation runs and for none once it has ended (or once the element is no longer shown).
//
//     // The merge spinner: one clockwise turn a second, for as long as it is shown.
//     with_animation("merge-spinner", Animation{std::chrono::seconds(1)}.repeat(),
//                    [](float t) { return div().size(px(12)).rotate(t).child(svg(spinner_icon)); })
//
//     // A folder's arrow turning a quarter once, when it opens: a new id starts it again.
//     with_animation(ElementId("arrow-turn", row), Animation{std::chrono::milliseconds(150)}.ease(ease_out),
//                    [](float t) { return arrow().rotate(0.25f * t); })
//
// The clock starts when the element with that id is first shown (the path of ids above it counts); it is
// kept under the id while frames keep showing it, so a view that renders it again each frame does not
// restart it. Progress runs from 0 to 1 over the duration (a repeating animation starts again at 0); the
// easing maps it before `build` sees it. Frames come a frame interval apart, on the app's clock: a test's
// fake clock moved by `TestDriver::advance` draws them.

#include <chrono>
#include <functional>
#include <memory>

#include "ui/element.hpp"
#include "ui/executor.hpp"

namespace tolvane_board::ui {

using Easing = float (*)(float);
float linear(float t);
float ease_out(float t);     // quick, then slowing to a stop
float ease_in_out(float t);  // slow at both ends

class Animation {
  public:
    explicit Animation(Duration duration) : duration_(duration) {}
    Animation&& repeat() && {
        repeats_ = true;
        return std::move(*this);
    }
    Animation&& ease(Easing e) && {
        easing_ = e;
        return std::move(*this);
    }

    Duration duration() const { return duration_; }
    bool repeats() const { return repeats_; }
    // The eased progress at `elapsed` since the start, and whether the animation still runs then.
    float progress_at(Duration elapsed) const;
    bool running_at(Duration elapsed) const { return repeats_ || elapsed < duration_; }

  private:
    Duration duration_;
    bool repeats_ = false;
    Easing easing_ = linear;
};

class AnimationElement : public Element {
  public:
    AnimationElement(ElementId id, Animation animation, std::function<AnyElement(float progress)> build);

  protected:
    LayoutId request_layout(Window& window) override;
    void prepaint(Window& window, Bounds bounds) override;
    void paint(Window& window) override;

  private:
    Animation animation_;
    std::function<AnyElement(float)> build_;
    AnyElement child_;
};

AnimationElement with_animation(ElementId id, Animation animation,
                                std::function<AnyElement(float progress)> build);

}  // namespace tolvane_board::ui
