#pragma once
// Designs: the screens a plan will build, drawn as working mockups, one folder of pages per design and
// one page per state. The rules a plan's designs must meet, and which of them get built.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/decision.hpp"
#include "models/json.hpp"

namespace tolvane::models {

// What the planning agent proposes.
struct ProposedState {
    std::string name;
    std::string page;
};
struct ProposedDesign {
    std::string title;
    std::string note;
    std::string folder;
    std::vector<ProposedState> states = {};
    bool narrow = false;
    std::optional<std::uint64_t> demonstration = {};
};

struct DesignState {
    std::string name;
    std::string page;

    static DesignState from(const ProposedState& proposed);
    bool operator==(const DesignState&) const = default;
};

struct Design {
    std::string title;
    std::string note;
    std::string folder;
    std::vector<DesignState> states = {};
    bool narrow = false;
    std::optional<std::uint64_t> demonstration = {};
    std::uint32_t round = 1;

    static Design from(const ProposedDesign& proposed);
    // The page widths each state is drawn at: always wide, and narrow too for a design that works on a phone.
    std::vector<std::uint32_t> widths() const;
    bool operator==(const Design&) const = default;
};

struct DesignError {
    enum class Kind {
        NoTitle,
        BadFolder,
        SharedFolder,
        NoStates,
        UnnamedState,
        BadPage,
        MissingPage,
        NoSuchDemonstration,
        NoSuchDesign,
        ChosenTwice,
        OptionsWithoutDesigns,
        TooManyOptions,
        TooManyScreens,
    };
    Kind kind;
    std::uint64_t design = 0;  // the design, or the decision for the decision rules
    std::uint64_t other = 0;   // SharedFolder: the later design; NoSuchDemonstration: the demonstration;
                               // NoSuchDesign: the design; TooManyScreens: the screens
    std::uint64_t count = 0;   // NoSuchDemonstration, NoSuchDesign: how many the plan has
    std::string path = {};     // SharedFolder: the folder; BadPage, MissingPage: the page

    std::string text() const;
    bool operator==(const DesignError&) const = default;
};

// At most this many screens per plan, and alternatives per decision.
inline constexpr std::uint64_t MAX_SCREENS = 3;
inline constexpr std::uint64_t MAX_DESIGN_OPTIONS = 3;

// A plain relative path: not empty, no leading slash, no NUL or backslash, and every part between
// slashes non-empty and not starting with a dot.
bool is_relative_path(std::string_view text);

// The first rule the plan's designs break, designs before decisions; nothing when they pass.
[[nodiscard]] std::expected<void, DesignError> check_designs(const std::vector<Design>& designs,
                                                             const std::vector<Decision>& decisions,
                                                             std::size_t demonstrations);

// The designs that get built, with their numbers from 1, in plan order: those no option offers, and
// those chosen (by the user's option, or the agent's pick while unanswered).
std::vector<std::pair<std::uint64_t, const Design*>> built_designs(const std::vector<Design>& designs,
                                                                   const std::vector<Decision>& decisions);

Json to_json(const DesignState& state);
Json to_json(const Design& design);

[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, DesignState& out);
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, Design& out);

}  // namespace tolvane::models
