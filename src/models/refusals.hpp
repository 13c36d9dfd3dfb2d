#pragma once

// Hosts and programs a project's runs were refused lately, newest first, so the user can see what
// was kept out and decide to allow it.
//
//     note_refusal(project.refusals, RefusalKind::Host, "api.example.com", "api.example.com:443", now);
//     drop_refusals(project.refusals, RefusalKind::Host, "api.example.com");   // once allowed

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "models/json.hpp"
#include "models/time.hpp"

namespace tolvane::models {

enum class RefusalKind { Host, Program };

// "host", "program"
std::string_view refusal_kind_text(RefusalKind kind);
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, RefusalKind& out);
Json to_json(RefusalKind kind);

struct Refusal {
    RefusalKind kind = RefusalKind::Host;
    std::string name{};     // with `kind`, identifies the entry; hosts in ASCII lower case
    std::string example{};  // the latest instance: "host:port", or the command asked for
    std::uint32_t count = 1;
    Timestamp at{};  // the latest refusal

    friend bool operator==(const Refusal&, const Refusal&) = default;
};

[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, Refusal& out);
Json to_json(const Refusal& refusal);

// The most refusals a project remembers.
inline constexpr std::size_t MAX_REFUSALS = 12;
// The most bytes of a name or an example an entry keeps, before "…": both come from an agent's
// request, which may be of any size.
inline constexpr std::size_t MAX_REFUSAL_TEXT_BYTES = 300;

// Moves the entry of this kind and exact name to the front with its count raised by one (or makes one
// with count 1), takes the new example and time, and keeps the newest `MAX_REFUSALS`. The name and
// the example are kept to their first line and `MAX_REFUSAL_TEXT_BYTES`, cut between two characters.
void note_refusal(std::vector<Refusal>& refusals, RefusalKind kind, std::string_view name,
                  std::string_view example, Timestamp at);
// Removes the entries of this kind with exactly this name; the others keep their order.
void drop_refusals(std::vector<Refusal>& refusals, RefusalKind kind, std::string_view name);

}  // namespace tolvane::models
