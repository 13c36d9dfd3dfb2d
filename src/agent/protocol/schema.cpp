/*
 * Builds the error texts of the record reader and finishes the schema pieces that the templates in
 * the header put together. Reading errors gain their path as they travel outward, one `within`
 * call per enclosing field or element. On the schema side, `PropertyWriter` stores each field's
 * schema under its key.
 */
#include "agent/protocol/schema.hpp"

#include <fmt/format.h>

namespace tolvane::agent::protocol::detail {

std::expected<void, ReadError> ArrayFields::result() const {
    // The first error wins: `next` stops reading after it, so a surplus of elements is told only
    // when every field read well.
    if (error_) return std::unexpected(*error_);
    if (items_.size() > count_) return std::unexpected(too_long(items_.size()));
    return {};
}

ReadError ArrayFields::short_of() const {
    return ReadError{ReadError::Kind::Value, fmt::format("invalid length {}, expected {} with {} element{}",
                                                         field_, expecting_, count_, count_ == 1 ? "" : "s")};
}

ReadError too_long(std::size_t length) {
    return ReadError{ReadError::Kind::Value,
                     fmt::format("invalid length {}, expected fewer elements in array", length)};
}

ReadError within(std::string_view key, ReadError error) {
    constexpr std::string_view lead = "field `";
    std::string& message = error.message;
    // Called from the innermost place outward: `title`, then `[1]`, then `steps` gives "title",
    // "[1].title", "steps[1].title"; an index joins without a dot.
    if (message.starts_with(lead)) {
        // Already placed inside a deeper field: the path grows at its front.
        const bool element = message.size() > lead.size() && message[lead.size()] == '[';
        message.insert(lead.size(), std::string(key) + (element ? "" : "."));
    } else {
        message = fmt::format("{}{}`: {}", lead, key, message);
    }
    return error;
}

ReadError text_too_long(std::size_t length) {
    return ReadError{ReadError::Kind::Value,
                     fmt::format("invalid value: a text of {} bytes, expected at most {} bytes (1 MiB)",
                                 length, MAX_TEXT_BYTES)};
}

ReadError unknown_enum(std::string_view text, const std::vector<std::string_view>& expected) {
    return models::detail::unknown_variant(text, expected);
}

void PropertyWriter::add(std::string_view key, Json schema, std::string_view description) {
    if (!description.empty()) {
        // A boolean can't hold a description; the empty object accepts any value, as `true` does.
        if (schema.is_boolean()) schema = Json::object();
        schema["description"] = description;
    }
    properties_[std::string(key)] = std::move(schema);
}

Json nullable(Json schema) {
    // An optional unsigned integer becomes {"type": ["integer", "null"], "minimum": 0}; a `$ref`
    // has no type to widen and goes into `anyOf`.
    if (schema.is_object() && schema.contains("type") && schema["type"].is_string() && schema.size() <= 3 &&
        !schema.contains("$ref")) {
        std::string type = schema["type"].get<std::string>();
        schema["type"] = Json::array({type, "null"});
        return schema;
    }
    return Json{{"anyOf", Json::array({std::move(schema), Json{{"type", "null"}}})}};
}

}  // namespace tolvane::agent::protocol::detail
