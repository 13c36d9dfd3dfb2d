#include "agent/permissions.hpp"

#include <algorithm>
#include <string_view>

#include "agent/transcript.hpp"
#include "agent/usage.hpp"
#include "models/decision.hpp"
#include "telemetry.hpp"

namespace tolvane::agent::runner {

namespace {

using models::Json;
using policy::RequestKind;

constexpr std::string_view TARGET = "tolvane::agent::runner";

const std::string* string_at(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return nullptr;
    return &found->get_ref<const std::string&>();
}

RequestKind request_kind(const Json& tool_call) {
    const std::string* kind = string_at(tool_call, "kind");
    if (kind == nullptr) return RequestKind::Other;
    if (*kind == "read") return RequestKind::Read;
    if (*kind == "edit" || *kind == "delete" || *kind == "move") return RequestKind::Change;
    if (*kind == "search") return RequestKind::Search;
    if (*kind == "execute") return RequestKind::Execute;
    if (*kind == "fetch") return RequestKind::Fetch;
    if (*kind == "switch_mode") return RequestKind::SwitchMode;
    return RequestKind::Other;
}

std::string_view kind_text(const Json& tool_call) {
    const std::string* kind = string_at(tool_call, "kind");
    return kind ? std::string_view(*kind) : std::string_view("none");
}

std::optional<std::string> option_of_kind(const protocol::PermissionRequest& request, std::string_view kind) {
    for (const auto& option : request.options)
        if (option.kind == kind) return option.option_id;
    return std::nullopt;
}

bool is_first_sign_of_life(std::string_view kind) {
    return kind == "agent_message_chunk" || kind == "agent_thought_chunk" || kind == "tool_call";
}

}  // namespace

std::optional<std::string> adapter_tool_name(const Json& tool_call) {
    if (!tool_call.is_object()) return std::nullopt;
    auto meta = tool_call.find("_meta");
    if (meta == tool_call.end() || !meta->is_object()) return std::nullopt;
    auto claude = meta->find("claudeCode");
    if (claude == meta->end()) return std::nullopt;
    if (const std::string* name = string_at(*claude, "toolName")) return *name;
    return std::nullopt;
}

policy::ToolRequest tool_request(const Json& tool_call, const std::optional<std::string>& known_name) {
    policy::ToolRequest request;
    if (auto own = adapter_tool_name(tool_call)) {
        request.name = std::move(*own);
    } else if (known_name) {
        request.name = *known_name;
    } else if (const std::string* name = string_at(tool_call, "name")) {
        request.name = *name;
    } else if (const std::string* title = string_at(tool_call, "title")) {
        request.name = *title;
    }
    if (tool_call.is_object()) {
        auto input = tool_call.find("rawInput");
        if (input != tool_call.end()) request.input = nlohmann::json(*input);
    }
    request.kind = request_kind(tool_call);
    return request;
}

std::optional<std::string> HandlerState::known_name(const std::string& tool_call_id) {
    std::lock_guard lock(names_mutex);
    auto found = tool_names.find(tool_call_id);
    if (found == tool_names.end()) return std::nullopt;
    return found->second;
}

void HandlerState::learn_name(const Json& update) {
    const std::string* id = string_at(update, "toolCallId");
    auto name = adapter_tool_name(update);
    if (id == nullptr || !name) return;
    std::lock_guard lock(names_mutex);
    tool_names.insert_or_assign(*id, std::move(*name));
}

protocol::PermissionOutcome answer_permission(HandlerState& state,
                                              const protocol::PermissionRequest& request) {
    std::optional<std::string> known;
    if (const std::string* id = string_at(request.tool_call, "toolCallId")) known = state.known_name(*id);
    policy::ToolRequest tool = tool_request(request.tool_call, known);

    policy::Decision decision = state.policy.decide(tool);
    if (!decision) {
        telemetry::info(TARGET, "tool refused", {{"tool", tool.name}, {"reason", decision.error().text()}});
        if (auto program = state.policy.unlisted_program(tool)) {
            std::string command;
            if (tool.input.is_object()) {
                auto found = tool.input.find("command");
                if (found != tool.input.end() && found->is_string()) command = found->get<std::string>();
            }
            auto run = state.run->lock();
            run->refused_programs.emplace_back(std::move(*program), std::move(command));
        }
    }

    {
        Json input = nullptr;
        if (request.tool_call.is_object() && request.tool_call.contains("rawInput"))
            input = request.tool_call["rawInput"];
        Json permission = Json::object();
        permission["tool"] = tool.name;
        permission["input"] = std::move(input);
        permission["allowed"] = decision.has_value();
        permission["reason"] = decision ? Json(nullptr) : Json(decision.error().text());
        Json line = Json::object();
        line["at"] = now_text();
        line["permission"] = std::move(permission);
        auto run = state.run->lock();
        run->record(line);
    }

    return protocol::PermissionOutcome{option_of_kind(request, decision ? "allow_once" : "reject_once")};
}

void follow_update(HandlerState& state, const protocol::SessionUpdate& update) {
    const std::string* kind_ptr = string_at(update.update, "sessionUpdate");
    std::string_view kind = kind_ptr ? std::string_view(*kind_ptr) : std::string_view();
    if (kind == "tool_call" || kind == "tool_call_update") state.learn_name(update.update);

    auto run = state.run->lock();
    if (is_first_sign_of_life(kind) && !run->first_update_seen) {
        run->first_update_seen = true;
        run->timing("first update");
    }
    if (kind == "tool_call") {
        auto name = adapter_tool_name(update.update);
        if (!name) {
            if (const std::string* plain = string_at(update.update, "name")) name = *plain;
        }
        telemetry::debug(TARGET, "tool call",
                         {{"tool", name ? std::string_view(*name) : std::string_view("unnamed")},
                          {"kind", kind_text(update.update)}});
        run->turn_tool_calls += 1;
        run->tool_calls += 1;
        if (run->turn_tool_calls > state.max_tool_calls) run->over_tool_limit = true;
    }
    if (kind == "tool_call_update") {
        // A tool that failed, or one of the board's tools refusing, goes to the board's log too: the
        // agent may go on and the run end for another reason.
        auto result = transcript::tool_result(update.update);
        std::optional<transcript::ToolStatus> status;
        if (auto found = update.update.find("status"); found != update.update.end())
            status = transcript::status(*found);
        if (status == transcript::ToolStatus::Failed || (result && transcript::refused_reply(*result))) {
            auto name = adapter_tool_name(update.update);
            telemetry::warn(TARGET, "a tool call failed",
                            {{"tool", name ? std::string_view(*name) : std::string_view("unnamed")},
                             {"result", telemetry::first_line(result.value_or(std::string()))}});
        }
    }
    if (kind == "usage_update") {
        auto used = update.update.find("used");
        if (used != update.update.end() && used->is_number_unsigned())
            run->context_used = std::max(run->context_used, used->get<std::uint64_t>());
        auto meta = update.update.find("_meta");
        if (meta != update.update.end()) {
            if (auto report = usage::rate_limit(*meta)) usage::take_report(*run, std::move(*report));
        }
    }
    Json line = Json::object();
    line["at"] = now_text();
    line["update"] = update.update;
    run->record(line);
}

protocol::ClientHandlers session_handlers(policy::Policy policy, SharedRunState run,
                                          std::uint64_t max_tool_calls) {
    auto state = std::make_shared<HandlerState>();
    state->policy = std::move(policy);
    state->run = std::move(run);
    state->max_tool_calls = max_tool_calls;
    protocol::ClientHandlers handlers;
    handlers.permission = [state](const protocol::PermissionRequest& request) {
        return answer_permission(*state, request);
    };
    handlers.update = [state](const protocol::SessionUpdate& update) { follow_update(*state, update); };
    return handlers;
}

}  // namespace tolvane::agent::runner
