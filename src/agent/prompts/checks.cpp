/*
 * Turns check results and rebase stops into the text an agent reads. The order from `reviews_last`
 * shapes both the list in `checks_section` and the names from `checks_to_pass`, and
 * `check_passed_reply` uses those names to decide whether the agent has more to run or may end its
 * turn. `checks_failed_prompt` and `conflicts_prompt` put an opening in front of `failing_checks`
 * and `conflicts_section`, which do the redacting and cutting. Nothing is kept between calls, so
 * attempt numbers, the standing and the previous stop all come from the caller.
 */
#include "agent/prompts/checks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "agent/prompts/shared.hpp"
#include "display.hpp"
#include "models/text.hpp"

namespace tolvane::agent::prompt {

namespace {

bool is_review(const models::CheckDefinition& check) {
    return check.kind.is<models::CheckKind::Review>();
}

// Shared by `check_passed_reply` and `no_such_check_reply`, so a task without checks gets the same
// answer from both.
constexpr std::string_view NO_CHECKS =
    "The task has no checks, so nothing holds the work up. End your turn once you've summed up the build.";

std::string names_of(std::span<const models::ResultPair> pairs) {
    std::string out;
    for (const auto& [check, result] : pairs) {
        if (!out.empty()) out += ", ";
        out += check.name;
    }
    return out;
}

// The view borrows from `result`, so use it while that result is alive. A result that neither
// passed nor failed gives an empty view, which `failing_checks` treats as nothing to show.
std::string_view output_of(const models::CheckResult& result) {
    if (const auto* passed = result.get_if<models::CheckPassed>()) return passed->output;
    if (const auto* failed = result.get_if<models::CheckFailed>()) return failed->output;
    return {};
}

}  // namespace

std::vector<models::CheckDefinition> reviews_last(std::span<const models::CheckDefinition> checks) {
    std::vector<models::CheckDefinition> out(checks.begin(), checks.end());
    // The partition must be stable to keep each group in its given order: review A, lint, review
    // B, tests becomes lint, tests, review A, review B.
    std::ranges::stable_partition(out, [](const auto& check) { return !is_review(check); });
    return out;
}

std::string checks_section(std::span<const models::CheckDefinition> checks) {
    if (checks.empty()) return {};
    std::string out =
        "\n## The checks\n\nRun each with `run_check`, by its name, in this order: the reviews last, only "
        "once every "
        "other check has passed.\n\n";
    for (const auto& check : reviews_last(checks))
        fmt::format_to(std::back_inserter(out), "- {}: {}\n", check.name, display::describe_check(check));
    return out;
}

std::string failing_checks(std::span<const models::ResultPair> failed, const models::Secrets& secrets) {
    std::string out = "## Checks that didn't pass\n";
    // The iterator refers to the string itself, not to a place in it, so it can be mixed with `out
    // +=` below even when the string reallocates.
    auto to = std::back_inserter(out);
    for (const auto& [check, result] : failed) {
        fmt::format_to(to, "\n### {} ({})\n\n{}\n", check.name, display::describe_check(check),
                       display::check_status(&result).text);
        // Secrets are hidden while the output is whole: cutting first could split a value that
        // spans lines, and the part left over would no longer match.
        std::string output = secrets.redact(output_of(result));
        if (models::is_blank(output)) continue;
        out += "\n```\n";
        fmt::format_to(to, "{}", fmt::join(display::last_lines(output, FAILING_OUTPUT_LINES), "\n"));
        out += "\n```\n";
    }
    return out;
}

std::vector<std::string> checks_to_pass(std::span<const models::StandingPair> standing) {
    std::vector<models::CheckDefinition> left;
    // A missing result counts the same as one that doesn't satisfy its check. With review A not
    // yet run, lint satisfied and tests unsatisfied, the names come out as tests, review A.
    for (const auto& [check, result] : standing)
        if (!result || !models::satisfies(check, *result)) left.push_back(check);
    std::vector<std::string> names;
    for (const auto& check : reviews_last(left)) names.push_back(check.name);
    return names;
}

std::string check_passed_reply(std::string_view name, std::span<const models::StandingPair> standing) {
    auto left = checks_to_pass(standing);
    if (!left.empty())
        return fmt::format(
            "{} passed. Still to pass on the work as it stands: {}. Run each with `run_check`, the reviews "
            "last, once "
            "the other checks have passed.",
            name, fmt::join(left, ", "));
    // Nothing left to pass can mean that every check is satisfied or that there are none. The
    // second case is split off here, so the reply doesn't speak of other checks that don't exist.
    if (standing.empty()) return std::string(NO_CHECKS);
    return fmt::format(
        "{} passed, and so has every other check on the work as it stands. End your turn once you've summed "
        "up the "
        "build, changing nothing more: a change, even completing an item, has to pass the checks again.",
        name);
}

std::string no_such_check_reply(std::string_view name, std::span<const std::string> names) {
    if (names.empty()) return std::string(NO_CHECKS);
    return fmt::format("The task has no check called \"{}\"; its checks are: {}.", name,
                       fmt::join(names, ", "));
}

std::string checks_failed_prompt(std::span<const models::ResultPair> failed, std::uint32_t attempt,
                                 std::uint32_t limit, const models::Secrets& secrets) {
    return fmt::format(
        "Tolvane committed your work and ran {}, and it didn't pass. Fix the problems (attempt {} of {}), "
        "then run it "
        "again with `run_check`, and end your turn once every check has passed. Every item is done, so "
        "there's "
        "nothing to check off with `complete_item`.\n\n{}",
        names_of(failed), attempt, limit, failing_checks(failed, secrets));
}

// `names` is read only when the rebase isn't stopped, and the sentence then needs at least one
// name to list. Neither opening ends in a full stop, because the shared ending continues it.
std::string run_checks_reminder(bool rebase_stopped, std::span<const std::string> names) {
    std::string first =
        rebase_stopped
            ? std::string(
                  "The rebase onto the main branch is still stopped at its conflicts. Resolve them and run a "
                  "check with `run_check`, which carries on with the rebase, then the others")
            : fmt::format(
                  "These checks haven't passed on the work as it stands: {}. Run each with `run_check`, the "
                  "reviews last, and fix anything it reports",
                  fmt::join(names, ", "));
    return fmt::format(
        "{}, then end your turn once they've all passed. Ending it again before they have ends the run as "
        "failed.",
        first);
}

std::string conflicts_prompt(std::string_view main_branch, const Conflicts& conflicts,
                             const Conflicts* previous, std::uint32_t attempt, std::uint32_t limit,
                             const models::Secrets& secrets) {
    std::string opening;
    // No previous stop means a first attempt, a different commit means the last resolution went
    // through, and the same commit means markers remain. Only the hashes are compared: the file
    // list or diff may differ between two readings of one stop, which `==` would take for a new
    // one.
    if (!previous)
        opening = fmt::format("Resolve these conflicts (attempt {} of {}).", attempt, limit);
    else if (previous->commit != conflicts.commit)
        opening = fmt::format(
            "Tolvane committed your resolution of \"{}\" and carried on with the rebase. The next commit "
            "conflicts "
            "too; resolve it the same way (attempt {} of {}).",
            previous->subject, attempt, limit);
    else
        opening = fmt::format(
            "Conflict markers are still in these files, so the rebase can't carry on yet. Remove them "
            "(attempt {} of "
            "{}).",
            attempt, limit);
    return fmt::format("{}\n\n{}", opening, conflicts_section(main_branch, conflicts, secrets));
}

std::string conflicts_section(std::string_view main_branch, const Conflicts& conflicts,
                              const models::Secrets& secrets) {
    // The first form ends in a comma to close its aside in the sentence below: "Applying commit 2
    // of 5, "Add export", stopped with conflicts in".
    std::string commit = conflicts.progress
                             ? fmt::format("commit {} of {}, \"{}\",", conflicts.progress->first,
                                           conflicts.progress->second, conflicts.subject)
                             : fmt::format("the commit \"{}\"", conflicts.subject);
    std::string out = fmt::format(
        "## Conflicts with {}\n\n{} has changed since this task's branch started, and Tolvane is rebasing "
        "the branch "
        "onto it, one commit at a time. Applying {} stopped with conflicts in:\n\n",
        main_branch, main_branch, commit);
    auto to = std::back_inserter(out);
    for (const auto& file : conflicts.files) fmt::format_to(to, "- {}\n", file);

    std::string diff = secrets.redact(conflicts.diff);
    auto lines = split_lines(diff);
    if (!lines.empty()) {
        // The start of the diff is kept, where check output keeps its end. Of 250 lines, 200 are
        // shown, followed by "… (50 more lines)" inside the code block; at exactly 200 that note
        // is left out.
        std::size_t shown = std::min(lines.size(), CONFLICT_DIFF_LINES);
        out += "\nWhat this commit changes in them:\n\n```diff\n";
        fmt::format_to(to, "{}\n",
                       fmt::join(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(shown), "\n"));
        if (lines.size() > shown) fmt::format_to(to, "… ({} more lines)\n", lines.size() - shown);
        out += "```\n";
    }
    // The arguments fill the placeholders by position, so a mention of the main branch added to
    // this text needs another argument.
    fmt::format_to(
        to,
        "\nEdit each file so it keeps both what {} changed and what this commit changes, and remove every "
        "conflict "
        "marker (`<<<<<<<`, `=======`, `>>>>>>>`). Then run a check with `run_check`: Tolvane commits your "
        "resolution, carries on with the rebase and runs it; then run the others, the reviews last. Every "
        "item is "
        "done, so there's nothing to check off with `complete_item`.\n\nIf the two can't both be kept, "
        "because {} "
        "changed how something behaves in a way this task's change contradicts, don't guess: call "
        "`ask_user`, "
        "explaining in plain terms, without code, what {} changed, what this task changed and how they "
        "clash, with an "
        "option for each way to resolve it and your pick. Then end your turn; you resolve it as the user "
        "chooses.\n",
        main_branch, main_branch, main_branch);
    return out;
}

}  // namespace tolvane::agent::prompt
