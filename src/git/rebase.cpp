// Rebases, carrying a stopped rebase on or giving it up, and signing a range of commits.
#include <charconv>
#include <fstream>
#include <iterator>

#include "git/git.hpp"
#include "read_whole.hpp"

namespace tolvane::git {

namespace {

std::string_view trim(std::string_view text) {
    auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

// An unsigned decimal number, a leading "+" allowed; nothing else, and nothing beyond 64 bits.
std::optional<std::uint64_t> parse_count(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Rebases never sign; only `sign_since` does.
const std::vector<std::string> UNSIGNED = {"-c", "commit.gpgsign=false"};

std::vector<std::string> unsigned_rebase(std::initializer_list<std::string> rest) {
    std::vector<std::string> args = UNSIGNED;
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

}  // namespace

Result<bool> Git::is_rebasing() const {
    for (std::string_view name : {"rebase-merge", "rebase-apply"}) {
        auto path = git_path(name);
        if (!path) return std::unexpected(path.error());
        if (metadata_readable(dir / *path)) return true;
    }
    return false;
}

Result<RebaseOutcome> Git::rebase_result(const Result<std::string>& result) const {
    auto rebasing = is_rebasing();
    if (!rebasing) return std::unexpected(rebasing.error());
    if (!*rebasing) {
        if (result) return RebaseOutcome{};
        return std::unexpected(result.error());
    }
    auto unmerged = run({"diff", "--name-only", "--diff-filter=U"});
    if (!unmerged) return std::unexpected(unmerged.error());
    RebaseOutcome outcome;
    std::string_view rest = *unmerged;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!line.empty()) outcome.conflicts.emplace_back(line);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    if (!outcome.conflicts.empty()) return outcome;

    // Stopped for something other than a conflict: nobody is going to resolve it, so give it up.
    if (auto aborted = run({"rebase", "--abort"}); !aborted) return std::unexpected(aborted.error());
    if (!result) return std::unexpected(result.error());
    return std::unexpected(
        GitError::failed("rebase", "rebase", dir, "the rebase stopped without a conflict"));
}

Result<RebaseOutcome> Git::rebase(std::string_view onto) const {
    if (onto.starts_with('-')) return std::unexpected(GitError::bad_name(std::string(onto)));
    return rebase_result(run(unsigned_rebase({"rebase", "--quiet", std::string(onto)})));
}

Result<RebaseOutcome> Git::rebase_onto(std::string_view onto, std::string_view upstream) const {
    if (onto.starts_with('-')) return std::unexpected(GitError::bad_name(std::string(onto)));
    if (upstream.starts_with('-')) return std::unexpected(GitError::bad_name(std::string(upstream)));
    return rebase_result(
        run(unsigned_rebase({"rebase", "--quiet", "--onto", std::string(onto), std::string(upstream)})));
}

Result<RebaseOutcome> Git::continue_rebase() const {
    if (auto added = add_all(); !added) return std::unexpected(added.error());
    auto staged = run({"diff", "--cached", "--name-only"});
    if (!staged) return std::unexpected(staged.error());
    if (staged->empty()) return rebase_result(run(unsigned_rebase({"rebase", "--skip"})));
    // The variable outranks the setting, so both keep git from opening an editor for the message.
    auto continued = run_with(unsigned_rebase({"-c", "core.editor=true", "rebase", "--continue"}),
                              {{"GIT_EDITOR", "true"}});
    return rebase_result(continued);
}

Result<void> Git::abort_rebase() const {
    auto rebasing = is_rebasing();
    if (!rebasing) return std::unexpected(rebasing.error());
    if (!*rebasing) return {};
    if (auto aborted = run({"rebase", "--abort"}); !aborted) return std::unexpected(aborted.error());
    return {};
}

std::optional<RebaseStep> Git::rebase_progress() const {
    auto read = [&](std::string_view name) -> std::optional<std::uint64_t> {
        auto path = git_path("rebase-merge/" + std::string(name));
        if (!path) return std::nullopt;
        auto text = read_whole(dir / *path);
        if (!text) return std::nullopt;
        return parse_count(trim(*text));
    };
    auto step = read("msgnum");
    auto steps = read("end");
    if (!step || !steps) return std::nullopt;
    return RebaseStep{*step, *steps};
}

Result<RebasingCommit> Git::rebasing_commit() const {
    auto id = resolve_commit("REBASE_HEAD");
    if (!id) return std::unexpected(id.error());
    auto subject = run({"log", "-1", "--format=%s", *id});
    if (!subject) return std::unexpected(subject.error());
    return RebasingCommit{*id, *subject};
}

Result<std::string> Git::sign_since(std::string_view base) const {
    if (base.starts_with('-')) return std::unexpected(GitError::bad_name(std::string(base)));
    auto setup = signing();
    if (!setup) return std::unexpected(setup.error());
    std::vector<std::string> args = std::move(setup->options);
    args.insert(args.end(), {"rebase", "--quiet", "--force-rebase", "--gpg-sign", std::string(base)});
    auto rebased = run_with(args, setup->variables);
    if (rebased) return resolve_commit("HEAD");

    // A rebase left behind would hold the checkout; give it up whether or not its steps can be read.
    auto rebasing = is_rebasing();
    if (rebase_progress() || (rebasing && *rebasing)) {
        if (auto aborted = run({"rebase", "--abort"}); !aborted) return std::unexpected(aborted.error());
    }
    const GitError& error = rebased.error();
    if (error.kind == GitError::Kind::Failed &&
        (error.stderr.find("failed to write commit object") != std::string::npos ||
         error.stderr.find("failed to sign") != std::string::npos))
        return std::unexpected(GitError::signing(signing_reason(error.stderr)));
    return std::unexpected(error);
}

}  // namespace tolvane::git
