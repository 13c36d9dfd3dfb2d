/*
 * Moves agent questions, their setting requests and drops, and failure records to and from JSON.
 * The writers leave out some empty or absent fields, and the matching readers take those keys as
 * optional, so a short record reads back the same. A question's writer and reader pass its nested
 * requests and drops through the functions for those types.
 */
#include "models/question.hpp"

namespace tolvane::models {

Json to_json(const RequestedSetting& requested) {
    Json out = Json::object();
    out["change"] = to_json(requested.change);
    out["marked"] = requested.marked;
    if (requested.caution) out["caution"] = *requested.caution;
    return out;
}

Json to_json(const SettingDrop& drop) {
    Json out = Json::object();
    out["number"] = drop.number;
    out["reason"] = drop.reason;
    return out;
}

Json to_json(const AgentQuestion& question) {
    Json out = Json::object();
    out["stage"] = to_json(question.stage);
    out["question"] = question.question;
    // Absent extras are left out to keep the record short, while answer and answered_at are
    // written even for an open question.
    if (!question.options.empty()) out["options"] = to_json(question.options);
    if (question.pick) out["pick"] = *question.pick;
    out["asked_at"] = to_json(question.asked_at);
    out["answer"] = to_json(question.answer);
    if (question.chosen) out["chosen"] = *question.chosen;
    out["answered_at"] = to_json(question.answered_at);
    if (!question.settings.empty()) out["settings"] = to_json(question.settings);
    if (!question.drops.empty()) out["drops"] = to_json(question.drops);
    return out;
}

Json to_json(const AgentFailure& failure) {
    Json out = Json::object();
    out["stage"] = to_json(failure.stage);
    out["error"] = failure.error;
    out["at"] = to_json(failure.at);
    return out;
}

std::expected<void, ReadError> read_json(const JsonValue& value, RequestedSetting& out) {
    Fields fields("struct RequestedSetting");
    // Binds the fields of out itself, not a local copy, so rely on out only when the read
    // succeeded.
    fields.required("change", out.change)
        .required("marked", out.marked)
        .optional("caution", out.caution, std::nullopt);
    return fields.read(value);
}

std::expected<void, ReadError> read_json(const JsonValue& value, SettingDrop& out) {
    Fields fields("struct SettingDrop");
    fields.required("number", out.number).required("reason", out.reason);
    return fields.read(value);
}

std::expected<void, ReadError> read_json(const JsonValue& value, AgentQuestion& out) {
    Fields fields("struct AgentQuestion");
    // Only what is known at the moment of asking is required. A record without an answer reads as
    // none, which is what makes is_open true.
    fields.required("stage", out.stage)
        .required("question", out.question)
        .optional("options", out.options, std::vector<DecisionOption>{})
        .optional("pick", out.pick, std::nullopt)
        .required("asked_at", out.asked_at)
        .optional("answer", out.answer, std::nullopt)
        .optional("chosen", out.chosen, std::nullopt)
        .optional("answered_at", out.answered_at, std::nullopt)
        .optional("settings", out.settings, std::vector<RequestedSetting>{})
        .optional("drops", out.drops, std::vector<SettingDrop>{});
    return fields.read(value);
}

std::expected<void, ReadError> read_json(const JsonValue& value, AgentFailure& out) {
    Fields fields("struct AgentFailure");
    // All three are required because to_json writes them without condition.
    fields.required("stage", out.stage).required("error", out.error).required("at", out.at);
    return fields.read(value);
}

}  // namespace tolvane::models
