/*
 * Keeps a map from action names to builder functions and makes actions from JSON through it.
 * Builders must be added first, each under its own name. An unknown name or a value the builder
 * refuses comes back as an ActionError, which text() turns into a sentence.
 */
#include "ui/action.hpp"

#include <cstdio>
#include <cstdlib>

namespace tolvane_board::ui {

std::string ActionError::text() const {
    switch (kind) {
        case Kind::UnknownName:
            return "there is no action named \"" + name + "\"";
        case Kind::BadValue:
            return detail;
    }
    return detail;
}

// Built on the first call, so registrations run by static initializers find it ready whatever
// order the sources initialize in.
ActionRegistry& ActionRegistry::global() {
    static ActionRegistry registry;
    return registry;
}

void ActionRegistry::add(std::string_view name, ActionBuilder builder) {
    // A name already present keeps its first builder, and added comes back false.
    auto [_, added] = builders_.emplace(std::string(name), std::move(builder));
    if (!added) {
        std::fprintf(stderr, "the action %.*s is registered twice\n", static_cast<int>(name.size()),
                     name.data());
        std::abort();
    }
}

bool ActionRegistry::contains(std::string_view name) const {
    return builders_.find(name) != builders_.end();
}

std::vector<std::string> ActionRegistry::names() const {
    std::vector<std::string> all;
    for (const auto& [name, _] : builders_) all.push_back(name);
    return all;
}

std::expected<std::unique_ptr<Action>, ActionError> ActionRegistry::build(std::string_view name,
                                                                          const nlohmann::json& value) const {
    auto found = builders_.find(name);
    if (found == builders_.end())
        return std::unexpected(ActionError{ActionError::Kind::UnknownName, std::string(name), {}});
    auto built = found->second(value);
    if (!built)
        return std::unexpected(ActionError{ActionError::Kind::BadValue, std::string(name), built.error()});
    return std::move(*built);
}

}  // namespace tolvane_board::ui
