#pragma once
// What the board is editing: the one form or inline editor open at a time, with the text inputs it owns.
// Opening another form replaces it (its unsaved text is lost); committing it is `Board::commit_editing`.
//
//     board.open_composer(window, cx);          // editing holds a NewTask with its two inputs
//     board.commit_editing(cx);                 // "Adding the task…", the composer stays open

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "forms/form_data.hpp"
#include "input/text_input.hpp"
#include "models/check.hpp"
#include "models/ids.hpp"
#include "models/setting_change.hpp"
#include "persistence/store.hpp"
#include "snapshot/plan_view.hpp"
#include "ui/entity.hpp"

namespace tolvane_board::board::editing {

using tolvane::models::ProjectId;
using tolvane::models::TaskId;
using Input = ui::Entity<input::TextInput>;

// The forms' choices and texts are the form data's: one set of kinds for the dialog, the check and server
// forms, the settings fields and the plan entries.
using form_data::CheckFormKind;
using form_data::EntryKind;
using form_data::EntryText;
using form_data::ReadyKind;
using form_data::Setting;
using form_data::SourceKind;

struct NewTask {
    Input title;
    Input description;
};
struct NewProject {
    SourceKind source = SourceKind::Scratch;
    Input url;
    Input folder;
    Input name;
    Input brief;
    std::optional<std::filesystem::path> plan = {};
    // Why the last press didn't add the project (git without an identity, say), shown in the dialog
    // itself: its commands are there to be copied while the dialog stays.
    std::optional<std::string> problem = {};
};
struct Title {
    TaskId task;
    bool in_tree = false;
    Input input;
};
struct Description {
    Input input;
};
struct Answer {
    ProjectId project;
    TaskId task;
    Input input;
};
struct Feedback {
    Input input;
};
struct DecideOtherwise {
    std::uint64_t decision = 0;
    Input input;
};
struct PlanSummary {
    Input input;
};
struct Entry {
    std::optional<std::size_t> at;
    EntryKind kind = EntryKind::Step;
    Input text;
    std::optional<Input> details;  // steps only
};
struct ReviewForm {
    Input look_for;
    Input leave_alone;
};
struct Check {
    CheckFormKind kind;
    bool for_project = false;
    bool optional = false;
    bool servers = false;
    tolvane::models::Blocks blocks = tolvane::models::Blocks::Reviewers;
    std::optional<tolvane::models::CheckDefinition> existing;
    Input name;
    Input command;
    ReviewForm review;
};
struct SettingField {
    Setting field;
    Input input;
};
struct SettingChange {
    std::size_t index = 0;
    tolvane::models::SettingChange change;
    Input input;
    std::optional<std::pair<ReadyKind, Input>> ready;
};
// A secret a setting change needs: its name, the change's number, and whether an agent asked for the
// change mid-build (a requested setting) rather than planning it.
struct Secret {
    ProjectId project;
    TaskId task;
    std::string name;
    std::uint64_t number = 0;
    bool requested = false;
    Input input;
};
struct Server {
    ReadyKind ready = ReadyKind::Path;
    bool service = false;
    std::optional<std::string> existing;
    Input name;
    Input command;
    Input ready_text;
    Input ports;
};

// The fourteen forms, in this order.
using Editing = std::variant<NewTask, NewProject, Title, Description, Answer, Feedback, DecideOtherwise,
                             PlanSummary, Entry, Check, SettingField, SettingChange, Secret, Server>;

// One shown plan entry as its editable texts.
EntryText entry_text(const snapshot::EntryView& entry);

// The folder that holds the repository of the project made last, "~" or "~/…" inside the home folder;
// none without projects or when they can't be listed.
std::optional<std::string> latest_projects_folder(const tolvane::persistence::store::Store& store,
                                                  const std::optional<std::string>& home);

// The placeholders and the input to focus of each source.
struct SourceTexts {
    std::string_view folder;
    std::string_view name;
};
SourceTexts source_texts(SourceKind source);

inline constexpr std::string_view URL_PLACEHOLDER = "Such as https://github.com/octocat/hello-world.git";
inline constexpr std::string_view BRIEF_PLACEHOLDER =
    "Who it's for, what it does first, how it's built; or leave it to the agent";

}  // namespace tolvane_board::board::editing
