/*
 * Layers partly named refinements onto full styles, and keeps one shared copy of each list of
 * shadows. Refining writes the named properties into a style, merging writes them into another
 * refinement; both walk the field lists through macros, and the overloads of the helpers pick the
 * handling by a field's type. Shadows looks its list up in one locked table that lives as long as
 * the program, so equal lists share an entry.
 */
#include "ui/style.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <ostream>
#include <unordered_map>

namespace tolvane_board::ui {

namespace {

// Applying one refined property onto a value: only what is named changes.
template <typename T>
void apply(T& value, const std::optional<T>& named) {
    if (named) value = *named;
}
// Each side goes through the overload above, so naming only the top leaves the other three as they
// were.
template <typename T>
void apply(Edges<T>& value, const Edges<std::optional<T>>& named) {
    apply(value.top, named.top);
    apply(value.right, named.right);
    apply(value.bottom, named.bottom);
    apply(value.left, named.left);
}
template <typename T>
void apply(Corners<T>& value, const Corners<std::optional<T>>& named) {
    apply(value.top_left, named.top_left);
    apply(value.top_right, named.top_right);
    apply(value.bottom_right, named.bottom_right);
    apply(value.bottom_left, named.bottom_left);
}

// Merging two refinements: the later one's named properties win.
template <typename T>
void merge_one(std::optional<T>& into, const std::optional<T>& from) {
    // A property the later refinement leaves unnamed must not wipe one already named, so this is
    // no plain assignment.
    if (from) into = from;
}
template <typename T>
void merge_one(Edges<std::optional<T>>& into, const Edges<std::optional<T>>& from) {
    merge_one(into.top, from.top);
    merge_one(into.right, from.right);
    merge_one(into.bottom, from.bottom);
    merge_one(into.left, from.left);
}
template <typename T>
void merge_one(Corners<std::optional<T>>& into, const Corners<std::optional<T>>& from) {
    merge_one(into.top_left, from.top_left);
    merge_one(into.top_right, from.top_right);
    merge_one(into.bottom_right, from.bottom_right);
    merge_one(into.bottom_left, from.bottom_left);
}

template <typename T>
bool unnamed(const std::optional<T>& v) {
    return !v;
}
template <typename T>
bool unnamed(const Edges<std::optional<T>>& v) {
    return !v.top && !v.right && !v.bottom && !v.left;
}
template <typename T>
bool unnamed(const Corners<std::optional<T>>& v) {
    return !v.top_left && !v.top_right && !v.bottom_right && !v.bottom_left;
}

}  // namespace

// The field lists expand these once per field. They rely on names in the functions below: out and
// r for applying, other for merging.
#define TOLVANE_UI_APPLY(type, name, initial) apply(out.name, r.name);
#define TOLVANE_UI_MERGE(type, name, initial) merge_one(name, other.name);
// The leading && chains each field onto the term the return starts with, true or text.empty().
#define TOLVANE_UI_UNNAMED(type, name, initial) &&unnamed(name)

void TextStyleRefinement::merge(const TextStyleRefinement& other) {
    TOLVANE_UI_TEXT_STYLE_FIELDS(TOLVANE_UI_MERGE)
}

bool TextStyleRefinement::empty() const {
    return true TOLVANE_UI_TEXT_STYLE_FIELDS(TOLVANE_UI_UNNAMED);
}

TextStyle TextStyle::refined(const TextStyleRefinement& r) const {
    TextStyle out = *this;
    out.refine(r);
    return out;
}

void TextStyle::refine(const TextStyleRefinement& r) {
    TextStyle& out = *this;
    TOLVANE_UI_TEXT_STYLE_FIELDS(TOLVANE_UI_APPLY)
}

// Box fields are written in place, but text is itself a refinement here, so it is merged and what
// neither side names stays unnamed.
void Style::refine(const StyleRefinement& r) {
    Style& out = *this;
    TOLVANE_UI_BOX_STYLE_FIELDS(TOLVANE_UI_APPLY)
    text.merge(r.text);
}

Style Style::refined(const StyleRefinement& r) const {
    Style out = *this;
    out.refine(r);
    return out;
}

void StyleRefinement::merge(const StyleRefinement& other) {
    TOLVANE_UI_BOX_STYLE_FIELDS(TOLVANE_UI_MERGE)
    text.merge(other.text);
}

bool StyleRefinement::empty() const {
    return text.empty() TOLVANE_UI_BOX_STYLE_FIELDS(TOLVANE_UI_UNNAMED);
}

#undef TOLVANE_UI_APPLY
#undef TOLVANE_UI_MERGE
#undef TOLVANE_UI_UNNAMED

namespace {

// Views a list without owning it, so a key kept in the table must view memory that stays. Lists
// are equal by content and order.
struct ShadowsKey {
    std::span<const BoxShadow> shadows;
    bool operator==(const ShadowsKey& o) const {
        return std::equal(shadows.begin(), shadows.end(), o.shadows.begin(), o.shadows.end());
    }
};

struct ShadowsKeyHash {
    std::size_t operator()(const ShadowsKey& k) const {
        std::size_t h = k.shadows.size();
        for (const BoxShadow& s : k.shadows) {
            for (float v :
                 {s.color.r, s.color.g, s.color.b, s.color.a, s.offset.x, s.offset.y, s.blur, s.spread})
                h = h * 0x100000001b3ULL ^ std::hash<float>()(v);
        }
        return h;
    }
};

// Every list of shadows given, never freed: a handle stays good for the life of the program.
struct ShadowTable {
    std::mutex mutex;
    // Deques, since adding at the end moves no element already there: the spans and pointers in
    // by_list and in the handles stay good.
    std::deque<std::vector<BoxShadow>> lists;
    std::deque<detail::ShadowList> entries;
    std::unordered_map<ShadowsKey, const detail::ShadowList*, ShadowsKeyHash> by_list;
};

ShadowTable& shadow_table() {
    // Never deleted, so a handle used by a static destructor at exit still finds its list.
    static ShadowTable* table = new ShadowTable;
    return *table;
}

}  // namespace

Shadows::Shadows(std::span<const BoxShadow> shadows) {
    // An empty list takes no lock and adds no entry.
    if (shadows.empty()) return;
    ShadowTable& table = shadow_table();
    std::lock_guard lock(table.mutex);
    if (auto found = table.by_list.find(ShadowsKey{shadows}); found != table.by_list.end()) {
        list_ = found->second;
        return;
    }
    // The caller's list may be gone after this call, so it is copied first, and the entry and its
    // key are made from the copy. The lock is still held from the look-up, so two threads can't
    // both add the same list.
    const std::vector<BoxShadow>& kept = table.lists.emplace_back(shadows.begin(), shadows.end());
    list_ = &table.entries.emplace_back(detail::ShadowList{kept});
    table.by_list.emplace(ShadowsKey{list_->shadows}, list_);
}

Shadows shadow_sm() {
    // Looked up in the table on the first call only; later calls copy the kept handle.
    static const Shadows preset{{Color::rgba(0x0000000d), {0, 1}, 2, 0}};
    return preset;
}

Shadows shadow_md() {
    static const Shadows preset{{Color::rgba(0x0000001a), {0, 4}, 6, -1},
                                {Color::rgba(0x0000001a), {0, 2}, 4, -2}};
    return preset;
}

Shadows shadow_lg() {
    static const Shadows preset{{Color::rgba(0x0000001a), {0, 10}, 15, -3},
                                {Color::rgba(0x0000001a), {0, 4}, 6, -4}};
    return preset;
}

Shadows shadow_xl() {
    static const Shadows preset{{Color::rgba(0x0000001a), {0, 20}, 25, -5},
                                {Color::rgba(0x0000001a), {0, 8}, 10, -6}};
    return preset;
}

std::ostream& operator<<(std::ostream& out, Length l) {
    switch (l.kind) {
        case Length::Kind::Auto:
            return out << "auto";
        case Length::Kind::Px:
            return out << l.value << "px";
        case Length::Kind::Rem:
            return out << l.value << "rem";
        case Length::Kind::Fraction:
            // A fraction is stored as a part of 1: 0.5 prints as 50%.
            return out << l.value * 100 << "%";
    }
    return out;
}

}  // namespace tolvane_board::ui
