#include "agent/policy.hpp"

#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <stdexcept>

#include "agent/commands.hpp"
#include "models/text.hpp"
#include "try.hpp"

namespace tolvane::agent::policy {
namespace fs = std::filesystem;
using commands::CommandClass;

namespace {

constexpr std::string_view CHAINED_REFUSAL =
    "chained, piped or redirected commands aren't allowed; run one command at a time";
constexpr std::string_view UNCLOSED_REFUSAL = "the command's quotes aren't closed";
// A shell splits words only at spaces and tabs; other white space would make its words differ from ours.
constexpr std::string_view ODD_CHARACTERS_REFUSAL =
    "the command holds control characters or white space other than spaces and tabs; separate words with "
    "plain spaces";
// Inside these forms quoting and escapes follow rules of their own ($'\'' does not end the string,
// single quotes in arithmetic are plain), and a braced expansion beyond a name can assign, evaluate a
// subscript or expand a prompt: each can run code the words judged here don't show.
constexpr std::string_view EXPANSION_REFUSAL =
    "the command uses $'…', $\"…\", $[…], $((…)) or a ${…} expansion other than a plain name, which can run "
    "code; write the text out instead";
// zsh reads "$name[...]" as a subscript in any word, and evaluates it, command substitutions in it
// included, even where the substitution sits in single quotes.
constexpr std::string_view SUBSCRIPT_REFUSAL =
    "a [ right after a variable is a subscript, which the shell evaluates and which can run code; quote the "
    "[ or leave it out";
// A shell drops a comment with everything after it, so the words it runs differ from the words judged.
constexpr std::string_view COMMENT_REFUSAL =
    "a word beginning with # starts a comment; quote the # or leave the comment out";

std::unexpected<Refusal> refuse(std::string sentence) {
    return std::unexpected(Refusal{std::move(sentence)});
}

// ---- Reading text one character at a time ----

struct Char {
    char32_t code = 0;
    std::size_t size = 1;  // bytes; a byte that isn't valid UTF-8 is read as a character of its own
};

Char char_at(std::string_view text, std::size_t at) {
    utf8proc_int32_t code = 0;
    auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                   static_cast<utf8proc_ssize_t>(text.size() - at), &code);
    if (length <= 0) return {static_cast<unsigned char>(text[at]) | 0x110000u, 1};
    return {static_cast<char32_t>(code), static_cast<std::size_t>(length)};
}

bool is_white_space(char32_t c) {
    return models::is_white_space(static_cast<std::int32_t>(c));
}

bool is_control(char32_t c) {
    return c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f);
}

// ---- Paths ----

// The components of a path that name something: "." and empty components (a trailing slash) left out.
std::vector<std::string> components(const fs::path& path) {
    std::vector<std::string> parts;
    for (const fs::path& part : path) {
        std::string text = part.string();
        if (text.empty() || text == ".") continue;
        parts.push_back(std::move(text));
    }
    return parts;
}

bool begins_with(const fs::path& path, const fs::path& prefix) {
    auto whole = components(path);
    auto start = components(prefix);
    return whole.size() >= start.size() && std::equal(start.begin(), start.end(), whole.begin());
}

bool same_path(const fs::path& a, const fs::path& b) {
    return components(a) == components(b);
}

fs::path canonical_or_unchanged(const fs::path& path) {
    std::error_code ec;
    fs::path resolved = fs::canonical(path, ec);
    return ec ? path : resolved;
}

// Whether resolving the absolute `path` as the kernel does passes through /proc. Names there such as
// /proc/self/cwd or /dev/fd (a link into /proc/self) mean one thing to the agent's shell and another
// to this process, so nothing reached through them can be judged here.
bool passes_through_proc(const fs::path& path) {
    std::vector<std::string> pending;  // the components still to walk, the next one last
    auto push = [&](const fs::path& more) {
        auto parts = components(more.relative_path());
        pending.insert(pending.end(), parts.rbegin(), parts.rend());
    };
    push(path);
    fs::path at = "/";
    int links = 0;
    while (!pending.empty()) {
        std::string part = std::move(pending.back());
        pending.pop_back();
        if (part == "..") {
            at = at.parent_path();
            continue;
        }
        fs::path next = at / part;
        if (begins_with(next, "/proc")) return true;
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(next, ec)) || ec) {
            at = std::move(next);
            continue;
        }
        if (++links > 40) return false;  // a loop: resolving it fails elsewhere
        fs::path target = fs::read_symlink(next, ec);
        if (ec) return false;
        if (target.is_absolute()) at = "/";
        push(target);
    }
    return false;
}

// Whether a path component names a git folder on some file system: case-insensitive ones
// (".GIT") and those that ignore certain invisible characters (".g\u200cit") included.
bool names_git(std::string_view component) {
    std::string folded;
    for (std::size_t at = 0; at < component.size();) {
        Char c = char_at(component, at);
        bool ignorable = (c.code >= 0x200c && c.code <= 0x200f) || (c.code >= 0x202a && c.code <= 0x202e) ||
                         (c.code >= 0x206a && c.code <= 0x206f) || c.code == 0xfeff;
        if (!ignorable) {
            for (std::size_t i = 0; i < c.size; ++i) {
                char byte = component[at + i];
                folded.push_back(byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte);
            }
        }
        at += c.size;
    }
    return folded == ".git";
}

// ---- The policy's helpers ----

constexpr std::array EDIT_TOOLS = {"Edit", "Write", "MultiEdit", "NotebookEdit"};
constexpr std::array PATH_KEYS = {"file_path", "notebook_path", "path"};

std::vector<std::string> path_arguments(const nlohmann::json& input) {
    std::vector<std::string> paths;
    if (!input.is_object()) return paths;
    for (const char* key : PATH_KEYS) {
        auto found = input.find(key);
        if (found != input.end() && found->is_string()) paths.push_back(found->get<std::string>());
    }
    return paths;
}

bool forbidden_assignment(std::string_view name) {
    static constexpr std::array names = {
        "ENV", "PATH", "BASH_ENV", "PERL5OPT", "RUBYOPT", "PYTHONPATH", "NODE_OPTIONS", "PYTHONSTARTUP",
        "_JAVA_OPTIONS", "JAVA_TOOL_OPTIONS",
        // ripgrep reads its options (--pre among them) from this file
        "RIPGREP_CONFIG_PATH",
        // where configuration comes from: a folder the worktree can
        // provide then names programs for git to run (an fsmonitor,
        // an external diff, a pager)
        "HOME", "ZDOTDIR", "GCONV_PATH", "LOCPATH", "NLSPATH", "IFS", "CDPATH", "SHELLOPTS", "BASHOPTS",
        "PS4", "PROMPT_COMMAND", "PAGER", "EDITOR", "VISUAL", "LESSOPEN", "LESSCLOSE", "MANPAGER", "BROWSER",
        "SSH_ASKPASS", "PYTHONHOME", "NODE_PATH", "PERL5LIB", "RUBYLIB", "TERMINFO", "CURL_HOME", "WGETRC",
        "INPUTRC"};
    // GIT_* variables set git's configuration and the programs it runs (GIT_EXTERNAL_DIFF, GIT_CONFIG_*);
    // XDG_* ones move every program's configuration folder.
    return std::ranges::find(names, name) != names.end() || name.starts_with("LD_") ||
           name.starts_with("DYLD_") || name.starts_with("GIT_") || name.starts_with("XDG_");
}

std::vector<std::string> split_white_space(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (std::size_t at = 0; at < text.size();) {
        Char c = char_at(text, at);
        if (is_white_space(c.code)) {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            word.append(text.substr(at, c.size));
        }
        at += c.size;
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

// The last path component of a program word ("/usr/bin/git" gives "git"; a trailing "/" is ignored).
std::string_view last_component(std::string_view word) {
    std::string_view trimmed = word;
    while (trimmed.size() > 1 && trimmed.ends_with('/')) trimmed.remove_suffix(1);
    auto slash = trimmed.rfind('/');
    std::string_view last = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
    return last.empty() ? word : last;
}

// The program a word names: its last path component when that is valid UTF-8, else the word itself.
std::string program_name(std::string_view word) {
    std::string_view last = last_component(word);
    return std::string(models::is_utf8(last) ? last : word);
}

template <typename Range>
std::string join(const Range& parts, std::string_view separator) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out.append(separator);
        out.append(part);
    }
    return out;
}

// One command line taken apart: the words, where the program word is, and what the program does.
struct Command {
    std::vector<Word> words;
    std::size_t program = 0;  // index of the program word
    std::string name;
    std::vector<std::string> rest;
    CommandClass what;
};

}  // namespace

// ---- Shell words ----

namespace {

// Reads one command line into words, one character at a time, in the three states a shell reads in:
// outside quotes, inside single quotes and inside double quotes. Each step gives the refusal, if the
// character ends the reading.
class ShellWords {
  public:
    explicit ShellWords(std::string_view command) : command_(command) {}

    std::expected<std::vector<Word>, Refusal> read() {
        while (at_ < command_.size()) {
            Char c = char_at(command_, at_);
            if (c.code == 0) return refuse(std::string(ODD_CHARACTERS_REFUSAL));
            std::optional<std::string_view> refusal;
            switch (mode_) {
                case Mode::Single:
                    single_quoted(c);
                    break;
                case Mode::Double:
                    refusal = double_quoted(c);
                    break;
                case Mode::None:
                    refusal = unquoted(c);
                    break;
            }
            if (refusal) return refuse(std::string(*refusal));
        }
        if (mode_ != Mode::None) return refuse(std::string(UNCLOSED_REFUSAL));
        finish();
        return std::move(words_);
    }

  private:
    enum class Mode { None, Single, Double };

    std::string_view bytes(Char c) const { return command_.substr(at_, c.size); }
    void add(std::string_view bytes) { word_->text.append(bytes); }
    void finish() {
        if (word_) words_.push_back(std::move(*word_));
        word_.reset();
    }

    void single_quoted(Char c) {
        if (c.code == '\'') {
            mode_ = Mode::None;
        } else {
            add(bytes(c));
        }
        at_ += c.size;
    }

    std::optional<std::string_view> double_quoted(Char c) {
        switch (c.code) {
            case '"':
                mode_ = Mode::None;
                at_ += c.size;
                break;
            case '\\': {
                if (at_ + 1 >= command_.size()) {
                    add("\\");
                    at_ += 1;
                    break;
                }
                char next = command_[at_ + 1];
                if (next == '\n') {
                    at_ += 2;  // a line continuation: both go
                } else if (next == '$' || next == '`' || next == '"' || next == '\\') {
                    word_->text.push_back(next);
                    at_ += 2;
                } else {
                    add("\\");
                    at_ += 1;
                }
                break;
            }
            case '$':
                return variable();
            case '`':
                return CHAINED_REFUSAL;
            default:
                add(bytes(c));
                at_ += c.size;
        }
        return std::nullopt;
    }

    std::optional<std::string_view> unquoted(Char c) {
        if (c.code == ' ' || c.code == '\t') {
            finish();
            at_ += c.size;
            return std::nullopt;
        }
        if (c.code == '\n') return CHAINED_REFUSAL;
        if (is_white_space(c.code) || is_control(c.code)) return ODD_CHARACTERS_REFUSAL;
        if (c.code == '\\' && at_ + 1 < command_.size() && command_[at_ + 1] == '\n') {
            at_ += 2;  // a line continuation joins the lines without starting a word
            return std::nullopt;
        }

        bool fresh = !word_;
        if (fresh) word_.emplace();
        switch (c.code) {
            case '"':
                mode_ = Mode::Double;
                at_ += c.size;
                break;
            case '\'':
                mode_ = Mode::Single;
                at_ += c.size;
                break;
            case '\\': {
                at_ += 1;
                if (at_ < command_.size()) {
                    Char next = char_at(command_, at_);
                    if (next.code == 0) return ODD_CHARACTERS_REFUSAL;
                    add(command_.substr(at_, next.size));
                    at_ += next.size;
                }
                break;
            }
            case '$':
                return variable();
            case '`':
            case '|':
            case '&':
            case ';':
            case '<':
            case '>':
            // Parentheses are operators to a shell, and zsh runs code in glob qualifiers such as *(e:...:).
            case '(':
            case ')':
                return CHAINED_REFUSAL;
            case '#':
                if (fresh) return COMMENT_REFUSAL;
                add(bytes(c));
                at_ += c.size;
                break;
            case '~':
                // A leading tilde, and one right after "=" or ":" (as in an assignment-like argument),
                // is replaced by a home folder.
                if (word_->text.empty() || word_->text.ends_with('=') || word_->text.ends_with(':')) {
                    word_->expands = true;
                }
                add(bytes(c));
                at_ += c.size;
                break;
            case '=':
                if (word_->text.empty()) word_->expands = true;  // zsh replaces =name by the program's path
                add(bytes(c));
                at_ += c.size;
                break;
            case '{':  // brace expansion: {a,b} and {1..3} become several words
            case '*':
            case '?':
            case '[':  // glob characters are replaced by the names they match
                word_->expands = true;
                if (!word_->glob) word_->glob = word_->text.size();
                add(bytes(c));
                at_ += c.size;
                break;
            default:
                add(bytes(c));
                at_ += c.size;
        }
        return std::nullopt;
    }

    // A "$" outside single quotes; gives the refusal, if any, and leaves the reading on the next
    // character.
    std::optional<std::string_view> variable() {
        ++at_;
        if (at_ < command_.size()) {
            Char next = char_at(command_, at_);
            if (next.code == '(' && at_ + 1 < command_.size() && command_[at_ + 1] == '(')
                return EXPANSION_REFUSAL;
            if (next.code == '(') return CHAINED_REFUSAL;
            if (next.code == '\'' || next.code == '"' || next.code == '[') return EXPANSION_REFUSAL;
            if (next.code == '{') {
                // Only ${NAME}: a letter or underscore, then letters, digits and underscores.
                std::size_t end = command_.find('}', at_);
                if (end == std::string_view::npos) return EXPANSION_REFUSAL;
                std::string_view name = command_.substr(at_ + 1, end - at_ - 1);
                auto letter = [](char c) {
                    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
                };
                bool plain = !name.empty() && letter(name[0]) && std::ranges::all_of(name, [&](char c) {
                    return letter(c) || (c >= '0' && c <= '9');
                });
                if (!plain) return EXPANSION_REFUSAL;
            }
            // Anything but white space after "$" may be read by some shell as an expansion: a name,
            // a special parameter, ${...}, $'...' and $"..." quoting, $[...] arithmetic.
            if (!is_white_space(next.code)) word_->expands = true;
            if (subscripted(at_)) return SUBSCRIPT_REFUSAL;
            // The braces of ${NAME} and the special parameters $? and $* are the variable's, not a
            // pattern's: they are taken with the "$" so that they aren't read as glob characters.
            if (next.code == '{') {
                std::size_t end = command_.find('}', at_);
                add(command_.substr(at_ - 1, end - at_ + 2));
                at_ = end + 1;
                return std::nullopt;
            }
            if (next.code == '?' || next.code == '*') {
                add("$");
                add(command_.substr(at_, 1));
                ++at_;
                return std::nullopt;
            }
        }
        add("$");
        return std::nullopt;
    }

    // Whether the parameter named from `from` (just after its "$") is followed at once by "[". zsh puts
    // flags before a name ($#name, $+name, $^name, $=name, $~name, combined too) and takes names of
    // letters beyond ASCII, so the whole run of such characters, and ${...} groups, is passed over.
    bool subscripted(std::size_t from) const {
        auto parameter_char = [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                   static_cast<unsigned char>(c) >= 0x80 ||
                   std::string_view("#+^=~@*?!-$").find(c) != std::string_view::npos;
        };
        std::size_t end = from;
        while (end < command_.size()) {
            if (command_[end] == '{') {
                end = command_.find('}', end);
                if (end == std::string_view::npos) return false;
                ++end;
            } else if (parameter_char(command_[end])) {
                ++end;
            } else {
                break;
            }
        }
        return end > from && end < command_.size() && command_[end] == '[';
    }

    std::string_view command_;
    std::size_t at_ = 0;
    Mode mode_ = Mode::None;
    std::vector<Word> words_;
    std::optional<Word> word_;
};

}  // namespace

std::expected<std::vector<Word>, Refusal> shell_words(std::string_view command) {
    return ShellWords(command).read();
}

std::optional<std::string_view> assigned_variable(std::string_view text) {
    auto equals = text.find('=');
    if (equals == std::string_view::npos || equals == 0) return std::nullopt;
    std::string_view name = text.substr(0, equals);
    // "NAME+=value" appends to the variable, which changes it just as well.
    if (name.size() > 1 && name.ends_with('+')) name.remove_suffix(1);
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (!letter(name[0])) return std::nullopt;
    for (char c : name) {
        if (!letter(c) && !(c >= '0' && c <= '9')) return std::nullopt;
    }
    return name;
}

// ---- Path confinement ----

std::expected<fs::path, Refusal> confined(const fs::path& root, std::string_view path,
                                          std::string_view place) {
    std::error_code ec;
    fs::path resolved_root = fs::canonical(root, ec);
    if (ec) return refuse(fmt::format("{} can't be read: {}", place, ec.message()));

    // The file system would see only the part before a NUL, so the rest couldn't be judged; a path longer
    // than the system takes can't be opened at all, and resolving one costs time with its length.
    if (path.find('\0') != std::string_view::npos || path.size() >= PATH_MAX) {
        return refuse(fmt::format("{} can't be resolved", path.size() >= PATH_MAX ? "the path" : path));
    }
    fs::path written(path);
    fs::path candidate = written.is_absolute() ? written : resolved_root / written;
    auto unresolvable = [&] { return refuse(fmt::format("{} can't be resolved", path)); };
    if (passes_through_proc(candidate)) return refuse(fmt::format("{} is outside {}", path, place));

    // Resolve the part that exists; the components after it are set aside and put back unchanged.
    std::vector<fs::path> set_aside;
    fs::path existing = candidate;
    fs::path resolved;
    for (;;) {
        resolved = fs::canonical(existing, ec);
        if (!ec) break;
        // A link that exists but can't be followed (its target missing, or a loop) could lead
        // anywhere once its target is made.
        std::error_code link_ec;
        if (fs::is_symlink(fs::symlink_status(existing, link_ec)) && !link_ec) return unresolvable();
        fs::path last = existing.filename();
        if (last == "..") return unresolvable();
        if (!existing.has_relative_path()) return unresolvable();
        if (!last.empty()) set_aside.push_back(last);
        existing = existing.parent_path();
    }
    for (auto part = set_aside.rbegin(); part != set_aside.rend(); ++part) resolved /= *part;

    if (!begins_with(resolved, resolved_root)) return refuse(fmt::format("{} is outside {}", path, place));
    return resolved;
}

bool under_git(const fs::path& root, const fs::path& path) {
    fs::path resolved_root = canonical_or_unchanged(root);
    if (!begins_with(path, resolved_root)) return false;
    auto parts = components(path);
    auto start = components(resolved_root).size();
    return std::any_of(parts.begin() + static_cast<std::ptrdiff_t>(start), parts.end(),
                       [](const std::string& part) { return names_git(part); });
}

// ---- The policy ----

Role role_from(models::JobKind kind) {
    switch (kind) {
        case models::JobKind::Triage:
            return Role::Triage;
        case models::JobKind::Plan:
            return Role::Plan;
        case models::JobKind::Build:
        case models::JobKind::Resolve:
            return Role::Build;
        case models::JobKind::Merge:
            break;
    }
    throw std::logic_error("a merge is done without an agent");
}

std::string_view activity(Role role) {
    switch (role) {
        case Role::Triage:
            return "triaging";
        case Role::Plan:
            return "planning";
        case Role::Build:
            return "building";
        case Role::Review:
            return "reviewing";
    }
    return "working";
}

std::string_view Policy::place() const {
    return role == Role::Build || role == Role::Review ? "the worktree" : "the repository";
}

namespace {

bool offered_tool(std::string_view name) {
    return std::ranges::find(OFFERED_TOOLS, name) != OFFERED_TOOLS.end() ||
           std::ranges::find(EDIT_TOOLS, name) != EDIT_TOOLS.end();
}

}  // namespace

Decision Policy::decide(const ToolRequest& request) const {
    if (request.name.starts_with("mcp__tolvane__") || request.name.starts_with("mcp__preview__")) return {};
    // Only our own tool servers are offered: a tool of any other, or one Claude Code has of its own
    // beyond those a session offers, is nothing the rules below know how to judge. (A request the
    // adapter names by its title only still has a kind, which the rules judge by.)
    if (request.name.starts_with("mcp__") ||
        (request.kind == RequestKind::Other && !offered_tool(request.name))) {
        return refuse(
            fmt::format("{} isn't one of the tools offered while {}", request.name, activity(role)));
    }
    // The shell tool runs its command whatever kind the adapter reports it as.
    if (request.name == "Bash") return decide_command(request.input);
    switch (request.kind) {
        case RequestKind::Execute:
            return decide_command(request.input);
        case RequestKind::Fetch:
            return refuse("network access isn't allowed");
        case RequestKind::SwitchMode:
            return refuse("Tolvane sets the permission mode");
        default:
            break;
    }
    if (request.kind == RequestKind::Change ||
        std::ranges::find(EDIT_TOOLS, request.name) != EDIT_TOOLS.end()) {
        return decide_edit(request.input);
    }
    return decide_read(request.name, request.input);
}

namespace {

bool glob_character(char c) {
    return c == '*' || c == '?' || c == '[' || c == '{';
}

// Whether a file pattern can name something above the folder it starts from: a ".." or a leading "~"
// anywhere (braces make an alternative of each part between "{", "," and "}"), or an alternative that
// starts at the top ("{/etc,x}").
bool pattern_climbs(std::string_view pattern) {
    if (pattern.starts_with('~')) return true;
    std::size_t start = 0;
    for (std::size_t at = 0; at <= pattern.size(); ++at) {
        bool boundary =
            at == pattern.size() || std::string_view("/{},").find(pattern[at]) != std::string_view::npos;
        if (!boundary) continue;
        std::string_view part = pattern.substr(start, at - start);
        if (part == ".." || (part.starts_with('~') && start > 0 && pattern[start - 1] != '/')) return true;
        if (at < pattern.size() && (pattern[at] == '{' || pattern[at] == ',') && at + 1 < pattern.size() &&
            pattern[at + 1] == '/') {
            return true;
        }
        start = at + 1;
    }
    return false;
}

// The part of a pattern before its first component with glob characters: "src/*.c" gives "src",
// "/etc/**" gives "/etc", "*.c" gives "".
std::string literal_prefix(std::string_view pattern) {
    fs::path prefix;
    fs::path written(pattern);
    for (const fs::path& part : written) {
        std::string text = part.string();
        if (std::ranges::any_of(text, glob_character)) break;
        prefix /= part;
    }
    // A pattern without glob characters names a file; what the search starts from is its folder.
    if (prefix == written) prefix = prefix.parent_path();
    return prefix.string();
}

}  // namespace

Decision Policy::decide_read(std::string_view tool, const nlohmann::json& input) const {
    for (const std::string& path : path_arguments(input)) TRY(readable_path(path));
    // The search tools take a file pattern too, which can name files of its own anywhere.
    const char* key = tool == "Glob" ? "pattern" : tool == "Grep" ? "glob" : nullptr;
    if (key == nullptr || !input.is_object() || !input.contains(key) || !input[key].is_string()) return {};
    const std::string& pattern = input[key].get_ref<const std::string&>();
    auto outside = [&] { return refuse(fmt::format("{} is outside {}", pattern, place())); };
    if (pattern_climbs(pattern)) return outside();
    std::string prefix = literal_prefix(pattern);
    fs::path base = root;
    if (auto path = input.find("path"); path != input.end() && path->is_string()) {
        base = root / fs::path(path->get<std::string>());
    }
    fs::path start = fs::path(prefix).is_absolute() ? fs::path(prefix) : base / prefix;
    if (!readable_path(start.string())) return outside();
    return {};
}

Decision Policy::decide_edit(const nlohmann::json& input) const {
    bool may_change = role == Role::Build || (role != Role::Review && !also_changeable.empty());
    if (!may_change) return refuse(fmt::format("files can't be changed while {}", activity(role)));
    auto paths = path_arguments(input);
    if (paths.empty()) return refuse("the edit doesn't say which file it changes");
    for (const std::string& path : paths) {
        fs::path resolved = TRY(changeable_path(path));
        if (under_git(root, resolved))
            return refuse(fmt::format("{} is inside .git, which agents can't change", path));
    }
    return {};
}

Decision Policy::decide_paths(std::string_view program, const std::vector<std::string>& paths,
                              Access access) const {
    if (program == "rm" && paths.empty()) return refuse("rm needs the files to remove");
    fs::path resolved_root = canonical_or_unchanged(root);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string& path = paths[i];
        // The sources of a copy are only read.
        bool reading = access == Access::Reading || (program == "cp" && i + 1 < paths.size());
        fs::path resolved = TRY(reading ? readable_path(path) : changeable_path(path));
        if ((program == "rm" || program == "rmdir") && same_path(resolved, resolved_root)) {
            return refuse(fmt::format("{} can't remove the worktree itself", program));
        }
        if (access == Access::Changing && under_git(root, resolved)) {
            return refuse(fmt::format("{} is inside .git, which agents can't change", path));
        }
    }
    return {};
}

// The agent's own file tools may read a leading "~" as the home folder.
std::expected<fs::path, Refusal> Policy::readable_path(std::string_view path) const {
    if (path.starts_with('~')) return refuse(fmt::format("{} is outside {}", path, place()));
    auto inside = confined(root, path, place());
    if (inside) return inside;
    fs::path joined = root / fs::path(path);
    for (const auto* folders : {&also_readable, &also_changeable}) {
        for (const fs::path& folder : *folders) {
            if (auto resolved = confined(folder, joined.string(), "")) return resolved;
        }
    }
    return inside;
}

std::expected<fs::path, Refusal> Policy::changeable_path(std::string_view path) const {
    if (role != Role::Build && (role == Role::Review || also_changeable.empty())) {
        return refuse(fmt::format("files can't be changed while {}", activity(role)));
    }
    if (path.starts_with('~')) return refuse(fmt::format("{} is outside {}", path, place()));
    if (role == Role::Build) return confined(root, path, "the worktree");
    fs::path joined = root / fs::path(path);
    for (const fs::path& folder : also_changeable) {
        if (auto resolved = confined(folder, joined.string(), "")) return resolved;
    }
    std::vector<std::string> shown;
    for (const fs::path& folder : also_changeable) shown.push_back(folder.string());
    return refuse(fmt::format("{} can't be changed while {}: only what's in {}", path, activity(role),
                              join(shown, " or ")));
}

namespace {

// Splits and classifies a command line, up to (not including) the checks of assignments and of the
// program word. Gives the refusal of the splitter or of an empty command otherwise.
std::expected<Command, Refusal> take_apart(const Policy& policy, const nlohmann::json& input,
                                           bool check_assignments) {
    if (!input.is_object() || !input.contains("command") || !input["command"].is_string()) {
        return refuse("the request doesn't say which command to run");
    }
    Command command;
    command.words = TRY(shell_words(input["command"].get_ref<const std::string&>()));
    if (command.words.empty()) return refuse("the command is empty");

    std::size_t at = 0;
    for (; at < command.words.size(); ++at) {
        auto name = assigned_variable(command.words[at].text);
        if (!name) break;
        if (check_assignments && forbidden_assignment(*name)) {
            return refuse(fmt::format("setting {} for a command isn't allowed: it changes what runs", *name));
        }
    }
    if (at == command.words.size()) return refuse("the command is empty");
    command.program = at;
    const Word& program = command.words[at];
    if (program.expands) return refuse("the program to run is named plainly, without variables or ~");

    if (program.text.find('/') != std::string::npos) {
        fs::path written(program.text);
        if (passes_through_proc(written.is_absolute() ? written : policy.root / written)) {
            return refuse(
                "a program can't be run through /proc, which names another process's folders; name it by "
                "its path in the worktree");
        }
    }
    command.name = program_name(program.text);
    for (std::size_t i = at + 1; i < command.words.size(); ++i) command.rest.push_back(command.words[i].text);

    command.what = commands::classify(command.name, command.rest);
    // A program named by a path is whatever file lies there: one the agent made, one of the project's,
    // or a system program, and nothing here can tell which. Only its name is known, so a program that
    // would be let run because of what its name does is judged as an unknown one instead. (Classes
    // that refuse keep their refusal, the more useful thing to tell the agent.)
    using Kind = CommandClass::Kind;
    Kind kind = command.what.kind;
    bool judged_by_name =
        kind == Kind::Reads || kind == Kind::Changes || (kind == Kind::Git && policy.role != Role::Build);
    if (program.text.find('/') != std::string::npos && judged_by_name) {
        command.what = CommandClass::of(Kind::Unknown);
    }
    return command;
}

}  // namespace

namespace {

// Whether `folder` is a git repository of its own, as git finds one: a ".git" entry in it, or the
// files of a repository's own folder (a bare repository).
bool holds_repository(const fs::path& folder) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(folder / ".git", ec))) return true;
    return fs::exists(folder / "HEAD", ec) && fs::is_directory(folder / "objects", ec) &&
           fs::is_directory(folder / "refs", ec);
}

// A reading git command runs only on the task's own repository: its -C folders are readable ones (the
// repository's own git folder among them), and since git looks for a repository from that folder
// upwards, one embedded in the worktree, which brings a configuration of its own that can name
// programs for git to run, is refused. The files its options and git diff's arguments name must lie
// inside the root, judged from the -C folder as git reads them.
Decision decide_git(const Policy& policy, const Command& command) {
    std::string place =
        policy.role == Role::Build || policy.role == Role::Review ? "the worktree" : "the repository";
    fs::path folder;
    for (const std::string& each : command.what.paths) {
        if (each.empty()) continue;
        fs::path next(each);
        folder = next.is_absolute() ? next : folder / next;
    }
    fs::path resolved_root = canonical_or_unchanged(policy.root);
    fs::path resolved_folder = resolved_root;
    if (!folder.empty()) {
        resolved_folder = TRY(policy.readable_path(folder.string()));
        // A readable folder beside the root (another checkout, a design workspace) is a repository of
        // its own, with a configuration that can name programs for git to run.
        if (!begins_with(resolved_folder, resolved_root)) {
            return refuse(fmt::format("{} is outside {}; git runs only on this task's repository",
                                      folder.string(), place));
        }
    }
    for (fs::path at = resolved_folder; begins_with(at, resolved_root) && !same_path(at, resolved_root);
         at = at.parent_path()) {
        if (holds_repository(at)) {
            return refuse(
                fmt::format("{} holds a git repository of its own; git runs only on this task's repository",
                            folder.string()));
        }
    }
    for (const std::string& argument : commands::git_file_arguments(command.rest)) {
        fs::path written(argument);
        fs::path relative = written.is_absolute() || folder.empty() ? written : folder / written;
        TRY(confined(policy.root, relative.string(), place));
    }
    return {};
}

}  // namespace

Decision Policy::decide_command(const nlohmann::json& input) const {
    const Command command = TRY(take_apart(*this, input, true));
    const std::string& name = command.name;
    using Kind = CommandClass::Kind;
    Kind kind = command.what.kind;

    // The programs let run for what they do read variables of their own as programs to run, files to
    // read or configuration (git GNUPGHOME's and the pager's, file MAGIC, date TZ), more of them than a
    // list could hold; a variable may only be set for a program the project allows as a whole.
    if (command.program > 0 && (kind == Kind::Reads || kind == Kind::Changes || kind == Kind::Git)) {
        auto first = assigned_variable(command.words[0].text);
        return refuse(fmt::format("setting {} for a command isn't allowed: it changes what runs",
                                  first.value_or(command.words[0].text)));
    }

    if (kind == Kind::Reads || kind == Kind::Changes || kind == Kind::Git) {
        // Beyond the path arguments themselves: any word the shell changes may turn into several
        // words, or none, and so move a path into a place that wasn't checked.
        // (Building agents may not run git at all, which is the more useful thing to tell them.)
        bool paths_at_stake = (kind == Kind::Git && role != Role::Build) || kind == Kind::Changes ||
                              commands::takes_paths(name);
        for (std::size_t i = command.program + 1; i < command.words.size(); ++i) {
            const Word& word = command.words[i];
            if (!word.expands) continue;
            bool is_path = std::ranges::find(command.what.paths, word.text) != command.what.paths.end();
            if (is_path || paths_at_stake)
                return refuse(fmt::format("{} takes plain paths, without variables or ~", name));
        }
    }

    // diff given a folder compares the files of the same name in it, and in its subfolders with -r,
    // following their links, which can lead anywhere; --no-dereference compares the links themselves.
    if (kind == Kind::Reads && name == "diff" &&
        std::ranges::find(command.rest, "--no-dereference") == command.rest.end()) {
        for (const std::string& path : command.what.paths) {
            auto resolved = readable_path(path);
            std::error_code ec;
            if (resolved && fs::is_directory(*resolved, ec)) {
                return refuse(fmt::format(
                    "diff follows the links in {}, which can lead anywhere; add --no-dereference", path));
            }
        }
    }

    // A glob lists the names in the folder its fixed part names, whatever the program does with them,
    // so that folder is judged as a path read.
    for (std::size_t i = command.program + 1; i < command.words.size(); ++i) {
        const Word& word = command.words[i];
        if (!word.glob) continue;
        std::string_view fixed = std::string_view(word.text).substr(0, *word.glob);
        auto slash = fixed.rfind('/');
        const std::string folder = slash == std::string_view::npos ? std::string(".")
                                   : slash == 0                    ? std::string("/")
                                                                   : std::string(fixed.substr(0, slash));
        // The folder is resolved as a path; what follows it may still climb out of it ("*/../..") or
        // name another place in braces.
        std::string_view rest =
            std::string_view(word.text).substr(slash == std::string_view::npos ? 0 : slash + 1);
        bool unknown =
            fixed.find('$') != std::string_view::npos || fixed.starts_with('=') || fixed.starts_with('~');
        if (unknown || pattern_climbs(rest) || !readable_path(folder))
            return refuse(fmt::format("{} lists names outside {}", word.text, place()));
    }

    auto read_only = [&] {
        return refuse(fmt::format(
            "{} can't be run while {}: only commands that read, such as ls, cat, grep, find and git log, "
            "show, diff "
            "or blame",
            name, activity(role)));
    };

    if (role == Role::Build) {
        switch (kind) {
            case Kind::Reads:
                return decide_paths(name, command.what.paths, Access::Reading);
            case Kind::Changes:
                return decide_paths(name, command.what.paths, Access::Changing);
            case Kind::Git:
                return refuse(fmt::format(
                    "{} isn't allowed; Tolvane commits your work when you complete a step", name));
            case Kind::RunsInlineCode:
                return refuse(
                    "running code given on the command line isn't allowed; put it in a file in the "
                    "worktree and run "
                    "that");
            case Kind::Network:
                return refuse(fmt::format(
                    "{} reaches the network, which agents don't; what the project needs comes from its setup "
                    "command",
                    name));
            case Kind::Refused:
                return refuse(command.what.reason);
            case Kind::Unknown:
                break;
        }

        std::vector<std::string> same_program;
        std::optional<Refusal> option_given;
        for (const std::string& entry : allowed) {
            auto entry_words = split_white_space(entry);
            if (entry_words.empty() || entry_words[0] != name) continue;
            same_program.push_back(fmt::format("`{}`", entry));
            if (command.rest.size() + 1 < entry_words.size() ||
                !std::equal(entry_words.begin() + 1, entry_words.end(), command.rest.begin())) {
                continue;
            }
            // An entry of one word lets the program run with anything. A longer one names what the
            // program runs: an option of the program's own after it (npm test --script-shell=...) can
            // change that, so options come only after "--", where they are the run's own.
            // Variables set for the program configure it just as its options do (npm_config_*,
            // NPM_CONFIG_USERCONFIG, any program's own), so they too come only with a program the
            // project allows whole.
            if (command.program > 0 && entry_words.size() > 1) {
                auto first = assigned_variable(command.words[0].text);
                option_given =
                    Refusal{fmt::format("setting {} for a command isn't allowed: it changes what runs; the "
                                        "project allows {} only "
                                        "as `{}`",
                                        first.value_or(command.words[0].text), name, entry)};
                continue;
            }
            auto after = command.rest.begin() + static_cast<std::ptrdiff_t>(entry_words.size() - 1);
            auto option = entry_words.size() == 1
                              ? command.rest.end()
                              : std::find_if(after, command.rest.end(),
                                             [](const auto& w) { return w.starts_with('-'); });
            if (option == command.rest.end() || *option == "--") return {};
            option_given = Refusal{fmt::format(
                "{} is allowed as `{}`, but an option of its own such as {} can change what it runs; put the "
                "options after --, as in `{} -- {}`",
                name, entry, *option, entry, *option)};
        }
        if (option_given) return std::unexpected(*option_given);
        if (!same_program.empty()) {
            return refuse(fmt::format("{} may only be run as {}, as the project allows it", name,
                                      join(same_program, " or ")));
        }
        bool editor = name == "perl" || name == "sed" || name == "awk";
        return refuse(fmt::format("{} isn't on this project's allow-list (allowed: {}){}", name,
                                  allowed.empty() ? std::string("none") : join(allowed, ", "),
                                  editor ? "; to change a file, use the Edit tool" : ""));
    }

    switch (kind) {
        case Kind::Reads:
            return decide_paths(name, command.what.paths, Access::Reading);
        case Kind::Changes:
            if (role == Role::Review || also_changeable.empty()) return read_only();
            return decide_paths(name, command.what.paths, Access::Changing);
        case Kind::Git:
            if (!commands::git_only_reads(command.rest)) return read_only();
            return decide_git(*this, command);
        default:
            return read_only();
    }
}

std::optional<std::string> Policy::unlisted_program(const ToolRequest& request) const {
    if (role != Role::Build || request.kind != RequestKind::Execute) return std::nullopt;
    auto taken = take_apart(*this, request.input, false);
    // A command refused before its program is known names nothing to offer; decide gives the refusal.
    if (!taken) return std::nullopt;
    if (!models::is_utf8(last_component(taken->words[taken->program].text))) return std::nullopt;
    if (taken->what.kind != CommandClass::Kind::Unknown) return std::nullopt;
    for (const std::string& entry : allowed) {
        auto entry_words = split_white_space(entry);
        if (!entry_words.empty() && entry_words[0] == taken->name) return std::nullopt;
    }
    if (taken->name == "perl" || taken->name == "sed" || taken->name == "awk") return std::nullopt;
    return taken->name;
}

}  // namespace tolvane::agent::policy
