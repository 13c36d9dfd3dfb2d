#pragma once
// Decisions a planning agent leaves to the user: a question, its options, the agent's pick and the
// user's choice. The option record and its checks are shared with the questions agents ask.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "models/json.hpp"

namespace tolvane::models {

struct DecisionError {
    enum class Kind { BlankQuestion, BlankLabel, OneOption, NoOptions, NoSuchOption, BlankOther };
    Kind kind;
    std::uint64_t number = 0;  // BlankLabel: the option; NoSuchOption: the pick or chosen number
    std::uint64_t count = 0;   // NoSuchOption: how many options there are
    std::string text() const;
    bool operator==(const DecisionError&) const = default;
};

struct DecisionOption {
    std::string label;
    std::string consequence;
    std::optional<std::uint64_t> design = {};

    // Taken as given, not trimmed.
    static DecisionOption make(std::string label, std::string consequence);
    bool operator==(const DecisionOption&) const = default;
};

// The user's choice: an option by its number from 1, or their own words.
struct ChoiceOption {
    std::uint64_t number;
    bool operator==(const ChoiceOption&) const = default;
};
struct ChoiceOther {
    std::string text;
    bool operator==(const ChoiceOther&) const = default;
};
using Choice = std::variant<ChoiceOption, ChoiceOther>;

struct Decision {
    std::string question;
    std::vector<DecisionOption> options = {};
    std::optional<std::uint64_t> pick = {};
    std::optional<Choice> choice = {};
    std::vector<std::uint64_t> shapes = {};

    [[nodiscard]] static std::expected<Decision, DecisionError> make(std::string_view question,
                                                                     std::vector<DecisionOption> options,
                                                                     std::optional<std::uint64_t> pick);
    // Replaces any earlier choice; a refusal leaves the decision as it was.
    [[nodiscard]] std::expected<void, DecisionError> choose(const Choice& choice);
    bool operator==(const Decision&) const = default;
};

[[nodiscard]] std::expected<std::vector<DecisionOption>, DecisionError> checked_options(
    std::vector<DecisionOption> options, std::optional<std::uint64_t> pick);

// What the planning tools propose.
struct ProposedOption {
    std::string label;
    std::string consequence;
    std::optional<std::uint64_t> design = {};
};
struct ProposedDecision {
    std::string question;
    std::vector<ProposedOption> options = {};
    std::uint64_t pick = 1;
    std::vector<std::uint64_t> steps = {};
};

DecisionOption option_from(const ProposedOption& proposed);

// The decisions of a proposed plan, in order; the first refusal refuses them all with
// "decision {}: {}".
[[nodiscard]] std::expected<std::vector<Decision>, std::string> decisions_from(
    const std::vector<ProposedDecision>& proposed);

Json to_json(const DecisionOption& option);
Json to_json(const Choice& choice);
Json to_json(const Decision& decision);

[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, DecisionOption& out);
// {"option": n} or {"other": "..."}: exactly one key.
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, Choice& out);
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, Decision& out);

}  // namespace tolvane::models
