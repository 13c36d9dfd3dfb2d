#pragma once

// Identifiers over random version-4 UUIDs: one implementation, one tag per kind of thing named.
//
//     TaskId id = TaskId::make();          // from the operating system's random source
//     id.stored()      // "3f2a9c10-5b7e-4d21-8c44-0e9b1a6d7f35"   (JSON, file and folder names)
//     id.to_string()   // "task-3f2a9c10-5b7e-4d21-8c44-0e9b1a6d7f35" (messages, logs; also fmt "{}")
//     id.short_form()  // "3f2a9c10"                                  (branches, sentences, the board)
//
// Reading accepts the usual UUID texts (hyphenated, 32 bare digits, in braces, after "urn:uuid:",
// digits of either case) and refuses the prefixed display text; ids are written back hyphenated
// in lower case. A check id has no short form. Ids order by their 16 bytes, which is the order of
// their stored text.

#include <fmt/format.h>

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "models/json.hpp"

namespace tolvane::models {

class Uuid {
  public:
    std::array<std::uint8_t, 16> bytes{};

    // A fresh version-4 UUID from the operating system's random source (getrandom).
    static Uuid random_v4();
    // The version-4 UUID made of these random bytes (version and variant bits set), for callers
    // that bring their own randomness.
    static Uuid v4_from_bytes(std::array<std::uint8_t, 16> random);
    // Any of the usual text forms; the error is the parser's reason.
    [[nodiscard]] static std::expected<Uuid, std::string> parse(std::string_view text);

    std::string hyphenated() const;  // lower-case 8-4-4-4-12

    friend constexpr auto operator<=>(const Uuid&, const Uuid&) = default;
};

template <class Tag>
class Id {
  public:
    Id() = default;  // the nil UUID; real ids come from make() or from reading
    explicit Id(Uuid uuid) : uuid_(uuid) {}

    static Id make() { return Id(Uuid::random_v4()); }

    const Uuid& uuid() const { return uuid_; }
    std::string stored() const { return uuid_.hyphenated(); }
    std::string to_string() const { return std::string(Tag::prefix) + uuid_.hyphenated(); }
    std::string short_form() const requires Tag::has_short_form { return uuid_.hyphenated().substr(0, 8); }

    // The stored text (any usual UUID form); the prefixed display text is refused.
    [[nodiscard]] static std::expected<Id, std::string> parse(std::string_view text) {
        auto uuid = Uuid::parse(text);
        if (!uuid) return std::unexpected(std::move(uuid.error()));
        return Id(*uuid);
    }

    friend constexpr auto operator<=>(const Id&, const Id&) = default;

  private:
    Uuid uuid_;
};

struct ProjectIdTag {
    static constexpr std::string_view prefix = "project-";
    static constexpr bool has_short_form = true;
};
struct TaskIdTag {
    static constexpr std::string_view prefix = "task-";
    static constexpr bool has_short_form = true;
};
struct CheckIdTag {
    static constexpr std::string_view prefix = "check-";
    static constexpr bool has_short_form = false;
};

// One batch of feedback as its sender named it before handing it over, so a send repeated after a
// crash finds the batch already given.
struct BatchIdTag {
    static constexpr std::string_view prefix = "batch-";
    static constexpr bool has_short_form = false;
};

using ProjectId = Id<ProjectIdTag>;
using TaskId = Id<TaskIdTag>;
using CheckId = Id<CheckIdTag>;
using BatchId = Id<BatchIdTag>;

[[nodiscard]] std::expected<void, ReadError> read_uuid(const JsonValue& value, Uuid& out);

template <class Tag>
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, Id<Tag>& out) {
    Uuid uuid;
    auto ok = read_uuid(value, uuid);
    if (!ok) return ok;
    out = Id<Tag>(uuid);
    return {};
}

template <class Tag>
[[nodiscard]] std::expected<void, ReadError> read_key(std::string_view key, Id<Tag>& out) {
    auto id = Id<Tag>::parse(key);
    if (!id) return std::unexpected(ReadError::invalid_value("UUID parsing failed: " + id.error()));
    out = *id;
    return {};
}

template <class Tag>
std::string json_key(const Id<Tag>& id) {
    return id.stored();
}

template <class Tag>
Json to_json(const Id<Tag>& id) {
    return Json(id.stored());
}

}  // namespace tolvane::models

template <class Tag>
struct fmt::formatter<tolvane::models::Id<Tag>> : fmt::formatter<std::string_view> {
    template <class Context>
    auto format(const tolvane::models::Id<Tag>& id, Context& ctx) const {
        return fmt::formatter<std::string_view>::format(id.to_string(), ctx);
    }
};

template <>
struct std::hash<tolvane::models::Uuid> {
    std::size_t operator()(const tolvane::models::Uuid& uuid) const noexcept {
        std::uint64_t a = 0, b = 0;
        for (int i = 0; i < 8; ++i) a = (a << 8) | uuid.bytes[i];
        for (int i = 8; i < 16; ++i) b = (b << 8) | uuid.bytes[i];
        return static_cast<std::size_t>(a ^ (b * 0x9e3779b97f4a7c15ULL));
    }
};

template <class Tag>
struct std::hash<tolvane::models::Id<Tag>> {
    std::size_t operator()(const tolvane::models::Id<Tag>& id) const noexcept {
        return std::hash<tolvane::models::Uuid>{}(id.uuid());
    }
};
