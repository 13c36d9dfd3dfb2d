#pragma once

// Checks: what a project or task asks of the work in a task's worktree.
//
//     auto lint = CheckDefinition::make("lint", CheckKind(CheckKind::Command{"npm", {"run", "lint"}}));
//     lint.servers = true;
//     if (auto refused = validate(lint, project.default_checks)) return refused->text();
//     project.default_checks.push_back(lint);
//
// A kind is a file rule, a command or a review; a review carries its focus (`ReviewType`), what else
// to look for, the paths to leave alone (see glob.hpp) and which findings block (`Blocks`).

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "models/duration.hpp"
#include "models/finding.hpp"
#include "models/glob.hpp"
#include "models/ids.hpp"
#include "models/json.hpp"

namespace tolvane::models {

// ---- review types ----

enum class ReviewType { Security, Performance, Quality, Comprehensive };

// "Security", ... : the stored form.
std::string_view review_type_name(ReviewType type);
// "security", ... : how users and agents name it.
std::string_view review_type_word(ReviewType type);
// What the reviewing agent is told to concentrate on: "security problems", ...
std::string_view review_type_focus(ReviewType type);
// One of the four words in any mix of ASCII case, nothing trimmed; the error is the text as given.
[[nodiscard]] std::expected<ReviewType, std::string> review_type_from_str(std::string_view text);

[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, ReviewType& out);
Json to_json(ReviewType type);

// ---- blocking rules ----

enum class Blocks { Reviewers, Never, High, HighAndMedium, Any };

// "reviewers", "never", "high", "high-and-medium", "any"
std::string_view blocks_text(Blocks rule);
// Whether a finding blocks the merge under the rule; only `Reviewers` looks at the reviewer's flag.
bool blocks_merge(Blocks rule, const Finding& finding);
// A review's findings as its check records them: those about left-alone paths dropped (findings
// without a path stay), and each one's `blocking` set by the rule.
std::vector<Finding> judge_findings(std::vector<Finding> findings,
                                    const std::vector<std::string>& leave_alone, Blocks rule);

[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, Blocks& out);
Json to_json(Blocks rule);

// ---- kinds ----

// The alternatives of a check kind; also reachable as CheckKind::Command, ::File and ::Review.
struct CommandCheck {
    std::string command{};
    std::vector<std::string> args{};
    std::optional<Duration> timeout{};  // none: the project's, else 600 seconds
    friend bool operator==(const CommandCheck&, const CommandCheck&) = default;
};
struct FileCheck {
    std::string pattern{};  // relative to the worktree
    bool required = true;   // true: some file must match; false: none may
    friend bool operator==(const FileCheck&, const FileCheck&) = default;
};
struct ReviewCheck {
    ReviewType review_type = ReviewType::Comprehensive;
    std::string look_for{};
    std::vector<std::string> leave_alone{};
    Blocks blocks = Blocks::Reviewers;
    friend bool operator==(const ReviewCheck&, const ReviewCheck&) = default;
};

struct CheckKind {
    using Command = CommandCheck;
    using File = FileCheck;
    using Review = ReviewCheck;

    std::variant<Command, File, Review> value;

    CheckKind() = default;
    CheckKind(Command c) : value(std::move(c)) {}
    CheckKind(File f) : value(std::move(f)) {}
    CheckKind(Review r) : value(std::move(r)) {}

    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&value);
    }
    template <class T>
    T* get_if() {
        return std::get_if<T>(&value);
    }
    template <class T>
    bool is() const {
        return std::holds_alternative<T>(value);
    }

    friend bool operator==(const CheckKind&, const CheckKind&) = default;
};

[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, CheckKind& out);
Json to_json(const CheckKind& kind);

// ---- definitions ----

struct CheckDefinition {
    CheckId id{};
    std::string name{};     // unique within one list, byte for byte
    bool optional = false;  // a Skipped result is enough
    CheckKind kind{};
    bool servers = false;  // the development servers must be running

    // A fresh id, the name and kind, both flags false.
    static CheckDefinition make(std::string name, CheckKind kind);

    friend bool operator==(const CheckDefinition&, const CheckDefinition&) = default;
};

[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, CheckDefinition& out);
Json to_json(const CheckDefinition& check);

// Why a check cannot be added to, replaced in or found in a list of checks.
struct CheckListError {
    enum class Kind {
        NotFound,        // no check of the list has the name
        NameTaken,       // another check of the list has the name
        PatternOutside,  // a file rule's pattern is empty, absolute or climbs out with ".."
    };
    Kind kind;
    std::string subject;  // the name or the pattern, as given
    // "no check named \"lint\"", "a check named \"lint\" already exists",
    // "file pattern \"/usr/bin/env\" must be relative and stay inside the worktree"
    std::string text() const;
};

// The error for a name no check of the list bears.
CheckListError missing_check(std::string_view name);
// Whether `check` may stand beside `others`: its name must be new there, and a file rule's pattern
// must stay inside the worktree. Changes nothing.
std::optional<CheckListError> validate(const CheckDefinition& check, std::span<const CheckDefinition> others);
// A pattern that is not empty, not absolute and has no ".." component; "." and "./x" are fine.
bool stays_inside_worktree(std::string_view pattern);

// The first definition with exactly this name, or null.
const CheckDefinition* find_check(std::span<const CheckDefinition> checks, std::string_view name);

}  // namespace tolvane::models
