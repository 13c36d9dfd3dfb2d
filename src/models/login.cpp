#include "models/login.hpp"

namespace tolvane::models {

DevLogin DevLogin::generate() {
    return from_uuid(Uuid::random_v4());
}

DevLogin DevLogin::from_uuid(const Uuid& uuid) {
    std::string digits = uuid.hyphenated();
    std::erase(digits, '-');
    std::string upper = digits.substr(12, 12);
    for (char& c : upper)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return DevLogin{GENERATED_USERNAME, "Dev-" + digits.substr(0, 12) + upper + "!"};
}

std::array<std::pair<std::string, std::string>, 2> DevLogin::env() const {
    return {{{"TOLVANE_LOGIN_USERNAME", username}, {"TOLVANE_LOGIN_PASSWORD", password}}};
}

std::expected<void, ReadError> read_json(const JsonValue& value, DevLogin& out) {
    DevLogin login;
    Fields fields("struct DevLogin");
    fields.required("username", login.username).required("password", login.password);
    auto ok = fields.read(value);
    if (ok) out = std::move(login);
    return ok;
}

Json to_json(const DevLogin& login) {
    Json out = Json::object();
    out["username"] = login.username;
    out["password"] = login.password;
    return out;
}

}  // namespace tolvane::models
