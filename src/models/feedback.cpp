#include "models/feedback.hpp"

#include "models/text.hpp"

namespace tolvane::models {

namespace {

// A note of the older form: a comment on a line of the changes, or on a screenshot.
struct StoredNote {
    std::string text;
    Anchor anchor = FileAnchor{};
};

std::expected<void, ReadError> read_json(const JsonValue& value, StoredNote& out) {
    if (!value.is_object()) return std::unexpected(invalid_type(value, "enum StoredNote"));
    auto variant = read_variant(value, "enum StoredNote");
    if (!variant) return std::unexpected(variant.error());
    if (variant->name == "Code") {
        CodeAnchor code;
        Fields fields("struct variant StoredNote::Code");
        fields.required("path", code.path)
            .required("line", code.line)
            .required("removed", code.removed)
            .required("code", code.code)
            .required("text", out.text);
        auto ok = fields.read(*variant->body);
        if (!ok) return ok;
        out.anchor = std::move(code);
        return {};
    }
    if (variant->name == "Preview") {
        PreviewAnchor preview;
        Fields fields("struct variant StoredNote::Preview");
        fields.required("screenshot", preview.screenshot).required("text", out.text);
        auto ok = fields.read(*variant->body);
        if (!ok) return ok;
        out.anchor = std::move(preview);
        return {};
    }
    return std::unexpected(ReadError::unknown_variant(variant->name, {"Code", "Preview"}));
}

}  // namespace

Json to_json(const Feedback& feedback) {
    Json out = Json::object();
    out["stage"] = to_json(feedback.stage);
    out["given_at"] = to_json(feedback.given_at);
    out["applied_at"] = to_json(feedback.applied_at);
    out["items"] = to_json(feedback.items);
    if (feedback.batch) out["batch"] = to_json(*feedback.batch);
    return out;
}

std::expected<void, ReadError> read_json(const JsonValue& value, Feedback& out) {
    Feedback batch;
    std::optional<std::vector<WorkItem>> items;
    std::string text;
    std::vector<StoredNote> notes;
    Fields fields("struct StoredFeedback");
    fields.required("stage", batch.stage)
        .required("given_at", batch.given_at)
        .optional("applied_at", batch.applied_at, std::nullopt)
        .optional("items", items, std::nullopt)
        .optional("text", text, std::string{})
        .optional("notes", notes, std::vector<StoredNote>{})
        .optional("batch", batch.batch, std::nullopt);
    auto ok = fields.read(value);
    if (!ok) return ok;
    if (items) {
        batch.items = std::move(*items);
    } else {
        auto status = batch.applied_at ? ItemStatus::Done : ItemStatus::Pending;
        auto said = trim(text);
        if (!said.empty()) {
            auto item = WorkItem::about(std::string(said), std::nullopt);
            item.status = status;
            batch.items.push_back(std::move(item));
        }
        for (auto& note : notes) {
            auto item = WorkItem::about(std::move(note.text), std::move(note.anchor));
            item.status = status;
            batch.items.push_back(std::move(item));
        }
    }
    out = std::move(batch);
    return {};
}

}  // namespace tolvane::models
