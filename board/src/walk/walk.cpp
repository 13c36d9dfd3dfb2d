/*
 * Works out which parts of a plan or a build round the user has yet to speak to, and names, sorts,
 * hashes and converts those things to and from JSON. Candidates come from the plan while it is
 * under review, otherwise from the round's results, open findings and files. A candidate drops out
 * once it has a verdict or a drafted note covers it. Results, decisions, choices and designs are
 * numbered from 1 but entries from 0, so only the former subtract one before a lookup. The kind
 * names serve as JSON keys, so writer and reader must agree on them.
 */
#include "walk/walk.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <tuple>

namespace tolvane_board::walk {

namespace m = tolvane::models;
using m::Json;
using m::JsonValue;
using m::ReadError;

namespace {

// The kinds' names in rank order.
constexpr std::array<std::string_view, 8> KINDS = {"Result", "Finding", "File",    "Decision",
                                                   "Choice", "Design",  "Summary", "Entry"};

// Reads the payload before touching `out`, so a failed read leaves the old thing in place. A kind
// outside these five would change nothing and still report success, which is why the caller tests
// the kind first.
std::expected<void, ReadError> number_thing(const JsonValue& payload, std::string_view kind, Thing& out) {
    std::uint64_t n = 0;
    if (auto ok = m::read_json(payload, n); !ok) return ok;
    if (kind == "Result") out = Thing::result(n);
    if (kind == "Decision") out = Thing::decision(n);
    if (kind == "Choice") out = Thing::choice(n);
    if (kind == "Design") out = Thing::design(n);
    if (kind == "Entry") out = Thing::entry(n);
    return {};
}

// The expected names are listed one by one, so a kind added to the table has to be added here too.
ReadError unknown_kind(std::string_view name) {
    return ReadError::unknown_variant(
        name, {KINDS[0], KINDS[1], KINDS[2], KINDS[3], KINDS[4], KINDS[5], KINDS[6], KINDS[7]});
}

}  // namespace

// The variant's index picks the name, so the table has to follow the order of the variant's
// alternatives. The result is also the key `to_json` writes, so a mismatch would store things
// under the wrong kind.
std::string_view Thing::kind_name() const {
    return KINDS[value.index()];
}

// These words are also the JSON form; the verdict reader accepts exactly these two.
std::string_view name(Verdict verdict) {
    return verdict == Verdict::LooksRight ? "LooksRight" : "Skipped";
}

namespace {

using tolvane::engine::jobs::NewNote;

// The first decision one of whose options shows design `design`, and that option's position from 0.
std::optional<std::size_t> decision_offering(const snapshot::PlanView& plan, std::uint64_t design) {
    // Stops at the first match in plan order, so a design offered by decisions 1 and 3 belongs to
    // decision 1 (position 0).
    for (std::size_t n = 0; n < plan.decisions.size(); ++n)
        for (const auto& option : plan.decisions[n].options)
            if (option.design == design) return n;
    return std::nullopt;
}

// Splits the decisions for `plan_needing`: one with a design among its options is handled as a
// choice, the rest as plain decisions. A decision without options counts as plain.
bool offers_design(const tolvane::models::Decision& decision) {
    return std::ranges::any_of(decision.options, [](const auto& o) { return o.design.has_value(); });
}

// Tells whether a drafted note already speaks about a thing. The thing's kind selects the branch,
// and the branch asks for the note kinds that count for it; a note of another kind doesn't cover
// it.
bool covers(const Round& round, const NewNote& note, const Thing& thing) {
    const auto& detail = round.detail;
    return std::visit(
        [&](const auto& t) -> bool {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, ResultThing>) {
                // The note names a screenshot, not a demonstration, so the presented entries link
                // the two. A screenshot presented for demonstrations 1 and 2 covers both results,
                // and the round it came in isn't compared.
                const auto* presented = note.get_if<NewNote::Presented>();
                return presented && std::ranges::any_of(detail.presented, [&](const auto& shot) {
                           return shot.screenshot == presented->screenshot && shot.demonstration == t.number;
                       });
            } else if constexpr (std::is_same_v<T, FindingThing>) {
                const auto* finding = note.get_if<NewNote::Finding>();
                return finding && finding->noted.ref == t.ref;
            } else if constexpr (std::is_same_v<T, FileThing>) {
                // A note on code within the file counts as much as one on the file as a whole.
                if (const auto* code = note.get_if<NewNote::Code>()) return code->path == t.path;
                if (const auto* file = note.get_if<NewNote::File>()) return file->path == t.path;
                return false;
            } else if constexpr (std::is_same_v<T, DecisionThing> || std::is_same_v<T, ChoiceThing>) {
                // A choice carries its decision's number, so a note on decision 2 covers both
                // decision 2 and choice 2.
                if (const auto* decision = note.get_if<NewNote::Decision>())
                    return decision->number == t.number;
                if constexpr (std::is_same_v<T, ChoiceThing>) {
                    // Asking for another round of a design the decision offers covers the choice.
                    const auto* redraw = note.get_if<NewNote::Redraw>();
                    // Rules out a missing plan and a number outside 1 to the count of decisions; a
                    // number of 0 would otherwise wrap around in the subtraction below.
                    if (!redraw || !detail.plan || t.number == 0 || t.number > detail.plan->decisions.size())
                        return false;
                    const auto& options = detail.plan->decisions[t.number - 1].options;
                    // One matching option is enough: if decision 2 offers designs 3 and 4, a
                    // redraw of design 4 covers choice 2.
                    return std::ranges::any_of(options,
                                               [&](const auto& o) { return o.design == redraw->design; });
                }
                return false;
            } else if constexpr (std::is_same_v<T, DesignThing>) {
                if (const auto* redraw = note.get_if<NewNote::Redraw>()) return redraw->design == t.number;
                if (const auto* design = note.get_if<NewNote::Design>()) return design->design == t.number;
                return false;
            } else if constexpr (std::is_same_v<T, SummaryThing>) {
                const auto* text = note.get_if<NewNote::Text>();
                return text && text->place.kind == m::Place::Kind::Summary;
            } else {
                // Only entries are left for this branch. Their index is compared as it stands,
                // with no offset of one.
                const auto* plan = note.get_if<NewNote::Plan>();
                return plan && plan->entry == t.index;
            }
        },
        thing.value);
}

std::string entry_words(const snapshot::EntryView& entry) {
    return std::visit(
        [](const auto& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, snapshot::StepEntry>)
                return e.title;
            else
                return e.text;
        },
        entry);
}

}  // namespace

bool Round::plan_review() const {
    return detail.stage == tolvane::models::TaskStage::Planning && detail.plan && !detail.plan->approved;
}

// Either verdict settles a thing, so a skipped one is as much said as one that looks right. The
// notes are searched only when the map has no verdict.
bool Round::said(const Thing& thing) const {
    if (verdicts.contains(thing)) return true;
    return std::ranges::any_of(notes, [&](const auto& draft) { return covers(*this, draft.note, thing); });
}

// Lists what a plan still needs in a fixed order: plain decisions, then designs and choices in
// design order, then the summary, then changed entries. A plan being revised needs nothing for
// now.
std::vector<Thing> Round::plan_needing() const {
    std::vector<Thing> out;
    if (detail.revising || !detail.plan) return out;
    const auto& plan = *detail.plan;
    auto add = [&](Thing thing) {
        if (!said(thing)) out.push_back(std::move(thing));
    };
    // Decisions that offer designs wait for the next loop, where they appear as choices. One with
    // a choice already made is left out.
    for (std::size_t n = 0; n < plan.decisions.size(); ++n)
        if (!offers_design(plan.decisions[n]) && !plan.decisions[n].choice) add(Thing::decision(n + 1));
    for (std::uint64_t d = 1; d <= plan.designs.size(); ++d) {
        // Say decision 2 is the first to offer designs 3 and 4. Design 3 adds choice 2; design 4
        // maps to the same decision but isn't its first design, so it adds nothing. The `continue`
        // keeps both from also being listed as designs, even when they changed.
        if (auto n = decision_offering(plan, d)) {
            // A choice comes once, where the first design it offers stands.
            const auto& options = plan.decisions[*n].options;
            auto first = std::ranges::find_if(options, [](const auto& o) { return o.design.has_value(); });
            // `first` can be read without an end check, because this decision was found through an
            // option that names a design.
            if (*first->design == d && !plan.decisions[*n].choice) add(Thing::choice(*n + 1));
            continue;
        }
        if (plan.designs[d - 1].changed) add(Thing::design(d));
    }
    // Without a revision there is nothing to compare with, so the summary and the entries don't
    // come up.
    if (const auto& revision = plan.revision) {
        if (revision->earlier_summary) add(Thing::summary());
        // Change `i` describes entry `i`, and the loop ends with the shorter list. If only the
        // second of three changes isn't `EntryKept`, the one thing added is entry 1.
        for (std::size_t i = 0; i < revision->changes.size() && i < plan.entries.size(); ++i)
            if (!std::holds_alternative<tolvane::models::EntryKept>(revision->changes[i]))
                add(Thing::entry(i));
    }
    return out;
}

// Gathers a round's candidates without asking what was said; `needing_of` does that. Results come
// first by number, then findings in the order of their checks.
std::vector<Thing> Round::build_things() const {
    std::vector<std::uint64_t> results;
    // Entries and rounds run in parallel, and the round must equal `shown`: with rounds 1, 3, 3
    // and round 3 shown, the first entry is left out. This differs from the evidence lookup, which
    // takes earlier rounds as well.
    auto gather = [&](const auto& entries, const std::vector<std::uint64_t>& rounds) {
        for (std::size_t i = 0; i < entries.size() && i < rounds.size(); ++i)
            if (rounds[i] == shown && entries[i].demonstration) results.push_back(*entries[i].demonstration);
    };
    gather(detail.presented, detail.build_rounds.shots);
    gather(detail.presented_text, detail.build_rounds.texts);
    // A demonstration with two screenshots and a text in this round was gathered three times;
    // sorting puts the copies side by side so that `unique` leaves one.
    std::ranges::sort(results);
    results.erase(std::unique(results.begin(), results.end()), results.end());
    std::vector<Thing> out;
    out.reserve(results.size());
    for (auto n : results) out.push_back(Thing::result(n));
    // Findings aren't matched against the shown round; being open is all that counts.
    for (const auto& check : detail.checks)
        for (const auto& finding : check.findings)
            if (finding.state == snapshot::FindingState::Open) out.push_back(Thing::finding(finding.finding));
    return out;
}

// Filters the things handed in, keeping their order, and appends the round's files after them. The
// span is taken as given, so it should hold this same round's build things.
std::vector<Thing> Round::needing_of(std::span<const Thing> build_things) const {
    std::vector<Thing> out;
    out.reserve(build_things.size() + files.size());
    for (const auto& thing : build_things)
        if (!said(thing)) out.push_back(thing);
    for (const auto& path : files) {
        // Without a `read` callback no file counts as read, and each then needs a verdict or a
        // note to drop out.
        if (read && read(path)) continue;
        auto thing = Thing::file(path);
        if (!said(thing)) out.push_back(std::move(thing));
    }
    return out;
}

std::vector<Thing> Round::needing() const {
    if (plan_review()) return plan_needing();
    return needing_of(build_things());
}

// The `walk::` qualifier is needed, since inside this member the plain name would find the member
// itself and not the free function.
std::vector<Thing> Round::said_as(Verdict verdict) const {
    return walk::said_as(verdicts, verdict);
}

// Finds things marked as looking right although a drafted note touches the same file: the file
// itself, or a result with a screenshot that lists it. Skipped things can't contradict a note and
// are passed over.
std::vector<Thing> Round::overlapping() const {
    std::vector<std::string_view> paths;
    for (const auto& draft : notes) {
        if (const auto* code = draft.note.get_if<NewNote::Code>()) paths.push_back(code->path);
        if (const auto* file = draft.note.get_if<NewNote::File>()) paths.push_back(file->path);
    }
    auto noted = [&](std::string_view path) { return std::ranges::find(paths, path) != paths.end(); };
    std::vector<Thing> out;
    // The order is whatever the unordered map yields; unlike `said_as`, nothing is sorted here.
    for (const auto& [thing, verdict] : verdicts) {
        if (verdict != Verdict::LooksRight) continue;
        if (const auto* file = std::get_if<FileThing>(&thing.value)) {
            if (noted(file->path)) out.push_back(thing);
        } else if (const auto* result = std::get_if<ResultThing>(&thing.value)) {
            // If a screenshot of demonstration 2 lists `a.cpp` and a note is about `a.cpp`, result
            // 2 overlaps. One such screenshot is enough, from whichever round.
            bool shows = std::ranges::any_of(detail.presented, [&](const auto& shot) {
                return shot.demonstration == result->number && std::ranges::any_of(shot.files, noted);
            });
            if (shows) out.push_back(thing);
        }
    }
    return out;
}

std::string name(const snapshot::TaskDetail& detail, const Thing& thing) {
    const auto* plan = detail.plan ? &*detail.plan : nullptr;
    // Numbers start at 1, so a size of 3 admits 1 to 3. Rejecting 0 keeps the `- 1` in the lookups
    // below from wrapping; a number outside the range falls back to a generic name such as "Result
    // 7".
    auto within = [](std::uint64_t n, std::size_t size) { return n >= 1 && n <= size; };
    return std::visit(
        [&](const auto& t) -> std::string {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, ResultThing>) {
                if (plan && within(t.number, plan->demonstrations.size()))
                    return fmt::format("{} · {}", t.number, plan->demonstrations[t.number - 1]);
                return fmt::format("Result {}", t.number);
            } else if constexpr (std::is_same_v<T, FindingThing>) {
                // A reference that matches no finding in these checks gets its number as a name
                // instead of a summary.
                if (const auto* found = snapshot::find_finding(detail.checks, t.ref)) return found->summary;
                return fmt::format("Finding {}", t.ref.number);
            } else if constexpr (std::is_same_v<T, FileThing>) {
                return t.path;
            } else if constexpr (std::is_same_v<T, DecisionThing> || std::is_same_v<T, ChoiceThing>) {
                if (plan && within(t.number, plan->decisions.size()))
                    return fmt::format("D{} · {}", t.number, plan->decisions[t.number - 1].question);
                return fmt::format("D{}", t.number);
            } else if constexpr (std::is_same_v<T, DesignThing>) {
                if (plan && within(t.number, plan->designs.size()))
                    return fmt::format("{} · {}", t.number, plan->designs[t.number - 1].title);
                return fmt::format("Design {}", t.number);
            } else if constexpr (std::is_same_v<T, SummaryThing>) {
                return "The summary";
            } else {
                // The index counts from 0, so it is compared with the size directly and not
                // through `within`.
                if (plan && t.index < plan->entries.size()) return entry_words(plan->entries[t.index]);
                return "A step";
            }
        },
        thing.value);
}

// The map's order is unspecified, so the matches are sorted to give a list that reads the same way
// however they were inserted.
std::vector<Thing> said_as(const std::unordered_map<Thing, Verdict>& verdicts, Verdict verdict) {
    std::vector<Thing> out;
    for (const auto& [thing, given] : verdicts)
        if (given == verdict) out.push_back(thing);
    // Tuples compare from left to right: kind first, then number, then text, with unused parts
    // left at 0 or empty. Finding 1 of check "tests" thus comes before finding 2 of "lint", and
    // the check's name decides only between equal numbers. The text is a view into the thing, so a
    // key mustn't outlive it.
    auto key = [](const Thing& thing) {
        return std::visit(
            [&](const auto& t) -> std::tuple<std::size_t, std::uint64_t, std::string_view> {
                using T = std::decay_t<decltype(t)>;
                if constexpr (std::is_same_v<T, FindingThing>)
                    return {thing.rank(), t.ref.number, t.ref.check};
                else if constexpr (std::is_same_v<T, FileThing>)
                    return {thing.rank(), 0, t.path};
                else if constexpr (std::is_same_v<T, SummaryThing>)
                    return {thing.rank(), 0, {}};
                else if constexpr (std::is_same_v<T, EntryThing>)
                    return {thing.rank(), t.index, {}};
                else
                    return {thing.rank(), t.number, {}};
            },
            thing.value);
    };
    // string_view compares bytewise, a prefix first.
    std::stable_sort(out.begin(), out.end(), [&](const Thing& a, const Thing& b) { return key(a) < key(b); });
    return out;
}

std::optional<tolvane::engine::jobs::NewNote> approval(const snapshot::TaskDetail& detail,
                                                       const Thing& thing) {
    using tolvane::engine::jobs::ApprovedNote;
    // Only results and files can become an approving note; a thing of another kind gives none,
    // which the caller has to expect.
    if (const auto* result = std::get_if<ResultThing>(&thing.value)) {
        // The quote is the demonstration's own wording from the plan. It stays empty when there is
        // no plan or the number is out of range, and the note is still made.
        std::string quote;
        if (detail.plan && result->number >= 1 && result->number <= detail.plan->demonstrations.size())
            quote = detail.plan->demonstrations[result->number - 1];
        m::Place place{m::Place::Kind::Demonstration, result->number};
        return ApprovedNote{m::TextAnchor{place, std::move(quote)}};
    }
    if (const auto* file = std::get_if<FileThing>(&thing.value))
        return ApprovedNote{m::FileAnchor{file->path}};
    return std::nullopt;
}

// Writes one key, the kind, over its payload, such as {"Decision": 2}. A summary has no payload
// and becomes the bare string "Summary". `read_json` takes these same two shapes, so both have to
// change together.
Json to_json(const Thing& thing) {
    return std::visit(
        [&](const auto& t) -> Json {
            using T = std::decay_t<decltype(t)>;
            Json out = Json::object();
            auto key = std::string(thing.kind_name());
            if constexpr (std::is_same_v<T, SummaryThing>) {
                return Json(key);
            } else if constexpr (std::is_same_v<T, FindingThing>) {
                out[key] = m::to_json(t.ref);
            } else if constexpr (std::is_same_v<T, FileThing>) {
                out[key] = t.path;
            } else if constexpr (std::is_same_v<T, EntryThing>) {
                out[key] = t.index;
            } else {
                out[key] = t.number;
            }
            return out;
        },
        thing.value);
}

Json to_json(Verdict verdict) {
    return Json(std::string(name(verdict)));
}

Json to_json(const Said& said) {
    return Json::array({to_json(said.first), to_json(said.second)});
}

// Assigns `out` only after the payload was read in full, so an error leaves it as it was.
std::expected<void, ReadError> read_json(const JsonValue& value, Thing& out) {
    if (value.is_string()) {
        const auto& kind = value.as_string();
        if (kind == "Summary") {
            out = Thing::summary();
            return {};
        }
        // Every other kind carries a payload.
        for (auto k : KINDS)
            if (k == kind) return std::unexpected(m::invalid_type(value, "a thing with its payload"));
        // Only names outside the table get this far: a bare "File" is reported as a wrong type, a
        // bare "Foo" as an unknown kind.
        return std::unexpected(unknown_kind(kind));
    }
    if (!value.is_object()) return std::unexpected(m::invalid_type(value, "a thing of the review walk"));
    const auto& members = value.members();
    // Exactly one key is allowed. This also turns away the empty object, for which `front()` below
    // would have nothing to return.
    if (members.size() != 1)
        return std::unexpected(ReadError::invalid_value(fmt::format(
            "invalid value: map with {} entries, expected a map with a single key", members.size())));
    const auto& [kind, payload] = members.front();
    if (kind == "Finding") {
        m::FindingRef ref;
        if (auto ok = m::read_json(payload, ref); !ok) return ok;
        out = Thing::finding(std::move(ref));
        return {};
    }
    if (kind == "File") {
        std::string path;
        if (auto ok = m::read_json(payload, path); !ok) return ok;
        out = Thing::file(std::move(path));
        return {};
    }
    // These five kinds have to match the ones `number_thing` assigns.
    if (kind == "Result" || kind == "Decision" || kind == "Choice" || kind == "Design" || kind == "Entry")
        return number_thing(payload, kind, out);
    // A summary is valid only as a bare string, so even {"Summary": null} is an error.
    if (kind == "Summary") return std::unexpected(m::invalid_type(payload, "unit variant Summary"));
    return std::unexpected(unknown_kind(kind));
}

std::expected<void, ReadError> read_json(const JsonValue& value, Verdict& out) {
    if (!value.is_string()) return std::unexpected(m::invalid_type(value, "a verdict"));
    const auto& text = value.as_string();
    if (text == "LooksRight") {
        out = Verdict::LooksRight;
    } else if (text == "Skipped") {
        out = Verdict::Skipped;
    } else {
        return std::unexpected(ReadError::unknown_variant(text, {"LooksRight", "Skipped"}));
    }
    return {};
}

std::expected<void, ReadError> read_json(const JsonValue& value, Said& out) {
    if (!value.is_array()) return std::unexpected(m::invalid_type(value, "a tuple of size 2"));
    const auto& items = value.items();
    // The length is checked before the two items are indexed; longer arrays fail as well as
    // shorter ones.
    if (items.size() != 2)
        return std::unexpected(ReadError::invalid_value(
            fmt::format("invalid length {}, expected a tuple of size 2", items.size())));
    // The thing is written before the verdict is read, so a bad verdict leaves `out` half
    // replaced. Its content counts only on success.
    if (auto ok = read_json(items[0], out.first); !ok) return ok;
    return read_json(items[1], out.second);
}

}  // namespace tolvane_board::walk

// Lets things be keys of the verdict map. Equal things must hash alike, so only fields that take
// part in equality may be mixed in.
std::size_t std::hash<tolvane_board::walk::Thing>::operator()(
    const tolvane_board::walk::Thing& thing) const noexcept {
    using namespace tolvane_board::walk;
    // Starting from the rank sets result 3 and design 3 apart, though both mix in the same number.
    std::size_t seed = thing.rank();
    // The seed so far feeds into the next step, so the order in which fields are mixed affects the
    // result.
    auto mix = [&seed](std::size_t h) { seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    std::visit(
        [&](const auto& t) {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, FindingThing>) {
                mix(std::hash<std::string>{}(t.ref.check));
                // A finding's number can recur in another run or check, so all three parts go in
                // to spread such findings out.
                mix(std::hash<std::int64_t>{}(t.ref.run.time_since_epoch().count()));
                mix(std::hash<std::uint64_t>{}(t.ref.number));
            } else if constexpr (std::is_same_v<T, FileThing>) {
                mix(std::hash<std::string>{}(t.path));
            } else if constexpr (std::is_same_v<T, EntryThing>) {
                mix(std::hash<std::uint64_t>{}(t.index));
            } else if constexpr (!std::is_same_v<T, SummaryThing>) {
                // A summary mixes in nothing, as its rank already says everything about it.
                mix(std::hash<std::uint64_t>{}(t.number));
            }
        },
        thing.value);
    return seed;
}
