#pragma once

// The texts every prompt shares: the plan, the user's feedback items, the answers to the agents'
// questions and the project's about text read the same wherever they appear; the images that go with
// a prompt; and the cutting of a prompt into sections and paragraphs, to tell an agent what changed.
//
//     std::string out;
//     plan_section(out, *task.plan);                          // "\n## The plan (approved)\n\n..."
//     feedback_list(task.feedback, task.unapplied_feedback(), true)   // "- F3 [to do] on ...: ...\n\n"
//     sections("intro\n## A\ntext")                           // {("", 0) "intro\n"}, {("## A", 0) ...}
//
// All pure: the same records give the same text.

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "models/agent_kind.hpp"
#include "models/environment.hpp"
#include "models/evidence.hpp"
#include "models/feedback.hpp"
#include "models/item.hpp"
#include "models/plan.hpp"
#include "models/question.hpp"
#include "models/task.hpp"

namespace tolvane::agent::prompt {

// ---- the renderers

// Appends "\n## The plan (approved|draft)\n\n" and the plan: summary, demonstrations, designs,
// decisions, setting changes and its entries.
void plan_section(std::string& out, const models::Plan& plan);

// The list of feedback items "- F{n} [{mark}]{anchor}: {what it says}\n", numbered over all of
// `feedback`, showing the items of the batches in `shown` (the same records, or equal ones), a blank
// line between batches and one at the end. With `with_screenshots`, open items on a preview or a
// design are numbered as the screenshots sent with the prompt.
std::string feedback_list(std::span<const models::Feedback> feedback,
                          std::span<const models::Feedback* const> shown, bool with_screenshots);

// "approved", "to do", "in progress", "done", "skipped: {reason}" or "skipped".
std::string mark(const models::WorkItem& item);

// Every question that has an answer, in order.
std::vector<const models::AgentQuestion*> all_answers(std::span<const models::AgentQuestion> questions);

// Appends "Q: {}\nA{note}: {}\n\n" per question; `whose` names the asker in the note on an answer in the
// user's own words ("your", "the").
void answers_list(std::string& out, std::span<const models::AgentQuestion* const> answered,
                  std::string_view whose);

// Appends "\n## About the project\n\n{}\n" with the trimmed description, cut to size; nothing when blank.
void about_section(std::string& out, std::string_view description);

// The screenshots that `feedback_list` numbers for the same batches, in the same order.
std::vector<models::Screenshot> screenshots(const models::Task& task,
                                            std::span<const models::Feedback* const> shown);

// The drawings of the designs the build carries out, each state at the wide width, in the order the
// build prompt lists them.
std::vector<std::filesystem::path> design_drawings(const models::Plan& plan,
                                                   const std::filesystem::path& designs_dir);

// ---- sections and paragraphs

struct Section {
    std::string_view heading;  // "## The task", or empty before the first heading
    std::size_t occurrence;    // how many earlier sections have the same heading
    std::string_view text;     // the whole section, heading line included

    friend bool operator==(const Section&, const Section&) = default;
};

// The text cut just before each "## " that follows a line break; together the sections are the text.
// The views point into `text`.
std::vector<Section> sections(std::string_view text);

// The text cut at every blank line ("\n\n"), each piece trimmed, empty pieces dropped; views into `text`.
std::vector<std::string_view> paragraphs(std::string_view text);

// ---- shared pieces

// The role's instruction that ends a list of new feedback items (triage, plan, build and resolve).
std::string_view feedback_instruction(models::JobKind kind);

// The "## Writing" section of the role prompts, from its two leading line breaks.
extern const std::string_view WRITING_SECTION;

// What stands for the rest of a text cut to size.
inline constexpr std::string_view CUT_NOTE = "\n\n(cut short; the full file is in the repository)";
// The repository's instructions and the project's description are cut at this many bytes.
inline constexpr std::size_t INSTRUCTIONS_LIMIT = 20'000;

// The longest beginning of `text` of at most `limit` bytes that does not split a UTF-8 character.
std::string_view cut_at_boundary(std::string_view text, std::size_t limit);
// `text` whole when it fits in `limit` bytes, else its cut beginning followed by CUT_NOTE.
std::string cut_with_note(std::string_view text, std::size_t limit);

// A text split into lines at line feeds, a carriage return before one dropped; a line feed at the very
// end opens no further line.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace tolvane::agent::prompt
