/*
 * Turns a text, the notes on it and its earlier revision into one styled run list with extra
 * pieces spliced in, and maps mouse positions in that display back to source bytes. `words`
 * gathers marks through `marks_of`, adds the selection, and hands them to `marked`, which calls
 * `shown` to cut the text and build the runs. `shown` also records each spliced piece as an
 * `Insertion`; `source_offset` reads that list when a mouse handler reports an index. `redlined`
 * takes the same path with a revision alone and no mouse. Nothing is kept between calls: the
 * marked phrase comes in as an argument, and changes leave through `Actions`.
 */
#include "marked_words/words.hpp"

#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>

#include "markdown/markdown.hpp"
#include "models/plan_round.hpp"
#include "notes/note_target.hpp"
#include "ui/window.hpp"
#include "widgets/icons.hpp"
#include "widgets/semantics.hpp"
#include "widgets/tooltip.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::marked_words {

namespace models = tolvane::models;
using ui::ByteRange;

namespace {

// True where a cut leaves whole UTF-8 characters on both sides. Both ends of the text count as
// boundaries and offsets past the end do not; elsewhere the byte must not be a continuation byte
// (10xxxxxx). In "é!", 0, 2 and 3 pass and 1 fails.
bool on_char_boundary(std::string_view text, std::size_t at) {
    if (at == 0 || at >= text.size()) return at <= text.size();
    return (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// The code point that starts at `at`, and the one that ends at `end` (none for an empty side).
std::optional<utf8proc_int32_t> code_point_at(std::string_view text, std::size_t at) {
    if (at >= text.size()) return std::nullopt;
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                              static_cast<utf8proc_ssize_t>(text.size() - at), &cp);
    // A negative result means invalid UTF-8. It is reported as no code point, so callers treat it
    // like an empty side.
    if (n <= 0) return std::nullopt;
    return cp;
}
std::optional<utf8proc_int32_t> code_point_before(std::string_view text, std::size_t end) {
    if (end == 0 || end > text.size()) return std::nullopt;
    // Steps back over continuation bytes to the character's lead byte. The text is then cut at
    // `end`, so decoding cannot read bytes beyond it.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    return code_point_at(text.substr(0, end), start);
}

// Letters and numbers of any script, by Unicode category. No code point counts as not
// alphanumeric, which lets `shown` ask about an empty side without a check of its own.
bool alphanumeric(std::optional<utf8proc_int32_t> cp) {
    if (!cp) return false;
    switch (utf8proc_category(*cp)) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_LO:
        case UTF8PROC_CATEGORY_ND:
        case UTF8PROC_CATEGORY_NL:
        case UTF8PROC_CATEGORY_NO:
            return true;
        default:
            return false;
    }
}

// The first range in list order that covers all of [a, b), so where marks overlap the earlier
// note's colour wins. Partial overlap does not count: `shown` cuts at the range ends first, so a
// segment normally lies wholly inside a range or outside it. The pointer is into `ranges` and
// lives only as long as that vector's contents.
const ColouredRange* first_containing(const std::vector<ColouredRange>& ranges, std::size_t a,
                                      std::size_t b) {
    for (const auto& r : ranges)
        if (r.range.start <= a && b <= r.range.end) return &r;
    return nullptr;
}

// `len` counts bytes, not characters. Callers that do not know the length yet pass 0 and set it
// before the run is stored.
ui::TextRun base_run(const TextSet& set, std::size_t len) {
    ui::TextRun run;
    run.len = len;
    run.font = set.font;
    run.color = set.colour;
    return run;
}

ui::TextDecoration line(float thickness, ui::Color colour) {
    return ui::TextDecoration{thickness, colour, false};
}

}  // namespace

std::optional<ByteRange> sits(std::string_view text, std::string_view phrase) {
    // `find` would report an empty phrase at offset 0, so it has to be turned away first.
    if (phrase.empty()) return std::nullopt;
    auto at = text.find(phrase);
    if (at == std::string_view::npos) return std::nullopt;
    // For "b c" in "a b c" this is [2, 5).
    return ByteRange{at, at + phrase.size()};
}

// Walks the changes with `offset` as the position in `newer`: kept and inserted words advance it,
// removed words do not, as they take no room there. If "a b c" to "a c" comes as same "a ",
// deleted "b ", same "c", the piece "b" is put at offset 2. Results are appended, so what the
// vectors already hold stays.
void revision(std::string_view earlier, std::string_view newer, std::vector<ByteRange>& inserted,
              std::vector<Piece>& puts) {
    std::size_t offset = 0;
    for (const auto& run : models::word_changes(earlier, newer)) {
        switch (run.kind) {
            case models::Words::Kind::Same:
                offset += run.text.size();
                break;
            case models::Words::Kind::Inserted:
                inserted.push_back({offset, offset + run.text.size()});
                offset += run.text.size();
                break;
            case models::Words::Kind::Deleted: {
                // The removed words stand without the white space that followed them.
                std::string words = run.text;
                while (!words.empty() && (words.back() == ' ' || words.back() == '\t' ||
                                          words.back() == '\n' || words.back() == '\r'))
                    words.pop_back();
                // A removal of white space alone has nothing left to show and adds no piece.
                if (!words.empty()) puts.push_back({offset, std::move(words), Put{Put::Kind::Removed}});
                break;
            }
        }
    }
}

// The order in which `puts` is filled matters, because `shown` keeps it for pieces at one offset:
// removed words first, then a rewrite's words, then the note numbers. A note whose phrase is not
// found in the text adds no mark and no number.
WordMarks marks_of(std::string_view text, std::span<const Said> said,
                   const std::optional<std::string>& earlier) {
    WordMarks marks;
    if (earlier) revision(*earlier, text, marks.inserted, marks.puts);
    for (const auto& s : said) {
        auto range = sits(text, s.phrase);
        if (!range) continue;
        // Tests whether an index is present, not its value, so the draft at index 0 is gold too.
        auto colour = s.draft ? DRAFT_GOLD : SENT_GREY;
        if (!s.edit) {
            marks.commented.push_back({*range, colour});
        } else if (s.edit->kind == models::TextChange::Kind::Strike) {
            marks.struck.push_back({*range, colour});
        } else {
            // A rewrite makes two marks: the old phrase is struck, and the replacement stands at
            // the phrase's end, directly after it.
            marks.puts.push_back({range->end, s.edit->replacement, Put{Put::Kind::Rewrite, colour}});
            marks.struck.push_back({*range, colour});
        }
    }
    // The numbers of the notes that end at one offset go together, in the order the notes came.
    struct Group {
        // Source offset where the phrases of this group end; it identifies the group.
        std::size_t end;
        std::string text;
        // Becomes true with the first draft in the group and stays so, which turns all of the
        // group's numbers gold.
        bool draft = false;
    };
    // Notes 3 and 4 whose phrases both end at offset 12 make one piece there, "³ ⁴". This runs as
    // a second pass so that the numbers land in `puts` after every rewrite.
    std::vector<Group> groups;
    for (const auto& s : said) {
        auto range = sits(text, s.phrase);
        if (!range) continue;
        auto group = std::ranges::find_if(groups, [&](const Group& g) { return g.end == range->end; });
        if (group == groups.end()) {
            groups.push_back({range->end, {}, false});
            // `push_back` may move the vector's storage, so the iterator is taken anew.
            group = std::prev(groups.end());
        } else {
            // A thin space keeps neighbouring numbers apart; without it notes 1 and 2 would read
            // as 12.
            group->text += "\u2009";
        }
        group->text += superscript(s.number);
        group->draft = group->draft || s.draft.has_value();
    }
    for (auto& g : groups)
        marks.puts.push_back(
            {g.end, std::move(g.text), Put{Put::Kind::Numbers, g.draft ? DRAFT_GOLD : SENT_GREY}});
    return marks;
}

// Cuts the source at every offset where the styling may change, then walks the segments in order,
// putting in the pieces due at each cut and laying the marks over the segment's own style. For 10
// bytes with a comment on [2, 6) and a strike on [4, 8) the cuts are 0, 2, 4, 6, 8, 10, and only
// [4, 6) gets both marks.
Shown shown(std::string_view text, const std::optional<std::vector<ui::TextRun>>& runs, const TextSet& set,
            const WordMarks& marks) {
    Shown out;
    // Most texts are shown as they are, in the set's style: one run, and none of the cutting below.
    if ((!runs || runs->empty()) && !marks.selection && marks.commented.empty() && marks.struck.empty() &&
        marks.puts.empty() && marks.inserted.empty()) {
        out.text.assign(text);
        // An empty text gets no run, rather than one of length 0.
        if (!text.empty()) out.runs.push_back(base_run(set, text.size()));
        return out;
    }
    out.text.reserve(text.size() + 16);

    // Where the given runs lie in the source.
    struct Span {
        // Half-open byte range, summed from the lengths of the runs before it: lengths 4 and 3
        // give [0, 4) and [4, 7).
        std::size_t start, end;
        // Borrowed from `runs`, which outlives this call's use of it.
        const ui::TextRun* run;
    };
    std::vector<Span> spans;
    if (runs) {
        std::size_t at = 0;
        for (const auto& r : *runs) {
            spans.push_back({at, at + r.len, &r});
            at += r.len;
        }
    }

    std::vector<const Piece*> pieces;
    pieces.reserve(marks.puts.size());
    for (const auto& p : marks.puts) pieces.push_back(&p);
    // The sort has to be stable: pieces at the same offset must keep the order `marks_of` gave
    // them.
    std::ranges::stable_sort(pieces, {}, [](const Piece* p) { return p->offset; });

    std::vector<std::size_t> cuts{0, text.size()};
    // Run ends count too, so runs that cover less than the text leave the rest in the set's style.
    for (const auto& s : spans) cuts.insert(cuts.end(), {s.start, s.end});
    for (const auto& r : marks.commented) cuts.insert(cuts.end(), {r.range.start, r.range.end});
    for (const auto& r : marks.struck) cuts.insert(cuts.end(), {r.range.start, r.range.end});
    if (marks.selection) cuts.insert(cuts.end(), {marks.selection->start, marks.selection->end});
    for (const auto& r : marks.inserted) cuts.insert(cuts.end(), {r.start, r.end});
    for (const auto* p : pieces) cuts.push_back(p->offset);
    // Offsets past the end or inside a character are dropped, so `substr` below gets valid, whole
    // characters. The segment around a dropped range end is not fully covered by that range and
    // goes without its mark; a piece at a dropped offset is not shown.
    std::erase_if(cuts, [&](std::size_t c) { return c > text.size() || !on_char_boundary(text, c); });
    std::ranges::sort(cuts);
    // Removing duplicates makes each segment at least one byte long. For an empty text only the
    // cut 0 remains and the segment loop does not run.
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

    // Shared by all calls of `put_in` and only moves forward, so `put_in` must be called with
    // rising offsets.
    std::size_t next_piece = 0;
    // Appends the pieces standing at `offset` to the shown text, each with its own run. Pieces
    // with smaller offsets are passed over; those are ones whose cut was dropped.
    auto put_in = [&](std::size_t offset) {
        while (next_piece < pieces.size() && pieces[next_piece]->offset < offset) ++next_piece;
        for (; next_piece < pieces.size() && pieces[next_piece]->offset == offset; ++next_piece) {
            const Piece& piece = *pieces[next_piece];
            std::string words;
            ui::TextRun run = base_run(set, 0);
            switch (piece.put.kind) {
                case Put::Kind::Rewrite:
                    words = " " + piece.words;
                    run.color = piece.put.colour;
                    run.background = piece.put.colour.with_alpha(0.12f);
                    run.underline = line(1.5f, piece.put.colour);
                    break;
                case Put::Kind::Removed: {
                    // Spaces are added so that removed words do not run into their neighbours: in
                    // front only if a letter or number would touch another, behind whenever the
                    // piece ends in one, since `revision` took its trailing white space off. After
                    // "take " the removed "red" becomes "red "; after "take" it becomes " red ".
                    bool before = !out.text.empty() &&
                                  alphanumeric(code_point_before(out.text, out.text.size())) &&
                                  alphanumeric(code_point_at(piece.words, 0));
                    bool after = alphanumeric(code_point_before(piece.words, piece.words.size()));
                    words = (before ? " " : "") + piece.words + (after ? " " : "");
                    run.color = REVISION_BLUE.with_alpha(0.75f);
                    run.strikethrough = line(1.5f, REVISION_BLUE.with_alpha(0.9f));
                    break;
                }
                case Put::Kind::Numbers:
                    words = piece.words;
                    run.font = ui::Font{ui::FontFamily(ui::SANS_FAMILY), 600, false};
                    run.color = piece.put.colour;
                    break;
            }
            // A piece without text would leave an empty run and an empty insertion.
            if (words.empty()) continue;
            // Recorded before the words are appended, while the size of the shown text is still
            // the piece's start. The length includes the added spaces, as `source_offset` must
            // subtract them too.
            out.insertions.push_back({out.text.size(), piece.offset, words.size()});
            run.len = words.size();
            out.text += words;
            out.runs.push_back(run);
        }
    };

    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        std::size_t a = cuts[i], b = cuts[i + 1];
        // Pieces go in before the source text at their offset, so one placed at a phrase's end
        // follows that phrase directly.
        put_in(a);
        // A given run that covers the segment replaces this default whole, font and colour
        // included; its length must then be set again, as the segment may be only part of it.
        ui::TextRun run = base_run(set, b - a);
        for (const auto& s : spans)
            if (s.start <= a && b <= s.end) {
                run = *s.run;
                run.len = b - a;
                break;
            }
        // From here on later marks overwrite earlier ones in the fields they share. A strike sets
        // the colour and the strikethrough and leaves the underline free, so a comment on the same
        // words shows as well.
        if (const auto* s = first_containing(marks.struck, a, b)) {
            run.color = s->colour;
            run.strikethrough = line(1.5f, s->colour.with_alpha(0.9f));
        }
        if (const auto* c = first_containing(marks.commented, a, b))
            run.underline = line(1.5f, c->colour.with_alpha(0.6f));
        // Inserted words take over the underline, so the blue line replaces a comment's line on
        // the same words.
        if (std::ranges::any_of(marks.inserted,
                                [&](const ByteRange& r) { return r.start <= a && b <= r.end; })) {
            run.background = REVISION_BLUE.with_alpha(0.12f);
            run.underline = line(1.5f, REVISION_BLUE.with_alpha(0.8f));
        }
        // Comes last because the selection must stay visible over the highlight of inserted words;
        // it replaces the background and leaves their underline.
        if (marks.selection && marks.selection->start <= a && b <= marks.selection->end)
            run.background = REVISION_BLUE.with_alpha(61.0f / 255.0f);
        out.text.append(text.substr(a, b - a));
        out.runs.push_back(run);
    }
    // The loop handles only the starts of segments. Pieces at the very end, such as the number of
    // a note on the last words, and all pieces of an empty text are put in here.
    put_in(text.size());
    return out;
}

// With a piece of length 2 shown at 3 and standing at source offset 3, index 4 lies inside it and
// gives 3, while index 6 lies past it and gives 6 - 2 = 4.
std::size_t source_offset(std::span<const Insertion> insertions, std::size_t index, std::size_t length) {
    std::size_t before = 0;
    for (const auto& i : insertions) {
        if (i.display_start <= index && index < i.display_start + i.length) return std::min(i.offset, length);
        if (i.display_start + i.length <= index) before += i.length;
    }
    // The inner `min` keeps the unsigned subtraction from wrapping below zero; the outer one holds
    // an index beyond the shown text to the end of the source.
    return std::min(index - std::min(index, before), length);
}

// "entry-3" gives the kind Entry with number 3. What follows the prefix must be digits only, so
// "entry-" and "entry-3a" give none, while leading zeros are accepted.
std::optional<notes::Spot> spot_of_key(std::string_view key) {
    using K = notes::Spot::Kind;
    if (key == "summary") return notes::Spot{K::Summary, 0};
    if (key == "build") return notes::Spot{K::BuildSummary, 0};
    static constexpr std::pair<std::string_view, K> NUMBERED[] = {
        {"text-caption-", K::TextCaption}, {"caption-", K::Caption},        {"show-", K::Demonstration},
        {"suggestion-", K::Suggestion},    {"design-note-", K::DesignNote}, {"entry-", K::Entry},
        {"details-", K::Details}};
    // The order of the table does not matter: prefixes are compared from the start of the key, so
    // "text-caption-2" does not match "caption-".
    for (const auto& [prefix, kind] : NUMBERED) {
        if (!key.starts_with(prefix)) continue;
        auto digits = key.substr(prefix.size());
        // Nineteen digits always fit in 64 unsigned bits, so the sum below cannot overflow; a
        // twentieth digit could.
        if (digits.empty() || digits.size() > 19 ||
            !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        std::uint64_t n = 0;
        for (char c : digits) n = n * 10 + static_cast<std::uint64_t>(c - '0');
        return notes::Spot{kind, n};
    }
    return std::nullopt;
}

std::string superscript(std::uint64_t n) {
    // Whole strings rather than single characters, because the digits differ in UTF-8 length: ¹, ²
    // and ³ take two bytes, the others three.
    static constexpr std::string_view DIGITS[] = {"\u2070", "\u00B9", "\u00B2", "\u00B3", "\u2074",
                                                  "\u2075", "\u2076", "\u2077", "\u2078", "\u2079"};
    std::string out;
    for (char c : std::to_string(n)) out += DIGITS[c - '0'];
    return out;
}

// Without a spot the result is plain styled text that takes no mouse. With one, each handler
// translates the index in the shown text through `where` first, so `actions` receive source
// offsets and know nothing of the pieces put in.
ui::AnyElement marked(std::string_view text, const std::optional<std::vector<ui::TextRun>>& runs,
                      const TextSet& set, const WordMarks& marks, const std::optional<notes::Spot>& spot,
                      const Actions& actions) {
    Shown s = shown(text, runs, set, marks);
    auto block = ui::div().min_width(ui::px(0)).text_size(set.size).line_height(ui::px(set.line_height));
    if (!spot) return std::move(block).child(ui::styled_text(std::move(s.text), std::move(s.runs)));

    // The handlers outlive this call and each holds a copy of `where`; sharing the list spares
    // copying it for each. For the same reason `where` keeps the text's length and not the
    // `string_view`, whose bytes may be gone by then.
    auto insertions = std::make_shared<const std::vector<Insertion>>(std::move(s.insertions));
    std::size_t length = text.size();
    auto where = [insertions, length](std::size_t index) {
        return source_offset(*insertions, index, length);
    };
    auto element = ui::interactive_text(ui::ElementId(fmt::format("words-{}", notes::spot_key(*spot))),
                                        ui::styled_text(std::move(s.text), std::move(s.runs)))
                       .cursor(ui::Cursor::IBeam)
                       .on_mouse_down(ui::MouseButton::Left,
                                      [mark = actions.mark_from, where, spot = *spot](
                                          const ui::MouseDownEvent& e, std::size_t index, ui::Window&) {
                                          mark(spot, where(index), e.click_count);
                                      })
                       .on_mouse_move([extend = actions.extend_phrase, where, spot = *spot](
                                          const ui::MouseMoveEvent& e, std::size_t index, ui::Window&) {
                           // Moving without the left button held is mere hovering and must not
                           // extend the phrase.
                           if (e.pressed_button != ui::MouseButton::Left) return;
                           extend(spot, where(index));
                       })
                       .on_mouse_up(ui::MouseButton::Left,
                                    [let_go = actions.let_go](const ui::MouseUpEvent&, std::size_t,
                                                              ui::Window&) { let_go(); });
    return std::move(block).cursor(ui::Cursor::IBeam).child(std::move(element));
}

namespace {

// `label` is the text on the button, `tip` its tooltip, and `press_label` the name given to its
// semantics node.
ui::AnyElement tool(std::string id, std::string_view icon, std::string label, std::string tip,
                    std::string press_label, std::function<void(ui::Window&)> act) {
    auto button = widgets::control(ui::ElementId(id), "")
                      .text_color(ui::Color::rgb(0xa9afbc))
                      .hover([](ui::StyleRefinement& s) {
                          s.background = std::optional<ui::Color>(ui::Color::rgb(0x363c46));
                          s.text.color = std::optional<ui::Color>(ui::Color::rgb(0xdce0e5));
                      })
                      .gap(ui::px(6))
                      .child(icons::icon(icon, DRAFT_GOLD, 12))
                      .child(ui::text(std::move(label)))
                      .tooltip(widgets::tooltip(std::move(tip)));
    return semantics::on_press(std::move(button), semantics::NodeRole::Button, std::move(press_label),
                               [act = std::move(act)](const ui::ClickEvent&, ui::Window& w) {
                                   // The bar sits inside the text's own box, whose press opens the text's
                                   // editor.
                                   w.stop_propagation();
                                   act(w);
                               });
}

// The key goes into each button's id, so the tools of different spots have different ids.
ui::AnyElement phrase_tools(const std::string& key, const Actions& actions) {
    // Builds the press handler for Comment (false) or Rewrite (true). The inner lambda copies
    // `note_on_phrase`, because it is kept by the button after the reference to `actions` has
    // ended.
    auto note = [&actions](bool rewrite) {
        return [note = actions.note_on_phrase, rewrite](ui::Window& w) { note(rewrite, w); };
    };
    auto bar = ui::div()
                   .flex_row()
                   .padding(ui::px(3))
                   .gap(ui::px(2))
                   .rounded(7)
                   .bg(ui::Color::rgb(0x2f343e))
                   .border(1)
                   .border_color(ui::Color::rgb(0x464b57))
                   .shadow(ui::shadow_md())
                   .child(tool(fmt::format("phrase-comment-{}", key), "icons/comment.svg", "Comment",
                               "Say what should change in these words", "Comment on the phrase", note(false)))
                   .child(tool(fmt::format("phrase-strike-{}", key), "icons/strike.svg", "Strike",
                               "Ask for these words to be taken out", "Strike the phrase",
                               [strike = actions.strike_phrase](ui::Window&) { strike(); }))
                   .child(tool(fmt::format("phrase-rewrite-{}", key), "icons/pen.svg", "Rewrite",
                               "Write the words to put in their place", "Rewrite the phrase", note(true)));
    return ui::div().flex_row().margin_top(ui::rem(0.25f)).child(std::move(bar));
}

}  // namespace

ui::AnyElement words(const std::optional<notes::Phrase>& phrase, const notes::Spot& spot,
                     std::string_view text, const std::optional<std::vector<ui::TextRun>>& runs,
                     const TextSet& set, std::span<const Said> said,
                     const std::optional<std::string>& earlier, bool markable, const Actions& actions) {
    WordMarks marks = marks_of(text, said, earlier);
    // The board holds one phrase for all texts, so it counts here only if its spot is this one and
    // the text can be marked.
    bool here = markable && phrase && phrase->spot == spot;
    // A press that has not moved yet leaves start and end equal, which is no selection. Dragging
    // backwards leaves start above end, hence the ordering below: 9 to 4 selects [4, 9).
    bool has_words = here && phrase->start != phrase->end;
    if (has_words)
        marks.selection =
            ByteRange{std::min(phrase->start, phrase->end), std::max(phrase->start, phrase->end)};
    // The text keeps its own width where its box is sized by its content (a step's title beside its
    // details toggle, a heading before its rule) and wraps where the box is narrower: the row's one item
    // may shrink to nothing and does not grow. The row is laid out many times over in a frame, asked
    // each time how wide and tall it would be, so it holds no more boxes than that takes.
    auto row = ui::div().flex_row().child(
        marked(text, runs, set, marks, markable ? std::optional(spot) : std::nullopt, actions));
    // The tools wait until the mouse is let go, so they do not appear under the text while the
    // phrase is still changing.
    if (!has_words || phrase->dragging) return row;
    return ui::div().flex_col().child(std::move(row)).child(phrase_tools(notes::spot_key(spot), actions));
}

ui::AnyElement redlined(std::string_view newer, std::string_view earlier, const TextSet& set) {
    WordMarks marks;
    revision(earlier, newer, marks.inserted, marks.puts);
    // The empty `Actions` are never called, because without a spot `marked` attaches no handlers.
    return marked(newer, std::nullopt, set, marks, std::nullopt, Actions{});
}

ui::AnyElement numbers_after(const std::vector<std::pair<std::uint64_t, ui::Color>>& numbers) {
    auto row = ui::div()
                   .flex_row()
                   .flex_grow(0)
                   .flex_shrink_0()
                   .padding_left(ui::px(1))
                   .font_family(ui::FontFamily(ui::SANS_FAMILY))
                   .font_weight(600)
                   .text_size(11.05f)
                   .line_height(ui::px(11.05f));
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        // The comma belongs to the number after it and takes that number's colour.
        auto text = i == 0 ? std::to_string(numbers[i].first) : fmt::format(",{}", numbers[i].first);
        std::move(row).child(ui::div().text_color(numbers[i].second).child(ui::text(std::move(text))));
    }
    return row;
}

// `group` must be the hover group name set on the enclosing block. The control is placed
// absolutely and only its opacity changes, so appearing on hover does not shift the block's
// content.
ui::AnyElement comment_here(const notes::Spot& spot, std::string group, bool wide, bool busy,
                            const Actions& actions) {
    auto control = ui::div()
                       .id(ui::ElementId(fmt::format("comment-{}", notes::spot_key(spot))))
                       .size(ui::px(24))
                       .rounded(9999)
                       .flex_row()
                       .items_center()
                       .justify_center()
                       .bg(DRAFT_GOLD.with_alpha(0.12f))
                       .border(1)
                       .border_color(DRAFT_GOLD.with_alpha(0.35f))
                       .child(icons::icon("icons/comment-add.svg", DRAFT_GOLD, 13))
                       .tooltip(widgets::tooltip("Comment on this, to send with your other marks"));
    // `busy` affects the pointer alone here; a press is passed to `note_on_spot` either way.
    if (!busy) control = std::move(control).cursor(ui::Cursor::PointingHand);
    control = semantics::on_press(
        std::move(control), semantics::NodeRole::Button, "Comment",
        [note = actions.note_on_spot, spot](const ui::ClickEvent&, ui::Window& w) { note(spot, w); });
    return ui::div()
        .absolute()
        .top(ui::px(2))
        .right(ui::px(wide ? 6 : 4))
        .opacity(0)
        .group_hover(group, [](ui::StyleRefinement& s) { s.opacity = 1.0f; })
        .child(std::move(control));
}

// Pinned 3 px from the block's top and bottom, so it follows the block's height, and 6 px outside
// its left edge, clear of the text. It appears by the same hover group as `comment_here`.
ui::AnyElement hover_rule(std::string group) {
    return ui::div()
        .absolute()
        .width(ui::px(2))
        .top(ui::px(3))
        .bottom(ui::px(3))
        .left(ui::px(-6))
        .rounded(1)
        .bg(DRAFT_GOLD.with_alpha(0.6f))
        .opacity(0)
        .group_hover(std::move(group), [](ui::StyleRefinement& s) { s.opacity = 1.0f; });
}

}  // namespace tolvane_board::marked_words
