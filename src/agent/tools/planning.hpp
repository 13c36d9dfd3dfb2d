/*
 * Declares what the planning agent can send and how it is read: `ProposePlan` and its entries hold
 * the arguments, and the `EnumInfo` and `RecordInfo` specializations after them tie each JSON key
 * to a member, with its description and whether it may be left out. A call's values land in
 * `ProposePlan`, whose `plan()` turns them into a `models::Plan`; `propose_plan` then adds the
 * setting changes, has the designs drawn through `draw_kept` and stores the result. The
 * specializations for the `models` types stand here as well, since `ProposePlan` nests those
 * types.
 */
#pragma once

// The planning agent's tool server: `propose_plan`, then `complete_item`, `skip_item` and `ask_user`.
//
//     auto server = plan_server(engine, job, renderer, done, progress, shown_until);
//     auto entry = listener->serve(server, session);

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/protocol/mcp.hpp"
#include "agent/protocol/schema.hpp"
#include "agent/setting_input.hpp"
#include "agent/tools/frame.hpp"
#include "agent/tools/items.hpp"
#include "engine/designs.hpp"
#include "models/decision.hpp"
#include "models/design.hpp"
#include "models/job.hpp"
#include "models/plan.hpp"

namespace tolvane::agent::tools {

// What draws a plan's designs: the preview browser, or none where no browser runs (then a plan with
// designs is refused).
using RendererRef = std::shared_ptr<designs::DesignRenderer>;

// The names the agent writes for these are in `EnumInfo<ProposedKind>` below. A new kind needs a
// value there and a case in `ProposePlan::entries_plan`, whose switch has no default, so an
// unhandled kind would add nothing to the plan.
enum class ProposedKind { Step, Heading, Paragraph };

// Text and description are held as the agent wrote them; `entries_plan` does the trimming, skips
// an entry with blank text and uses `description` for a step only.
struct ProposedEntry {
    ProposedKind kind = ProposedKind::Step;
    std::string text;
    std::optional<std::string> description = {};
};

// Raw arguments, unchecked until `plan()` and the handler go over them. The references between
// them are plain numbers counted from 1: a decision names its pick and its steps, a design its
// demonstration, so the order of these lists is part of their meaning.
struct ProposePlan {
    std::string summary;
    std::vector<ProposedEntry> entries;
    std::vector<std::string> demonstrations = {};
    // For this and the two members below, missing and empty come to the same: `plan()` reads
    // missing decisions as an empty list, and no designs or setting changes are added in either
    // case.
    std::optional<std::vector<models::ProposedDecision>> decisions = {};
    std::optional<std::vector<models::ProposedDesign>> designs = {};
    std::optional<std::vector<setting_input::SettingInput>> setting_changes = {};

    // The plan the arguments describe, setting changes aside, or the refusal ("decision 1: ...").
    [[nodiscard]] std::expected<models::Plan, std::string> plan() const;
    // Called by `plan()`. It has no way to refuse, as entries without text are dropped.
    std::vector<models::PlanEntry> entries_plan() const;
};

extern const std::string_view PROPOSE_PLAN_DESCRIPTION;

// The handler: one text, "Not saved: {}" around the first refusal.
std::string propose_plan(const engine::Engine& engine, const models::Job& job, ProposePlan args,
                         const RunState& state, const RendererRef& renderer, models::Timestamp now);

// Draws the current round of each of the plan's designs numbered (from 1) in `design_numbers`. At the
// first design that can't be drawn, the current rounds of all of them are removed, so none of the rounds
// is left behind undrawn, and the refusal names the design: "design 2's Empty couldn't be drawn: ...".
[[nodiscard]] std::expected<void, std::string> draw_kept(const engine::Engine& engine,
                                                         const models::ProjectId& project,
                                                         const models::TaskId& task, const models::Plan& plan,
                                                         const std::vector<std::uint64_t>& design_numbers,
                                                         designs::DesignRenderer& renderer);

// A null `renderer` is allowed: plans without designs can still be saved, even for a task marked
// as needing them.
std::shared_ptr<protocol::ToolServer> plan_server(EngineRef engine, models::Job job, RendererRef renderer,
                                                  SharedFlag done, Progress progress, ShownUntil shown_until);

}  // namespace tolvane::agent::tools

namespace tolvane::agent::protocol {

template <>
struct EnumInfo<tools::ProposedKind> {
    static constexpr std::string_view name = "ProposedKind";
    static constexpr std::string_view description = "What kind of entry a proposed plan entry is";
    // Name, value and description for each kind. The name is what stands in the JSON, so changing
    // one changes what the agent has to send.
    static constexpr EnumValue<tools::ProposedKind> values[] = {
        {"step", tools::ProposedKind::Step,
         "A step to be done, which is numbered, committed and checked on its own"},
        {"heading", tools::ProposedKind::Heading, "A section heading over the steps that follow"},
        {"paragraph", tools::ProposedKind::Paragraph, "A short paragraph explaining the steps that follow"},
    };
};

template <>
struct RecordInfo<tools::ProposedEntry> {
    static constexpr std::string_view name = "ProposedEntry";
    static constexpr std::string_view description = "One entry of a proposed plan";
    // `f` is a template parameter, so this one list of fields serves whatever visitor the protocol
    // passes. The key is the agent's side of the contract and the member the code's: renaming the
    // member is harmless, renaming the key changes the tool.
    static void fields(auto& f, tools::ProposedEntry& r) {
        f.required("kind", r.kind, "What the entry is");
        f.required(
            "text", r.text,
            "Its text: a step's title, a heading of a few words, or a paragraph of a sentence or two.\n"
            "A step's title says briefly, in plain words a person can scan, what the step achieves,\n"
            "with no file names, code or commands.");
        // Left out, it stays an empty optional, and `entries_plan` gives the step an empty
        // description.
        f.defaulted(
            "description", r.description, std::optional<std::string>{},
            "For a step only: the technical details of how to do it, such as the files and functions\n"
            "to change, the approach and how to test it. Markdown.");
    }
};

template <>
struct RecordInfo<models::ProposedDecision> {
    static constexpr std::string_view name = "ProposedDecision";
    static constexpr std::string_view description = "A choice left to the user in a proposed plan";
    static void fields(auto& f, models::ProposedDecision& r) {
        f.required("question", r.question, "What's to be decided, as a short question");
        f.required("options", r.options, "Two or three ways it could go, each saying what follows from it");
        // With three options the pick is 1, 2 or 3; 0 names no option.
        f.required("pick", r.pick,
                   "The option you'd choose, by its number from 1, which approving the plan takes");
        f.defaulted("steps", r.steps, std::vector<std::uint64_t>{},
                    "The numbers of the plan's steps whose shape depends on it, such as [3]; the user sees\n"
                    "them beside the decision");
    }
};

template <>
struct RecordInfo<models::ProposedState> {
    static constexpr std::string_view name = "ProposedState";
    static constexpr std::string_view description = "One state a design draws its screen in";
    static void fields(auto& f, models::ProposedState& r) {
        f.required("name", r.name,
                   "What state it is, in a word or two: \"Empty\", \"With rows\", \"Failed\"");
        // Relative to the design's `folder`: with the folder "export-dialog", "rows.html" means
        // export-dialog/rows.html in the workspace.
        f.required("page", r.page, "Its page, a path inside the design's folder: \"rows.html\"");
    }
};

template <>
struct RecordInfo<models::ProposedDesign> {
    static constexpr std::string_view name = "ProposedDesign";
    static constexpr std::string_view description = "A screen the plan will build, drawn as a working mockup";
    static void fields(auto& f, models::ProposedDesign& r) {
        f.required("title", r.title, "The screen it draws, in a few words: \"Export dialog\"");
        f.defaulted("note", r.note, std::string{},
                    "What it favours, in a line, especially beside the other designs it's a choice between");
        f.required("folder", r.folder,
                   "Its folder in the designs workspace, where you wrote its pages: \"export-dialog\"");
        f.required("states", r.states, "The states it's drawn in, each a page in its folder");
        f.defaulted("narrow", r.narrow, false,
                    "Whether the screen also works on a phone, so it's drawn narrow too");
        // Counts the entries of `demonstrations` from 1; `check_designs` is given how many the
        // plan has.
        f.defaulted("demonstration", r.demonstration, std::optional<std::uint64_t>{},
                    "The number of what the plan promises to show that will show it built, if one will");
    }
};

template <>
struct RecordInfo<tools::ProposePlan> {
    static constexpr std::string_view name = "ProposePlan";
    static constexpr std::string_view description = "Arguments of `propose_plan`";
    static void fields(auto& f, tools::ProposePlan& r) {
        // Only the summary and the entries must be given; a call with nothing else is complete.
        f.required("summary", r.summary,
                   "The approach, in a sentence, for the person who'll use the work: what they'll get, in\n"
                   "their words, not a list of the steps, which the plan shows");
        f.required("entries", r.entries,
                   "Steps in order, with optional headings and paragraphs between them");
        f.defaulted("demonstrations", r.demonstrations, std::vector<std::string>{},
                    "What the build agent will show the user to prove the work is right, once it's built:\n"
                    "a sentence for each thing the user would notice using it");
        f.optional("decisions", r.decisions,
                   "Choices the user would care about, with your pick for each; routine ones you settle\n"
                   "yourself");
        // The order given is the numbering: `draw_kept` finds design 2 at index 1.
        f.optional("designs", r.designs,
                   "The screens the plan will build, drawn in the designs workspace, numbered from 1 in\n"
                   "this order; a decision whose options each name one is a choice between them");
        // These don't go through `plan()`: `saving` in planning.cpp reads them against the project
        // and the task, and refuses the plan if one can't be read or two change the same setting.
        f.optional("setting_changes", r.setting_changes,
                   "Changes to the project's settings the work needs (its setup, servers, checks, login,\n"
                   "variables, secrets, or hosts and programs sandboxed runs may use), each with why; the\n"
                   "user marks the ones to make, and the build applies them to the task as it needs them");
    }
};

}  // namespace tolvane::agent::protocol
