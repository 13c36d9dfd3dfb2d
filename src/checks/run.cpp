#include "checks/run.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "models/glob.hpp"
#include "models/quoted.hpp"
#include "models/text.hpp"
#include "sandbox/bubblewrap.hpp"
#include "sandbox/environment.hpp"
#include "sandbox/mounts.hpp"

namespace tolvane::checks {

namespace fs = std::filesystem;
using models::CheckDefinition;
using models::CheckKind;
using models::CheckResult;
using models::Finding;

// ---- reviews ----

Review Review::as_set(const std::vector<std::string>& leave_alone, models::Blocks blocks) const {
    return Review{summary, models::judge_findings(findings, leave_alone, blocks)};
}

std::string debug_text(const Review& review) {
    std::string findings;
    for (const auto& finding : review.findings) {
        if (!findings.empty()) findings += ", ";
        findings += models::quote(finding.line_text());
    }
    return fmt::format("Review {{ summary: {}, findings: [{}] }}", models::quote(review.summary), findings);
}

// ---- output ----

std::string with_findings(std::string_view output, std::span<const Finding> findings) {
    std::string entries;
    for (const auto& finding : findings) {
        if (!entries.empty()) entries += '\n';
        entries += "- ";
        entries += finding.line_text();
        if (finding.blocking) entries += " (blocks merging)";
        std::string_view detail = models::trim(finding.detail);
        if (!detail.empty()) {
            entries += "\n  ";
            entries += detail;
        }
    }
    return fmt::format("{}\n\nFindings:\n{}", output, entries);
}

std::string kept_tail(std::string text) {
    if (text.size() <= KEPT_OUTPUT) return text;
    std::size_t start = text.size() - KEPT_OUTPUT;
    // Continuation bytes belong to the character before the cut.
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) ++start;
    return "[… earlier output truncated …]\n" + text.substr(start);
}

std::string seconds_text(models::Duration span) {
    return fmt::format("{}", span.as_secs_f64());
}

// ---- commands ----

namespace {

// Whether the run's variables hold one of the project's secrets, as only the main checkout's runs do.
bool holds_secrets(const CheckEnvironment& environment) {
    if (!environment.secrets) return false;
    const auto& secrets = environment.secrets->values;
    for (const auto& [name, value] : environment.variables)
        if (auto secret = secrets.find(name); secret != secrets.end() && secret->second == value) return true;
    return false;
}

}  // namespace

CommandOutcome run_command(const std::string& program, const std::vector<std::string>& args,
                           const fs::path& worktree, models::Duration timeout,
                           const CheckEnvironment& environment) {
    std::optional<sandbox::WrappedCommand> wrapped;
    auto ready = [&] {
        process::Command command;
        if (environment.sandbox) {
            auto mounts = sandbox::Mounts::writable_at(worktree);
            if (environment.allowed_hosts) {
                // Merged code runs here with the secrets: it reaches the hosts the user allowed, and no
                // others.
                if (holds_secrets(environment))
                    mounts.with_only_network(*environment.allowed_hosts);
                else
                    mounts.with_network(*environment.allowed_hosts);
                if (environment.owner) mounts.owned_by(*environment.owner);
            }
            // The project's variables reach only the command inside, never the sandbox program outside.
            mounts.env.assign(environment.variables.begin(), environment.variables.end());
            // The last attempt's cache layers are free again before this one takes them.
            wrapped.reset();
            wrapped = environment.sandbox->wrap(mounts, program, args, environment.egress);
            command = sandbox::confined_command(*wrapped);
            command.held = std::move(wrapped->held);
            // No controlling terminal for what runs inside: /dev/tty is never the board's.
            command.new_session = true;
        } else {
            command = process::Command::make(program, args);
            command.dies_with_program = true;
            for (const auto& [name, value] : environment.variables) command.set(name, value);
        }
        command.in(worktree);
        return command;
    };

    // Only the tail is kept, and it is held to that while the check runs: enough that the longest secret
    // cut by the tail's start is still whole (so redaction stays exact), and a byte more so that a
    // dropped start always shows.
    std::size_t longest_secret = 0;
    if (environment.secrets)
        for (const auto& [name, value] : environment.secrets->values)
            longest_secret = std::max(longest_secret, value.size() * 3);  // its percent-encoded form too
    auto run = [&] { return run_until(ready(), timeout.to_chrono(), KEPT_OUTPUT + longest_secret + 8); };
    auto ran = run();
    // A socket the wrap was to hide went before bubblewrap started: wrapped again, the sockets are listed
    // afresh.
    for (int attempt = 1;
         attempt < sandbox::bubblewrap::START_ATTEMPTS && ran && ran->finished && ran->status != 0 &&
         wrapped && sandbox::bubblewrap::lost_hidden_socket(wrapped->arguments, ran->err);
         ++attempt)
        ran = run();
    if (!ran) return {false, fmt::format("cannot run `{}`: {}", program, ran.error().message())};

    std::string bytes = std::move(ran->out);
    bytes += ran->err;
    std::string text = process::lossy_text(bytes);
    if (environment.secrets) text = environment.secrets->redact(text);

    bool passed = false;
    if (!ran->finished) {
        text += fmt::format("\n[timed out after {}s]", seconds_text(timeout));
    } else if (ran->status != 0) {
        text += fmt::format("\n[{}]", describe_exit(ran->status));
    } else {
        passed = true;
    }
    return {passed, kept_tail(std::move(text))};
}

// ---- file rules ----

bool is_confined_pattern(std::string_view pattern) {
    return models::stays_inside_worktree(pattern);
}

namespace {

bool is_wildcard(std::string_view component) {
    return component.find_first_of("*?[") != std::string_view::npos;
}

std::string joined(const std::string& rel, std::string_view name) {
    if (rel.empty()) return std::string(name);
    std::string out = rel;
    out += '/';
    out += name;
    return out;
}

// Expands a pattern one component at a time, so that only the folders the pattern can reach are
// listed. No component is followed through a link to a folder: the agent may point one anywhere, and
// what the host lists there would come back to it as the rule's output. Nor can a link cycle trap `**`.
class Expander {
  public:
    Expander(std::string_view pattern, fs::path root) : root_(std::move(root)) {
        std::size_t at = 0;
        while (at <= pattern.size()) {
            std::size_t end = pattern.find('/', at);
            if (end == std::string_view::npos) end = pattern.size();
            std::string_view component = pattern.substr(at, end - at);
            at = end + 1;
            if (component.empty() || component == ".") continue;
            if (component == "**" && !components_.empty() && components_.back() == "**") continue;
            components_.emplace_back(component);
            std::optional<models::Glob> glob;
            if (component != "**" && is_wildcard(component)) {
                // A set holding "/" splits across components and matches nothing then.
                if (auto compiled = models::Glob::compile(component))
                    glob = std::move(*compiled);
                else
                    unmatchable_ = true;
            }
            globs_.push_back(std::move(glob));
        }
    }

    std::vector<std::string> run() {
        if (!unmatchable_) walk(root_, "", 0);
        std::vector<std::string> texts;
        texts.reserve(found_.size());
        for (const auto& rel : found_) texts.push_back(process::lossy_text(rel));
        std::stable_sort(texts.begin(), texts.end());
        texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
        return texts;
    }

  private:
    static bool under_git(const std::string& rel) { return rel == ".git" || rel.starts_with(".git/"); }

    void emit(const std::string& rel) {
        // The worktree itself is not inside it; git's own folder is never a match.
        if (rel.empty() || under_git(rel)) return;
        found_.push_back(rel);
    }

    // Calls `visit(entry, name)` for each entry of `dir` it can read; an unreadable folder has none.
    template <class Visit>
    static void each_entry(const fs::path& dir, Visit visit) {
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        if (ec) return;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) return;
            visit(*it, it->path().filename().native());
        }
    }

    static bool real_folder(const fs::directory_entry& entry) {
        std::error_code ec;
        return entry.is_directory(ec) && !entry.is_symlink(ec);
    }

    void everything_below(const fs::path& dir, const std::string& rel) {
        each_entry(dir, [&](const fs::directory_entry& entry, const std::string& name) {
            std::string child = joined(rel, name);
            if (under_git(child)) return;
            emit(child);
            if (real_folder(entry)) everything_below(entry.path(), child);
        });
    }

    void walk(const fs::path& dir, const std::string& rel, std::size_t i) {
        if (i == components_.size()) {
            emit(rel);
            return;
        }
        const std::string& component = components_[i];
        bool last = i + 1 == components_.size();
        if (component == "**") {
            if (last) {
                everything_below(dir, rel);
                return;
            }
            walk(dir, rel, i + 1);
            each_entry(dir, [&](const fs::directory_entry& entry, const std::string& name) {
                std::string child = joined(rel, name);
                if (!under_git(child) && real_folder(entry)) walk(entry.path(), child, i);
            });
            return;
        }
        std::error_code ec;
        if (!globs_[i]) {
            fs::path child = dir / component;
            if (last) {
                if (fs::exists(fs::symlink_status(child, ec))) emit(joined(rel, component));
            } else if (fs::is_directory(fs::symlink_status(child, ec))) {
                walk(child, joined(rel, component), i + 1);
            }
            return;
        }
        const models::Glob& glob = *globs_[i];
        each_entry(dir, [&](const fs::directory_entry& entry, const std::string& name) {
            if (!glob.matches(name, {.literal_separator = true})) return;
            std::string child = joined(rel, name);
            if (last)
                emit(child);
            else if (real_folder(entry))
                walk(entry.path(), child, i + 1);
        });
    }

    fs::path root_;
    std::vector<std::string> components_;
    std::vector<std::optional<models::Glob>> globs_;
    bool unmatchable_ = false;
    std::vector<std::string> found_;
};

}  // namespace

std::vector<std::string> matching_paths(std::string_view pattern, const fs::path& worktree) {
    return Expander(pattern, worktree).run();
}

CommandOutcome check_files(std::string_view pattern, bool required, const fs::path& worktree) {
    std::string quoted = models::quote(pattern);
    if (!is_confined_pattern(pattern))
        return {false, fmt::format("pattern {} must be relative and stay inside the worktree", quoted)};
    if (auto compiled = models::Glob::compile(pattern); !compiled)
        return {false, fmt::format("invalid pattern {}: {}", quoted, compiled.error().text())};

    std::vector<std::string> paths = matching_paths(pattern, worktree);
    std::size_t n = paths.size();
    std::string list;
    for (std::size_t i = 0; i < n && i < LISTED_PATHS; ++i) {
        if (i > 0) list += '\n';
        list += "  ";
        list += paths[i];
    }
    if (n > LISTED_PATHS) list = fmt::format("{}\n  … and {} more", list, n - LISTED_PATHS);

    if (required) {
        if (n > 0) return {true, fmt::format("{} files match {}:\n{}", n, quoted, list)};
        return {false, fmt::format("no files match {}", quoted)};
    }
    if (n > 0) return {false, fmt::format("{} files match {} but none should:\n{}", n, quoted, list)};
    return {true, fmt::format("no files match {}, as required", quoted)};
}

// ---- one check ----

CheckResult run_check(const CheckDefinition& check, const fs::path& worktree, const CheckResult* previous,
                      const Now& now, const ReviewFunction& review, const CheckEnvironment& environment) {
    auto started = std::chrono::steady_clock::now();
    bool passed = false;
    std::string output;
    std::vector<Finding> findings;

    if (const auto* file = check.kind.get_if<CheckKind::File>()) {
        auto outcome = check_files(file->pattern, file->required, worktree);
        passed = outcome.passed;
        output = std::move(outcome.output);
    } else if (const auto* command = check.kind.get_if<CheckKind::Command>()) {
        auto outcome = run_command(command->command, command->args, worktree,
                                   command->timeout.value_or(DEFAULT_TIMEOUT), environment);
        passed = outcome.passed;
        output = std::move(outcome.output);
    } else if (const auto* asked = check.kind.get_if<CheckKind::Review>()) {
        if (!review) return CheckResult::Skipped{std::string(NO_REVIEWER)};
        auto reviewed = review(check, asked->review_type);
        if (!reviewed) {
            output = fmt::format("the review couldn't be done: {}", reviewed.error().text());
        } else {
            Review kept = reviewed->as_set(asked->leave_alone, asked->blocks);
            passed = std::none_of(kept.findings.begin(), kept.findings.end(),
                                  [](const Finding& f) { return f.blocking; });
            output = std::move(kept.summary);
            findings = std::move(kept.findings);
        }
    }

    auto duration = models::Duration::from_chrono(std::chrono::steady_clock::now() - started);
    models::Timestamp completed_at = now();
    if (passed)
        return CheckResult::Passed{.completed_at = completed_at,
                                   .duration = duration,
                                   .output = std::move(output),
                                   .findings = std::move(findings)};
    if (!findings.empty()) output = with_findings(output, findings);
    return CheckResult::Failed{.completed_at = completed_at,
                               .duration = duration,
                               .output = std::move(output),
                               .findings = std::move(findings),
                               .attempt = models::next_attempt(previous)};
}

}  // namespace tolvane::checks
