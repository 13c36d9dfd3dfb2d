#pragma once
// What a revised plan changed: entry by entry against the older plan, and word by word within a text.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tolvane::models {

struct Plan;

struct EntryKept {
    std::size_t index;  // of the older entry it continues
    bool operator==(const EntryKept&) const = default;
};
struct EntryRevised {
    std::size_t index;
    bool operator==(const EntryRevised&) const = default;
};
struct EntryAdded {
    bool operator==(const EntryAdded&) const = default;
};
using EntryChange = std::variant<EntryKept, EntryRevised, EntryAdded>;

struct Removed {
    std::size_t entry;     // index among the older plan's entries
    std::size_t position;  // index among the newer plan's entries before which it stood
    bool operator==(const Removed&) const = default;
};

struct PlanRound {
    std::vector<EntryChange> changes;  // one per entry of the newer plan
    std::vector<Removed> removed;
    std::uint64_t decisions_settled = 0;

    static PlanRound between(const Plan& older, const Plan& newer);
    std::uint64_t steps_added(const Plan& newer) const;
    std::uint64_t steps_revised(const Plan& newer) const;
    std::uint64_t steps_removed(const Plan& older) const;
};

struct Words {
    enum class Kind { Same, Inserted, Deleted };
    Kind kind;
    std::string text;
    bool operator==(const Words&) const = default;
};

// Above this many cells in the comparison's table (8 MiB of counters), word_changes shows the older text
// deleted and the newer inserted as wholes.
inline constexpr std::size_t MAX_WORD_TABLE_CELLS = 2'000'000;
// Above this many cells in the table of entries after the plans' common beginning, PlanRound::between
// stops comparing the plans as wholes: it matches their common end and the entries unique to both sides
// unchanged, and compares the stretches between those on their own, each by the table when it fits and
// otherwise by the table's walk made row by row, which gives the table's answer without its memory.
inline constexpr std::size_t MAX_ENTRY_TABLE_CELLS = 2'000'000;

// Runs of same, inserted and deleted words; the same and inserted runs joined give `newer` back exactly.
std::vector<Words> word_changes(std::string_view older, std::string_view newer);

// The words `alike` compares: the maximal runs of letters and digits, lower-cased.
std::vector<std::string> words_of(std::string_view text);

// Whether two texts are worded alike: at least half the words of the shorter are in the other.
bool alike(std::string_view a, std::string_view b);

}  // namespace tolvane::models
