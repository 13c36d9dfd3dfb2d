#pragma once
// What the board's forms hold, turned into model values or into one plain lower-case message that the form
// shows while its entries stay as typed. Pure: texts and choices in, a value or a message out.
//
//     auto argv = form_data::words("npm run 'dev server'");   // {"npm", "run", "dev server"}
//     auto timeout = form_data::setting(Setting::CheckTimeout, "10");   // 600 seconds
//
// Trimming removes every character with Unicode's White_Space property from both ends.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/options.hpp"
#include "models/agent_kind.hpp"
#include "models/check.hpp"
#include "models/plan.hpp"
#include "models/server.hpp"
#include "models/setting_change.hpp"
#include "models/setup.hpp"

namespace tolvane_board::form_data {

using tolvane::models::AgentKind;
using tolvane::models::Blocks;
using tolvane::models::CheckDefinition;
using tolvane::models::ReviewType;
using tolvane::models::ServerDefinition;
using tolvane::models::SettingChange;
using tolvane::models::SetupCommand;

// A value, or the one message the form shows.
template <typename T>
using Checked = std::expected<T, std::string>;

enum class EntryKind { Step, Heading, Paragraph };

// The editable texts of one plan entry.
struct EntryText {
    std::string text;     // a step's title, or a heading's or paragraph's text
    std::string details;  // a step's description; empty for the others
    EntryKind kind = EntryKind::Step;
    bool operator==(const EntryText&) const = default;
};

// Which one project setting a settings field edits.
struct Setting {
    enum class Kind {
        Setup,
        Model,
        JobModel,
        CheckTimeout,
        MaxFileSize,
        AllowCommand,
        AllowHost,
        Variable,
        Secret,
        Name,
        MainBranch,
        Description
    };
    Kind kind = Kind::Setup;
    AgentKind agent = AgentKind::Triage;  // for JobModel
    bool operator==(const Setting&) const = default;
    // "Setup", "CheckTimeout", "JobModel(Build)": the name the settings pane's element ids use.
    std::string name() const;
};

enum class SourceKind { Scratch, Folder, Clone };
// "Scratch", "Folder", "Clone".
std::string_view source_kind_name(SourceKind kind);

struct ScratchSource {
    std::string name;
    std::filesystem::path folder;
    bool operator==(const ScratchSource&) const = default;
};
struct FolderSource {
    std::filesystem::path path;
    bool operator==(const FolderSource&) const = default;
};
struct CloneSource {
    std::string url;
    std::filesystem::path folder;
    bool operator==(const CloneSource&) const = default;
};
using Source = std::variant<ScratchSource, FolderSource, CloneSource>;

struct NewProject {
    Source source;
    std::optional<std::string> name;  // Folder and Clone only, and only when given
    bool operator==(const NewProject&) const = default;
};

// The check form's kind choice.
struct CheckFormKind {
    enum class Kind { Command, File, Review };
    Kind kind = Kind::Command;
    ReviewType review = ReviewType::Comprehensive;  // for Review
    static CheckFormKind command() { return {Kind::Command, ReviewType::Comprehensive}; }
    static CheckFormKind file() { return {Kind::File, ReviewType::Comprehensive}; }
    static CheckFormKind of_review(ReviewType type) { return {Kind::Review, type}; }
    bool operator==(const CheckFormKind&) const = default;
};

// The server form's readiness test.
enum class ReadyKind { Path, Output, Command };
// A readiness as the forms carry it; where it is optional, none means the path "/" answers.
using ReadyText = std::pair<ReadyKind, std::string>;

// What one settings field asks for: a new setup command (none: no setup any more), or one kind of option
// change with every other field unchanged.
struct SetupUpdate {
    std::optional<SetupCommand> command;
    bool operator==(const SetupUpdate&) const = default;
};
using SettingUpdate = std::variant<SetupUpdate, tolvane::engine::OptionChanges>;

// The field texts of a proposed setting change that can be edited.
struct ChangeFields {
    std::string text;
    std::optional<ReadyText> readiness;
    bool multiline = false;
    bool operator==(const ChangeFields&) const = default;
};

std::string_view trim(std::string_view text);

// A command line split into words: white space separates, quotes group, a backslash takes the next
// character (inside single quotes it is an ordinary character). Nothing else is special.
[[nodiscard]] Checked<std::vector<std::string>> words(std::string_view text);

// None when the text holds no words.
[[nodiscard]] Checked<std::optional<SetupCommand>> setup(std::string_view text);

[[nodiscard]] Checked<CheckDefinition> check(std::string_view name, CheckFormKind kind, std::string_view text,
                                             bool file_rule_optional, bool optional, bool needs_servers);
// A review's fields: what to look for, the comma-separated paths to leave alone, the blocking rule.
CheckDefinition with_review(CheckDefinition definition, std::string_view look_for,
                            std::string_view leave_alone, Blocks blocks);
[[nodiscard]] Checked<CheckDefinition> edited_check(const CheckDefinition& existing, std::string_view name,
                                                    CheckFormKind kind, std::string_view text, bool optional,
                                                    bool needs_servers);

[[nodiscard]] Checked<ServerDefinition> server(std::string_view name, std::string_view command,
                                               ReadyKind ready, std::string_view ready_text,
                                               std::string_view ports, bool service);

// None: the field asks for no change.
[[nodiscard]] Checked<std::optional<SettingUpdate>> setting(Setting setting, std::string_view text);

std::optional<ChangeFields> change_fields(const SettingChange& change);
[[nodiscard]] Checked<SettingChange> edited_change(const SettingChange& change, std::string_view text,
                                                   const std::optional<ReadyText>& readiness);

tolvane::models::Plan plan(std::string_view summary, const std::vector<EntryText>& entries);

// `home` is the user's home folder as the caller knows it, none when it can't tell.
[[nodiscard]] Checked<NewProject> new_project(SourceKind source, std::string_view url,
                                              std::string_view folder, std::string_view name,
                                              const std::optional<std::string>& home);

}  // namespace tolvane_board::form_data
