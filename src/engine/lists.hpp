#pragma once
// A project's or task's list of checks or servers, each entry found by its exact name, as the forms
// add, replace, move and remove them. Each change refuses what its list could not hold, changing
// nothing:
//
//     if (auto added = add_entry(project.servers, std::move(server)); !added) return added.error();

#include <algorithm>
#include <cstddef>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/engine_error.hpp"
#include "models/check.hpp"
#include "models/server.hpp"

namespace tolvane::engine {

template <class T>
struct Entry;

template <>
struct Entry<models::CheckDefinition> {
    static EngineError missing(std::string_view name);
    [[nodiscard]] static Result<void> validate(const models::CheckDefinition& check,
                                               std::span<const models::CheckDefinition> others);
};

template <>
struct Entry<models::ServerDefinition> {
    static EngineError missing(std::string_view name);
    [[nodiscard]] static Result<void> validate(const models::ServerDefinition& server,
                                               std::span<const models::ServerDefinition> others);
};

// Appends `entry` once it may stand beside the whole list.
template <class T>
[[nodiscard]] Result<void> add_entry(std::vector<T>& list, T entry) {
    if (auto valid = Entry<T>::validate(entry, list); !valid)
        return std::unexpected(std::move(valid.error()));
    list.push_back(std::move(entry));
    return {};
}

// Puts `entry` in the place of the entry named `name`, which it gives back; the new entry may keep the
// name or take one no other entry has.
template <class T>
[[nodiscard]] Result<T> replace_entry(std::vector<T>& list, std::string_view name, T entry) {
    auto found = std::find_if(list.begin(), list.end(), [&](const T& e) { return e.name == name; });
    if (found == list.end()) return std::unexpected(Entry<T>::missing(name));
    std::vector<T> others;
    others.reserve(list.size() - 1);
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it != found) others.push_back(*it);
    if (auto valid = Entry<T>::validate(entry, others); !valid)
        return std::unexpected(std::move(valid.error()));
    T old = std::exchange(*found, std::move(entry));
    return old;
}

// Takes the entry named `name` out, keeping the others' order.
template <class T>
[[nodiscard]] Result<T> remove_entry(std::vector<T>& list, std::string_view name) {
    auto found = std::find_if(list.begin(), list.end(), [&](const T& e) { return e.name == name; });
    if (found == list.end()) return std::unexpected(Entry<T>::missing(name));
    T old = std::move(*found);
    list.erase(found);
    return old;
}

// Moves the check named `name` so that it ends at the zero-based position `to`.
[[nodiscard]] Result<void> move_check(std::vector<models::CheckDefinition>& checks, std::string_view name,
                                      std::size_t to);

}  // namespace tolvane::engine
