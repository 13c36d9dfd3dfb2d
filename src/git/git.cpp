/*
 * Runs the git command line for the rest of the program and turns its output into values and its
 * failures into `GitError`. Most operations refuse names that begin with "-", build an argument
 * list and go through `run`, which trims the output, or `run_with`, which leaves it untouched;
 * `run_with` sets up the process, the time limit, the logging and the error. Operations that
 * stage, list or clean files first ask `kept` for path arguments that leave out tagged cache
 * folders, and those arguments must come last. What is read straight from a worktree goes through
 * helpers that accept regular files and cap the size. Command lines are stripped of messages and
 * credentials before they are logged or put in an error.
 */
#include "git/git.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "process/process.hpp"
#include "telemetry.hpp"

namespace tolvane::git {

namespace {

constexpr std::string_view TARGET = "tolvane::git";

// Fixes the form of a patch whatever the user's git settings say: no colour codes, no external
// diff program or text conversion, and the usual a/ and b/ prefixes. The blocks `changes_since`
// writes by hand rely on matching these prefixes.
const std::vector<std::string> PATCH_OPTIONS = {"--no-color", "--no-ext-diff", "--no-textconv",
                                                "--src-prefix=a/", "--dst-prefix=b/"};

// A fixed set that doesn't depend on the locale. NUL is not in it, so `run` can trim output whose
// fields are separated by NUL without eating a separator.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// Reads the lists git prints with -z, where names are neither quoted nor escaped. "a\0b\0" gives
// "a" and "b": the empty piece after the last NUL is dropped, like other empty pieces.
std::vector<std::string> split_nul(std::string_view text) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = std::min(text.find('\0', start), text.size());
        if (end > start) pieces.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// A final line break doesn't add an empty line, but a blank line counts: "a\n\n" gives "a" and "".
// A carriage return before the break is removed too.
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    if (text.empty()) return lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.emplace_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> joined(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Names from outside reach git as arguments; one beginning with "-" would be read as an option.
std::optional<GitError> refused(std::string_view name) {
    if (name.starts_with('-')) return GitError::bad_name(std::string(name));
    return std::nullopt;
}

std::optional<GitError> refused(std::initializer_list<std::string_view> names) {
    for (std::string_view name : names)
        if (auto error = refused(name)) return error;
    return std::nullopt;
}

// Drops the output of a command that is run for its effect and keeps its error.
Result<void> done(const Result<std::string>& result) {
    if (!result) return std::unexpected(result.error());
    return {};
}

// A regular file opened for reading, and its metadata; none for anything else. Worktrees are written by
// agents: a named pipe or a link to a device where a file is expected must not hold git operations (and
// the store lock) for ever, so the file is opened without waiting and anything but a regular file counts
// as unreadable.
process::Fd open_regular(const std::filesystem::path& file, struct stat& info) {
    // O_NONBLOCK keeps the open from waiting for the other end of a pipe, and O_CLOEXEC keeps the
    // descriptor out of programs started meanwhile.
    process::Fd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return fd;
    // The kind is asked of the open descriptor, not of the path, so the answer is about the same
    // file that will be read even if the path is replaced.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return process::Fd();
    return fd;
}

// At most `limit` bytes of an open file, from where it stands.
std::optional<std::string> read_open(const process::Fd& fd, std::size_t limit) {
    std::string bytes;
    char buffer[65536];
    while (bytes.size() < limit) {
        ssize_t got = ::read(fd.get(), buffer, std::min(sizeof buffer, limit - bytes.size()));
        // A read broken off by a signal is tried again; another failure gives up the whole content
        // rather than returning part of it.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

// A regular file's bytes, at most `limit` of them.
std::optional<std::string> read_whole(const std::filesystem::path& file,
                                      std::size_t limit = std::string::npos) {
    struct stat info {};
    process::Fd fd = open_regular(file, info);
    if (!fd) return std::nullopt;
    return read_open(fd, limit);
}

// What a file of an agent's worktree is when its bytes aren't read.
enum class Unread { NotAFile, TooLarge };

// A regular file's bytes when it holds no more than `largest`. An agent can make a file of any size that
// costs it nothing (a sparse one), so the size is looked at first and no more than `largest` is ever held.
std::expected<std::string, Unread> read_bounded(const std::filesystem::path& file, std::uint64_t largest) {
    struct stat info {};
    process::Fd fd = open_regular(file, info);
    if (!fd) return std::unexpected(Unread::NotAFile);
    // Refused on the size alone, before a byte is read.
    if (static_cast<std::uint64_t>(info.st_size) > largest) return std::unexpected(Unread::TooLarge);
    // It may grow while it is read.
    auto bytes = read_open(fd, static_cast<std::size_t>(largest) + 1);
    if (!bytes) return std::unexpected(Unread::NotAFile);
    // One byte more than allowed is asked for so that growth shows. With a limit of 100, up to 101
    // bytes are read, and getting 101 means the file has passed the limit since its size was
    // taken.
    if (bytes->size() > largest) return std::unexpected(Unread::TooLarge);
    return std::move(*bytes);
}

// "10 minutes", "1 minute", "2 seconds", "500 ms": a time limit as a sentence gives it.
std::string limit_text(std::chrono::milliseconds limit) {
    using std::chrono::milliseconds, std::chrono::minutes, std::chrono::seconds;
    // Picks the largest unit that divides the limit evenly. 60000 ms is "1 minute", 90000 ms isn't
    // a whole number of minutes and becomes "90 seconds", and 1500 ms stays "1500 ms".
    auto count = [](long long n, const char* unit) {
        return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
    };
    if (limit >= minutes(1) && limit % minutes(1) == milliseconds(0))
        return count(std::chrono::duration_cast<minutes>(limit).count(), "minute");
    if (limit >= seconds(1) && limit % seconds(1) == milliseconds(0))
        return count(std::chrono::duration_cast<seconds>(limit).count(), "second");
    return std::to_string(limit.count()) + " ms";
}

// Whether a path git listed is a plain relative path, so that reading it stays inside the worktree.
bool stays_inside(std::string_view relative) {
    // Judges the text of the path and doesn't look at the disk. "a/../b" is refused although it
    // would end up inside, while "a..b" passes, because whole components are compared.
    std::filesystem::path path(relative);
    if (relative.empty() || path.is_absolute()) return false;
    for (const auto& part : path)
        if (part == "..") return false;
    return true;
}

}  // namespace

// ---- Errors ----

GitError GitError::spawn(std::error_code error) {
    GitError e;
    e.kind = Kind::Spawn;
    e.os_error = error;
    return e;
}

GitError GitError::failed(std::string subcommand, std::string command, std::filesystem::path dir,
                          std::string stderr) {
    GitError e;
    e.kind = Kind::Failed;
    e.subcommand = std::move(subcommand);
    e.command = std::move(command);
    e.dir = std::move(dir);
    e.stderr = std::move(stderr);
    return e;
}

GitError GitError::signing(std::string reason) {
    GitError e;
    e.kind = Kind::Signing;
    e.reason = std::move(reason);
    return e;
}

GitError GitError::bad_name(std::string name) {
    GitError e;
    e.kind = Kind::BadName;
    e.name = std::move(name);
    return e;
}

// Git has no exit status of its own for a missing name or email, so its wording is what tells. A
// message with none of these phrases counts as an ordinary failure.
bool GitError::no_identity() const {
    if (kind != Kind::Failed) return false;
    for (std::string_view sign :
         {"Author identity unknown", "Committer identity unknown", "unable to auto-detect email address",
          "empty ident name", "no email was given and auto-detection is disabled",
          "no name was given and auto-detection is disabled"})
        if (stderr.find(sign) != std::string::npos) return true;
    return false;
}

std::string GitError::text() const {
    switch (kind) {
        case Kind::Spawn:
            return "cannot run git (" + os_error.message() + "); is it installed and on PATH?";
        case Kind::Failed:
            // A missing identity is asked about first, because it calls for advice on setting one
            // rather than for git's raw output.
            if (no_identity()) return fmt::format(fmt::runtime(IDENTITY_PROBLEM), dir.string());
            return "git " + subcommand + " failed: " + plain(stderr) + "\nRan `git " + command + "` in " +
                   dir.string();
        case Kind::Signing:
            return "Git couldn't sign the commit: " + reason;
        case Kind::BadName:
            return "can't pass " + name + " to git: it begins with \"-\"";
    }
    return {};
}

// ---- Text helpers ----

std::string logged_command(const std::vector<std::string>& args) {
    std::string line;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i > 0) line += ' ';
        // The word after -m or --message is the user's text and is replaced, so `commit -m fix` is
        // logged as `commit -m <message>`. This works on separate arguments: a message joined to
        // its option with "=" would not be recognised.
        if (i > 0 && (args[i - 1] == "-m" || args[i - 1] == "--message")) {
            line += "<message>";
        } else {
            line += process::lossy_text(args[i]);
        }
    }
    // Run over the joined line, so an address with a password is masked wherever it stands among
    // the arguments.
    return without_credentials(line);
}

std::string without_credentials(std::string_view text) {
    std::string result;
    size_t start = 0;
    while (true) {
        size_t space = text.find(' ', start);
        std::string_view word = text.substr(start, space == std::string_view::npos ? space : space - start);
        size_t scheme_end = word.find("://");
        std::string kept(word);
        if (scheme_end != std::string_view::npos) {
            size_t authority_start = scheme_end + 3;
            size_t authority_end = std::min(word.find('/', authority_start), word.size());
            std::string_view authority = word.substr(authority_start, authority_end - authority_start);
            // The last "@" is taken, since a password may contain one itself; cutting at the first
            // would leave the rest of it readable.
            size_t at = authority.rfind('@');
            if (at != std::string_view::npos) {
                kept = std::string(word.substr(0, scheme_end)) + "://***" +
                       std::string(word.substr(authority_start + at));
            }
        }
        result += kept;
        if (space == std::string_view::npos) break;
        result += ' ';
        start = space + 1;
    }
    return result;
}

std::string plain(std::string_view text) {
    // A final line break ends the last line; it does not start an empty one.
    std::string result;
    bool first = true;
    for (const std::string& whole : split_lines(text)) {
        // Both prefixes are seven characters long, which is what the loop below removes each time
        // round, so "fatal: error: x" becomes "x".
        std::string_view line = whole;
        while (line.starts_with("error: ") || line.starts_with("fatal: ")) line.remove_prefix(7);
        if (!first) result += '\n';
        result += line;
        first = false;
    }
    return result;
}

std::string signing_reason(std::string_view stderr) {
    std::string result;
    // `plain` has already removed "fatal: " and "error: ", so the tests below see the bare
    // wording. "error: no key" followed by "fatal: failed to write commit object" gives "no key":
    // the closing line says nothing about the cause and ends the search.
    for (const std::string& line : split_lines(plain(stderr))) {
        if (line.starts_with("failed to write commit object")) break;
        std::string_view trimmed = trim(line);
        if (trimmed.empty() || trimmed.starts_with("Rebasing (")) continue;
        if (!result.empty()) result += ' ';
        result += trimmed;
    }
    return result;
}

std::string subcommand_of(const std::vector<std::string>& args) {
    for (size_t i = 0; i < args.size(); ++i) {
        // The value after -c doesn't begin with "-" and would be taken for the subcommand, so it
        // is skipped along with its option. {"-c", "commit.gpgsign=false", "commit"} gives
        // "commit".
        if (args[i] == "-c") {
            ++i;
            continue;
        }
        if (args[i].starts_with('-')) continue;
        return args[i];
    }
    return {};
}

// ---- The wrapper ----

Git Git::make(std::filesystem::path dir, std::vector<std::pair<std::string, std::string>> env) {
    return Git{std::move(dir), std::move(env)};
}

// The copy keeps the variables, the hooks setting and the time limit; the folder alone differs.
Git Git::in_dir(std::filesystem::path other) const {
    Git git = *this;
    git.dir = std::move(other);
    return git;
}

Git Git::with_user_hooks() const {
    Git git = *this;
    git.hooks = Hooks::Users;
    return git;
}

std::optional<std::string> Git::variable(std::string_view name) const {
    // Searched from the end, so the last entry wins when a name was added twice. The process's own
    // environment is asked after that, and a variable set to nothing there comes back as an empty
    // string, not as none.
    for (auto it = env.rbegin(); it != env.rend(); ++it)
        if (it->first == name) return it->second;
    if (const char* value = std::getenv(std::string(name).c_str())) return std::string(value);
    return std::nullopt;
}

Result<SigningSetup> Git::signing() const {
    std::vector<std::pair<std::string, std::string>> configured;
    // A setting that isn't there makes git fail, and such a name is simply left out of
    // `configured`; `signing_setup` decides what to do without it.
    for (const char* name :
         {"gpg.format", "gpg.program", "gpg.openpgp.program", "gpg.ssh.program", "gpg.x509.program"})
        if (auto value = run({"config", "--get", name})) configured.emplace_back(name, *value);
    auto setup =
        signing_setup(configured, variable("PATH").value_or(""), variable("GNUPGHOME"), variable("HOME"));
    if (!setup) return std::unexpected(GitError::signing(std::move(setup.error())));
    return std::move(*setup);
}

// For output that is a single value or a text. Trimming removes the line break git ends it with,
// so callers can compare and pass on the result directly.
Result<std::string> Git::run(const std::vector<std::string>& args) const {
    auto output = run_with(args, {});
    if (!output) return output;
    return std::string(trim(*output));
}

// The command's standard output untouched, for listings whose names may begin or end with white space.
Result<std::string> Git::run_with(const std::vector<std::string>& args,
                                  const std::vector<std::pair<std::string, std::string>>& extra) const {
    const auto started = std::chrono::steady_clock::now();
    // -C makes git work in `dir` without changing this process's own working directory, which its
    // threads share.
    process::Command command = process::Command::make("git", {"-C", dir.native()});
    auto safe = safe_arguments(args, hooks);
    command.args.insert(command.args.end(), safe.begin(), safe.end());
    // `extra` is placed after the wrapper's own variables. It carries what one command alone
    // needs, such as the signing set-up in `commit_tree`.
    command.variables = env;
    command.variables.insert(command.variables.end(), extra.begin(), extra.end());
    // Without a controlling terminal a step that would prompt (a passphrase, credentials) fails with git's
    // own error instead of stopping in the background, perhaps while the store's writer is held.
    command.new_session = true;
    // Without a limit this waits until git ends. With one, `finished` tells whether it ended in
    // time.
    auto output = time_limit ? process::run_until(command, *time_limit) : process::run_to_end(command);
    if (!output) return std::unexpected(GitError::spawn(output.error()));
    const auto took = std::chrono::steady_clock::now() - started;

    if (telemetry::enabled(telemetry::Level::Debug, TARGET)) {
        std::string duration = telemetry::duration_text(took);
        // The exit code means something only when git ended by itself, so a run that was stopped
        // or killed by a signal is logged without one.
        if (output->finished && WIFEXITED(output->status)) {
            telemetry::debug(TARGET, "git",
                             {{"dir", dir.string()},
                              {"command", logged_command(args)},
                              {"status", WEXITSTATUS(output->status)},
                              {"duration", duration}});
        } else {
            telemetry::debug(
                TARGET, "git",
                {{"dir", dir.string()}, {"command", logged_command(args)}, {"duration", duration}});
        }
    }

    // Looked at before the exit status, which says nothing useful about a command that was
    // stopped.
    if (!output->finished) {
        // Killed with its process group at the limit: whatever it waited on, nothing of it is left.
        telemetry::warn(TARGET, "git stopped at its time limit",
                        {{"dir", dir.string()},
                         {"command", logged_command(args)},
                         {"duration", telemetry::duration_text(took)}});
        return std::unexpected(
            GitError::failed(subcommand_of(args), logged_command(args), dir,
                             "it didn't finish within " + limit_text(*time_limit) + ", so it was stopped"));
    }

    if (process::succeeded(output->status)) return process::lossy_text(output->out);
    // The error shows the arguments the caller gave, not those added above, and keeps git's own
    // words for `no_identity` and `signing_reason` to read.
    return std::unexpected(GitError::failed(subcommand_of(args), logged_command(args), dir,
                                            std::string(trim(process::lossy_text(output->err)))));
}

// Asks git instead of joining names to ".git", because in a linked worktree ".git" is a file and
// some paths are shared with the main repository. The answer may be relative to `dir`.
Result<std::string> Git::git_path(std::string_view name) const {
    return run({"rev-parse", "--git-path", std::string(name)});
}

// ---- Operations ----

Result<std::string> Git::resolve_commit(std::string_view rev) const {
    if (auto error = refused(rev)) return std::unexpected(*error);
    // "^{commit}" follows an annotated tag to its commit and makes git fail for a tree or a file,
    // so a success is the full id of a commit.
    return run({"rev-parse", "--verify", std::string(rev) + "^{commit}"});
}

Result<std::string> Git::merge_base(std::string_view a, std::string_view b) const {
    if (auto error = refused({a, b})) return std::unexpected(*error);
    // Two histories with nothing in common make git exit with a failure, so that case arrives as
    // an error, not as an empty string.
    return run({"merge-base", std::string(a), std::string(b)});
}

// Starts the process itself instead of using `run`, because a missing branch is an answer here and
// not an error. An error comes back when git can't be started; an exit status other than success
// means false. The name needs no check for "-", since "refs/heads/" goes in front of it.
Result<bool> Git::branch_exists(std::string_view name) const {
    process::Command command = process::Command::make("git", {"-C", dir.native()});
    auto safe = safe_arguments({"show-ref", "--verify", "--quiet", "refs/heads/" + std::string(name)}, hooks);
    command.args.insert(command.args.end(), safe.begin(), safe.end());
    command.variables = env;
    auto child = process::Child::start(
        command, {process::Stdio::Inherit, process::Stdio::Inherit, process::Stdio::Inherit});
    if (!child) return std::unexpected(GitError::spawn(child.error()));
    auto status = child->wait();
    return status.has_value() && process::succeeded(*status);
}

Result<void> Git::delete_branch(std::string_view name) const {
    if (auto error = refused(name)) return std::unexpected(*error);
    // -D deletes a branch even when its commits are merged nowhere, so the caller must be sure
    // they are no longer needed.
    return done(run({"branch", "--quiet", "-D", std::string(name)}));
}

Result<void> Git::move_branch(std::string_view branch, std::string_view to, std::string_view from) const {
    if (auto error = refused({to, from})) return std::unexpected(*error);
    // Giving `from` as the old value makes this a compare and swap: git moves the branch if it
    // still stands there and fails if someone has moved it since. No checked out files are
    // touched.
    return done(run({"update-ref", "-m", std::string(MERGE_REASON), "refs/heads/" + std::string(branch),
                     std::string(to), std::string(from)}));
}

Result<void> Git::merge_fast_forward(std::string_view rev) const {
    if (auto error = refused(rev)) return std::unexpected(*error);
    // Moves the current branch and its files forward when `rev` descends from it. If the two have
    // diverged, git refuses and no merge commit is made.
    return done(run({"merge", "--quiet", "--ff-only", std::string(rev)}));
}

Result<std::string> Git::default_branch() const {
    auto remote = run({"symbolic-ref", "--quiet", "--short", "refs/remotes/origin/HEAD"});
    if (remote) {
        // "origin/main" becomes "main": the prefix is seven characters long. If the remote's
        // default isn't recorded, the branch checked out now is the answer, and with a detached
        // HEAD that too is an error.
        if (remote->starts_with("origin/")) return remote->substr(7);
        return remote;
    }
    return run({"symbolic-ref", "--short", "HEAD"});
}

Result<Head> Git::head() const {
    auto branch = run({"rev-parse", "--abbrev-ref", "HEAD"});
    if (!branch) return std::unexpected(branch.error());
    // The short id and the subject are parted by a NUL, which a subject can't contain. In a
    // repository without commits the calls fail, and the error is passed on.
    auto last = run({"log", "-1", "--format=%h%x00%s"});
    if (!last) return std::unexpected(last.error());
    Head head{*branch, {}, {}};
    size_t nul = last->find('\0');
    if (nul == std::string::npos) {
        head.short_id = *last;
    } else {
        head.short_id = trim(std::string_view(*last).substr(0, nul));
        head.subject = trim(std::string_view(*last).substr(nul + 1));
    }
    return head;
}

bool Git::signs_commits() const {
    // --type=bool turns the spellings git accepts, such as "yes", "on" or "1", into "true". An
    // unset value makes git fail, which counts as not signing.
    auto value = run({"config", "--type=bool", "--get", "commit.gpgsign"});
    return value.has_value() && *value == "true";
}

// Builds the path arguments that keep tagged cache folders out of a command. With none found the
// list is empty and the command runs on everything; otherwise it is "--", "." and one exclusion
// per folder. It begins with "--", so callers must put their options before it.
Result<std::vector<std::string>> Git::kept() const {
    // With --directory an untracked folder is listed once, as "name/", instead of file by file.
    // The closing slash picks out the folders that are then searched for tags.
    auto listing = run_with({"ls-files", "-z", "--others", "--exclude-standard", "--directory"}, {});
    if (!listing) return std::unexpected(listing.error());
    std::vector<std::string> found;
    for (const std::string& piece : split_nul(*listing))
        if (piece.ends_with('/')) tagged_caches(dir / piece, piece, CACHE_SEARCH_DEPTH, found);
    if (found.empty()) return found;
    std::vector<std::string> args = {"--", "."};
    // "literal" keeps characters such as "*" or "[" in a folder's name from being read as a
    // pattern.
    for (const std::string& path : found) args.push_back(":(exclude,literal)" + path);
    return args;
}

Result<void> Git::add_all() const {
    auto kept_args = kept();
    if (!kept_args) return std::unexpected(kept_args.error());
    // "add" looks inside each nested repository already staged to see whether its files changed, which
    // runs git there with that repository's own settings (its filters, for one). Those paths are left
    // out, and what they record, the nested repository's commit, is staged by "update-index", which
    // only reads its head.
    auto staged = run_with({"ls-files", "-z", "--stage"}, {});
    if (!staged) return std::unexpected(staged.error());
    std::vector<std::string> gitlinks;
    for (const std::string& entry : split_nul(*staged)) {
        size_t tab = entry.find('\t');
        // Mode 160000 is how git records a nested repository's commit. An entry reads mode, id,
        // stage, then a tab and the path, so the path is what follows the first tab.
        if (entry.starts_with("160000 ") && tab != std::string::npos)
            gitlinks.push_back(entry.substr(tab + 1));
    }
    std::vector<std::string> args = joined({"add", "--all"}, *kept_args);
    // The exclusions need "--" and a path to exclude from. When `kept` found folders its arguments
    // have already supplied both. With none found and a nested repository "lib", the command
    // becomes add --all -- . :(exclude,literal)lib.
    if (!gitlinks.empty() && kept_args->empty()) args.insert(args.end(), {"--", "."});
    for (const std::string& path : gitlinks) args.push_back(":(exclude,literal)" + path);
    if (auto added = run(args); !added) return std::unexpected(added.error());
    if (gitlinks.empty()) return {};
    // --remove lets git drop the entry of a nested repository whose folder is gone; without it
    // that path would be an error.
    return done(run(joined({"update-index", "--add", "--remove", "--"}, gitlinks)));
}

Result<void> Git::can_commit() const {
    // `git var` asks for the author and the committer as strictly as a commit does.
    for (const char* who : {"GIT_AUTHOR_IDENT", "GIT_COMMITTER_IDENT"})
        if (auto ident = run({"var", who}); !ident) return std::unexpected(ident.error());
    return {};
}

// Untracked files count as changes, ignored ones and tagged caches don't. The caches are left out
// here just as in `add_all`, or a worktree would still look changed right after everything had
// been committed.
Result<bool> Git::is_clean() const {
    auto kept_args = kept();
    if (!kept_args) return std::unexpected(kept_args.error());
    auto status = run(joined({"status", "--porcelain"}, *kept_args));
    if (!status) return std::unexpected(status.error());
    return status->empty();
}

Result<void> Git::remove_untracked() const {
    auto kept_args = kept();
    if (!kept_args) return std::unexpected(kept_args.error());
    // -d takes untracked folders as well as files. Ignored files stay, since -x isn't given, and
    // so do changes to tracked files.
    return done(run(joined({"clean", "--force", "-d"}, *kept_args)));
}

namespace {

// The sizes of the listed files in the worktree that are regular files of at least `limit` bytes.
std::vector<std::pair<std::string, std::uint64_t>> sized(const std::filesystem::path& dir,
                                                         std::vector<std::string> paths,
                                                         std::uint64_t limit) {
    std::vector<std::pair<std::string, std::uint64_t>> out;
    for (auto& path : paths) {
        std::error_code error;
        const auto file = dir / path;
        // The path itself is examined and links aren't followed, so a link to a large file isn't
        // counted. A path that has been deleted has no regular file behind it and is passed over.
        if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, error))) continue;
        auto size = std::filesystem::file_size(file, error);
        if (!error && size >= limit) out.emplace_back(std::move(path), size);
    }
    return out;
}

}  // namespace

Result<std::vector<std::pair<std::string, std::uint64_t>>> Git::to_add_larger_than(
    std::uint64_t limit) const {
    // Looked at before anything is staged: staging a file writes it whole into the repository's objects,
    // where a refused one would stay behind. The files are those `add_all` would take: tracked ones
    // changed since the last commit (staged or not, nested repositories aside) and untracked ones that
    // aren't ignored, outside the tagged caches.
    auto kept_args = kept();
    if (!kept_args) return std::unexpected(kept_args.error());
    auto changed = run({"diff", "--name-only", "-z", "--no-renames", "--diff-filter=AMT",
                        "--ignore-submodules=all", "HEAD"});
    if (!changed) return std::unexpected(changed.error());
    auto untracked = run(joined({"ls-files", "-z", "--others", "--exclude-standard"}, *kept_args));
    if (!untracked) return std::unexpected(untracked.error());
    auto paths = split_nul(*changed);
    for (auto& path : split_nul(*untracked)) paths.push_back(std::move(path));
    // `unique` removes equal neighbours and nothing else, so the sort has to come first.
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    // `sized` takes files of at least the size it is given. Adding one turns that into "larger
    // than": for a limit of 100 the smallest file reported has 101 bytes.
    return sized(dir, std::move(paths), limit + 1);
}

Result<std::vector<std::pair<std::string, std::uint64_t>>> Git::changed_larger_than(
    std::string_view base, std::uint64_t limit) const {
    if (base.starts_with('-')) return std::unexpected(GitError::bad_name(std::string(base)));
    auto changed = run({"diff", "--name-only", "-z", "--no-renames", "--diff-filter=AM", std::string(base)});
    if (!changed) return std::unexpected(changed.error());
    auto untracked = run({"ls-files", "-z", "--others", "--exclude-standard"});
    if (!untracked) return std::unexpected(untracked.error());
    auto paths = split_nul(*changed);
    for (auto& path : split_nul(*untracked)) paths.push_back(std::move(path));
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    auto out = sized(dir, std::move(paths), limit);
    // Largest first. The paths were sorted before, and a stable sort keeps files of equal size in
    // that order, so the result is the same from run to run.
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    return out;
}

Result<std::optional<std::string>> Git::commit_all(std::string_view message) const {
    if (auto added = add_all(); !added) return std::unexpected(added.error());
    auto staged = run({"diff", "--cached", "--name-only"});
    if (!staged) return std::unexpected(staged.error());
    // Nothing to commit is a success without an id, not an error; git itself would fail on an
    // empty commit.
    if (staged->empty()) return std::optional<std::string>{};
    auto committed =
        run({"-c", "commit.gpgsign=false", "commit", "--quiet", "--message", std::string(message)});
    if (!committed) return std::unexpected(committed.error());
    auto id = resolve_commit("HEAD");
    if (!id) return std::unexpected(id.error());
    return std::optional<std::string>(*id);
}

Result<std::vector<std::string>> Git::files() const {
    auto kept_args = kept();
    if (!kept_args) return std::unexpected(kept_args.error());
    auto listing =
        run_with(joined({"ls-files", "-z", "--cached", "--others", "--exclude-standard"}, *kept_args), {});
    if (!listing) return std::unexpected(listing.error());
    std::vector<std::string> files;
    for (std::string& piece : split_nul(*listing)) {
        std::error_code error;
        // The index still lists files that have been deleted from disk, and these drop out here.
        // So do nested repositories, which are folders.
        if (std::filesystem::is_regular_file(dir / piece, error)) files.push_back(std::move(piece));
    }
    std::sort(files.begin(), files.end());
    // During a merge conflict the index holds up to three entries for one path, and git lists the
    // path once for each.
    files.erase(std::unique(files.begin(), files.end()), files.end());
    return files;
}

// Git's diff covers tracked files, staged or not, but leaves out untracked ones. For these a block
// in the same format is written by hand below, so the reader gets one patch that holds both.
Result<std::string> Git::changes_since(std::string_view base) const {
    if (auto error = refused(base)) return std::unexpected(*error);
    auto diff = run(joined(joined({"diff"}, PATCH_OPTIONS), {std::string(base)}));
    if (!diff) return std::unexpected(diff.error());
    std::string text = std::move(*diff);

    auto kept_args = kept();
    if (!kept_args) return std::unexpected(kept_args.error());
    auto untracked = run_with(joined({"ls-files", "-z", "--others", "--exclude-standard"}, *kept_args), {});
    if (!untracked) return std::unexpected(untracked.error());
    for (const std::string& path : split_nul(*untracked)) {
        // One line break between blocks: another would read as an empty context line of the one before.
        if (!text.empty() && !text.ends_with('\n')) text += '\n';
        const std::filesystem::path file = dir / path;
        std::error_code error;
        // `symlink_status` looks at the link itself; `status` would follow it and report on its
        // target.
        const bool link = std::filesystem::is_symlink(std::filesystem::symlink_status(file, error));
        if (link) {
            // A link is shown as git will store it, by its target, and never followed: it may lead out
            // of the worktree.
            std::string target = std::filesystem::read_symlink(file, error).native();
            text += "diff --git a/" + path + " b/" + path + "\nnew file mode 120000\n";
            text += "--- /dev/null\n+++ b/" + path + "\n@@ -0,0 +1 @@\n+" + process::lossy_text(target) +
                    "\n\\ No newline at end of file\n";
            continue;
        }
        text += "diff --git a/" + path + " b/" + path + "\nnew file mode 100644\n";
        // Starts as unreadable, so a path that `stays_inside` refuses is treated like one that
        // isn't a regular file: its name and mode are shown and no content.
        std::expected<std::string, Unread> read = std::unexpected(Unread::NotAFile);
        if (stays_inside(path)) read = read_bounded(file, LARGEST_SHOWN_FILE);
        const bool too_large = !read && read.error() == Unread::TooLarge;
        const std::string bytes = read.value_or("");
        // Content that is too large or isn't UTF-8 gets the line git uses for binary files. An
        // empty or unreadable file gets neither this nor a hunk, just the two lines above.
        if (too_large || !process::is_utf8(bytes)) {
            text += "Binary files /dev/null and b/" + path + " differ\n";
        } else if (!bytes.empty()) {
            std::vector<std::string> lines = split_lines(bytes);
            // The hunk header gives the number of lines that follow: "a\nb\n" splits into two
            // lines, so it reads "@@ -0,0 +1,2 @@" and is followed by "+a" and "+b".
            text += "--- /dev/null\n+++ b/" + path + "\n@@ -0,0 +1," + std::to_string(lines.size()) + " @@\n";
            for (const std::string& line : lines) text += "+" + line + "\n";
        }
    }
    while (!text.empty() && is_space(text.back())) text.pop_back();
    return text;
}

Result<std::string> Git::commit_changes(std::string_view commit) const {
    if (auto error = refused(commit)) return std::unexpected(*error);
    // An empty format leaves out the commit's id, author and message, so the patch is all that
    // remains.
    return run(joined(joined({"show", "--format="}, PATCH_OPTIONS), {std::string(commit)}));
}

Result<std::string> Git::commit_changes_in(std::string_view commit,
                                           const std::vector<std::string>& paths) const {
    if (auto error = refused(commit)) return std::unexpected(*error);
    // With no paths nothing follows "--", and git then shows the whole commit.
    std::vector<std::string> args =
        joined(joined({"show", "--format="}, PATCH_OPTIONS), {std::string(commit), "--"});
    // Each path names that one file: pattern characters and pathspec magic in a name are not interpreted.
    for (const std::string& path : paths) args.push_back(":(literal)" + path);
    return run(args);
}

Result<std::vector<CommitMessage>> Git::commits_since(std::string_view base) const {
    if (auto error = refused(base)) return std::unexpected(*error);
    // Messages contain line breaks, so a record separator (0x1e) ends each commit and a NUL parts
    // its id from its message. --reverse puts the oldest first.
    auto log = run({"log", "--reverse", "--format=%H%x00%B%x1e", std::string(base) + "..HEAD"});
    if (!log) return std::unexpected(log.error());
    std::vector<CommitMessage> commits;
    size_t start = 0;
    while (start <= log->size()) {
        size_t end = std::min(log->find('\x1e', start), log->size());
        std::string_view piece = std::string_view(*log).substr(start, end - start);
        start = end + 1;
        while (!piece.empty() && is_space(piece.front())) piece.remove_prefix(1);
        // For two commits the text splits into three pieces. The last, after the final separator,
        // is empty and has no NUL, so it is skipped and two commits are returned.
        size_t nul = piece.find('\0');
        if (nul == std::string_view::npos) continue;
        commits.push_back({std::string(piece.substr(0, nul)), std::string(trim(piece.substr(nul + 1)))});
    }
    return commits;
}

Result<std::optional<std::filesystem::path>> Git::checkout_of(std::string_view branch) const {
    auto listing = run({"worktree", "list", "--porcelain"});
    if (!listing) return std::unexpected(listing.error());
    // Compared with whole lines, so asking for "main" doesn't match "main2". A worktree with a
    // detached HEAD has no such line and is passed over.
    const std::string wanted = "branch refs/heads/" + std::string(branch);
    std::string_view rest = *listing;
    while (true) {
        size_t blank = rest.find("\n\n");
        std::string_view record = rest.substr(0, blank);
        std::vector<std::string> lines = split_lines(record);
        // Records are parted by a blank line and begin with "worktree " and the path; those nine
        // characters are cut off for the result. The last record has no blank line after it, which
        // also ends the loop.
        if (lines.size() > 1 && lines[0].starts_with("worktree ")) {
            for (size_t i = 1; i < lines.size(); ++i)
                if (lines[i] == wanted) return std::optional<std::filesystem::path>(lines[0].substr(9));
        }
        if (blank == std::string_view::npos) break;
        rest.remove_prefix(blank + 2);
    }
    return std::optional<std::filesystem::path>{};
}

Result<std::string> Git::commit_tree(std::string_view tree_of, std::string_view parent,
                                     std::string_view message, bool sign) const {
    if (auto error = refused({tree_of, parent})) return std::unexpected(*error);
    // Takes the files of `tree_of` without its history: the new commit has `parent` as its one
    // parent. No branch moves and no checked out file changes, so the caller has to put the
    // returned id to use.
    auto tree = run({"rev-parse", "--verify", std::string(tree_of) + "^{tree}"});
    if (!tree) return std::unexpected(tree.error());
    auto parent_id = resolve_commit(parent);
    if (!parent_id) return std::unexpected(parent_id.error());
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> variables;
    if (sign) {
        auto setup = signing();
        if (!setup) return std::unexpected(setup.error());
        // The signing options start the list because git wants its general options before the
        // subcommand.
        args = std::move(setup->options);
        variables = std::move(setup->variables);
    }
    args.insert(args.end(), {"commit-tree", *tree, "-p", *parent_id, "-m", std::string(message)});
    if (sign) args.push_back("-S");
    auto commit = run_with(args, variables);
    if (commit) *commit = std::string(trim(*commit));
    // The tree and the parent were resolved before, so a failure at this point is put down to
    // signing and reported with the signer's reason. Git failing to start keeps its own kind of
    // error.
    if (!commit && sign && commit.error().kind == GitError::Kind::Failed)
        return std::unexpected(GitError::signing(signing_reason(commit.error().stderr)));
    return commit;
}

Result<void> Git::add_worktree_new_branch(const std::filesystem::path& path, std::string_view branch,
                                          std::string_view start) const {
    if (auto error = refused({path.native(), branch, start})) return std::unexpected(*error);
    telemetry::info(TARGET, "adding a worktree", {{"worktree", path.string()}, {"branch", branch}});
    // -b makes the branch at `start` and fails if it already exists, so an existing branch isn't
    // reset by this.
    return done(run({"worktree", "add", "-b", std::string(branch), path.native(), std::string(start)}));
}

Result<void> Git::add_worktree_existing_branch(const std::filesystem::path& path,
                                               std::string_view branch) const {
    if (auto error = refused({path.native(), branch})) return std::unexpected(*error);
    telemetry::info(TARGET, "adding a worktree", {{"worktree", path.string()}, {"branch", branch}});
    // Git refuses a branch that is already checked out in another worktree, and that refusal is
    // returned as the error.
    return done(run({"worktree", "add", path.native(), std::string(branch)}));
}

Result<void> Git::remove_worktree(const std::filesystem::path& path) const {
    if (auto error = refused(path.native())) return std::unexpected(*error);
    telemetry::info(TARGET, "removing a worktree", {{"worktree", path.string()}});
    // --force removes the folder with whatever is uncommitted in it, so work worth keeping must be
    // committed first. For a folder that is already gone, git's own remove is passed over and
    // pruning clears the entry it left.
    if (metadata_readable(path)) {
        if (auto removed = run({"worktree", "remove", "--force", path.native()}); !removed)
            return std::unexpected(removed.error());
    }
    return prune_worktrees();
}

Result<void> Git::prune_worktrees() const {
    return done(run({"worktree", "prune"}));
}

// ---- Free functions ----

void tagged_caches(const std::filesystem::path& folder, const std::string& relative, unsigned depth,
                   std::vector<std::string>& found) {
    // Only the signature is compared, so no more than its length is read.
    if (auto tag = read_whole(folder / "CACHEDIR.TAG", CACHEDIR_SIGNATURE.size());
        tag && tag->starts_with(CACHEDIR_SIGNATURE)) {
        // The search stops at a tagged folder: excluding it covers what lies beneath. `relative`
        // ends in "/" and is the name as git will be given it.
        found.push_back(relative);
        return;
    }
    // With depth 0 the folder's own tag is still looked at, but its subfolders aren't. Each level
    // down passes one less, so a deep tree can't make this run on.
    if (depth == 0) return;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code kind_error;
        // Links are passed over, so the search can't leave the worktree or go round in a circle. A
        // folder that can't be listed ends the loop without an error.
        if (it->is_symlink(kind_error) || !it->is_directory(kind_error)) continue;
        tagged_caches(it->path(), relative + process::lossy_text(it->path().filename().native()) + "/",
                      depth - 1, found);
    }
}

bool metadata_readable(const std::filesystem::path& path) {
    std::error_code error;
    // Follows links, so a link whose target is gone counts as missing, as does a path that may not
    // be looked at.
    auto status = std::filesystem::status(path, error);
    return !error && status.type() != std::filesystem::file_type::not_found;
}

std::optional<std::string> repository_name(std::string_view url) {
    std::string_view text = trim(url);
    while (text.ends_with('/')) text.remove_suffix(1);
    // Closing slashes are gone by now, so "team/tool.git/" loses ".git" as well and gives "tool".
    // The cut is at the last "/" or ":", which also handles the short form "host:tool.git".
    if (text.ends_with(".git")) text.remove_suffix(4);
    size_t cut = text.find_last_of("/:");
    return std::string(cut == std::string_view::npos ? text : text.substr(cut + 1));
}

// Returns the paths that still hold a conflict marker, each listed path at most once and in the
// order given. Files that are too large, unreadable or not UTF-8 are passed over and so not
// reported.
std::vector<std::string> conflict_markers(const std::filesystem::path& folder,
                                          const std::vector<std::string>& paths) {
    std::vector<std::string> kept;
    for (const std::string& path : paths) {
        if (!stays_inside(path)) continue;
        auto bytes = read_bounded(folder / path, LARGEST_SEARCHED_FILE);
        if (!bytes || !process::is_utf8(*bytes)) continue;
        // Line by line in place: a file near the limit isn't copied again.
        std::string_view rest = *bytes;
        while (!rest.empty()) {
            std::string_view line = rest.substr(0, rest.find('\n'));
            // The last line may have no line break: with "abc" left, its length plus one is 4 but
            // just 3 characters remain. The smaller number is taken, because removing more than
            // there is isn't allowed.
            rest.remove_prefix(std::min(line.size() + 1, rest.size()));
            // Seven signs and a space at the start of a line are what git writes around a
            // conflict. The "=======" between the sides isn't looked for, since such a line also
            // occurs in ordinary text, for instance under a heading.
            if (line.starts_with("<<<<<<< ") || line.starts_with(">>>>>>> ")) {
                kept.push_back(path);
                break;
            }
        }
    }
    return kept;
}

}  // namespace tolvane::git
