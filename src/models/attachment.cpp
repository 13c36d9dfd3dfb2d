/*
 * Judges and chooses the names of attached files and stores their records as JSON. is_file_name
 * decides whether a name may be used, and free_name only avoids clashes without repeating that
 * test. The image type comes from the name alone, never from the content.
 */
#include "models/attachment.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "models/text.hpp"

namespace tolvane::models {

std::optional<std::string_view> Attachment::image_type() const {
    auto dot = name.rfind('.');
    if (dot == std::string::npos) return std::nullopt;
    // Only the part after the last dot counts, in any case: "Shot.PNG" is image/png, while
    // "a.png.txt" has no image type.
    auto extension = lower_case(std::string_view(name).substr(dot + 1));
    if (extension == "png") return "image/png";
    if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
    if (extension == "gif") return "image/gif";
    if (extension == "webp") return "image/webp";
    return std::nullopt;
}

bool is_file_name(std::string_view name) {
    if (is_blank(name)) return false;
    if (name == "." || name == "..") return false;
    // The explicit length keeps the leading NUL in the set; without it the view would end there
    // and match nothing.
    if (name.find_first_of(std::string_view("\0/\\", 3)) != std::string_view::npos) return false;
    return name.front() != '.';
}

std::string free_name(std::string_view wanted, const std::vector<std::string>& used) {
    auto taken = [&](std::string_view candidate) {
        return std::find(used.begin(), used.end(), candidate) != used.end();
    };
    if (!taken(wanted)) return std::string(wanted);
    auto dot = wanted.rfind('.');
    std::string_view stem = wanted;
    std::string_view suffix;
    // A leading dot starts no suffix: ".env" becomes ".env (2)", while "a.tar.gz" becomes "a.tar
    // (2).gz".
    if (dot != std::string_view::npos && dot != 0) {
        stem = wanted.substr(0, dot);
        suffix = wanted.substr(dot);
    }
    for (std::int32_t n = 2;; ++n) {
        auto candidate = fmt::format("{} ({}){}", stem, n, suffix);
        if (!taken(candidate)) return candidate;
    }
}

Json to_json(const Attachment& attachment) {
    Json out = Json::object();
    out["name"] = attachment.name;
    out["size"] = attachment.size;
    out["stage"] = to_json(attachment.stage);
    if (attachment.answer) out["answer"] = *attachment.answer;
    out["added_at"] = to_json(attachment.added_at);
    return out;
}

std::expected<void, ReadError> read_json(const JsonValue& value, Attachment& out) {
    Fields fields("struct Attachment");
    fields.required("name", out.name)
        .required("size", out.size)
        .required("stage", out.stage)
        .optional("answer", out.answer, std::nullopt)
        .required("added_at", out.added_at);
    return fields.read(value);
}

}  // namespace tolvane::models
