/*
 * Builds decisions from what a planning agent proposes, records the user's choice on them and
 * moves them to and from JSON. A proposal enters through `decisions_from`, which converts its
 * options and hands them to `Decision::make`; that checks the question, then leaves labels and
 * pick to `checked_options`. Options are numbered from 1 throughout. A refusal travels as a
 * `DecisionError` holding a kind and numbers, and becomes words only in `text`. The JSON readers
 * fill the records directly, without `make` or `choose`, so code that takes a number from a read
 * decision checks its range first.
 */
#include "models/decision.hpp"

#include <fmt/format.h>

#include "models/text.hpp"

namespace tolvane::models {

std::string DecisionError::text() const {
    switch (kind) {
        case Kind::BlankQuestion:
            return "the question can't be blank";
        case Kind::BlankLabel:
            return fmt::format("option {} needs a label", number);
        case Kind::OneOption:
            return "give two or more options, or none for a question the user answers in their own words";
        case Kind::NoOptions:
            return "a decision in a plan needs two or more options";
        case Kind::NoSuchOption:
            return fmt::format("there is no option {}; the decision has {}", number, count);
        case Kind::BlankOther:
            return "say what to do instead";
    }
    // Every kind returns above; this serves only a value outside the enumerators.
    return {};
}

DecisionOption DecisionOption::make(std::string label, std::string consequence) {
    return DecisionOption{std::move(label), std::move(consequence), std::nullopt};
}

// Works on its own copy and returns it with labels and consequences trimmed. An empty list passes,
// which allows a question without options, but then any pick is refused because no number is in
// range. A blank consequence is accepted, a blank label isn't.
std::expected<std::vector<DecisionOption>, DecisionError> checked_options(std::vector<DecisionOption> options,
                                                                          std::optional<std::uint64_t> pick) {
    if (options.size() == 1) return std::unexpected(DecisionError{DecisionError::Kind::OneOption});
    std::uint64_t number = 0;
    for (auto& option : options) {
        ++number;
        auto label = trim(option.label);
        if (label.empty()) return std::unexpected(DecisionError{DecisionError::Kind::BlankLabel, number});
        option.label = std::string(label);
        option.consequence = trim(option.consequence);
    }
    // Numbers start at 1: with three options, 1 to 3 pass, while 4 gives "there is no option 4;
    // the decision has 3".
    if (pick && (*pick == 0 || *pick > options.size())) {
        return std::unexpected(DecisionError{DecisionError::Kind::NoSuchOption, *pick, options.size()});
    }
    return options;
}

// The empty list is refused here because `checked_options` would let it through. The result starts
// without a choice and without shapes.
std::expected<Decision, DecisionError> Decision::make(std::string_view question,
                                                      std::vector<DecisionOption> options,
                                                      std::optional<std::uint64_t> pick) {
    auto trimmed = trim(question);
    if (trimmed.empty()) return std::unexpected(DecisionError{DecisionError::Kind::BlankQuestion});
    if (options.empty()) return std::unexpected(DecisionError{DecisionError::Kind::NoOptions});
    auto checked = checked_options(std::move(options), pick);
    if (!checked) return std::unexpected(checked.error());
    return Decision{std::string(trimmed), std::move(*checked), pick, std::nullopt, {}};
}

std::expected<void, DecisionError> Decision::choose(const Choice& chosen) {
    if (auto* option = std::get_if<ChoiceOption>(&chosen)) {
        if (option->number == 0 || option->number > options.size()) {
            return std::unexpected(
                DecisionError{DecisionError::Kind::NoSuchOption, option->number, options.size()});
        }
        choice = chosen;
        return {};
    }
    // Only two alternatives exist and the other one has returned, so `std::get` finds its type.
    auto words = trim(std::get<ChoiceOther>(chosen).text);
    if (words.empty()) return std::unexpected(DecisionError{DecisionError::Kind::BlankOther});
    choice = ChoiceOther{std::string(words)};
    return {};
}

DecisionOption option_from(const ProposedOption& proposed) {
    return DecisionOption{proposed.label, proposed.consequence, proposed.design};
}

// A proposed pick is a plain number, not an optional, so each decision made here has a pick within
// its options. A blank question in the second proposal gives "decision 2: the question can't be
// blank".
std::expected<std::vector<Decision>, std::string> decisions_from(
    const std::vector<ProposedDecision>& proposed) {
    std::vector<Decision> decisions;
    decisions.reserve(proposed.size());
    std::size_t number = 0;
    for (const auto& one : proposed) {
        ++number;
        std::vector<DecisionOption> options;
        options.reserve(one.options.size());
        for (const auto& option : one.options) options.push_back(option_from(option));
        auto decision = Decision::make(one.question, std::move(options), one.pick);
        if (!decision)
            return std::unexpected(fmt::format("decision {}: {}", number, decision.error().text()));
        // `make` takes no steps, so they are added once it has accepted the rest.
        decision->shapes = one.steps;
        decisions.push_back(std::move(*decision));
    }
    return decisions;
}

Json to_json(const DecisionOption& option) {
    Json out = Json::object();
    out["label"] = option.label;
    // Left out when empty; the reader's default restores the empty string.
    if (!option.consequence.empty()) out["consequence"] = option.consequence;
    if (option.design) out["design"] = *option.design;
    return out;
}

Json to_json(const Choice& choice) {
    Json out = Json::object();
    if (auto* option = std::get_if<ChoiceOption>(&choice)) {
        out["option"] = option->number;
    } else {
        out["other"] = std::get<ChoiceOther>(choice).text;
    }
    return out;
}

Json to_json(const Decision& decision) {
    Json out = Json::object();
    out["question"] = decision.question;
    // The reference is last used before the next key is added to `out`, so it needn't stay valid
    // beyond that.
    auto& options = out["options"] = Json::array();
    for (const auto& option : decision.options) options.push_back(to_json(option));
    if (decision.pick) out["pick"] = *decision.pick;
    if (decision.choice) out["choice"] = to_json(*decision.choice);
    if (!decision.shapes.empty()) out["shapes"] = decision.shapes;
    return out;
}

std::expected<void, ReadError> read_json(const JsonValue& value, DecisionOption& out) {
    Fields fields("struct DecisionOption");
    fields.required("label", out.label)
        .optional("consequence", out.consequence, std::string{})
        .optional("design", out.design, std::nullopt);
    return fields.read(value);
}

// The single key selects the alternative: {"option": 2} becomes `ChoiceOption{2}`. Whether option
// 2 exists can't be told here, as the decision's options aren't at hand.
std::expected<void, ReadError> read_json(const JsonValue& value, Choice& out) {
    if (!value.is_object()) return std::unexpected(invalid_type(value, "enum Choice"));
    const auto& members = value.members();
    if (members.size() != 1) {
        return std::unexpected(
            ReadError::invalid_value("a choice is an object with one key, \"option\" or \"other\""));
    }
    const auto& [key, body] = members.front();
    if (key == "option") {
        std::uint64_t number = 0;
        // Reads into a local first, so a bad body leaves `out` untouched.
        if (auto ok = read_json(body, number); !ok) return ok;
        out = ChoiceOption{number};
        return {};
    }
    if (key == "other") {
        std::string text;
        if (auto ok = read_json(body, text); !ok) return ok;
        out = ChoiceOther{std::move(text)};
        return {};
    }
    return std::unexpected(ReadError::unknown_variant(key, {"option", "other"}));
}

// The optional members are the ones `to_json` leaves out when unset, and their defaults here mean
// the same as absence there.
std::expected<void, ReadError> read_json(const JsonValue& value, Decision& out) {
    Fields fields("struct Decision");
    fields.required("question", out.question)
        .required("options", out.options)
        .optional("pick", out.pick, std::nullopt)
        .optional("choice", out.choice, std::nullopt)
        .optional("shapes", out.shapes, std::vector<std::uint64_t>{});
    return fields.read(value);
}

}  // namespace tolvane::models
