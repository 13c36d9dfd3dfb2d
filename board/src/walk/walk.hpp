#pragma once
// The things of a review round that take a verdict, and the verdicts: the keys of the board's per-task
// verdict maps and the elements of a kept draft file's "verdicts" list.
//
//     Thing t = Thing::file("src/cart.rs");
//     write_compact(to_json(Said{t, Verdict::LooksRight}))   // [{"File":"src/cart.rs"},"LooksRight"]
//     read_as<Said>(parse_json(R"([{"Entry":0}])").value())  // error: "... a tuple of size 2"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "engine/notes.hpp"
#include "feedback_draft/feedback_draft.hpp"
#include "models/item.hpp"
#include "models/json.hpp"
#include "snapshot/detail.hpp"

namespace tolvane_board::walk {

// The plan's n-th demonstration as the round presented it (n from 1).
struct ResultThing {
    std::uint64_t number = 0;
    bool operator==(const ResultThing&) const = default;
};
struct FindingThing {
    tolvane::models::FindingRef ref;
    bool operator==(const FindingThing&) const = default;
};
struct FileThing {
    std::string path;
    bool operator==(const FileThing&) const = default;
};
// A plan decision none of whose options is a design (n from 1).
struct DecisionThing {
    std::uint64_t number = 0;
    bool operator==(const DecisionThing&) const = default;
};
// A plan decision that chooses between designs: the decision's number, never a design's.
struct ChoiceThing {
    std::uint64_t number = 0;
    bool operator==(const ChoiceThing&) const = default;
};
struct DesignThing {
    std::uint64_t number = 0;
    bool operator==(const DesignThing&) const = default;
};
struct SummaryThing {
    bool operator==(const SummaryThing&) const = default;
};
// The plan's entry at an index from 0.
struct EntryThing {
    std::uint64_t index = 0;
    bool operator==(const EntryThing&) const = default;
};

// One thing of a review round; the alternatives' order is each kind's rank.
struct Thing {
    std::variant<ResultThing, FindingThing, FileThing, DecisionThing, ChoiceThing, DesignThing, SummaryThing,
                 EntryThing>
        value;

    static Thing result(std::uint64_t n) { return {ResultThing{n}}; }
    static Thing finding(tolvane::models::FindingRef ref) { return {FindingThing{std::move(ref)}}; }
    static Thing file(std::string path) { return {FileThing{std::move(path)}}; }
    static Thing decision(std::uint64_t n) { return {DecisionThing{n}}; }
    static Thing choice(std::uint64_t n) { return {ChoiceThing{n}}; }
    static Thing design(std::uint64_t n) { return {DesignThing{n}}; }
    static Thing summary() { return {SummaryThing{}}; }
    static Thing entry(std::uint64_t i) { return {EntryThing{i}}; }

    std::size_t rank() const { return value.index(); }
    // The kind's name as the JSON form writes it: "Result", "Finding", ...
    std::string_view kind_name() const;
    bool operator==(const Thing&) const = default;
};

}  // namespace tolvane_board::walk

template <>
struct std::hash<tolvane_board::walk::Thing> {
    std::size_t operator()(const tolvane_board::walk::Thing& thing) const noexcept;
};

namespace tolvane_board::walk {

enum class Verdict { LooksRight, Skipped };
std::string_view name(Verdict verdict);

// A thing with its verdict, as the kept draft file lists them.
using Said = std::pair<Thing, Verdict>;

// The view of one task's review round that the walk's questions are asked of, borrowed for one
// question: the detail, its draft notes, the changed files the board holds for it, whether the user read
// a file, its verdicts and the build round shown.
//
//     Round round{detail, drafts, files, read, verdicts, detail.build_rounds.current};
//     round.needing()                            // [Result 1, Finding {...}, File "src/cart.rs"]
struct Round {
    const snapshot::TaskDetail& detail;
    std::span<const feedback_draft::DraftNote> notes;
    std::span<const std::string> files;
    std::function<bool(const std::string&)> read;
    const std::unordered_map<Thing, Verdict>& verdicts;
    std::uint64_t shown = 0;

    // Planning with a plan not yet approved; any other task is reviewed as a build.
    bool plan_review() const;
    // Whether the thing carries a verdict, or one of the draft notes covers it.
    bool said(const Thing& thing) const;
    // What still needs the user, in walk order: the plan's things in plan review, else the round's.
    std::vector<Thing> needing() const;
    // The plan's undecided decisions, its choices at their first design, its new or changed designs
    // that no decision offers, and with a revision the changed summary and the added or revised entries;
    // nothing while a revision is under way.
    std::vector<Thing> plan_needing() const;
    // Outside plan review, what the detail alone puts before the user, said or not: the results shown
    // in the round, in number order, then the open findings. `needing_of` keeps of them, and of the
    // unread changed files after them, what is not said yet: `needing()` is `needing_of(build_things())`.
    std::vector<Thing> build_things() const;
    std::vector<Thing> needing_of(std::span<const Thing> build_things) const;
    std::vector<Thing> said_as(Verdict verdict) const;
    // The looks-right files and results whose files the draft notes also comment on.
    std::vector<Thing> overlapping() const;
};

// The thing's name as the walk shows it, with fallbacks for numbers past the plan's lists.
std::string name(const snapshot::TaskDetail& detail, const Thing& thing);

// The things given `verdict`, ordered by kind, then number (a finding's own, an entry's index), then text
// (a finding's check, a file's path) compared bytewise.
std::vector<Thing> said_as(const std::unordered_map<Thing, Verdict>& verdicts, Verdict verdict);

// The note a looks-right thing becomes when the batch is sent: an approval of the demonstration a result
// shows, quoting its text, or of a changed file; none for the other kinds.
std::optional<tolvane::engine::jobs::NewNote> approval(const snapshot::TaskDetail& detail,
                                                       const Thing& thing);

tolvane::models::Json to_json(const Thing& thing);
tolvane::models::Json to_json(Verdict verdict);
tolvane::models::Json to_json(const Said& said);

[[nodiscard]] std::expected<void, tolvane::models::ReadError> read_json(
    const tolvane::models::JsonValue& value, Thing& out);
[[nodiscard]] std::expected<void, tolvane::models::ReadError> read_json(
    const tolvane::models::JsonValue& value, Verdict& out);
[[nodiscard]] std::expected<void, tolvane::models::ReadError> read_json(
    const tolvane::models::JsonValue& value, Said& out);

}  // namespace tolvane_board::walk
