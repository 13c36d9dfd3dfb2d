#pragma once

// The building agent's tool server: the plan's setting changes, items, checks, what it shows, its
// summary, resetting services and sending the task back to planning, and questions for the user.
//
//     auto server = implement_server(engine, job, replanned, progress, shown_until, run_check);
//     auto entry = listener->serve(server, session);
//
// Every handler answers one text, refusals included: "Not applied: {}", "Not presented: {}", ...

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/check_requests.hpp"
#include "agent/protocol/mcp.hpp"
#include "agent/protocol/schema.hpp"
#include "agent/setting_input.hpp"
#include "agent/tools/frame.hpp"
#include "agent/tools/items.hpp"
#include "models/job.hpp"
#include "models/question.hpp"

namespace tolvane::agent::tools {

// A planned setting change the agent asks the user to drop.
struct SkippedSetting {
    std::uint64_t number = 0;
    std::string reason;
};

struct ApplySettingChanges {
    std::vector<std::uint64_t> apply = {};
    std::vector<SkippedSetting> skip = {};
    std::vector<setting_input::SettingInput> changes = {};
    bool needs_approval = false;
    std::optional<std::string> reason = {};
};

struct RunCheckInput {
    std::string check;
};

struct PresentText {
    std::string text;
    std::string caption;
    std::optional<std::uint64_t> demonstration = {};
};

struct CannotShow {
    std::uint64_t demonstration = 0;
    std::string why;
};

struct SummarizeBuild {
    std::string summary;
    std::vector<std::string> caveats = {};
};

struct ResetServices {
    std::string reason;
};

struct RequestReplan {
    std::string reason;
};

// The run's check callback: the check's name as the agent wrote it, to the reply.
using RunCheck = runner::RunCheckFn;

extern const std::string_view APPLY_SETTING_CHANGES_DESCRIPTION;
extern const std::string_view BUILD_RUN_CHECK_DESCRIPTION;
extern const std::string_view PRESENT_TEXT_DESCRIPTION;
extern const std::string_view CANNOT_SHOW_DESCRIPTION;
extern const std::string_view SUMMARIZE_BUILD_DESCRIPTION;
extern const std::string_view RESET_SERVICES_DESCRIPTION;
extern const std::string_view REQUEST_REPLAN_DESCRIPTION;

// What was done before a step failed, for the front of its refusal: "" or the texts each ended by ". ".
std::string done_first(const std::vector<std::string>& done);

// The changes the agent asks for, each with its caution, marked unless it sets a secret; the store's
// sentence, or "change {}: {}" for the first entry that gives no change.
[[nodiscard]] std::expected<std::vector<models::RequestedSetting>, std::string> requested_settings(
    const engine::Engine& engine, const models::Job& job,
    const std::vector<setting_input::SettingInput>& changes);

std::string apply_setting_changes(const engine::Engine& engine, const models::Job& job,
                                  ApplySettingChanges args, models::Timestamp now);
std::string present_text(const engine::Engine& engine, const models::Job& job, PresentText args,
                         models::Timestamp now);
std::string cannot_show(const engine::Engine& engine, const models::Job& job, CannotShow args,
                        models::Timestamp now);
std::string summarize_build(const engine::Engine& engine, const models::Job& job, SummarizeBuild args,
                            models::Timestamp now);
std::string reset_services(const engine::Engine& engine, const models::Job& job, models::Timestamp now);
// Sets `replanned` only once the task has gone back to planning.
std::string request_replan(const engine::Engine& engine, const models::Job& job, std::string_view reason,
                           const SharedFlag& replanned, models::Timestamp now);

// Registers `run_check` with `description`; its handler passes the name on and answers the reply.
void add_run_check(protocol::ToolServer& server, std::string_view description, RunCheck run_check);
// Registers `reset_services`, which build and merge sessions share.
void add_reset_services(protocol::ToolServer& server, EngineRef engine, models::Job job);

// The build job's server: `replanned` is the run's flag that `request_replan` sets; the items' run
// state gets a flag of its own.
std::shared_ptr<protocol::ToolServer> implement_server(EngineRef engine, models::Job job,
                                                       SharedFlag replanned, Progress progress,
                                                       ShownUntil shown_until, RunCheck run_check);

}  // namespace tolvane::agent::tools

namespace tolvane::agent::protocol {

template <>
struct RecordInfo<tools::SkippedSetting> {
    static constexpr std::string_view name = "SkippedSetting";
    static constexpr std::string_view description =
        "A planned setting change the build agent asks the user to drop, and why";
    static void fields(auto& f, tools::SkippedSetting& r) {
        f.required("number", r.number, "The plan's setting change, by its number from 1");
        f.required("reason", r.reason, "Briefly, why it isn't needed after all; the user sees this");
    }
};

template <>
struct RecordInfo<tools::ApplySettingChanges> {
    static constexpr std::string_view name = "ApplySettingChanges";
    static constexpr std::string_view description = "Arguments of `apply_setting_changes`";
    static void fields(auto& f, tools::ApplySettingChanges& r) {
        f.defaulted(
            "apply", r.apply, std::vector<std::uint64_t>{},
            "The plan's setup, servers and checks to apply to this task, by their numbers from 1, once\n"
            "the code each runs is in place; they're applied as the user set and edited them");
        f.defaulted(
            "skip", r.skip, std::vector<tools::SkippedSetting>{},
            "The plan's setting changes you ask the user to drop, each with why; the user set them to\n"
            "apply, so they're dropped only if the user agrees, and the work waits for the answer");
        f.defaulted("changes", r.changes, std::vector<setting_input::SettingInput>{},
                    "Changes the plan didn't have, written out in full; they need the user's approval, so\n"
                    "give `needs_approval: true` and a `reason`");
        f.defaulted("needs_approval", r.needs_approval, false,
                    "Ask the user to approve `changes`; the work then waits for their answer");
        f.defaulted("reason", r.reason, std::optional<std::string>{},
                    "Why the work needs `changes`, for the user");
    }
};

template <>
struct RecordInfo<tools::RunCheckInput> {
    static constexpr std::string_view name = "RunCheckInput";
    static constexpr std::string_view description = "Arguments of `run_check`";
    static void fields(auto& f, tools::RunCheckInput& r) {
        f.required("check", r.check, "The check's name, as the task's checks list them");
    }
};

template <>
struct RecordInfo<tools::PresentText> {
    static constexpr std::string_view name = "PresentText";
    static constexpr std::string_view description = "Arguments of `present_text`";
    static void fields(auto& f, tools::PresentText& r) {
        f.required("text", r.text,
                   "The text as it came: requests and responses, or a command and its output");
        f.required("caption", r.caption, "What it shows, in a sentence the user reads above it");
        f.defaulted("demonstration", r.demonstration, std::optional<std::uint64_t>{},
                    "The number of what the plan promised to show, if this shows it");
    }
};

template <>
struct RecordInfo<tools::CannotShow> {
    static constexpr std::string_view name = "CannotShow";
    static constexpr std::string_view description = "Arguments of `cannot_show`";
    static void fields(auto& f, tools::CannotShow& r) {
        f.required("demonstration", r.demonstration, "The number of what the plan promised to show");
        f.required("why", r.why, "Why it can't be shown as promised, and what you showed instead");
    }
};

template <>
struct RecordInfo<tools::SummarizeBuild> {
    static constexpr std::string_view name = "SummarizeBuild";
    static constexpr std::string_view description = "Arguments of `summarize_build`";
    static void fields(auto& f, tools::SummarizeBuild& r) {
        f.required("summary", r.summary,
                   "What changed, for the person who'll use it: at most two sentences, about 250\n"
                   "characters, in their words, as Markdown (`code` for commands and names). Leave out what\n"
                   "the board shows already: files changed, tests and checks, steps, setting changes");
        f.defaulted(
            "caveats", r.caveats, std::vector<std::string>{},
            "What the reviewer should check or decide before merging, one sentence each, saying what\n"
            "to check: anything you couldn't run or check, a guess where the plan was silent, a\n"
            "shortcut, something left rough. None when there's nothing; don't restate a failing check");
    }
};

template <>
struct RecordInfo<tools::ResetServices> {
    static constexpr std::string_view name = "ResetServices";
    static constexpr std::string_view description = "Arguments of `reset_services`";
    static void fields(auto& f, tools::ResetServices& r) {
        f.required("reason", r.reason,
                   "Briefly, why the services' data no longer fits the work, for the user");
    }
};

template <>
struct RecordInfo<tools::RequestReplan> {
    static constexpr std::string_view name = "RequestReplan";
    static constexpr std::string_view description = "Arguments of `request_replan`";
    static void fields(auto& f, tools::RequestReplan& r) {
        f.required("reason", r.reason,
                   "Briefly, why the plan doesn't work and what a new plan needs to take into account");
    }
};

}  // namespace tolvane::agent::protocol
