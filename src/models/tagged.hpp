#pragma once
// Records tagged internally: one key of the object names the variant, the variant's fields stand
// beside it. {"kind": "onto", "commit": "abc"}, {"setting": "host", "host": "h", "allowed": true}.

#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>

#include "models/json.hpp"

namespace tolvane::models {

// The string under `key`, which must be one of `tags`; the key may stand anywhere in the object.
[[nodiscard]] std::expected<std::string_view, ReadError> read_tag(
    const JsonValue& value, std::string_view key, std::string_view expecting,
    std::initializer_list<std::string_view> tags);

// Fields for the variant's own keys, with the tag's key accepted once and otherwise passed over.
Fields tagged_fields(std::string expecting, std::string_view tag_key);

}  // namespace tolvane::models
