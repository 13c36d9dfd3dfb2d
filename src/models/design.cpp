/*
 * Turns proposed designs into records, checks them against the plan's decisions and selects the
 * ones to build. `Design::from` only tidies text and refuses nothing; `check_designs` does the
 * judging, on designs and decisions together. Options refer to designs by number from 1, while the
 * vectors count from 0, hence the conversions throughout. A design that an option names competes
 * with those of the other options, and one that no option names is built in any case; both the
 * screen count and `built_designs` rest on this distinction.
 */
#include "models/design.hpp"

#include <fmt/format.h>

#include <set>

#include "models/quoted.hpp"
#include "models/text.hpp"

namespace tolvane::models {

DesignState DesignState::from(const ProposedState& proposed) {
    return DesignState{std::string(trim(proposed.name)), std::string(trim(proposed.page))};
}

Design Design::from(const ProposedDesign& proposed) {
    Design design;
    design.title = trim(proposed.title);
    design.note = trim(proposed.note);
    // Trailing slashes are dropped so that "dialog/" and "dialog" compare equal when folders are
    // checked for sharing. A lone "/" becomes empty, which `check_designs` refuses as a bad
    // folder.
    auto folder = trim(proposed.folder);
    while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
    design.folder = std::string(folder);
    for (const auto& state : proposed.states) design.states.push_back(DesignState::from(state));
    design.narrow = proposed.narrow;
    design.demonstration = proposed.demonstration;
    design.round = 1;
    return design;
}

// Never empty: 1280 comes first, and a narrow design gives 1280, 390.
std::vector<std::uint32_t> Design::widths() const {
    std::vector<std::uint32_t> out{1280};
    if (narrow) out.push_back(390);
    return out;
}

// The fields change meaning with the kind. `design` holds a decision's number for `NoSuchDesign`,
// `OptionsWithoutDesigns` and `TooManyOptions`; `other` is a second design, a demonstration or a
// number of screens.
std::string DesignError::text() const {
    switch (kind) {
        case Kind::NoTitle:
            return fmt::format("design {} needs a title, naming the screen", design);
        case Kind::BadFolder:
            return fmt::format(
                "design {}'s folder must be a folder of the designs workspace, such as \"export-dialog\"",
                design);
        case Kind::SharedFolder:
            return fmt::format("designs {} and {} are both in {}; give each design a folder of its own",
                               design, other, path);
        case Kind::NoStates:
            return fmt::format("design {} needs at least one state, each a page", design);
        case Kind::UnnamedState:
            return fmt::format("design {} has a state with no name", design);
        case Kind::BadPage:
            return fmt::format("design {}'s page {} must be a path inside its folder, such as \"empty.html\"",
                               design, quote(path));
        // `check_designs` doesn't return this kind, since it looks only at the text of a path and
        // not at files.
        case Kind::MissingPage:
            return fmt::format("design {}'s page {} doesn't exist; write it before proposing the design",
                               design, path);
        case Kind::NoSuchDemonstration:
            return fmt::format("design {} names demonstration {}, but the plan has {}", design, other, count);
        case Kind::NoSuchDesign:
            return fmt::format("decision {} names design {}, but the plan has {}", design, other, count);
        case Kind::ChosenTwice:
            return fmt::format("design {} is an option of more than one decision; each design is chosen once",
                               design);
        case Kind::OptionsWithoutDesigns:
            return fmt::format("decision {} chooses between designs, so each of its options must name one",
                               design);
        case Kind::TooManyOptions:
            return fmt::format("decision {} chooses between more than {} designs; offer the best few", design,
                               MAX_DESIGN_OPTIONS);
        case Kind::TooManyScreens:
            return fmt::format("the plan draws {} screens; draw at most {}, or split the task into parts",
                               other, MAX_SCREENS);
    }
    return {};
}

// Judges the text alone, part by part between slashes. "a/b.html" passes; "/a", "a//b", "a/" and
// "../a" don't.
bool is_relative_path(std::string_view text) {
    if (text.empty() || text.front() == '/') return false;
    // A NUL would end the path early in C interfaces, and a backslash separates folders on
    // Windows.
    if (text.find('\0') != std::string_view::npos || text.find('\\') != std::string_view::npos) return false;
    std::size_t start = 0;
    while (true) {
        auto slash = text.find('/', start);
        auto part =
            text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // The leading dot rules out ".", ".." and hidden names in one test; an empty part comes
        // from a doubled, or trailing, slash.
        if (part.empty() || part.front() == '.') return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

// Stops at the first problem: all designs in order, then the decisions, then the total of screens.
// `demonstrations` is how many the plan has, the upper limit for a design's demonstration number.
std::expected<void, DesignError> check_designs(const std::vector<Design>& designs,
                                               const std::vector<Decision>& decisions,
                                               std::size_t demonstrations) {
    using Kind = DesignError::Kind;
    for (std::size_t i = 0; i < designs.size(); ++i) {
        const auto& design = designs[i];
        std::uint64_t n = i + 1;
        if (is_blank(design.title)) return std::unexpected(DesignError{Kind::NoTitle, n});
        if (!is_relative_path(design.folder)) return std::unexpected(DesignError{Kind::BadFolder, n});
        // Looks only at earlier designs, so a pair is met once and the lower number is reported
        // first, as in "designs 1 and 3 are both in ...".
        for (std::size_t j = 0; j < i; ++j) {
            if (designs[j].folder == design.folder) {
                return std::unexpected(DesignError{Kind::SharedFolder, j + 1, n, 0, design.folder});
            }
        }
        if (design.states.empty()) return std::unexpected(DesignError{Kind::NoStates, n});
        for (const auto& state : design.states) {
            if (is_blank(state.name)) return std::unexpected(DesignError{Kind::UnnamedState, n});
            if (!is_relative_path(state.page))
                return std::unexpected(DesignError{Kind::BadPage, n, 0, 0, state.page});
        }
        // When the plan has no demonstrations, any number is refused.
        if (design.demonstration && (*design.demonstration == 0 || *design.demonstration > demonstrations)) {
            return std::unexpected(
                DesignError{Kind::NoSuchDemonstration, n, *design.demonstration, demonstrations});
        }
    }
    // Collects the designs named by options across all decisions, both to catch a second naming
    // and to count screens afterwards.
    std::set<std::uint64_t> offered;
    std::uint64_t screens = 0;
    for (std::size_t k = 0; k < decisions.size(); ++k) {
        const auto& decision = decisions[k];
        std::uint64_t number = k + 1;
        std::vector<std::uint64_t> named;
        for (const auto& option : decision.options) {
            if (option.design) named.push_back(*option.design);
        }
        // A decision that names no design isn't about screens and adds nothing to the count.
        if (named.empty()) continue;
        // Either every option names a design or none does: three options with two designs are
        // refused.
        if (named.size() < decision.options.size()) {
            return std::unexpected(DesignError{Kind::OptionsWithoutDesigns, number});
        }
        if (named.size() > MAX_DESIGN_OPTIONS)
            return std::unexpected(DesignError{Kind::TooManyOptions, number});
        for (auto d : named) {
            // Must come before the insert: the subtraction after the loop can't wrap below zero
            // only because `offered` holds nothing but numbers of existing designs.
            if (d == 0 || d > designs.size()) {
                return std::unexpected(DesignError{Kind::NoSuchDesign, number, d, designs.size()});
            }
            // Catches a design named twice within one decision as well as in two different ones.
            if (!offered.insert(d).second) return std::unexpected(DesignError{Kind::ChosenTwice, d});
        }
        // Counts as one screen however many designs it offers, because they are alternatives for
        // the same one.
        ++screens;
    }
    // Designs that no option names count one each. With five designs, three of them offered by one
    // decision, that is 1 + (5 - 3) = 3 screens.
    screens += designs.size() - offered.size();
    if (screens > MAX_SCREENS) return std::unexpected(DesignError{Kind::TooManyScreens, 0, screens});
    return {};
}

// Returns each design to build with its number, in plan order. The pointers lead into `designs`,
// so that vector must outlive the result and not change meanwhile.
std::vector<std::pair<std::uint64_t, const Design*>> built_designs(const std::vector<Design>& designs,
                                                                   const std::vector<Decision>& decisions) {
    std::set<std::uint64_t> offered;
    std::set<std::uint64_t> chosen;
    for (const auto& decision : decisions) {
        for (const auto& option : decision.options) {
            if (option.design) offered.insert(*option.design);
        }
        std::optional<std::uint64_t> option;
        // The user's choice goes before the agent's pick. A choice in the user's own words leaves
        // `option` empty, so none of that decision's designs is built, not even the picked one.
        if (decision.choice) {
            if (auto* picked = std::get_if<ChoiceOption>(&*decision.choice)) option = picked->number;
        } else {
            option = decision.pick;
        }
        // Choice and pick may come straight from JSON, where their range isn't checked; a number
        // outside the options selects nothing.
        if (option && *option >= 1 && *option <= decision.options.size()) {
            if (auto design = decision.options[*option - 1].design) chosen.insert(*design);
        }
    }
    std::vector<std::pair<std::uint64_t, const Design*>> out;
    for (std::size_t i = 0; i < designs.size(); ++i) {
        std::uint64_t n = i + 1;
        // If a decision offers designs 1 and 2, its option for 2 is chosen and no option names
        // design 3, the result holds 2 and 3.
        if (!offered.contains(n) || chosen.contains(n)) out.emplace_back(n, &designs[i]);
    }
    return out;
}

Json to_json(const DesignState& state) {
    Json out = Json::object();
    out["name"] = state.name;
    out["page"] = state.page;
    return out;
}

// Note, narrow and demonstration are written only when they differ from the reader's defaults;
// round is always written.
Json to_json(const Design& design) {
    Json out = Json::object();
    out["title"] = design.title;
    if (!design.note.empty()) out["note"] = design.note;
    out["folder"] = design.folder;
    auto& states = out["states"] = Json::array();
    for (const auto& state : design.states) states.push_back(to_json(state));
    if (design.narrow) out["narrow"] = true;
    if (design.demonstration) out["demonstration"] = *design.demonstration;
    out["round"] = design.round;
    return out;
}

std::expected<void, ReadError> read_json(const JsonValue& value, DesignState& out) {
    Fields fields("struct DesignState");
    fields.required("name", out.name).required("page", out.page);
    return fields.read(value);
}

// A record without a round reads as round 1, the number `Design::from` gives a new design.
std::expected<void, ReadError> read_json(const JsonValue& value, Design& out) {
    Fields fields("struct Design");
    fields.required("title", out.title)
        .optional("note", out.note, std::string{})
        .required("folder", out.folder)
        .required("states", out.states)
        .optional("narrow", out.narrow, false)
        .optional("demonstration", out.demonstration, std::nullopt)
        .optional("round", out.round, std::uint32_t{1});
    return fields.read(value);
}

}  // namespace tolvane::models
