/*
 * Turns markdown text into a tree of blocks holding styled spans, with the short ids of known
 * tasks shown as an icon and a title. `parse_bounded` cuts the text to a bounded length;
 * `parse_whole` then either builds one paragraph directly or walks cmark's tree and feeds a
 * `Builder`, whose stack of open containers becomes the nested blocks. The mentions come from a
 * table each thread holds for itself: `set_mentions` replaces it whole, and `parse`,
 * `mentions_in`, `mention_for` and `as_written` read the calling thread's. Copying, comparing,
 * destroying and gathering the tree all use an explicit list of work instead of recursion, so deep
 * nesting does not use up the stack.
 */
#include "markdown/markdown.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace tolvane_board::markdown {

using tolvane::models::TaskStage;

// Compares everything but the text. Neighbouring spans that agree here are joined into one, so a
// new look field must be added here too, or spans that differ in it would be merged.
bool Span::same_look(const Span& o) const {
    return strong == o.strong && emphasis == o.emphasis && strikethrough == o.strikethrough &&
           code == o.code && link == o.link && mention == o.mention && icon == o.icon;
}

namespace {

// Moves every nested list's and quote's blocks out into a list of its own before the blocks go, so each
// block destroyed holds nothing nested and destroying a tree takes one level of the stack, however deep.
void take_apart(std::vector<Blocks>& work) {
    // Each list is moved into a local and popped before its blocks are searched, since the pushes
    // below may reallocate `work`. When the local goes at the end of a round, its lists and quotes
    // are already emptied, so their destructors find nothing nested and come straight back.
    while (!work.empty()) {
        Blocks blocks = std::move(work.back());
        work.pop_back();
        for (auto& block : blocks) {
            if (auto* quote = std::get_if<Quote>(&block.value)) {
                if (!quote->blocks.empty()) work.push_back(std::move(quote->blocks));
            } else if (auto* list = std::get_if<List>(&block.value)) {
                for (auto& item : list->items)
                    if (!item.empty()) work.push_back(std::move(item));
            }
        }
    }
}

// Looks one level down only, which is enough: blocks without a list or quote among them have no
// deeper levels. The destructors use it to skip the list of work for flat content.
bool holds_nested(const Blocks& blocks) {
    return std::any_of(blocks.begin(), blocks.end(), [](const Block& b) {
        return std::holds_alternative<Quote>(b.value) || std::holds_alternative<List>(b.value);
    });
}

// Copies every pair's blocks into the pair's empty destination, nested ones through the same list of work.
void copy_all(std::vector<std::pair<const Blocks*, Blocks*>>& work) {
    // The order in which pairs are taken does not matter, because each pair fills a destination of
    // its own. The sources must stay unchanged until the work is done, as the list holds pointers
    // into them.
    while (!work.empty()) {
        auto [from, to] = work.back();
        work.pop_back();
        // All of them at once: the destinations handed on must not move.
        to->reserve(from->size());
        for (const auto& block : *from) {
            // Made in place, empty, and filled from the list of work.
            if (const auto* quote = std::get_if<Quote>(&block.value)) {
                // The address of the new quote's blocks goes onto the list of work and is used in
                // a later round. The reserve above keeps it valid while further siblings are
                // added.
                auto& made = to->emplace_back().value.emplace<Quote>();
                work.emplace_back(&quote->blocks, &made.blocks);
            } else if (const auto* list = std::get_if<List>(&block.value)) {
                auto& made = to->emplace_back().value.emplace<List>();
                made.start = list->start;
                // Sized in one step before any address is taken; growing the items one by one
                // would move those already handed on.
                made.items.resize(list->items.size());
                for (std::size_t i = 0; i < made.items.size(); ++i)
                    work.emplace_back(&list->items[i], &made.items[i]);
            } else {
                // Neither a quote nor a list, so the block's own copy goes no deeper and cannot
                // recurse.
                to->push_back(block);
            }
        }
    }
}

// Whether every pair's blocks are alike, nested ones compared through the same list of work.
bool all_alike(std::vector<std::pair<const Blocks*, const Blocks*>>& work) {
    // The first difference ends the comparison, so pairs left in `work` no longer matter. An empty
    // list of work counts as alike.
    while (!work.empty()) {
        auto [a, b] = work.back();
        work.pop_back();
        if (a->size() != b->size()) return false;
        for (std::size_t i = 0; i < a->size(); ++i) {
            const auto& x = (*a)[i].value;
            const auto& y = (*b)[i].value;
            // Both sides must hold the same kind of block before the `std::get` calls below, which
            // would throw on a mismatch.
            if (x.index() != y.index()) return false;
            if (const auto* quote = std::get_if<Quote>(&x)) {
                work.emplace_back(&quote->blocks, &std::get<Quote>(y).blocks);
            } else if (const auto* list = std::get_if<List>(&x)) {
                // Item counts are checked before the items are paired, so the index below stays
                // within both lists.
                const auto& other = std::get<List>(y);
                if (list->start != other.start || list->items.size() != other.items.size()) return false;
                for (std::size_t k = 0; k < list->items.size(); ++k)
                    work.emplace_back(&list->items[k], &other.items[k]);
            } else if (x != y) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

// The items are created empty and in their final number first, which gives `copy_all` the empty
// destinations with fixed addresses that it needs.
List::List(const List& other) : start(other.start), items(other.items.size()) {
    std::vector<std::pair<const Blocks*, Blocks*>> work;
    for (std::size_t i = 0; i < items.size(); ++i) work.emplace_back(&other.items[i], &items[i]);
    copy_all(work);
}

// The copy is finished before the old items are given up, so assigning from a list nested
// somewhere inside this one still reads intact blocks.
List& List::operator=(const List& other) {
    if (this != &other) *this = List(other);
    return *this;
}

Quote::Quote(const Quote& other) {
    std::vector<std::pair<const Blocks*, Blocks*>> work{{&other.blocks, &blocks}};
    copy_all(work);
}

// Copies first and replaces afterwards, as for a list, so the source may lie inside this quote.
Quote& Quote::operator=(const Quote& other) {
    if (this != &other) *this = Quote(other);
    return *this;
}

// Only items with something nested are moved out; flat ones are destroyed in place with the
// vector. Without this, each level of nesting would add destructor calls to the stack.
List::~List() {
    std::vector<Blocks> work;
    for (auto& item : items)
        if (holds_nested(item)) work.push_back(std::move(item));
    take_apart(work);
}

Quote::~Quote() {
    if (!holds_nested(blocks)) return;
    std::vector<Blocks> work;
    work.push_back(std::move(blocks));
    take_apart(work);
}

// Settles the start number and the item count here, then leaves the items to `all_alike`. A
// bulleted list, which has no start, never equals a numbered one.
bool List::operator==(const List& o) const {
    if (start != o.start || items.size() != o.items.size()) return false;
    std::vector<std::pair<const Blocks*, const Blocks*>> work;
    for (std::size_t i = 0; i < items.size(); ++i) work.emplace_back(&items[i], &o.items[i]);
    return all_alike(work);
}
bool Quote::operator==(const Quote& o) const {
    std::vector<std::pair<const Blocks*, const Blocks*>> work{{&blocks, &o.blocks}};
    return all_alike(work);
}

// Each icon is one private-use character in three UTF-8 bytes: EE 80 A3 carries the bits 1110,
// 000000 and 100011, which is U+E023. The views point at literals, so they stay valid for good.
// Stages without a case of their own get the circle.
std::string_view stage_icon(TaskStage stage) {
    switch (stage) {
        case TaskStage::Building:
            return "\xEE\x80\xA3";  // U+E023 progress
        case TaskStage::Merging:
            return "\xEE\x80\x97";  // U+E017 merge
        case TaskStage::Done:
            return "\xEE\x80\xA0";  // U+E020 check
        default:
            return "\xEE\x80\xA2";  // U+E022 circle
    }
}

namespace {

// One empty table serves all threads. Being a function's static, it is made on first call, so a
// thread's `table` can be initialised from it at any time and is never null.
const std::shared_ptr<const MentionTable>& no_mentions() {
    static const auto empty = std::make_shared<const MentionTable>();
    return empty;
}

// Created empty on a thread's first use; replaced whole, never changed in place.
thread_local std::shared_ptr<const MentionTable> table = no_mentions();
// Counts the changes of this thread's table, starting from the empty one. Numbers from two threads
// say nothing about each other.
thread_local std::uint64_t table_version = 0;

// Gives the text in pieces, in order: either written text without a mention, or an empty string
// with the mention that takes the id's place. Declared here because `Builder` uses it ahead of its
// definition.
std::vector<std::pair<std::string, std::optional<Mention>>> mentions_against(std::string_view text,
                                                                             const MentionTable& mentions);

// ASCII only and independent of the locale. Bytes of other characters, as well as '-' and '_',
// separate words, so an id written right after an accented letter is still a word of its own.
bool is_word_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The text's words (runs of word characters) to `word` and each character between them to `between`, in
// order.
template <class Word, class Between>
void each_word(std::string_view text, Word word, Between between) {
    // A word is always the longest run, so an id inside a longer run is not seen: "1a2b3c4d5" is
    // one word of nine characters and names no task. Words are views into `text` and last no
    // longer than it does.
    for (std::size_t at = 0; at < text.size();) {
        if (!is_word_char(text[at])) {
            between(text[at++]);
            continue;
        }
        std::size_t end = at;
        while (end < text.size() && is_word_char(text[end])) ++end;
        word(text.substr(at, end - at));
        at = end;
    }
}

// The task a word names: a word that is a task's short id in the table.
const Mention* named_by(std::string_view word, const MentionTable& table) {
    // Short ids are eight characters long, so words of other lengths are turned away without a
    // lookup. The pointer returned points into the table and is good only while that table lives.
    if (word.size() != 8) return nullptr;
    auto found = table.find(word);
    return found == table.end() ? nullptr : &found->second;
}

// A quote, list or item still open while the tree is walked. A list fills `items`, the other kinds
// fill `blocks`; `start` is set for numbered lists alone.
struct Container {
    enum class Kind { Document, Quote, List, Item };
    Kind kind = Kind::Document;
    Blocks blocks = {};
    std::optional<std::uint64_t> start = {};
    std::vector<Blocks> items = {};
};

// Collects the parser's events into blocks. Text gathers in `pending`, `flush` hands the finished
// block to the innermost open container, and `close` folds that container into its parent. The
// bottom of the stack is the document, which is never popped and holds the result at the end.
struct Builder {
    explicit Builder(const MentionTable& m) : mentions(m) {}

    // A reference, so the table must outlive the builder.
    const MentionTable& mentions;
    std::vector<Container> stack{Container{}};
    // Quotes and lists open on the stack, and those opened deeper than `MAX_NESTING` whose blocks go to
    // the deepest kept container instead (with the items of such a list).
    std::size_t nesting = 0;
    std::size_t flattened = 0;
    std::optional<Block> pending;  // a Paragraph or a Heading being filled
    std::optional<std::string> code;
    std::string lang;
    // Depths rather than flags: with emphasis inside emphasis, closing the inner one goes from 2
    // to 1 and the text after it stays emphasised.
    int emphasis = 0, strong = 0, strike = 0, link = 0;

    Span look(bool is_code) const {
        Span s;
        s.strong = strong > 0;
        s.emphasis = emphasis > 0;
        s.strikethrough = strike > 0;
        s.link = link > 0;
        s.code = is_code;
        return s;
    }

    void append(Block block) {
        auto& top = stack.back();
        if (top.kind == Container::Kind::List) return;  // a list holds only items
        top.blocks.push_back(std::move(block));
    }

    // Has to run before a container opens or closes and before any other block is appended;
    // otherwise the pending text would land in the wrong container or after the block that follows
    // it. Does nothing when no block is pending.
    void flush() {
        if (!pending) return;
        append(std::move(*pending));
        pending.reset();
    }

    // Needs `pending` to be set, and to a paragraph or a heading.
    std::vector<Span>& spans() {
        if (auto* p = std::get_if<Paragraph>(&pending->value)) return p->spans;
        return std::get<Heading>(pending->value).spans;
    }

    void push(std::string_view text, const Span& look) {
        if (code) {
            code->append(text);
            return;
        }
        // An HTML block brings text without a paragraph around it, so a paragraph is started for
        // it here.
        if (!pending) pending = Block{Paragraph{}};
        auto& list = spans();
        // The parser may split one run of text into several nodes; pieces with the same look are
        // joined, so "a", a soft break and "b" become the single span "a b".
        if (!list.empty() && list.back().same_look(look)) {
            list.back().text.append(text);
            return;
        }
        Span span = look;
        span.text = std::string(text);
        list.push_back(std::move(span));
    }

    // Puts a task's icon and title in place of its id, except in code, where ids stay as written.
    // With 1a2b3c4d known as a finished task titled "Fix login", "see 1a2b3c4d now" gives four
    // spans: "see ", the check icon with a space, "Fix login" and " now".
    void text(std::string_view text, const Span& look) {
        if (look.code || code) {
            push(text, look);
            return;
        }
        // Most text names no task: it goes in whole rather than gathered again piece by piece.
        if (!names_a_task(text)) {
            if (!text.empty()) push(text, look);
            return;
        }
        for (auto& [piece, mention] : mentions_against(text, mentions)) {
            if (!mention) {
                push(piece, look);
                continue;
            }
            Span icon = look;
            icon.code = false;
            icon.mention = mention->id;
            // Set on the icon's span and not on the title's, so the two differ in look and `push`
            // keeps them apart.
            icon.icon = mention->stage;
            push(std::string(stage_icon(mention->stage)) + " ", icon);
            Span title = look;
            title.code = false;
            title.mention = mention->id;
            push(mention->title, title);
        }
    }

    // Whether a word of the text is a task's short id in the table, as `mentions_against` finds them.
    bool names_a_task(std::string_view text) const {
        // `each_word` cannot be stopped early; once a task is found, the remaining words are
        // passed over without a lookup.
        bool named = false;
        if (!mentions.empty())
            each_word(
                text, [&](std::string_view word) { named = named || named_by(word, mentions); }, [](char) {});
        return named;
    }

    // A quote or a list opens; an item only inside a list kept on the stack.
    void open(Container container) {
        // Items do not count towards the limit, since each sits in a list that already did.
        bool nests = container.kind != Container::Kind::Item;
        if (flattened > 0 || (nests && nesting >= MAX_NESTING)) {
            // Once one container is dropped, everything opened inside it is counted here as well,
            // items included. A quote past the limit holding a list with one item brings the count
            // to 3, and their three closes bring it back to 0.
            ++flattened;
            return;
        }
        if (nests) ++nesting;
        stack.push_back(std::move(container));
    }

    void close() {
        // Opens and closes pair up like brackets, so while the count is above zero the container
        // closing is one that was never put on the stack.
        if (flattened > 0) {
            --flattened;
            return;
        }
        if (stack.size() < 2) return;
        if (stack.back().kind != Container::Kind::Item) --nesting;
        pop();
    }

    // The container is moved out before its parent is looked up, so `append` then sees the parent
    // on top. Requires at least two containers on the stack, which `close` checks.
    void pop() {
        auto top = std::move(stack.back());
        stack.pop_back();
        auto& parent = stack.back();
        switch (top.kind) {
            case Container::Kind::Item:
                if (parent.kind == Container::Kind::List) parent.items.push_back(std::move(top.blocks));
                break;
            case Container::Kind::List:
                append(Block{List{top.start, std::move(top.items)}});
                break;
            case Container::Kind::Quote:
                append(Block{Quote{std::move(top.blocks)}});
                break;
            case Container::Kind::Document:
                break;
        }
    }

    // The parser ends a code block's text with a newline that is not part of what is shown. Just
    // one is dropped: "a\n\n" keeps its empty last line as "a\n".
    void close_code() {
        if (!code) return;
        std::string text = std::move(*code);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        code.reset();
        append(Block{Code{std::move(lang), std::move(text)}});
        // A moved-from string has no promised content, so it is emptied explicitly for the next
        // block.
        lang.clear();
    }
};

// A fenced block's language: its info string up to the first white space or comma.
std::string language(const char* info) {
    std::string_view text = info ? info : "";
    std::size_t end = 0;
    while (end < text.size()) {
        // Taken as unsigned because plain `char` may be signed, and the comparisons with bytes
        // such as 0xC2 below would then never hold.
        unsigned char c = static_cast<unsigned char>(text[end]);
        if (c == ',' || c == ' ' || (c >= '\t' && c <= '\r')) break;
        // White space beyond ASCII: no-break space and the other Unicode spaces begin with these bytes.
        if (c == 0xC2 && end + 1 < text.size() && static_cast<unsigned char>(text[end + 1]) == 0xA0) break;
        // The three-byte forms E2 80 xx of U+2000 to U+200A, U+2028, U+2029 and U+202F.
        if (c == 0xE2 && end + 2 < text.size() && static_cast<unsigned char>(text[end + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[end + 2]) <= 0x8A ||
             static_cast<unsigned char>(text[end + 2]) == 0xA8 ||
             static_cast<unsigned char>(text[end + 2]) == 0xA9 ||
             static_cast<unsigned char>(text[end + 2]) == 0xAF))
            break;
        // E3 80 80 is U+3000, the ideographic space.
        if (c == 0xE3 && end + 2 < text.size() && static_cast<unsigned char>(text[end + 1]) == 0x80 &&
            static_cast<unsigned char>(text[end + 2]) == 0x80)
            break;
        ++end;
    }
    return std::string(text.substr(0, end));
}

// The extensions must be registered before one can be found by name. Both happen once, on the
// first call, and threads calling at the same time wait for it. A null result is remembered too,
// and the caller then parses without strikethrough.
cmark_syntax_extension* strikethrough() {
    static cmark_syntax_extension* extension = [] {
        cmark_gfm_core_extensions_ensure_registered();
        return cmark_find_syntax_extension("strikethrough");
    }();
    return extension;
}

struct ParserDeleter {
    void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeDeleter {
    void operator()(cmark_node* n) const { cmark_node_free(n); }
};
struct IterDeleter {
    void operator()(cmark_iter* i) const { cmark_iter_free(i); }
};

// The extension's node type is assigned when it is registered and is no constant a `switch` could
// list, so the node is known by its type's name.
bool is_strike(cmark_node* node) {
    const char* name = cmark_node_get_type_string(node);
    return name && std::strcmp(name, "strikethrough") == 0;
}

}  // namespace

namespace {

// Chooses only the route `parse_whole` takes for a plain line; when off, such text goes through
// the parser as well.
bool plain_lines_on = true;

// Whether the parser would make the text one paragraph of its characters as they are: one line of
// printable ASCII that starts with a letter (no block opens with one) and does not end with a space
// (which the parser drops), holding no character that may begin or end an inline form (emphasis, code,
// a link, an entity, an escape, an inline tag, a strikethrough). Such text (a short prompt, a one-line
// note) is common, and the parser's setup alone costs more than building its paragraph.
bool plain_line(std::string_view text) {
    // "Fix the login (again)" passes. "- item" fails on its first character, "a*b" on the
    // asterisk, and anything with a tab, a newline or a non-ASCII byte on that byte. A character
    // may be added below only if the parser would leave it as it is wherever it stands in such a
    // line.
    if (text.empty()) return false;
    const char first = text.front();
    if (!((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z')) || text.back() == ' ')
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
        switch (c) {
            case ' ':
            case '.':
            case ',':
            case ';':
            case ':':
            case '?':
            case '\'':
            case '"':
            case '/':
            case '%':
            case '(':
            case ')':
            case '-':
            case '+':
            case '=':
            case '@':
            case '#':
            case '$':
                return true;
            default:
                return false;
        }
    });
}

Blocks parse_whole(std::string_view text, const MentionTable& mentions) {
    if (text.empty()) return {};
    if (plain_lines_on && plain_line(text)) {
        // One paragraph, built as the parser's one text node would build it.
        Builder b(mentions);
        b.pending = Block{Paragraph{}};
        // Goes through `text` rather than `push`, so task ids in a plain line are replaced as they
        // are elsewhere.
        b.text(text, b.look(false));
        b.flush();
        return std::move(b.stack.front().blocks);
    }
    // With this option only double tildes strike text through; a single pair stays as written.
    std::unique_ptr<cmark_parser, ParserDeleter> parser(
        cmark_parser_new(CMARK_OPT_STRIKETHROUGH_DOUBLE_TILDE));
    if (auto* ext = strikethrough()) cmark_parser_attach_syntax_extension(parser.get(), ext);
    cmark_parser_feed(parser.get(), text.data(), text.size());
    // The tree belongs to the caller once the parser finishes. The iterator is declared after the
    // root and so is freed before the nodes it points to.
    std::unique_ptr<cmark_node, NodeDeleter> root(cmark_parser_finish(parser.get()));
    std::unique_ptr<cmark_iter, IterDeleter> iter(cmark_iter_new(root.get()));

    Builder b(mentions);
    cmark_event_type event;
    // Nodes that can have children come twice, on entering and on leaving; leaves such as text,
    // code and breaks come once, on entering.
    while ((event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE) {
        cmark_node* node = cmark_iter_get_node(iter.get());
        bool enter = event == CMARK_EVENT_ENTER;
        auto type = cmark_node_get_type(node);
        // Null for nodes that carry no text, and a `string_view` must not be built from null.
        const char* literal = cmark_node_get_literal(node);
        std::string_view content = literal ? literal : "";
        if (is_strike(node)) {
            if (enter)
                ++b.strike;
            else if (b.strike > 0)
                --b.strike;
            continue;
        }
        switch (type) {
            case CMARK_NODE_DOCUMENT:
                break;
            case CMARK_NODE_PARAGRAPH:
                // Flushes on both events: entering closes off whatever was pending, leaving stores
                // the paragraph just filled.
                b.flush();
                if (enter) b.pending = Block{Paragraph{}};
                break;
            case CMARK_NODE_HEADING:
                b.flush();
                if (enter) b.pending = Block{Heading{}};
                break;
            case CMARK_NODE_BLOCK_QUOTE:
                b.flush();
                if (enter)
                    b.open(Container{Container::Kind::Quote});
                else
                    b.close();
                break;
            case CMARK_NODE_LIST:
                b.flush();
                if (enter) {
                    Container list{Container::Kind::List};
                    // A bulleted list keeps no start, which is what tells it from a numbered one.
                    if (cmark_node_get_list_type(node) == CMARK_ORDERED_LIST)
                        list.start = static_cast<std::uint64_t>(cmark_node_get_list_start(node));
                    b.open(std::move(list));
                } else {
                    b.close();
                }
                break;
            case CMARK_NODE_ITEM:
                b.flush();
                if (enter)
                    b.open(Container{Container::Kind::Item});
                else
                    b.close();
                break;
            // A leaf that brings its whole text at once, so it is opened and closed here. The text
            // skips `text`, leaving task ids as written. An indented block has no fence and
            // therefore no language; the out-parameters are needed for the call alone.
            case CMARK_NODE_CODE_BLOCK: {
                b.flush();
                int length = 0, offset = 0;
                char fence = 0;
                b.code = std::string();
                b.lang = cmark_node_get_fenced(node, &length, &offset, &fence)
                             ? language(cmark_node_get_fence_info(node))
                             : "";
                b.code->append(content);
                b.close_code();
                break;
            }
            case CMARK_NODE_THEMATIC_BREAK:
                b.flush();
                b.append(Block{Rule{}});
                break;
            case CMARK_NODE_EMPH:
                if (enter)
                    ++b.emphasis;
                else if (b.emphasis > 0)
                    --b.emphasis;
                break;
            case CMARK_NODE_STRONG:
                if (enter)
                    ++b.strong;
                else if (b.strong > 0)
                    --b.strong;
                break;
            case CMARK_NODE_LINK:
                if (enter)
                    ++b.link;
                else if (b.link > 0)
                    --b.link;
                break;
            case CMARK_NODE_TEXT:
            case CMARK_NODE_HTML_BLOCK:
            case CMARK_NODE_HTML_INLINE:
                b.text(content, b.look(false));
                break;
            case CMARK_NODE_CODE:
                b.text(content, b.look(true));
                break;
            // A line break inside a paragraph is shown as a space, while a hard break below keeps
            // its newline.
            case CMARK_NODE_SOFTBREAK:
                b.text(" ", b.look(false));
                break;
            case CMARK_NODE_LINEBREAK:
                b.text("\n", b.look(false));
                break;
            default:
                break;  // images show their alt text through their children
        }
    }
    // Text from an HTML block at the very end is still pending, as no later block has flushed it.
    b.flush();
    return std::move(b.stack.front().blocks);
}

// Whether `at` starts a character rather than continuing one.
bool starts_character(std::string_view text, std::size_t at) {
    // UTF-8 continuation bytes have the form 10xxxxxx, which the mask 0xC0 reduces to 0x80. The
    // end of the text counts as a start.
    return at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

}  // namespace

// Gives how many leading bytes are parsed, at most `PARSED_BYTES`. The search starts at the last
// byte within the limit, so a newline found there is still included. A newline in the first half
// is passed over, since cutting there would leave too much unparsed.
std::size_t parsed_length(std::string_view text) {
    if (text.size() <= PARSED_BYTES) return text.size();
    // At a line's end when one is near, so the last parsed line keeps its look.
    auto nl = text.rfind('\n', PARSED_BYTES - 1);
    if (nl != std::string_view::npos && nl + 1 >= PARSED_BYTES / 2) return nl + 1;
    // No line end is near, so the cut steps back to a character's first byte. A three-byte
    // character starting one byte before the limit moves whole into the rest.
    std::size_t at = PARSED_BYTES;
    while (at > 0 && !starts_character(text, at)) --at;
    return at;
}

// Takes the table as an argument instead of reading the thread's own, so a parse can run on one
// thread against the mentions of another. `rest` is empty when the whole text fits.
Parsed parse_bounded(std::string_view text, const MentionTable& mentions) {
    auto length = parsed_length(text);
    return Parsed{parse_whole(text.substr(0, length), mentions), std::string(text.substr(length))};
}

void set_plain_lines(bool on) {
    plain_lines_on = on;
}

// What lies past the limit is added as one plain paragraph, with its markup and task ids as
// written.
Blocks parse(std::string_view text) {
    auto parsed = parse_bounded(text, *table);
    if (!parsed.rest.empty()) parsed.blocks.push_back(Block{Paragraph{{Span{std::move(parsed.rest)}}}});
    return std::move(parsed.blocks);
}

namespace {

// Depth first over the blocks in order, with a stack of where each open level goes on.
void gather(const Blocks& top, std::vector<Span>& out) {
    struct Level {
        const Blocks* blocks;
        std::size_t next;
    };
    std::vector<Level> levels{{&top, 0}};
    while (!levels.empty()) {
        auto& level = levels.back();
        if (level.next == level.blocks->size()) {
            levels.pop_back();
            continue;
        }
        // The position is advanced before anything is pushed, since a push may reallocate `levels`
        // and leave `level` dangling. `block` refers into the tree and is not affected.
        const auto& block = (*level.blocks)[level.next++];
        if (const auto* p = std::get_if<Paragraph>(&block.value)) {
            // The space keeps the words of two blocks apart, and none is put before the first. A
            // rule adds nothing.
            if (!out.empty()) out.push_back(Span{" "});
            out.insert(out.end(), p->spans.begin(), p->spans.end());
        } else if (const auto* h = std::get_if<Heading>(&block.value)) {
            if (!out.empty()) out.push_back(Span{" "});
            out.insert(out.end(), h->spans.begin(), h->spans.end());
        } else if (const auto* list = std::get_if<List>(&block.value)) {
            // Pushed last first, so the first item is gathered first.
            for (auto item = list->items.rbegin(); item != list->items.rend(); ++item)
                levels.push_back({&*item, 0});
        } else if (const auto* quote = std::get_if<Quote>(&block.value)) {
            levels.push_back({&quote->blocks, 0});
        } else if (const auto* code = std::get_if<Code>(&block.value)) {
            Span span{code->code};
            span.code = true;
            out.push_back(std::move(span));
        }
    }
}

}  // namespace

std::vector<Span> inline_spans_of(const Parsed& parsed) {
    std::vector<Span> gathered;
    gather(parsed.blocks, gathered);
    if (!parsed.rest.empty()) {
        if (!gathered.empty()) gathered.push_back(Span{" "});
        gathered.push_back(Span{parsed.rest});
    }
    std::vector<Span> out;
    // Spaces put between blocks have the plain look, so two plain paragraphs "a" and "b" end up as
    // the one span "a b", while a space next to bold text stays a span of its own.
    for (auto& span : gathered) {
        if (!out.empty() && out.back().same_look(span))
            out.back().text += span.text;
        else
            out.push_back(std::move(span));
    }
    return out;
}

// Nothing is returned for an empty text, for several blocks, for a single block of another kind,
// or when part of the text was left unparsed.
std::optional<std::vector<Span>> one_paragraph_of(const Parsed& parsed) {
    if (parsed.blocks.size() != 1 || !parsed.rest.empty()) return std::nullopt;
    if (const auto* p = std::get_if<Paragraph>(&parsed.blocks.front().value)) return p->spans;
    return std::nullopt;
}

// When two mentions share a short id, the later one wins. The new table is built aside and swapped
// in, so anyone still holding the old one through `mention_table` keeps it unchanged.
void set_mentions(const std::vector<Mention>& mentions) {
    MentionTable fresh;
    for (const auto& m : mentions) fresh.insert_or_assign(m.id.short_form(), m);
    // Kept when unchanged: what was parsed against the table stays current.
    if (fresh == *table) return;
    table = fresh.empty() ? no_mentions() : std::make_shared<const MentionTable>(std::move(fresh));
    ++table_version;
}

// Shares ownership of the current table, so a parse elsewhere can go on using it after this thread
// has moved to a new one.
std::shared_ptr<const MentionTable> mention_table() {
    return table;
}

std::uint64_t mentions_version() {
    return table_version;
}

std::vector<std::pair<std::string, std::optional<Mention>>> mentions_in(std::string_view text) {
    return mentions_against(text, *table);
}

namespace {

std::vector<std::pair<std::string, std::optional<Mention>>> mentions_against(std::string_view text,
                                                                             const MentionTable& table) {
    std::vector<std::pair<std::string, std::optional<Mention>>> out;
    std::string gathered;
    // Everything between two mentions is gathered into one piece. With 1a2b3c4d known, "see
    // 1a2b3c4d now" gives "see ", the mention with an empty string, and " now"; an empty text
    // gives no pieces.
    each_word(
        text,
        [&](std::string_view word) {
            if (const Mention* mention = named_by(word, table)) {
                if (!gathered.empty()) out.emplace_back(std::move(gathered), std::nullopt);
                gathered.clear();
                out.emplace_back(std::string(), *mention);
            } else {
                gathered.append(word);
            }
        },
        [&](char c) { gathered.push_back(c); });
    if (!gathered.empty()) out.emplace_back(std::move(gathered), std::nullopt);
    return out;
}

}  // namespace

// Expects exactly a short id, not text containing one, and returns a copy that outlives later
// changes of the table.
std::optional<Mention> mention_for(std::string_view short_id) {
    auto it = table->find(short_id);
    if (it == table->end()) return std::nullopt;
    return it->second;
}

// Turns shown text back into its source form by replacing each icon, space and title with the
// task's short id, for the tasks in this thread's table.
std::string as_written(std::string_view text) {
    std::string out(text);
    std::vector<std::pair<std::string, const std::string*>> forms;
    for (const auto& [key, mention] : *table)
        forms.emplace_back(std::string(stage_icon(mention.stage)) + " " + mention.title, &key);
    // Longest first, then by key, so the result never depends on the table's order.
    std::sort(forms.begin(), forms.end(), [](const auto& a, const auto& b) {
        if (a.first.size() != b.first.size()) return a.first.size() > b.first.size();
        return *a.second < *b.second;
    });
    for (const auto& [shown, key_ptr] : forms) {
        const auto& key = *key_ptr;
        std::size_t from = 0;
        while ((from = out.find(shown, from)) != std::string::npos) {
            out.replace(from, shown.size(), key);
            // Goes on after the inserted id, so the replacement is not searched again for the same
            // form.
            from += key.size();
        }
    }
    return out;
}

// Joins the texts as shown: mentions appear as icon and title, and hard breaks as newlines.
std::string plain(const std::vector<Span>& spans) {
    std::string out;
    for (const auto& s : spans) out += s.text;
    return out;
}

}  // namespace tolvane_board::markdown
