#pragma once

// Actions: what a key binding or a menu item asks the focused part of the window to do. Each action is a
// C++ type registered by its name ("board::OpenPalette") when the program loads; values compare equal
// when they are of one type and carry equal data, and can be built from a JSON value by name.
//
//     struct OpenPalette : UnitAction<OpenPalette> {
//         static constexpr std::string_view action_name = "board::OpenPalette";
//     };
//     TOLVANE_REGISTER_ACTION(OpenPalette);

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

namespace tolvane_board::ui {

class Action {
  public:
    virtual ~Action() = default;
    virtual std::string_view name() const = 0;
    virtual bool equals(const Action& other) const = 0;
    virtual std::unique_ptr<Action> clone() const = 0;

    std::type_index type() const { return typeid(*this); }
};

// A registered action type's builder failed, or no type has the name.
struct ActionError {
    enum class Kind { UnknownName, BadValue };
    Kind kind;
    std::string name;
    std::string detail;  // for BadValue: the type's own sentence
    std::string text() const;
};

using ActionBuilder =
    std::function<std::expected<std::unique_ptr<Action>, std::string>(const nlohmann::json&)>;

// Every action type the program knows, by name.
class ActionRegistry {
  public:
    static ActionRegistry& global();

    // Registering one name twice is a programming error.
    void add(std::string_view name, ActionBuilder builder);
    bool contains(std::string_view name) const;
    std::vector<std::string> names() const;  // sorted

    [[nodiscard]] std::expected<std::unique_ptr<Action>, ActionError> build(
        std::string_view name, const nlohmann::json& value) const;

  private:
    std::map<std::string, ActionBuilder, std::less<>> builders_;
};

// The usual base of a type `Self` with `static constexpr std::string_view action_name`, a hand-written
// `operator==` (a defaulted one would compare the bases) and
// `static std::expected<Self, std::string> from_json(const nlohmann::json&)` whose error is the sentence
// telling why the value does not make one.
template <typename Self>
class ActionOf : public Action {
  public:
    std::string_view name() const override { return Self::action_name; }
    bool equals(const Action& other) const override {
        auto* same = dynamic_cast<const Self*>(&other);
        return same != nullptr && *static_cast<const Self*>(this) == *same;
    }
    std::unique_ptr<Action> clone() const override {
        return std::make_unique<Self>(*static_cast<const Self*>(this));
    }
};

// An action without data: built from any value, equal to every other value of its type.
template <typename Self>
class UnitAction : public ActionOf<Self> {
  public:
    friend bool operator==(const Self&, const Self&) { return true; }
    static std::expected<Self, std::string> from_json(const nlohmann::json&) { return Self{}; }
};

template <typename T>
bool register_action() {
    ActionRegistry::global().add(
        T::action_name,
        [](const nlohmann::json& value) -> std::expected<std::unique_ptr<Action>, std::string> {
            auto built = T::from_json(value);
            if (!built) return std::unexpected(std::move(built.error()));
            return std::make_unique<T>(std::move(*built));
        });
    return true;
}

// Registers an action type when the program loads. Use it in a header (the inline variable makes one
// registration however many sources include it) or in a source the program links.
#define TOLVANE_REGISTER_ACTION(Type) \
    inline const bool tolvane_action_registered_##Type = ::tolvane_board::ui::register_action<Type>()

}  // namespace tolvane_board::ui
