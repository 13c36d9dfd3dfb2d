/*
 * Reads objects whose variant is named by one of their own keys. read_tag finds and checks that
 * name without touching the other keys, so the same object can then be read in full with the
 * Fields from tagged_fields.
 */
#include "models/tagged.hpp"

namespace tolvane::models {

std::expected<std::string_view, ReadError> read_tag(const JsonValue& value, std::string_view key,
                                                    std::string_view expecting,
                                                    std::initializer_list<std::string_view> tags) {
    if (!value.is_object()) return std::unexpected(invalid_type(value, expecting));
    const JsonMember* tag = nullptr;
    // The loop goes on after a match, so that a second occurrence of the key is refused rather
    // than ignored.
    for (const auto& member : value.members()) {
        if (member.key != key) continue;
        if (tag) return std::unexpected(ReadError::duplicate(key));
        tag = &member;
    }
    if (!tag) return std::unexpected(ReadError::missing(key));
    if (!tag->value.is_string()) return std::unexpected(invalid_type(tag->value, "a string"));
    const auto& name = tag->value.as_string();
    for (auto t : tags)
        if (t == name) return std::string_view(name);
    return std::unexpected(ReadError::unknown_variant(name, tags));
}

Fields tagged_fields(std::string expecting, std::string_view tag_key) {
    Fields fields(std::move(expecting));
    // The reader accepts whatever value the tag has, since read_tag is where it is checked.
    fields.optional_with(tag_key, [](const JsonValue&) { return std::expected<void, ReadError>{}; });
    return fields;
}

}  // namespace tolvane::models
