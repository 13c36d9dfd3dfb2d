// The text system: the caches of shaped paragraphs and laid-out texts, kept while recently asked for.
#include <QFont>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <QString>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <algorithm>
#include <array>
#include <bit>
#include <boost/container/small_vector.hpp>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <unordered_map>

#include "lasting.hpp"
#include "ui/text_paragraph.hpp"
#include "ui/text_paths.hpp"

namespace tolvane_board::ui {

using namespace detail;

// ---- The cache ----

namespace {

void hash_mix(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

std::size_t hash_color(Color c) {
    std::size_t h = 0;
    for (float v : {c.r, c.g, c.b, c.a}) hash_mix(h, float_hash(v));
    return h;
}

std::size_t hash_runs(std::span<const TextRun> runs) {
    std::size_t h = runs.size();
    for (const TextRun& run : runs) {
        hash_mix(h, run.len);
        hash_mix(h, run.font.family.hash());
        hash_mix(h, static_cast<std::size_t>(run.font.weight) * 2 + (run.font.italic ? 1 : 0));
        hash_mix(h, hash_color(run.color));
        if (run.background) hash_mix(h, hash_color(*run.background));
        hash_mix(h, float_hash(run.underline.thickness));
        hash_mix(h, float_hash(run.strikethrough.thickness));
    }
    return h;
}

// A key's runs: most texts have one, kept inside the key.
using KeyRuns = boost::container::small_vector<TextRun, 1>;

std::span<const TextRun> span_of(const KeyRuns& runs) {
    return {runs.data(), runs.size()};
}

// The hash of a text and its runs, which a paragraph's key and a layout's key both start from: a text laid
// out as one paragraph is hashed once for both.
std::size_t hash_text(std::string_view text, std::span<const TextRun> runs) {
    std::size_t h = std::hash<std::string_view>()(text);
    hash_mix(h, hash_runs(runs));
    return h;
}
std::size_t hash_text(std::size_t bytes_hash, std::span<const TextRun> runs) {
    hash_mix(bytes_hash, hash_runs(runs));
    return bytes_hash;
}

// A kept key holds its hash, worked out when it was first looked up: keeping it, rehashing the table and
// letting it go hash no text again. Its text is not a copy of its own: `Recent::put` points it at the text
// its value holds, which never changes and lives as long as the key (they are one entry of the table), or,
// where the value holds no such text, at a copy kept beside the value.
struct ParagraphKey {
    mutable std::string_view text;
    float font_size;
    KeyRuns runs;
    std::optional<float> wrap_width;
    std::size_t hash;
};

// A paragraph's key as asked for, looked up without copying the text or the runs.
struct ParagraphKeyView {
    std::string_view text;
    float font_size;
    std::span<const TextRun> runs;
    std::optional<float> wrap_width;
};

// A view with its hash worked out once: a lookup asks the frame's paragraphs and then the last frame's.
struct HashedParagraphKeyView {
    ParagraphKeyView view;
    std::size_t hash;
};

struct ParagraphKeyHash {
    using is_transparent = void;
    std::size_t operator()(const HashedParagraphKeyView& k) const { return k.hash; }
    std::size_t operator()(const ParagraphKeyView& k) const {
        return of(hash_text(k.text, k.runs), k.font_size, k.wrap_width);
    }
    // The hash of a key from the hash of its text and runs.
    static std::size_t of(std::size_t text_hash, float font_size, std::optional<float> wrap_width) {
        hash_mix(text_hash, float_hash(font_size));
        hash_mix(text_hash, wrap_width ? float_hash(*wrap_width) : 1);
        return text_hash;
    }
    std::size_t operator()(const ParagraphKey& k) const { return k.hash; }
};

struct ParagraphKeyEqual {
    using is_transparent = void;
    static ParagraphKeyView view(const ParagraphKey& k) {
        return {k.text, k.font_size, span_of(k.runs), k.wrap_width};
    }
    static const ParagraphKeyView& view(const ParagraphKeyView& k) { return k; }
    static const ParagraphKeyView& view(const HashedParagraphKeyView& k) { return k.view; }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
        const ParagraphKeyView& x = view(a);
        const ParagraphKeyView& y = view(b);
        return x.text == y.text && x.font_size == y.font_size && x.wrap_width == y.wrap_width &&
               std::equal(x.runs.begin(), x.runs.end(), y.runs.begin(), y.runs.end());
    }
};

struct LayoutKey {
    mutable std::string_view text;  // as for a paragraph's key
    KeyRuns runs;
    TextLayoutOptions options;
    std::size_t hash;  // as for a paragraph's key
};

// A layout's key as asked for, looked up without copying the text or the runs.
struct LayoutKeyView {
    std::string_view text;
    std::span<const TextRun> runs;
    const TextLayoutOptions& options;
};

// A view with its hash worked out once: a lookup asks the frame's layouts and then the last frame's.
struct HashedLayoutKeyView {
    LayoutKeyView view;
    std::size_t hash;
};

struct LayoutKeyHash {
    using is_transparent = void;
    std::size_t operator()(const HashedLayoutKeyView& k) const { return k.hash; }
    std::size_t operator()(const LayoutKeyView& k) const { return of(hash_text(k.text, k.runs), k.options); }
    // The hash of a key from the hash of its text and runs.
    static std::size_t of(std::size_t h, const TextLayoutOptions& o) {
        hash_mix(h, float_hash(o.font_size));
        hash_mix(h, float_hash(o.line_height));
        hash_mix(h, o.wrap_width ? float_hash(*o.wrap_width) : 1);
        hash_mix(h, (o.truncate ? 1 : 0) + static_cast<std::size_t>(o.line_clamp.value_or(-1) + 2) * 2);
        hash_mix(h, static_cast<std::size_t>(o.align));
        return h;
    }
    std::size_t operator()(const LayoutKey& k) const { return k.hash; }
};

struct LayoutKeyEqual {
    using is_transparent = void;
    static LayoutKeyView view(const LayoutKey& k) { return {k.text, span_of(k.runs), k.options}; }
    static const LayoutKeyView& view(const LayoutKeyView& k) { return k; }
    static const LayoutKeyView& view(const HashedLayoutKeyView& k) { return k.view; }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
        const LayoutKeyView& x = view(a);
        const LayoutKeyView& y = view(b);
        return x.text == y.text && x.options == y.options &&
               std::equal(x.runs.begin(), x.runs.end(), y.runs.begin(), y.runs.end());
    }
};

// Runs as `normalise_runs` would give them back: laid end to end over the whole text, none empty.
bool normalised(std::size_t len, std::span<const TextRun> runs) {
    if (runs.empty()) return false;
    std::size_t at = 0;
    for (const TextRun& run : runs) {
        if (run.len == 0) return false;
        at += run.len;
    }
    return at == len;
}

// The text a kept value holds, which its key may point at.
std::string_view held_text(const std::shared_ptr<const detail::Paragraph>& p) {
    return p->text;
}
std::string_view held_text(const std::shared_ptr<const TextLayout>& layout) {
    return layout->text();
}

// What the shaped paragraphs, and apart from them the layouts, keep at most beyond what the last two frames
// asked for: bytes, as estimated from their texts, and entries. A screen of text is some tens of kilobytes
// of it: this keeps many screens of a view scrolled through, and of the views opened before it.
struct Budget {
    std::size_t bytes = 32 * 1024 * 1024;
    std::size_t entries = 16 * 1024;
};

// What was shaped or laid out, kept by when it was last asked for. Whatever the last two frames asked for
// stays, whatever it costs: a frame needs it. Older entries stay while the cache is within its budget of
// bytes and entries, and the least recently asked for go first: a row scrolled out of view and back, or a
// view closed and opened again, finds its texts still shaped.
template <typename Key, typename Value, typename Hash, typename Equal>
struct Recent {
    struct Slot {
        Value value{};
        std::uint64_t used = 0;  // the frame it was last asked for in
        std::size_t bytes = 0;
        // The slots in the order they were last asked for, least recently first (and so in the order of
        // their `used`), linked through the table's own nodes, which never move: keeping an entry or
        // asking for it again allocates nothing beside it.
        Slot* older = nullptr;
        Slot* newer = nullptr;
        const Key* key = nullptr;
        // The key's text, where the value holds none equal to it.
        std::string own_text;
    };
    std::unordered_map<Key, Slot, Hash, Equal> table;
    Slot* oldest = nullptr;
    Slot* newest = nullptr;
    std::uint64_t frame = 2;
    std::size_t bytes = 0;

    void unlink(Slot& slot) {
        (slot.older ? slot.older->newer : oldest) = slot.newer;
        (slot.newer ? slot.newer->older : newest) = slot.older;
        slot.older = slot.newer = nullptr;
    }
    void link_newest(Slot& slot) {
        slot.older = newest;
        slot.newer = nullptr;
        (newest ? newest->newer : oldest) = &slot;
        newest = &slot;
    }

    template <typename K>
    Value* find(const K& key) {
        auto it = table.find(key);
        if (it == table.end()) return nullptr;
        Slot& slot = it->second;
        if (slot.used != frame) {
            slot.used = frame;
            if (&slot != newest) {
                unlink(slot);
                link_newest(slot);
            }
        }
        return &slot.value;
    }
    // `key`'s text is the caller's, alive through the call; the kept key is pointed at a text of the entry.
    Value& put(Key key, Value value, std::size_t cost) {
        const std::string_view asked = key.text;
        auto [it, fresh] = table.try_emplace(std::move(key));
        Slot& slot = it->second;
        if (!fresh) {
            bytes -= slot.bytes;
            unlink(slot);
        }
        // The kept key may point into the value about to be let go: it reads the caller's text meanwhile.
        it->first.text = asked;
        slot.value = std::move(value);
        if (const std::string_view held = held_text(slot.value); held == asked) {
            it->first.text = held;
            slot.own_text = {};
        } else {
            slot.own_text.assign(asked);
            it->first.text = slot.own_text;
        }
        slot.used = frame;
        slot.bytes = cost;
        slot.key = &it->first;
        link_newest(slot);
        bytes += cost;
        return slot.value;
    }
    // At a frame's end: lets go of what neither this frame nor the last asked for, oldest first, until the
    // rest is within the budget.
    void roll(const Budget& budget) {
        while (oldest && (bytes > budget.bytes || table.size() > budget.entries)) {
            Slot& slot = *oldest;
            if (slot.used + 1 >= frame) break;
            bytes -= slot.bytes;
            unlink(slot);
            table.erase(table.find(*slot.key));
        }
        ++frame;
    }
    void clear() {
        table.clear();
        oldest = newest = nullptr;
        bytes = 0;
    }
    std::size_t size() const { return table.size(); }
};

// What a shaped paragraph holds, roughly, by its text: the text in UTF-8 and UTF-16, Qt's glyphs, advances,
// offsets and attributes for each character, a Qt line for each piece of a wrapped paragraph, and the glyph
// runs kept once it is painted.
constexpr std::size_t PARAGRAPH_BYTES_PER_BYTE = 80;
constexpr std::size_t ENTRY_BYTES = 512;

std::size_t paragraph_cost(const detail::Paragraph& p) {
    return ENTRY_BYTES + p.text.size() * PARAGRAPH_BYTES_PER_BYTE;
}

// A layout keeps its paragraphs alive after the paragraphs' own cache has let them go, so they count
// against the layouts' budget too.
std::size_t layout_cost(std::string_view key_text, const TextLayout& layout) {
    std::size_t cost = ENTRY_BYTES + key_text.size() + layout.text().size();
    for (const WrappedLine& p : layout.paragraphs()) cost += paragraph_cost(p.paragraph());
    return cost;
}

// Whether every paragraph of a layout without a wrap width fits on one row in `wrap_width`.
bool fits_room(const TextLayout& unwrapped, float wrap_width) {
    const float room = std::max(0.0f, wrap_width) + FIT_SLACK;
    const auto paragraphs = unwrapped.paragraphs();
    return std::all_of(paragraphs.begin(), paragraphs.end(), [&](const WrappedLine& p) {
        return p.paragraph().one_line_width && *p.paragraph().one_line_width <= room;
    });
}

}  // namespace

struct TextSystem::Cache {
    Recent<ParagraphKey, std::shared_ptr<const detail::Paragraph>, ParagraphKeyHash, ParagraphKeyEqual>
        paragraphs;
    Recent<LayoutKey, std::shared_ptr<const TextLayout>, LayoutKeyHash, LayoutKeyEqual> layouts;
};

TextSystem::TextSystem(detail::PieceMeasure measure) : cache_(std::make_unique<Cache>()), measure_(measure) {}
TextSystem::~TextSystem() = default;

TextSystem& text_system() {
    static tolvane::Lasting<TextSystem> system;  // never destroyed: its layouts must not outlive Qt at exit
    return system.get();
}

std::shared_ptr<const detail::Paragraph> TextSystem::paragraph(std::string_view text, float font_size,
                                                               std::span<const TextRun> runs,
                                                               std::optional<float> wrap_width,
                                                               std::optional<std::size_t> text_hash) {
    if (watcher_) watcher_(text);
    std::vector<TextRun> normalised_runs;
    if (!normalised(text.size(), runs)) {
        normalised_runs = normalise_runs(text.size(), runs);
        runs = normalised_runs;
    }
    // The text is hashed once, or not at all when the caller has; each width asked for mixes into that.
    const std::size_t base = text_hash ? *text_hash : hash_text(text, runs);
    auto hash = [&](std::optional<float> width) { return ParagraphKeyHash::of(base, font_size, width); };
    // Looked up as asked; the key is kept only to keep what was shaped, with the hash its lookup found.
    auto find = [&](std::optional<float> width) {
        return cache_->paragraphs.find(HashedParagraphKeyView{{text, font_size, runs, width}, hash(width)});
    };
    auto put = [&](std::optional<float> width, std::shared_ptr<const detail::Paragraph> p) {
        const std::size_t cost = paragraph_cost(*p);
        return cache_->paragraphs.put(
            ParagraphKey{text, font_size, KeyRuns(runs.begin(), runs.end()), width, hash(width)},
            std::move(p), cost);
    };
    if (auto* found = find(wrap_width)) return *found;
    if (!wrap_width) return put(std::nullopt, shape_paragraph(text, font_size, runs, {}, measure_));
    // Text that fits its room is the same as unwrapped text: shaped once for both.
    std::shared_ptr<const detail::Paragraph> whole;
    if (auto* found = find(std::nullopt)) {
        whole = *found;
        if (whole->one_line_width && *whole->one_line_width <= std::max(0.0f, *wrap_width) + FIT_SLACK)
            return put(wrap_width, whole);
    }
    // Text that wraps is cut into its pieces once, kept as the rows of no room (the narrowest its box can
    // be, which its smallest width is read from): the rows of every other room are set from those pieces.
    if (*wrap_width != 0) {
        if (auto* cut = find(0.0f); cut && (*cut)->cut) {
            if (auto rows = set_into_rows(**cut, *wrap_width)) return put(wrap_width, std::move(rows));
            if (whole) return put(wrap_width, whole);
        }
    }
    std::shared_ptr<const detail::Paragraph> shaped =
        shape_paragraph(text, font_size, runs, wrap_width, measure_);
    if (!whole && shaped->rows.size() == 1) put(std::nullopt, shaped);
    if (shaped->cut && *wrap_width != 0 && !find(0.0f)) {
        if (auto none = set_into_rows(*shaped, 0)) put(0.0f, std::move(none));
    }
    return put(wrap_width, std::move(shaped));
}

ShapedLine TextSystem::shape_line(std::string_view text, float font_size, std::span<const TextRun> runs) {
    return ShapedLine(paragraph(text, font_size, runs, std::nullopt));
}

std::size_t TextSystem::hash_of(std::string_view text, std::span<const TextRun> runs) {
    if (normalised(text.size(), runs)) return hash_text(text, runs);
    const std::vector<TextRun> all = normalise_runs(text.size(), runs);
    return hash_text(text, all);
}

std::size_t TextSystem::hash_of(std::string_view text, std::span<const TextRun> runs,
                                std::size_t bytes_hash) {
    if (normalised(text.size(), runs)) return hash_text(bytes_hash, runs);
    const std::vector<TextRun> all = normalise_runs(text.size(), runs);
    return hash_text(bytes_hash, all);
}

std::vector<WrappedLine> TextSystem::shape_text(std::string_view text, float font_size,
                                                std::span<const TextRun> runs,
                                                std::optional<float> wrap_width,
                                                std::optional<std::size_t> text_hash) {
    std::vector<WrappedLine> out;
    // One paragraph takes the runs as they are.
    if (text.find('\n') == std::string_view::npos) {
        out.push_back(WrappedLine(paragraph(text, font_size, runs, wrap_width, text_hash)));
        return out;
    }
    std::vector<TextRun> all = normalise_runs(text.size(), runs);
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find('\n', start);
        std::size_t stop = end == std::string_view::npos ? text.size() : end;
        auto pieces = slice_runs(all, start, stop);
        out.push_back(
            WrappedLine(paragraph(text.substr(start, stop - start), font_size, pieces, wrap_width)));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

namespace {

// `text` cut so that it and the ellipsis fit in `width` on one line, at a grapheme boundary and without
// the white space before the cut. The ellipsis takes the style of the text it follows.
std::pair<std::string, std::vector<TextRun>> cut_to_width(TextSystem& system, std::string_view text,
                                                          std::span<const TextRun> runs, float font_size,
                                                          float width) {
    ShapedLine line = system.shape_line(text, font_size, runs);
    std::vector<TextRun> all = normalise_runs(text.size(), runs);
    TextRun last_style = all.back();
    last_style.len = ELLIPSIS.size();
    float ellipsis = system.shape_line(ELLIPSIS, font_size, std::span(&last_style, 1)).width();

    std::vector<std::size_t> bounds = grapheme_boundaries(text);
    std::size_t keep = 0;
    for (std::size_t b : bounds) {
        if (line.x_for_index(b) + ellipsis <= width) keep = b;  // x grows along a left-to-right line
    }
    while (keep > 0 && (text[keep - 1] == ' ' || text[keep - 1] == '\t' || text[keep - 1] == '\n')) --keep;

    std::string cut = std::string(text.substr(0, keep)) + std::string(ELLIPSIS);
    std::vector<TextRun> cut_runs = keep > 0 ? slice_runs(all, 0, keep) : std::vector<TextRun>{};
    if (cut_runs.empty()) {
        TextRun first = all.front();
        first.len = ELLIPSIS.size();
        cut_runs.push_back(first);
    } else {
        // Keep the style of the character before the cut for the ellipsis.
        TextRun style = slice_runs(all, keep - 1, keep).front();
        style.len = ELLIPSIS.size();
        TextRun same = style;
        same.len = cut_runs.back().len;
        if (cut_runs.back() == same) {
            cut_runs.back().len += ELLIPSIS.size();
        } else {
            cut_runs.push_back(style);
        }
    }
    return {std::move(cut), std::move(cut_runs)};
}

}  // namespace

std::shared_ptr<const TextLayout> TextSystem::layout(std::string_view text, std::span<const TextRun> runs,
                                                     const TextLayoutOptions& options,
                                                     std::optional<std::size_t> given_hash,
                                                     std::span<const WrappedLine> paragraphs) {
    if (watcher_) watcher_(text);
    std::vector<TextRun> normalised_runs;
    if (!normalised(text.size(), runs)) {
        normalised_runs = normalise_runs(text.size(), runs);
        runs = normalised_runs;
    }
    // The text is hashed once: each lookup's options mix into that, and a text laid out as one paragraph
    // hands it on to the paragraph's lookup.
    const std::size_t text_hash = given_hash ? *given_hash : hash_text(text, runs);
    const std::size_t hash = LayoutKeyHash::of(text_hash, options);
    auto find = [&](const TextLayoutOptions& o) {
        const LayoutKeyView view{text, runs, o};
        return cache_->layouts.find(
            HashedLayoutKeyView{view, &o == &options ? hash : LayoutKeyHash::of(text_hash, o)});
    };
    auto put = [&](std::shared_ptr<const TextLayout> layout) {
        const std::size_t cost = layout_cost(text, *layout);
        return cache_->layouts.put(LayoutKey{text, KeyRuns(runs.begin(), runs.end()), options, hash},
                                   std::move(layout), cost);
    };
    if (auto* found = find(options)) return *found;
    // Text whose paragraphs each fit the room is laid out as it is unwrapped (as a paragraph that fits is
    // shaped once for both): that layout is shared.
    if (options.wrap_width && !options.truncate && !(options.line_clamp && *options.line_clamp > 0)) {
        TextLayoutOptions unwrapped = options;
        unwrapped.wrap_width.reset();
        if (auto* whole = find(unwrapped); whole && fits_room(**whole, *options.wrap_width))
            return put(*whole);
    }
    LayoutKey key{text, KeyRuns(runs.begin(), runs.end()), options, hash};

    auto out = std::make_shared<TextLayout>();
    out->options_ = options;
    // A text cut to one line or clamped is worked on in a copy of its own; any other is shown as asked.
    const bool reworked = options.truncate || (options.line_clamp && *options.line_clamp > 0);
    std::string shown = reworked ? std::string(text) : std::string();
    // The runs of what is shown: the text's own, unless it is cut.
    std::vector<TextRun> cut_runs_shown;
    std::span<const TextRun> shown_runs = span_of(key.runs);

    if (options.truncate) {
        // One line: line breaks show as spaces (one byte each, so the runs still fit).
        std::replace(shown.begin(), shown.end(), '\n', ' ');
        if (options.wrap_width &&
            shape_line(shown, options.font_size, shown_runs).width() > *options.wrap_width) {
            std::tie(shown, cut_runs_shown) =
                cut_to_width(*this, shown, shown_runs, options.font_size, *options.wrap_width);
            shown_runs = cut_runs_shown;
            out->truncated_ = true;
        }
    } else if (options.line_clamp && *options.line_clamp > 0) {
        auto paragraphs = shape_text(shown, options.font_size, shown_runs, options.wrap_width);
        std::size_t limit = static_cast<std::size_t>(*options.line_clamp);
        std::size_t rows = 0, start = 0;
        for (std::size_t i = 0; i < paragraphs.size(); ++i) {
            const WrappedLine& p = paragraphs[i];
            if (rows + p.row_count() > limit ||
                (rows + p.row_count() == limit && i + 1 < paragraphs.size())) {
                // The last row shown starts here; it takes the rest of its paragraph, cut, and the ellipsis.
                std::size_t row = limit - rows - 1;
                std::size_t row_start = start + (row == 0 ? 0 : p.wrap_boundaries()[row - 1]);
                std::size_t paragraph_end = start + p.len();
                auto rest = slice_runs(shown_runs, row_start, paragraph_end);
                float width = options.wrap_width.value_or(std::numeric_limits<float>::max());
                auto [cut, cut_runs] =
                    cut_to_width(*this, std::string_view(shown).substr(row_start, paragraph_end - row_start),
                                 rest, options.font_size, width);
                std::vector<TextRun> head =
                    row_start > 0 ? slice_runs(shown_runs, 0, row_start) : std::vector<TextRun>{};
                shown = shown.substr(0, row_start) + cut;
                head.insert(head.end(), cut_runs.begin(), cut_runs.end());
                cut_runs_shown = std::move(head);
                shown_runs = cut_runs_shown;
                out->truncated_ = true;
                break;
            }
            rows += p.row_count();
            start += p.len() + 1;
        }
    }

    // The text shown is kept by the layout, unless its one paragraph, which the layout keeps, holds it.
    auto own = [&] {
        out->own_text_ = reworked ? std::move(shown) : std::string(text);
        out->text_ = out->own_text_;
    };
    if (!paragraphs.empty() && !reworked) {
        // Shaped already for these options by the caller: the same paragraphs as asked for below.
        own();
        out->paragraphs_.assign(paragraphs.begin(), paragraphs.end());
    } else if (options.truncate) {
        own();
        out->paragraphs_.push_back(shape_line(out->text_, options.font_size, shown_runs));
    } else if (!out->truncated_ && text.find('\n') == std::string_view::npos) {
        // One paragraph, the text and runs as asked: as `shape_text` would, with the hash worked out above.
        out->paragraphs_.push_back(
            WrappedLine(paragraph(text, options.font_size, shown_runs, options.wrap_width, text_hash)));
        out->text_ = out->paragraphs_.front().text();
    } else {
        own();
        const std::vector<WrappedLine> shaped =
            shape_text(out->text_, options.font_size, shown_runs, options.wrap_width);
        out->paragraphs_.assign(shaped.begin(), shaped.end());
    }
    out->starts_.reserve(out->paragraphs_.size());
    out->shown_rows_.reserve(out->paragraphs_.size());
    std::size_t start = 0;
    std::size_t remaining = options.line_clamp && !options.truncate && *options.line_clamp > 0
                                ? static_cast<std::size_t>(*options.line_clamp)
                                : std::numeric_limits<std::size_t>::max();
    for (const WrappedLine& p : out->paragraphs_) {
        out->starts_.push_back(start);
        std::size_t shown_rows = std::min(p.row_count(), remaining);
        out->shown_rows_.push_back(shown_rows);
        remaining -= shown_rows;
        start += p.len() + 1;
    }
    // A clamp can leave whole paragraphs unseen; they stay out of the layout.
    while (out->paragraphs_.size() > 1 && out->shown_rows_.back() == 0) {
        out->paragraphs_.pop_back();
        out->starts_.pop_back();
        out->shown_rows_.pop_back();
    }
    float width = 0;
    for (std::size_t i = 0; i < out->paragraphs_.size(); ++i) {
        out->row_count_ += out->shown_rows_[i];
        for (std::size_t r = 0; r < out->shown_rows_[i]; ++r)
            width = std::max(width, out->paragraphs_[i].row_width(r));
    }
    out->size_ = {width, static_cast<float>(out->row_count_) * options.line_height};
    const std::size_t cost = layout_cost(text, *out);
    return cache_->layouts.put(std::move(key), std::move(out), cost);
}

bool TextSystem::shows_unwrapped(const TextLayout& unwrapped, const TextLayoutOptions& options) {
    const TextLayoutOptions& had = unwrapped.options();
    if (had.wrap_width) return false;
    if (!options.wrap_width) return options == had;
    if (options.truncate || (options.line_clamp && *options.line_clamp > 0)) return false;
    TextLayoutOptions without = options;
    without.wrap_width.reset();
    return without == had && fits_room(unwrapped, *options.wrap_width);
}

void TextSystem::finish_frame() {
    cache_->paragraphs.roll(Budget{});
    cache_->layouts.roll(Budget{});
}

void TextSystem::clear_cache() {
    cache_->paragraphs.clear();
    cache_->layouts.clear();
}

std::size_t TextSystem::cached() const {
    return cache_->paragraphs.size() + cache_->layouts.size();
}

}  // namespace tolvane_board::ui
