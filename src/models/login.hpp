#pragma once

// The development login a project's app under development accepts, so agents and the preview can
// sign in; given to servers as two environment variables.
//
//     DevLogin login = DevLogin::generate();   // password "Dev-" + 12 + 12 hex digits + "!"
//     for (auto& [name, value] : login.env()) ...

#include <array>
#include <string>
#include <utility>

#include "models/ids.hpp"
#include "models/json.hpp"

namespace tolvane::models {

struct DevLogin {
    std::string username{};
    std::string password{};

    // The fixed example user name and a password from a fresh random UUID.
    static DevLogin generate();
    // The same from a given UUID, for callers that bring their own randomness.
    static DevLogin from_uuid(const Uuid& uuid);

    // ("TOLVANE_LOGIN_USERNAME", username), ("TOLVANE_LOGIN_PASSWORD", password)
    std::array<std::pair<std::string, std::string>, 2> env() const;

    friend bool operator==(const DevLogin&, const DevLogin&) = default;
};

// The user name of every generated login.
inline constexpr const char* GENERATED_USERNAME = "dev@example.com";

[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, DevLogin& out);
Json to_json(const DevLogin& login);

}  // namespace tolvane::models
