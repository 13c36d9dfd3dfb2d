// Vector drawings and pictures as elements, and the cache of decoded pictures they draw from.

#include <algorithm>
#include <cmath>
#include <limits>

#include "ui/element.hpp"
#include "ui/element_ink.hpp"
#include "ui/paint.hpp"
#include "ui/scroll.hpp"
#include "ui/window.hpp"

namespace tolvane_board::ui {

// ---- Svg ----

Svg::Svg(SvgDocument document) : document_(std::move(document)) {}

Svg svg(SvgDocument document) {
    return Svg(std::move(document));
}

LayoutId Svg::request_layout(Window& window) {
    // A drawing has no children to place, so nothing here asks for a prepaint.
    prepaint_needed_ = false;
    // Keyed as a box is, so that a drawing kept from an earlier frame and restyled since is told apart.
    return window.layout_tree().add(style_, layout_style_key(), {});
}

// Rasterised on whole device pixels, so it may touch the pixels around its box.
void Svg::prepaint(Window&, Bounds bounds) {
    ink_ = bounds.dilated(1);
}

std::optional<Bounds> Svg::ink_unprepainted(const LayoutTree&, Bounds bounds) const {
    // The same margin as prepaint() sets, so the answer doesn't depend on whether that has run.
    return bounds.dilated(1);
}

void Svg::paint(Window& window) {
    // Without a tint of its own the drawing takes the colour of the text around it.
    if (Painter* p = window.painter())
        p->paint_svg(bounds(), document_, tint_.value_or(window.text_style().color));
}

// ---- Images ----

ImageCache::~ImageCache() {
    *alive_ = false;
}

namespace {

bool any_corner(const Corners<float>& r) {
    return r.top_left > 0 || r.top_right > 0 || r.bottom_right > 0 || r.bottom_left > 0;
}

}  // namespace

// The same file at two cover sizes makes two entries. A path can't contain a zero byte, so the
// size after it can't be mistaken for part of a name. A cover of 99.2 × 50 adds "100x50", rounded
// up as Image::load rounds it.
std::string ImageCache::key_of(const std::filesystem::path& path, std::optional<Size> cover) {
    std::string key = path.string();
    if (cover) {
        key += '\0';
        key += std::to_string(static_cast<long>(std::ceil(cover->width)));
        key += 'x';
        key += std::to_string(static_cast<long>(std::ceil(cover->height)));
    }
    return key;
}

namespace {

// Entries still loading and refused ones hold no pixels and count as 0.
std::size_t entry_bytes(const ImageCache::Entry& entry) {
    const Image* image = std::get_if<Image>(&entry);
    return image ? image->bytes() : 0;
}

}  // namespace

// Keeps `bytes_` equal to the sum over the entries. The old cost has to come off before the
// assignment, after which it can no longer be read. A change of entry that goes round this must
// adjust the total itself, as release() and end_frame() do.
void ImageCache::put(Kept& kept, Entry entry) {
    bytes_ -= entry_bytes(kept.entry);
    kept.entry = std::move(entry);
    bytes_ += entry_bytes(kept.entry);
}

// Returns at once: the picture, its error, or Loading while a background task reads it. A hit
// marks the entry as used in this frame and drops `on_ready`, even if it is still loading; the
// callback that gets called is that of a request which started a load. An error is kept like a
// picture, so a bad file is not read again until its entry goes.
const ImageCache::Entry& ImageCache::get(const std::filesystem::path& path, std::optional<Size> cover,
                                         std::function<void(const std::string& key)> on_ready) {
    std::string key = key_of(path, cover);
    if (auto it = entries_.find(key); it != entries_.end()) {
        it->second.drawn = frame_;
        return it->second.entry;
    }
    Kept& kept = entries_[key] = Kept{path.string(), Loading{}, frame_};
    ForegroundExecutor* foreground = &app_.foreground();
    // The background task loads the file and leaves the cache's members alone; entries are changed
    // in the task it posts to the foreground. The executor's address is taken beforehand so that
    // the task need not reach through `this`, which may be gone by then.
    app_.background().spawn([this, key, path, cover, alive = std::weak_ptr<bool>(alive_), foreground,
                             on_ready = std::move(on_ready)]() mutable {
        auto loaded = std::make_shared<std::expected<Image, ImageError>>(Image::load(path, cover));
        foreground->post([this, key, alive, loaded, on_ready = std::move(on_ready)]() mutable {
            auto still = alive.lock();
            // The cache may have been destroyed during the load, so this comes before `entries_`
            // is touched.
            if (!still || !*still) return;
            auto it = entries_.find(key);
            // Released while it loaded: the result is not wanted.
            if (it == entries_.end() || !std::holds_alternative<Loading>(it->second.entry)) return;
            if (*loaded)
                put(it->second, std::move(**loaded));
            else
                put(it->second, loaded->error());
            loaded.reset();
            if (on_ready) on_ready(key);
        });
    });
    return kept.entry;
}

// Null covers three cases: no such entry, one still loading, and a refused one. Unlike get(), this
// starts no load and does not mark the entry as used.
const Image* ImageCache::ready(const std::string& key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : std::get_if<Image>(&it->second.entry);
}

// Compares the stored path, not the key, so the file's entries at all cover sizes go together. One
// still loading goes too, and its result then finds no entry to fill.
void ImageCache::release(const std::filesystem::path& path) {
    const std::string name = path.string();
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.path == name) {
            bytes_ -= entry_bytes(it->second.entry);
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
}

void ImageCache::end_frame() {
    // Entries stamped with the frame now ending are in use and stay; from here on get() stamps the
    // next number.
    const std::uint64_t drawn = frame_++;
    std::size_t idle_bytes = 0, idle = 0;
    for (const auto& [key, kept] : entries_) {
        // Loading entries are neither counted nor dropped, since a load under way still needs its
        // entry to put the result in.
        if (kept.drawn == drawn || std::holds_alternative<Loading>(kept.entry)) continue;
        idle_bytes += entry_bytes(kept.entry);
        ++idle;
    }
    if (idle_bytes <= IDLE_BUDGET && idle <= IDLE_ENTRIES) return;
    std::vector<std::pair<std::uint64_t, std::string>> order;
    for (const auto& [key, kept] : entries_) {
        if (kept.drawn != drawn && !std::holds_alternative<Loading>(kept.entry))
            order.emplace_back(kept.drawn, key);
    }
    // Longest unused first, ties by key: of entries last used in frames 5 and 7, the one from 5
    // goes first. Dropping stops as soon as both the byte and the entry limits are met.
    std::sort(order.begin(), order.end());
    for (const auto& [when, key] : order) {
        if (idle_bytes <= IDLE_BUDGET && idle <= IDLE_ENTRIES) break;
        auto it = entries_.find(key);
        const std::size_t cost = entry_bytes(it->second.entry);
        idle_bytes -= cost;
        bytes_ -= cost;
        --idle;
        entries_.erase(it);
    }
}

Img::Img(ImageSource source) : source_(std::move(source)) {}

Img img(ImageSource source) {
    return Img(std::move(source));
}

// Starts each layout afresh, since the cache may answer differently from last time. It ends in one
// of three states: `image_` set, a refusal to show as text, or neither while the picture loads.
// prepaint() and paint() go by that state.
LayoutId Img::request_layout(Window& window) {
    prepaint_needed_ = false;
    image_.reset();
    awaited_.reset();
    refusal_.clear();
    if (const Image* image = std::get_if<Image>(&source_)) {
        image_ = *image;
    } else {
        std::weak_ptr<bool> alive = window.alive_token();
        Window* w = &window;
        std::optional<Size> cover;
        if (drawn_at_) {
            // Cover sizes are in device pixels: 40 wide at a scale of 1.5 asks for 60.
            cover = Size{drawn_at_->width * window.scale(), drawn_at_->height * window.scale()};
        } else if (within_window_) {
            // Rounding up to whole steps keeps the cache key the same while the window is resized
            // within a step; otherwise each new pixel size would be another key and another load.
            const auto step_up = [](float side) { return std::ceil(side / WINDOW_STEP) * WINDOW_STEP; };
            cover = Size{step_up(window.size().width * window.scale()),
                         step_up(window.size().height * window.scale())};
        }
        const auto& path = std::get<std::filesystem::path>(source_);
        const auto& entry = window.images().get(path, cover, [alive, w](const std::string& key) {
            if (alive.lock()) w->picture_came(key);
        });
        if (const Image* ready = std::get_if<Image>(&entry)) {
            image_ = *ready;
        } else if (std::holds_alternative<ImageCache::Loading>(entry) && drawn_at_) {
            // Waiting for a late picture works with a fixed drawn size alone, because the layout
            // then stays right whatever arrives. Without one the picture's own size may change the
            // box.
            awaited_ = ImageCache::key_of(path, cover);
        } else if (const ImageError* refused = std::get_if<ImageError>(&entry)) {
            AnyElement said = div()
                                  .size_full()
                                  .flex_col()
                                  .justify_center()
                                  .items_center()
                                  .overflow_hidden()
                                  .padding(px(8))
                                  .text_size(12)
                                  .text_align(TextAlign::Center)
                                  .child(text(refused->in_place()));
            refusal_.push_back(said.release());
        }
    }
    if (!refusal_.empty()) {
        // The sentence is laid out as a real child, so it needs the prepaint that a plain picture
        // does without.
        const LayoutId child = refusal_.front()->layout(window);
        prepaint_needed_ = true;
        return window.layout_tree().add(style_, std::span<const LayoutId>(&child, 1));
    }
    // Without a size of its own the box takes the image's, or the one it is drawn at whatever has come.
    std::optional<Size> natural = drawn_at_;
    if (!natural && image_) natural = image_->size();
    // The key is made from the natural size, the one thing the measuring function captures, so a
    // picture that arrives with another size is told apart from the empty state, which is 2.
    std::uint64_t content = natural ? mix_key(mix_key(1, natural->width), natural->height) : 2;
    return window.layout_tree().add_leaf(
        style_,
        [natural](std::optional<float> w, std::optional<float> h, AvailableSpace, AvailableSpace) {
            Size n = natural.value_or(Size{});
            // With one side given, the other follows the picture's shape: 400 × 300 at a width of
            // 200 gets a height of 150. The check also keeps a zero side out of the divisions.
            if (n.width > 0 && n.height > 0) {
                if (w && !h) return Size{*w, *w * n.height / n.width};
                if (h && !w) return Size{*h * n.width / n.height, *h};
            }
            return Size{w.value_or(n.width), h.value_or(n.height)};
        },
        content);
}

// Fitted inside its box; smoothed edges may touch the pixels around it.
void Img::prepaint(Window& window, Bounds bounds) {
    ink_ = bounds.dilated(1);
    if (!refusal_.empty()) {
        // Children must be placed before their ink is gathered on the next line.
        prepaint_children(window, refusal_, bounds.origin);
        ink_ = with_children_ink(bounds, refusal_);
    }
}

std::optional<Bounds> Img::ink_unprepainted(const LayoutTree& tree, Bounds bounds) const {
    if (!refusal_.empty()) return Element::ink_unprepainted(tree, bounds);
    return bounds.dilated(1);
}

void Img::paint(Window& window) {
    Painter* p = window.painter();
    if (!refusal_.empty()) {
        // What is said in the picture's place keeps within its rounded corners, as the picture does.
        const bool rounded = p && any_corner(style_.corner_radii);
        if (rounded) p->push_clip(bounds(), style_.corner_radii);
        paint_children(window, refusal_);
        if (rounded) p->pop_clip();
        return;
    }
    if (p && !image_ && awaited_) {
        // Come since the frame was laid out: the frame is being painted again where it waits.
        if (const Image* came = window.images().ready(*awaited_)) {
            // Kept in `image_`, so the paint below draws it in this same pass.
            image_ = *came;
        } else {
            const std::optional<Bounds> clip = p->clip_bounds();
            // The area handed over is the ink cut to the clip. Under a turned painter, or with no
            // clip or ink known, none is given.
            window.await_picture(*awaited_, p->turned() || !clip || !ink_
                                                ? std::nullopt
                                                : std::optional<Bounds>(ink_->intersect(*clip)));
        }
    }
    if (p && image_) p->paint_image(bounds(), *image_, fit_, style_.corner_radii);
}

}  // namespace tolvane_board::ui
