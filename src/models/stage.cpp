/*
 * Turns task stages and the recorded moves between them into JSON and back. One table of names
 * serves writing, reading and display, so a stage missing from it would have neither a stored form
 * nor a text.
 */
#include "models/stage.hpp"

namespace tolvane::models {

namespace {
constexpr EnumText<TaskStage> STAGE_NAMES[] = {
    {"Backlog", TaskStage::Backlog}, {"Planning", TaskStage::Planning}, {"Building", TaskStage::Building},
    {"Merging", TaskStage::Merging}, {"Done", TaskStage::Done},         {"Cancelled", TaskStage::Cancelled},
};
}  // namespace

std::string_view name(TaskStage stage) {
    return enum_text(stage, STAGE_NAMES);
}

Json to_json(TaskStage stage) {
    return Json(std::string(name(stage)));
}

std::expected<void, ReadError> read_json(const JsonValue& value, TaskStage& out) {
    auto variant = read_variant(value, "enum TaskStage");
    if (!variant) return std::unexpected(variant.error());
    // A body is tolerated only when it is null, so {"Done": null} reads like "Done".
    if (variant->body && !variant->body->is_null()) {
        return std::unexpected(invalid_type(*variant->body, "unit variant"));
    }
    JsonValue text{std::string(variant->name)};
    // The older name is known to reading alone, so a task loaded with "Implementing" is written
    // back as "Building".
    return read_enum(text, out, STAGE_NAMES, {{"Implementing", TaskStage::Building}});
}

Json to_json(const StageTransition& transition) {
    Json out = Json::object();
    out["from"] = to_json(transition.from);
    out["to"] = to_json(transition.to);
    out["at"] = to_json(transition.at);
    return out;
}

std::expected<void, ReadError> read_json(const JsonValue& value, StageTransition& out) {
    Fields fields("struct StageTransition");
    fields.required("from", out.from).required("to", out.to).required("at", out.at);
    return fields.read(value);
}

}  // namespace tolvane::models
