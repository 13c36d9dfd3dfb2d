/*
 * Checks how two texts and two plans are compared: words are marked as same, deleted or inserted,
 * entries as kept, revised, added or removed. Tables fix the small cases by hand.
 * `reference_between` works out the same result for plans from one full table, and the tests on
 * random plans and on several shapes of large ones require `PlanRound::between` to give exactly
 * that. A change to the pairing rules therefore has to be made in the reference as well.
 */
#include "models/plan_round.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace tolvane::models {
namespace {

using K = Words::Kind;

TEST(WordChanges, MarksDeletedAndInsertedWords) {
    struct Case {
        const char* older;
        const char* newer;
        std::vector<Words> runs;
    };
    // Spacing is no change of its own: `a  b` against `a b` is one `Same` run with the newer
    // text's spacing. Inserted and same runs carry the space after their words, as in `x `, while
    // a deleted run leaves its last space out, as in `b` and `old words`. An apostrophe or
    // underscore stays inside a word here, so `don't` is replaced whole, and a change of case
    // counts as a change.
    const Case cases[] = {
        {"a b c", "a x c", {{K::Same, "a "}, {K::Deleted, "b"}, {K::Inserted, "x "}, {K::Same, "c"}}},
        {"same text", "same text", {{K::Same, "same text"}}},
        {"", "new words", {{K::Inserted, "new words"}}},
        {"old words ", "", {{K::Deleted, "old words"}}},
        {"a  b", "a b", {{K::Same, "a b"}}},
        {"Word", "word", {{K::Deleted, "Word"}, {K::Inserted, "word"}}},
        {"don't stop_now",
         "do not stop_now",
         {{K::Deleted, "don't"}, {K::Inserted, "do not "}, {K::Same, "stop_now"}}},
        {"the end.", "the end!", {{K::Same, "the end"}, {K::Deleted, "."}, {K::Inserted, "!"}}},
        {"  lead", "  lead", {{K::Same, "  lead"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.older) + " -> " + c.newer);
        auto runs = word_changes(c.older, c.newer);
        EXPECT_EQ(runs, c.runs);
        // The runs that aren't deleted, joined in order, must give the newer text to the last
        // space, so none of it is lost in display.
        std::string rebuilt;
        for (const auto& run : runs)
            if (run.kind != K::Deleted) rebuilt += run.text;
        EXPECT_EQ(rebuilt, c.newer);
    }
}

TEST(WordsOf, AreTheRunsOfLettersAndDigitsLowerCased) {
    using namespace std::string_view_literals;
    struct Case {
        std::string_view text;
        std::vector<std::string> words;
    };
    // Unlike in `word_changes`, apostrophes and underscores split words here. The text with a NUL
    // needs the `sv` suffix, since a plain literal would end at that character. The capital sigma
    // at the end of the Greek word becomes the ordinary small sigma, not the final form, because
    // each letter is lowered without regard to its neighbours. The literal after `\xFF` is split
    // because `c` and `d` would otherwise be read as further hex digits.
    const Case cases[] = {
        {"Set up the DB, v2.0!", {"set", "up", "the", "db", "v2", "0"}},
        {"x_y'z-w", {"x", "y", "z", "w"}},
        {"", {}},
        {"  ...  ", {}},
        {"a\0b"sv, {"a", "b"}},
        // Letters and digits of any script, lower-cased one by one, ASCII or not within one word.
        {"\u00C9COLE Stra\u00DFe", {"\u00E9cole", "stra\u00DFe"}},
        {"ABC\u00C9def", {"abc\u00E9def"}},
        {"\u03A3\u038A\u03A3\u03A5\u03A6\u039F\u03A3", {"\u03C3\u03AF\u03C3\u03C5\u03C6\u03BF\u03C3"}},
        {"\u65E5\u672C\u8A9E\u30C6\u30AD\u30B9\u30C8", {"\u65E5\u672C\u8A9E\u30C6\u30AD\u30B9\u30C8"}},
        {"\u0663 items \u216B", {"\u0663", "items", "\u217B"}},
        // A combining mark is no letter: it ends the word before it.
        {"e\u0301t\u00E9", {"e", "t\u00E9"}},
        // Bytes that are not UTF-8 end words, as any other character that is no letter or digit does.
        {"ab\xFF"
         "cd",
         {"ab", "cd"}},
        {"Ab\xC3", {"ab"}},
        {"\xE2\x82"
         "Z",
         {"z"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(words_of(c.text), c.words);
    }
}

TEST(Alike, HalfTheShorterTextsWordsMustBeShared) {
    struct Case {
        const char* a;
        const char* b;
        bool alike;
    };
    // Case is ignored, so `Add CSV export` and `add csv` share both words of the shorter text.
    // `one two three` and `one nine eight` share 1 word of 3, less than half. A text without words
    // is alike to nothing, not even to itself, as the two `...` show.
    const Case cases[] = {
        {"Set up the database", "Set up database", true},
        {"Fix it", "Rewrite the parser", false},
        {"Add CSV export", "add csv", true},
        {"...", "...", false},
        {"", "anything", false},
        {"one two three four", "one two", true},
        {"one two three", "one nine eight", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(alike(c.a, c.b), c.alike);
    }
}

}  // namespace
}  // namespace tolvane::models

#include "models/plan.hpp"

namespace tolvane::models {
namespace {

PlanEntry step(const char* title, const char* description = "") {
    return PlanEntry::detailed_step(title, description);
}

Plan plan(std::vector<PlanEntry> entries) {
    return Plan::with_entries("s", std::move(entries));
}

TEST(PlanRoundBetween, ComparesEntryByEntry) {
    struct Case {
        const char* what;
        std::vector<PlanEntry> older, newer;
        // One change for each newer entry, in order. The index in `EntryKept` and `EntryRevised`
        // is that of the older entry it came from.
        std::vector<EntryChange> changes;
        // The older entry's index, then the index of the newer entry before which it belongs: `{1,
        // 1}` in the middle case is `Fix it`, to be shown before the new entry 1.
        std::vector<Removed> removed;
    };
    const Case cases[] = {
        {"identical",
         {step("A"), PlanEntry::heading("H")},
         {step("A"), PlanEntry::heading("H")},
         {EntryKept{0}, EntryKept{1}},
         {}},
        {"description changed", {step("A", "x")}, {step("A", "y")}, {EntryRevised{0}}, {}},
        {"heading reworded",
         {PlanEntry::heading("Set up the database")},
         {PlanEntry::heading("Set up database")},
         {EntryRevised{0}},
         {}},
        {"nothing shared", {step("Fix it")}, {step("Rewrite the parser")}, {EntryAdded{}}, {{0, 0}}},
        {"kind changed", {step("Same")}, {PlanEntry::paragraph("Same")}, {EntryAdded{}}, {{0, 0}}},
        {"swapped", {step("A"), step("B")}, {step("B"), step("A")}, {EntryKept{1}, EntryAdded{}}, {{0, 0}}},
        {"empty older", {}, {step("A"), step("B")}, {EntryAdded{}, EntryAdded{}}, {}},
        {"empty newer", {step("A"), step("B")}, {}, {}, {{0, 0}, {1, 0}}},
        {"replaced in the middle",
         {step("A"), step("Fix it"), step("B")},
         {step("A"), step("Rewrite the parser"), step("B")},
         {EntryKept{0}, EntryAdded{}, EntryKept{2}},
         {{1, 1}}},
        {"a reworded entry after a new one",
         {step("A"), PlanEntry::heading("Set up the database"), step("B")},
         {step("A"), PlanEntry::heading("New"), PlanEntry::heading("Set up database"), step("B")},
         {EntryKept{0}, EntryAdded{}, EntryRevised{1}, EntryKept{2}},
         {}},
        {"removed after a reworded one",
         {step("A"), step("Add the export"), step("Fix it"), step("B")},
         {step("A"), step("Add the CSV export"), step("B")},
         {EntryKept{0}, EntryRevised{1}, EntryKept{3}},
         {{2, 2}}},
        {"removed at the end", {step("A"), step("Fix it")}, {step("A")}, {EntryKept{0}}, {{1, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto round = PlanRound::between(plan(c.older), plan(c.newer));
        EXPECT_EQ(round.changes, c.changes);
        EXPECT_EQ(round.removed, c.removed);
    }
    auto same = plan({step("A", "x"), PlanEntry::heading("H"), PlanEntry::paragraph("P")});
    auto unchanged = PlanRound::between(same, same);
    EXPECT_EQ(unchanged.changes, (std::vector<EntryChange>{EntryKept{0}, EntryKept{1}, EntryKept{2}}));
    EXPECT_TRUE(unchanged.removed.empty());
    // Changes are listed by newer entry and removals by older index, so added and revised steps
    // are counted against the newer plan and removed ones against the older. Here both are the
    // same plan.
    EXPECT_EQ(unchanged.steps_added(same) + unchanged.steps_revised(same) + unchanged.steps_removed(same),
              0u);
    EXPECT_EQ(unchanged.decisions_settled, 0u);

    // `A` gets a description and is revised. `Fix it` shares no word with the newer steps, so it
    // is removed and both `Rewrite the parser` and `New` are added. The heading `H` goes too, but
    // it is no step, which leaves the removed count at 1.
    auto older = plan({step("A"), step("Fix it"), PlanEntry::heading("H")});
    auto newer = plan({step("A", "more"), step("Rewrite the parser"), step("New")});
    auto round = PlanRound::between(older, newer);
    EXPECT_EQ(round.steps_revised(newer), 1u);
    EXPECT_EQ(round.steps_added(newer), 2u);
    EXPECT_EQ(round.steps_removed(older), 1u);
}

TEST(PlanRoundBetween, CountsTheDecisionsTheNewerPlanSettles) {
    auto decision = [](const char* question, std::optional<Choice> choice) {
        Decision d;
        d.question = question;
        d.options = {DecisionOption::make("a", ""), DecisionOption::make("b", "")};
        d.choice = std::move(choice);
        return d;
    };
    auto older = plan({});
    older.decisions = {decision("By option?", ChoiceOption{1}), decision("Own words?", ChoiceOther{"mine"}),
                       decision("Open?", std::nullopt)};
    auto newer = plan({});
    newer.decisions = {decision("Open?", std::nullopt)};
    EXPECT_EQ(PlanRound::between(older, newer).decisions_settled, 1u);
    // Choosing an option for the question that was open in both plans raises the count by one.
    newer.decisions[0].choice = ChoiceOption{2};
    EXPECT_EQ(PlanRound::between(older, newer).decisions_settled, 2u);
}

}  // namespace
}  // namespace tolvane::models

namespace tolvane::models {
namespace {

TEST(WordChanges, VeryLongTextsAreShownAsWhollyReplaced) {
    std::string older, newer;
    for (int i = 0; i < 1500; ++i) {
        older += "old" + std::to_string(i) + " ";
        newer += "new" + std::to_string(i) + " ";
    }
    // Both texts now hold 1501 words and end in the same one. A word by word comparison would give
    // a `Same` run for it; two runs show that past some length this comparison isn't made.
    newer += "shared";
    older += "shared ";
    auto runs = word_changes(older, newer);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].kind, Words::Kind::Deleted);
    // The last space is dropped, as for any deleted run.
    EXPECT_EQ(runs[0].text, older.substr(0, older.size() - 1));
    EXPECT_EQ(runs[1], (Words{Words::Kind::Inserted, newer}));
}

// The comparison as first written, kept here to hold the faster one to it: every pair of entries in
// the table, each pair's texts split anew when judged alike.
PlanRound reference_between(const Plan& older, const Plan& newer) {
    const auto& a = older.entries;
    const auto& b = newer.entries;
    // The description is left out on purpose: a step that differs only there must still be
    // matched, and is marked as revised further down.
    auto equal = [&](std::size_t i, std::size_t j) {
        return a[i].value.index() == b[j].value.index() && a[i].text() == b[j].text();
    };
    const std::size_t n = a.size(), m = b.size();
    // The extra row and column stay 0, so the last entries can read the cells after them without a
    // check.
    std::vector<std::uint64_t> table((n + 1) * (m + 1), 0);
    auto cell = [&](std::size_t i, std::size_t j) -> std::uint64_t& { return table[i * (m + 1) + j]; };
    // Each cell holds the most matches possible from `i` and `j` onward and reads the cells below
    // and to the right, so the table is filled from the end.
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t j = m; j-- > 0;)
            cell(i, j) = equal(i, j) ? cell(i + 1, j + 1) + 1 : std::max(cell(i + 1, j), cell(i, j + 1));
    std::vector<std::pair<std::size_t, std::size_t>> matches;
    for (std::size_t i = 0, j = 0; i < n && j < m;) {
        if (equal(i, j)) {
            matches.emplace_back(i++, j++);
        } else if (cell(i + 1, j) < cell(i, j + 1)) {
            ++j;
        } else {
            // A tie also comes here and skips the older entry. For `A, B` against `B, A` both
            // cells are 1, so `A` is passed over and `B` is kept as older entry 1.
            ++i;
        }
    }
    PlanRound round;
    round.changes.assign(m, EntryAdded{});
    // `cursor` is the first newer entry still open for pairing, `previous` the first older entry
    // not yet dealt with.
    std::size_t cursor = 0, previous = 0;
    // An end marker past both plans, so that the entries after the last match are handled by the
    // same loop as the other gaps. It isn't a real match, and the loop breaks before reading
    // entries at it.
    matches.emplace_back(n, m);
    for (std::size_t k = 0; k < matches.size(); ++k) {
        auto [i, j] = matches[k];
        for (std::size_t o = previous; o < i; ++o) {
            bool found = false;
            // The first newer entry alike in the gap is taken and the cursor moves behind it, so
            // pairs never cross and those skipped stay added. With `Add the export, Fix it`
            // against `Add the CSV export`, the first pair moves the cursor from 1 to 2, and `Fix
            // it` is removed at 2.
            for (std::size_t c = cursor; c < j && !found; ++c) {
                if (a[o].value.index() == b[c].value.index() && alike(a[o].text(), b[c].text())) {
                    round.changes[c] = EntryRevised{o};
                    cursor = c + 1;
                    found = true;
                }
            }
            if (!found) round.removed.push_back(Removed{o, cursor});
        }
        if (k + 1 == matches.size()) break;
        const auto* sa = a[i].step();
        const auto* sb = b[j].step();
        // The texts are equal here, so only a differing description of two steps makes the entry
        // revised.
        round.changes[j] = sa && sb && sa->description != sb->description ? EntryChange{EntryRevised{i}}
                                                                          : EntryChange{EntryKept{i}};
        cursor = j + 1;
        previous = i + 1;
    }
    return round;
}

TEST(PlanRoundBetween, AgreesWithThePlainComparisonOnRandomPlans) {
    // The seed is fixed so that a failing round can be run again.
    std::mt19937 random(5);
    // `parser` and `Parser` make texts that are alike but not equal, and `-` gives a text without
    // any word, which is alike to nothing.
    std::vector<std::string> vocabulary = {"add",   "the",  "parser", "Parser", "fix",
                                           "tests", "café", "x1",     "-"};
    auto text = [&] {
        std::string t;
        for (auto n = random() % 6; n > 0; --n) t += vocabulary[random() % vocabulary.size()] + " ";
        return t;
    };
    auto entry = [&] {
        switch (random() % 3) {
            case 0:
                return PlanEntry::detailed_step(text(), random() % 2 ? "d" : "");
            case 1:
                return PlanEntry::paragraph(text());
            default:
                return PlanEntry::heading(text());
        }
    };
    // The entry with one of its words, if it has any, put in another's place.
    auto reworded = [&](PlanEntry e) {
        // A reference to the text inside the entry's own copy, whichever kind it is, so the
        // rewriting below changes that copy and not the older plan's entry.
        std::string& words = std::visit(
            [](auto& v) -> std::string& {
                if constexpr (std::is_same_v<std::decay_t<decltype(v)>, WorkItem>)
                    return v.title;
                else
                    return v.text;
            },
            e.value);
        std::vector<std::string> split;
        for (std::size_t at = 0, end; at < words.size(); at = end + 1) {
            end = words.find(' ', at);
            if (end == std::string::npos) end = words.size();
            split.push_back(words.substr(at, end - at));
        }
        if (!split.empty()) split[random() % split.size()] = vocabulary[random() % vocabulary.size()];
        words.clear();
        // The space after each word is put back as `text` writes it, so the spacing never sets a
        // reworded entry apart from its source.
        for (const auto& w : split) words += w + " ";
        return e;
    };
    // Small plans in many shapes, plans long enough that a row of the comparison spans several machine
    // words, drawn from so few entries that most of them repeat, and plans of many more words than the
    // few above, some entries reworded, so that entries are judged alike on words met long before.
    struct Size {
        int rounds;
        unsigned entries;
        std::size_t pool;   // entries drawn from this many made once; none: each made afresh
        std::size_t words;  // words added to the vocabulary first, and entries reworded
    };
    int round = 0;
    for (auto size : {Size{300, 12, 0, 0}, Size{12, 400, 6, 0}, Size{40, 120, 0, 3000}}) {
        // These words stay in the vocabulary for later sizes, so the size that adds them comes
        // last and the earlier ones keep drawing from the few words that often repeat.
        for (std::size_t w = 0; w < size.words; ++w) vocabulary.push_back("w" + std::to_string(w));
        std::vector<PlanEntry> pool;
        for (std::size_t p = 0; p < size.pool; ++p) pool.push_back(entry());
        auto next = [&] { return pool.empty() ? entry() : pool[random() % pool.size()]; };
        for (int r = 0; r < size.rounds; ++r, ++round) {
            std::vector<PlanEntry> older, newer;
            for (auto n = random() % size.entries; n > 0; --n) older.push_back(next());
            // The newer plan follows the older one's order: an entry may be copied, reworded, both
            // or dropped, with new ones strewn between.
            for (const auto& e : older) {
                if (random() % 3 == 0) newer.push_back(e);
                if (size.words > 0 && random() % 3 == 0) newer.push_back(reworded(e));
                if (random() % 4 == 0) newer.push_back(next());
            }
            auto a = Plan::with_entries("older", older);
            auto b = Plan::with_entries("newer", newer);
            SCOPED_TRACE(round);
            auto fast = PlanRound::between(a, b);
            auto plain = reference_between(a, b);
            EXPECT_EQ(fast.changes, plain.changes);
            EXPECT_EQ(fast.removed, plain.removed);
        }
    }
}

// Past the table's bound the common beginning is still matched, and the rest is judged by its wording.
TEST(PlanRoundBetween, LargePlansKeepTheirCommonBeginningWithinTheBound) {
    std::vector<PlanEntry> older, newer;
    for (int i = 0; i < 500; ++i) {
        older.push_back(PlanEntry::detailed_step("shared step " + std::to_string(i), ""));
        newer.push_back(PlanEntry::detailed_step("shared step " + std::to_string(i), ""));
    }
    for (int i = 0; i < 1500; ++i) {
        older.push_back(PlanEntry::paragraph("old text number " + std::to_string(i)));
        // The `q` joins the number into one word, as in `q7`, so that it can't be shared with the
        // number in the older text.
        newer.push_back(PlanEntry::paragraph("new words entirely q" + std::to_string(i)));
    }
    auto round = PlanRound::between(Plan::with_entries("older", older), Plan::with_entries("newer", newer));
    ASSERT_EQ(round.changes.size(), newer.size());
    for (std::size_t i = 0; i < 500; ++i) EXPECT_EQ(round.changes[i], EntryChange{EntryKept{i}});
    // "number" and "text" aren't shared: every later newer entry is new and every older one removed.
    for (std::size_t i = 500; i < newer.size(); ++i) EXPECT_EQ(round.changes[i], EntryChange{EntryAdded{}});
    EXPECT_EQ(round.removed.size(), 1500u);
}

// Plans too large for one table are compared as the table would compare them, whether their entries
// are each their own or share their texts: an entry kept word for word is never reported revised, and
// the rest agrees with the plain comparison.
TEST(PlanRoundBetween, LargePlansPastTheBoundMatchTheirUnchangedEntries) {
    // Two different steps with the same wording still share `step`, the wording, `the` and
    // `module`, 4 words of 6, and so are alike. Only exact matching of the unchanged entries keeps
    // a reworded step from being paired with some other one.
    auto step = [](int n, const char* wording) {
        return PlanEntry::detailed_step(
            "Step " + std::to_string(n) + " " + wording + " the module " + std::to_string(n * 7), "");
    };
    // Text i of 97, each a dozen words; `wording` reworded in one place.
    auto shared = [](int i, const std::string& wording) {
        std::string text;
        for (int w = 0; w < 12; ++w) text += "word" + std::to_string((i % 97) * 5 + w) + ' ';
        return PlanEntry::paragraph(text + wording);
    };
    struct Case {
        const char* name;
        int size;
        // Called once for each `i` below `size`; appends to either plan, both or neither in the
        // order wanted.
        std::function<void(int, std::vector<PlanEntry>&, std::vector<PlanEntry>&)> entry;
    };
    const std::vector<Case> cases = {
        {"a fifth reworded", 1500,
         [&](int i, auto& older, auto& newer) {
             older.push_back(step(i, "build"));
             newer.push_back(step(i, i % 5 == 0 ? "rebuild" : "build"));
         }},
        {"reworded, removed and inserted", 1600,
         [&](int i, auto& older, auto& newer) {
             older.push_back(step(i, "write"));
             if (i % 10 == 3) return;  // removed
             newer.push_back(step(i, i % 5 == 0 ? "rewrite" : "write"));
             if (i % 9 == 0) newer.push_back(PlanEntry::paragraph("A new note on part " + std::to_string(i)));
         }},
        {"repeated headings between unique steps", 1500,
         [&](int i, auto& older, auto& newer) {
             if (i % 10 == 0) {
                 older.push_back(PlanEntry::heading("Tests"));
                 newer.push_back(PlanEntry::heading("Tests"));
                 return;
             }
             older.push_back(step(i, "check"));
             newer.push_back(step(i, i % 5 == 1 ? "verify" : "check"));
         }},
        {"entries sharing 97 texts, a fifth reworded", 1500,
         [&](int i, auto& older, auto& newer) {
             older.push_back(shared(i, ""));
             newer.push_back(shared(i, i % 5 == 0 ? "again" : ""));
         }},
        {"shared texts removed, inserted and moved", 1600,
         [&](int i, auto& older, auto& newer) {
             older.push_back(shared(i, ""));
             if (i % 11 == 4) return;  // removed
             newer.push_back(shared(i % 7 == 0 ? i + 3 : i, i % 6 == 0 ? "again" : ""));
             if (i % 13 == 0) newer.push_back(shared(i + 40, ""));
         }},
        {"the same end after a changed middle", 1600,
         [&](int i, auto& older, auto& newer) {
             // The first 1100 entries share no word, as the newer numbers start at 9000, and the
             // last 500 are equal.
             older.push_back(i < 1100 ? PlanEntry::paragraph("Old " + std::to_string(i)) : step(i, "keep"));
             newer.push_back(i < 1100 ? PlanEntry::paragraph("New " + std::to_string(i + 9000))
                                      : step(i, "keep"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PlanEntry> older, newer;
        for (int i = 0; i < c.size; ++i) c.entry(i, older, newer);
        // Makes sure the case really is past the bound: two plans of 1500 entries need 1501 *
        // 1501, or 2253001, cells. If the bound were raised above that, the test would stop here
        // instead of passing without trying the large path.
        ASSERT_GT((older.size() + 1) * (newer.size() + 1), MAX_ENTRY_TABLE_CELLS);
        auto a = Plan::with_entries("older", older);
        auto b = Plan::with_entries("newer", newer);
        auto round = PlanRound::between(a, b);
        auto plain = reference_between(a, b);
        EXPECT_EQ(round.changes, plain.changes);
        EXPECT_EQ(round.removed, plain.removed);
        for (std::size_t j = 0; j < newer.size(); ++j) {
            // Compares whole entries, so an entry carried over unchanged can't pass as revised,
            // even if the reference had the same mistake.
            if (auto* revised = std::get_if<EntryRevised>(&round.changes[j])) {
                EXPECT_NE(older[revised->index], newer[j]) << j;
            }
        }
    }
}

}  // namespace
}  // namespace tolvane::models
