#pragma once

// The item and question tools several roles offer: finishing a plan step or a feedback item, and
// asking the user a question. Both handlers answer one text, refusals included.
//
//     auto text = finish_item(*engine, job, "F2", models::ItemDone{.reply = "Added step 4"}, state, now);
//     // "F2 is checked off. Next is F3: Keep the old export"
//     auto asked = ask_user(*engine, job, AskUser{.question = "Which format?"}, now);

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/protocol/schema.hpp"
#include "agent/tools/frame.hpp"
#include "models/decision.hpp"
#include "models/item.hpp"
#include "models/job.hpp"
#include "models/task.hpp"

namespace tolvane::agent::tools {

struct CompleteItem {
    std::string item;
    std::optional<std::string> reply = {};
    std::optional<std::vector<std::uint64_t>> steps = {};
};

struct SkipItem {
    std::string item;
    std::string reason;
};

struct AskUser {
    std::string question;
    std::optional<std::vector<models::ProposedOption>> options = {};
    std::optional<std::uint64_t> pick = {};
};

// The roles whose servers describe the item tools in their own words.
enum class ItemRole { Planning, Triage, Build };

std::string_view complete_item_description(ItemRole role);
std::string_view skip_item_description(ItemRole role);
extern const std::string_view ASK_USER_DESCRIPTION;

// "F{}" for a feedback item, "Step {}" for a plan step.
std::string item_name(const models::ItemId& id);

// Finishes the item the agent names as it wrote it.
std::string finish_item(const engine::Engine& engine, const models::Job& job, std::string_view item,
                        const models::ItemOutcome& finish, const RunState& state, models::Timestamp now);

std::string ask_user(const engine::Engine& engine, const models::Job& job, AskUser args,
                     models::Timestamp now);

// Registers `ask_user` on a server, for any role.
void add_ask_user(protocol::ToolServer& server, EngineRef engine, models::Job job);
// Registers `complete_item` with the role's description, for a role that records no steps for an item:
// `steps` is read and dropped.
void add_complete_item(protocol::ToolServer& server, ItemRole role, EngineRef engine, models::Job job,
                       RunState state);
// Registers `skip_item` with the role's description.
void add_skip_item(protocol::ToolServer& server, ItemRole role, EngineRef engine, models::Job job,
                   RunState state);

}  // namespace tolvane::agent::tools

namespace tolvane::agent::protocol {

template <>
struct RecordInfo<models::ProposedOption> {
    static constexpr std::string_view name = "ProposedOption";
    static constexpr std::string_view description = "One answer offered for a question or decision";
    static void fields(auto& f, models::ProposedOption& r) {
        f.required("label", r.label, "A short name for it, of a few words");
        f.defaulted("consequence", r.consequence, std::string{}, "What follows from choosing it, in a line");
        f.defaulted("design", r.design, std::optional<std::uint64_t>{},
                    "In a plan's decision between designs only: the design this option is, by its number\n"
                    "from 1");
    }
};

template <>
struct RecordInfo<tools::CompleteItem> {
    static constexpr std::string_view name = "CompleteItem";
    static constexpr std::string_view description = "Arguments of `complete_item`";
    static void fields(auto& f, tools::CompleteItem& r) {
        f.required(
            "item", r.item,
            "The item's ID: a plan step's number, such as \"2\", or a feedback item's, such as \"F1\"");
        f.defaulted(
            "reply", r.reply, std::optional<std::string>{},
            "For an item of the user's feedback, briefly how you dealt with it, such as \"Added step\n"
            "4 to check each copy\"; the user sees it beside what they said");
        f.defaulted("steps", r.steps, std::optional<std::vector<std::uint64_t>>{},
                    "When revising a plan, the numbers of the revised plan's steps you changed or added for\n"
                    "this item, such as [2, 4]; the user sees which steps their comment changed");
    }
};

template <>
struct RecordInfo<tools::SkipItem> {
    static constexpr std::string_view name = "SkipItem";
    static constexpr std::string_view description = "Arguments of `skip_item`";
    static void fields(auto& f, tools::SkipItem& r) {
        f.required(
            "item", r.item,
            "The item's ID: a plan step's number, such as \"2\", or a feedback item's, such as \"F1\"");
        f.required("reason", r.reason, "Briefly, why you're not doing it; the user sees this");
    }
};

template <>
struct RecordInfo<tools::AskUser> {
    static constexpr std::string_view name = "AskUser";
    static constexpr std::string_view description = "Arguments of `ask_user`";
    static void fields(auto& f, tools::AskUser& r) {
        f.required(
            "question", r.question,
            "One short, specific question for the user, with just enough context to answer it without\n"
            "looking anything up");
        f.optional("options", r.options,
                   "The answers you see, two or three, each saying what follows from it; leave it out for\n"
                   "a question only the user's own words can answer. They can always suggest something\n"
                   "else.");
        f.defaulted("pick", r.pick, std::optional<std::uint64_t>{},
                    "The option you'd choose, by its number from 1");
    }
};

}  // namespace tolvane::agent::protocol
