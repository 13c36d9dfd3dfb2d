/*
 * Turns the text typed into the board's forms into values the engine takes, and turns setting
 * changes back into text for editing. Raw text passes through decode(), which trim(), pieces() and
 * words() use to step by whole UTF-8 characters; setup(), check() and server() build commands on
 * words(), and setting() and edited_change() build on those in turn. Refused input comes back as a
 * sentence in the error of a Checked result, passed up unchanged by the callers. Nothing here
 * keeps state between calls, so the functions can be called in any order. change_fields() and
 * edited_change() are two halves of one edit: the first gives the text to show, the second reads
 * it back.
 */
#include "forms/form_data.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "checks/run.hpp"
#include "display.hpp"

namespace tolvane_board::form_data {

namespace {

using tolvane::engine::OptionChanges;
namespace options = tolvane::engine::options;
namespace models = tolvane::models;

constexpr std::string_view UNCLOSED_QUOTE = "a quote in the command isn't closed";
constexpr std::string_view TRAILING_BACKSLASH = "the command ends with a backslash";
constexpr std::string_view MARKED = "this setting change is marked as it is, not edited";
constexpr std::string_view TIMEOUT = "the check timeout is a number of minutes";
constexpr std::string_view FILE_SIZE = "the largest file is a whole number of MiB";
constexpr std::string_view SECRET_WITHOUT_NAME =
    "give the secret as NAME=value, the name letters, digits and _";

std::string give_the(std::string_view what) {
    return fmt::format("give the {}", what);
}

// One UTF-8 character at `at`: its code point (U+FFFD for a broken sequence) and its length in bytes.
std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t at) {
    // The cast matters: where char is signed, bytes from 0x80 up would be negative and the range
    // tests below would go wrong. The caller must pass `at` inside the text, since the lead byte
    // is read unchecked.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    if (lead < 0x80) return {lead, 1};
    // The lead byte alone sets the length. A stray continuation byte (0x80 to 0xBF) gets length 1
    // and is reported as broken on the next line, as is a sequence cut off by the end of the text.
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (length == 1 || at + length > text.size()) return {0xFFFD, 1};
    // Keeps only the lead byte's payload bits: 5, 4 or 3 of them for lengths 2, 3 and 4. For "é",
    // bytes C3 A9, this leaves 0x03, and the loop makes (0x03 << 6) | 0x29 = 0xE9.
    char32_t code = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        // A broken sequence counts as one byte, so the caller resumes at the very next byte and
        // doesn't swallow a valid character that follows. The length is never 0, which is what
        // lets the callers' loops end.
        if ((byte(at + i) & 0xC0) != 0x80) return {0xFFFD, 1};
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    return {code, length};
}

// Unicode's White_Space property.
bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The pieces of the text between commas (and, with `at_spaces`, white space), trimmed, empty ones dropped.
std::vector<std::string> pieces(std::string_view text, bool at_spaces) {
    // With `at_spaces` false, "generated files, vendor,," gives "generated files" and "vendor";
    // with it true the same text gives three pieces, "generated", "files" and "vendor".
    std::vector<std::string> out;
    std::string current;
    auto flush = [&] {
        auto piece = trim(current);
        if (!piece.empty()) out.emplace_back(piece);
        current.clear();
    };
    for (std::size_t at = 0; at < text.size();) {
        auto [code, length] = decode(text, at);
        // Separators are compared as code points, so a no-break or ideographic space splits as a
        // plain one does. Bytes of a broken sequence decode to U+FFFD, which is no separator, and
        // are copied through as they were.
        if (code == U',' || (at_spaces && is_space(code)))
            flush();
        else
            current.append(text.substr(at, length));
        at += length;
    }
    // The last piece has no separator after it, so it is flushed here; after a trailing comma this
    // adds nothing, because flush drops empty pieces.
    flush();
    return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

// A whole number of minutes: digits with an optional leading "+", at least 1, whose seconds fit in 64 bits.
// A number too large for that is refused with its own sentence, never wrapped round into a short limit.
Checked<std::uint64_t> minutes(std::string_view text) {
    // from_chars takes no leading "+", so one is removed here. Only one: in "++5" the second is
    // refused by the digit test below.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::unexpected(std::string(TIMEOUT));
    for (char c : text)
        if (c < '0' || c > '9') return std::unexpected(std::string(TIMEOUT));
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    constexpr auto most = std::numeric_limits<std::uint64_t>::max() / 60;
    // A number can be too large in two ways. Past 64 bits from_chars reports out of range and
    // leaves `value` at 0, so the error has to be tested as well as the value; a number that does
    // fit may still exceed 307445734561825860, above which multiplying by 60 for seconds would
    // wrap.
    if (error == std::errc::result_out_of_range || (error == std::errc() && value > most))
        return std::unexpected(fmt::format("the check timeout is too long: give at most {} minutes", most));
    if (error != std::errc() || end != text.data() + text.size())
        return std::unexpected(std::string(TIMEOUT));
    // Zero is refused with the general sentence; a blank field, which setting() handles before
    // calling this, is the way to give no limit of one's own.
    if (value == 0) return std::unexpected(std::string(TIMEOUT));
    return value;
}

// A whole number of MiB, at least 1, whose bytes fit in 64 bits; a larger one is refused, never wrapped
// round into a small limit.
Checked<std::uint64_t> mebibytes(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    // The digits are checked first so that signs, units and inner spaces such as "5 MB" get the
    // general sentence, and what is left for from_chars to fail on is size.
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
        return std::unexpected(std::string(FILE_SIZE));
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Shifting the largest 64-bit number right by 20 gives 17592186044415, the largest count whose
    // shift back to bytes at the end loses no high bits.
    constexpr auto most = std::numeric_limits<std::uint64_t>::max() >> 20;
    if (error == std::errc::result_out_of_range || (error == std::errc() && value > most))
        return std::unexpected(fmt::format("the largest file is too large: give at most {} MiB", most));
    if (error != std::errc() || end != text.data() + text.size() || value == 0)
        return std::unexpected(std::string(FILE_SIZE));
    // One MiB is 2^20 bytes, so "3" comes back as 3145728. The result is in bytes, unlike
    // minutes(), which leaves the conversion to its caller.
    return value << 20;
}

// Lines made here fill edit fields whose text edited_change() splits again with words(), so the
// quoting used for display has to be one that words() understands.
std::string display_line(const std::string& command, const std::vector<std::string>& args) {
    return tolvane::display::command_line(command, args);
}

}  // namespace

std::string Setting::name() const {
    switch (kind) {
        case Kind::Setup:
            return "Setup";
        case Kind::Model:
            return "Model";
        case Kind::JobModel:
            // The agent kind is part of the name because each agent has a model setting of its
            // own; without it they would all share one name.
            return fmt::format("JobModel({})", models::agent_kind_text(agent));
        case Kind::CheckTimeout:
            return "CheckTimeout";
        case Kind::MaxFileSize:
            return "MaxFileSize";
        case Kind::AllowCommand:
            return "AllowCommand";
        case Kind::AllowHost:
            return "AllowHost";
        case Kind::Variable:
            return "Variable";
        case Kind::Secret:
            return "Secret";
        case Kind::Name:
            return "Name";
        case Kind::MainBranch:
            return "MainBranch";
        case Kind::Description:
            return "Description";
    }
    return "Setup";
}

std::string_view source_kind_name(SourceKind kind) {
    switch (kind) {
        case SourceKind::Scratch:
            return "Scratch";
        case SourceKind::Folder:
            return "Folder";
        case SourceKind::Clone:
            return "Clone";
    }
    return "Scratch";
}

// Returns a view into `text`, not a copy, so the caller must keep the text alive for as long as
// the result is used. Text of white space alone gives an empty view.
std::string_view trim(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        auto [code, length] = decode(text, start);
        if (!is_space(code)) break;
        start += length;
    }
    std::size_t end = text.size();
    while (end > start) {
        // Step back to the start of the last character.
        std::size_t back = end - 1;
        while (back > start && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80) --back;
        // Going backwards, the start of the last character is found by skipping continuation
        // bytes, then decoded to see whether it really reaches `end`. For a space followed by a
        // stray byte 0x80, the step back lands on the space, whose length of 1 doesn't reach the
        // end, so trimming stops and the stray byte is kept.
        auto [code, length] = decode(text, back);
        if (!is_space(code) || back + length != end) break;
        end = back;
    }
    return text.substr(start, end - start);
}

// Splits a command line much as a shell does, but only for white space, quotes and backslashes:
// `$`, `|`, `*` and `;` are ordinary characters. Quoted and bare parts that touch form one word,
// so a"b c"d is the single word "ab cd". Blank text gives an empty list, not an error, and each
// caller decides what that means.
Checked<std::vector<std::string>> words(std::string_view text) {
    std::vector<std::string> out;
    std::string word;
    // Tells an empty word from no word. An opening quote sets it, so '' yields an empty argument,
    // while a run of several spaces yields nothing.
    bool started = false;
    char quote = 0;
    for (std::size_t at = 0; at < text.size();) {
        auto [code, length] = decode(text, at);
        std::string_view character = text.substr(at, length);
        at += length;
        if (quote == 0) {
            if (is_space(code)) {
                // The exchange hands the finished word over and leaves `word` empty for the next
                // one, which a plain move would not promise.
                if (started) out.push_back(std::exchange(word, {}));
                started = false;
            } else if (code == U'\'' || code == U'"') {
                quote = static_cast<char>(code);
                started = true;
            } else if (code == U'\\') {
                // `at` already points past the backslash here, so reaching the end means there is
                // nothing for it to escape.
                if (at >= text.size()) return std::unexpected(std::string(TRAILING_BACKSLASH));
                auto [next, next_length] = decode(text, at);
                (void)next;
                word.append(text.substr(at, next_length));
                at += next_length;
                started = true;
            } else {
                word.append(character);
                started = true;
            }
        } else if (code == static_cast<char32_t>(quote)) {
            // Closing a quote doesn't end the word; only white space outside quotes or the end of
            // the text does.
            quote = 0;
        } else if (quote == '"' && code == U'\\') {
            // Inside double quotes a backslash is dropped before whatever character follows, so
            // "a\nb" gives "anb", with no line break. Inside single quotes it is an ordinary
            // character and falls to the last branch.
            if (at >= text.size()) return std::unexpected(std::string(TRAILING_BACKSLASH));
            auto [next, next_length] = decode(text, at);
            (void)next;
            word.append(text.substr(at, next_length));
            at += next_length;
        } else {
            word.append(character);
        }
    }
    // This comes before the last word is added, so a half-quoted command is refused whole and
    // never run with a guessed ending.
    if (quote != 0) return std::unexpected(std::string(UNCLOSED_QUOTE));
    if (started) out.push_back(std::move(word));
    return out;
}

// Blank text is a valid answer, a result holding an empty optional, and differs from an error.
// Callers must therefore test twice: first that the text could be read, then whether there is a
// command. "npm ci" gives the command "npm" with the one argument "ci".
Checked<std::optional<SetupCommand>> setup(std::string_view text) {
    auto split = words(text);
    if (!split) return std::unexpected(split.error());
    if (split->empty()) return std::optional<SetupCommand>();
    SetupCommand command{split->front(), {split->begin() + 1, split->end()}};
    return std::optional<SetupCommand>(std::move(command));
}

// What `text` means depends on the kind: a command line, a file pattern, or nothing at all for a
// review, whose details with_review() adds afterwards. `file_rule_optional` counts only for a file
// check, where it is stored inverted as "required".
Checked<CheckDefinition> check(std::string_view name, CheckFormKind kind, std::string_view text,
                               bool file_rule_optional, bool optional, bool needs_servers) {
    auto trimmed_name = trim(name);
    if (trimmed_name.empty()) return std::unexpected(std::string("the check needs a name"));
    auto trimmed = trim(text);
    models::CheckKind check_kind;
    switch (kind.kind) {
        case CheckFormKind::Kind::Command: {
            auto split = words(trimmed);
            if (!split) return std::unexpected(split.error());
            if (split->empty()) return std::unexpected(std::string("give the command to run"));
            check_kind =
                models::CommandCheck{split->front(), {split->begin() + 1, split->end()}, std::nullopt};
            break;
        }
        case CheckFormKind::Kind::File:
            // The pattern is tested after trimming and stored in the same trimmed form, so the
            // text that passed the test is the text that is kept.
            if (!tolvane::checks::is_confined_pattern(trimmed))
                return std::unexpected(
                    std::string("the pattern must be relative and stay inside the worktree"));
            check_kind = models::FileCheck{std::string(trimmed), !file_rule_optional};
            break;
        case CheckFormKind::Kind::Review:
            // The review starts with empty lists and a default for what it blocks; with_review()
            // overwrites all three.
            check_kind = models::ReviewCheck{kind.review, {}, {}, Blocks::Reviewers};
            break;
    }
    auto definition = CheckDefinition::make(std::string(trimmed_name), std::move(check_kind));
    definition.optional = optional;
    // Only a command check can ask for servers. The flag is dropped for the other kinds, so a box
    // left ticked before the kind was switched has no effect.
    definition.servers = kind.kind == CheckFormKind::Kind::Command && needs_servers;
    return definition;
}

CheckDefinition with_review(CheckDefinition definition, std::string_view look_for,
                            std::string_view leave_alone, Blocks blocks) {
    // A definition of another kind comes back unchanged, so callers can pass any check without
    // testing its kind first.
    if (auto* review = definition.kind.get_if<models::ReviewCheck>()) {
        review->look_for = std::string(trim(look_for));
        // Split at commas only, so an entry may hold spaces of its own.
        review->leave_alone = pieces(leave_alone, false);
        review->blocks = blocks;
    }
    return definition;
}

Checked<CheckDefinition> edited_check(const CheckDefinition& existing, std::string_view name,
                                      CheckFormKind kind, std::string_view text, bool optional,
                                      bool needs_servers) {
    // The form has no field for whether a file rule is required, so the answer is taken from the
    // existing check. When that one wasn't a file check, the new rule is required.
    const auto* file = existing.kind.get_if<models::FileCheck>();
    auto made = check(name, kind, text, file && !file->required, optional, needs_servers);
    if (!made) return made;
    const auto* old_command = existing.kind.get_if<models::CommandCheck>();
    // The timeout isn't among the inputs of check(), so without this copy every edit would lose
    // it. It carries over only when the check was a command before and still is.
    if (auto* command = made->kind.get_if<models::CommandCheck>(); command && old_command)
        command->timeout = old_command->timeout;
    return made;
}

Checked<ServerDefinition> server(std::string_view name, std::string_view command, ReadyKind ready,
                                 std::string_view ready_text, std::string_view ports, bool service) {
    auto trimmed_name = trim(name);
    if (trimmed_name.empty()) return std::unexpected(std::string("the server needs a name"));
    auto split = words(command);
    if (!split) return std::unexpected(split.error());
    if (split->empty()) return std::unexpected(std::string("give the command that runs the server"));
    auto text = trim(ready_text);
    models::Readiness readiness;
    switch (ready) {
        case ReadyKind::Path:
            // A blank path means the server's root page, while the other two kinds of readiness
            // refuse blank text because they have no sensible default.
            readiness = models::HttpReady{text.empty() ? std::string("/") : std::string(text)};
            break;
        case ReadyKind::Output:
            if (text.empty())
                return std::unexpected(std::string("give the text its output says when it's ready"));
            readiness = models::OutputReady{std::string(text)};
            break;
        case ReadyKind::Command: {
            // This is tested before the probe is split, so a server that isn't a service gets this
            // sentence even when its probe text is also malformed.
            if (!service)
                return std::unexpected(std::string("only a service can be ready when a command succeeds"));
            auto probe = words(text);
            if (!probe) return std::unexpected(probe.error());
            if (probe->empty())
                return std::unexpected(std::string("give the command that succeeds once it's ready"));
            readiness = models::CommandReady{probe->front(), {probe->begin() + 1, probe->end()}};
            break;
        }
    }
    ServerDefinition definition;
    definition.name = std::string(trimmed_name);
    definition.command = split->front();
    definition.args.assign(split->begin() + 1, split->end());
    definition.ready = std::move(readiness);
    // Ports may be separated by commas, spaces or both: "web, api db" gives three. edited_change()
    // relies on this when it joins them with spaces.
    definition.ports = pieces(ports, true);
    definition.service = service;
    return definition;
}

// Gives one of three results: an error, an update to apply, or an empty optional when there is
// nothing to do. A blank field means different things by kind: Setup, the models and the limits
// still send an update, the name and main branch refuse, and the fields that add an entry to a
// list send nothing.
Checked<std::optional<SettingUpdate>> setting(Setting field, std::string_view raw) {
    using Kind = Setting::Kind;
    std::string text(trim(raw));
    // This local name hides the namespace alias `options` in plain calls only. Before `::` the
    // language looks up just namespaces, types and templates, so options::check_program() below
    // still reaches the engine.
    auto options = [](OptionChanges changes) { return std::optional<SettingUpdate>(std::move(changes)); };
    auto engine_text = [](const auto& error) { return std::unexpected(error.text()); };
    switch (field.kind) {
        case Kind::Setup: {
            auto command = setup(text);
            if (!command) return std::unexpected(command.error());
            return std::optional<SettingUpdate>(SetupUpdate{std::move(*command)});
        }
        case Kind::Model: {
            OptionChanges changes;
            // Blank text still produces an update, one that carries an empty optional, so clearing
            // the field is itself a change to apply.
            changes.model = text.empty() ? std::optional<std::string>() : std::optional<std::string>(text);
            return options(std::move(changes));
        }
        case Kind::JobModel: {
            OptionChanges changes;
            changes.job_models.emplace_back(
                field.agent, text.empty() ? std::optional<std::string>() : std::optional<std::string>(text));
            return options(std::move(changes));
        }
        case Kind::CheckTimeout: {
            OptionChanges changes;
            if (text.empty()) {
                changes.check_timeout = std::optional<models::Duration>();
            } else {
                auto count = minutes(text);
                if (!count) return std::unexpected(std::move(count.error()));
                // The multiplication can't overflow, because minutes() refuses any count whose
                // seconds don't fit: "5" becomes 300 seconds.
                changes.check_timeout =
                    std::optional<models::Duration>(models::Duration::from_secs(*count * 60));
            }
            return options(std::move(changes));
        }
        case Kind::MaxFileSize: {
            OptionChanges changes;
            if (text.empty()) {
                // A blank field writes the default size out as a number, where the blank timeout
                // above passes an empty optional.
                changes.max_file_size = models::DEFAULT_MAX_FILE_SIZE;
            } else {
                auto bytes = mebibytes(text);
                if (!bytes) return std::unexpected(std::move(bytes.error()));
                changes.max_file_size = *bytes;
            }
            return options(std::move(changes));
        }
        case Kind::Name: {
            if (text.empty()) return std::unexpected(std::string("the project needs a name"));
            OptionChanges changes;
            changes.name = text;
            return options(std::move(changes));
        }
        case Kind::MainBranch: {
            if (text.empty()) return std::unexpected(std::string("give the main branch"));
            OptionChanges changes;
            changes.main_branch = text;
            return options(std::move(changes));
        }
        case Kind::Description: {
            OptionChanges changes;
            // Blank is accepted here, unlike for the name and main branch, and sets an empty
            // description.
            changes.description = text;
            return options(std::move(changes));
        }
        case Kind::AllowCommand: {
            if (text.empty()) return std::optional<SettingUpdate>();
            // The engine's own check runs before the change is built, so a refusal reaches the
            // form at once in the engine's words.
            if (auto checked = options::check_program(text); !checked) return engine_text(checked.error());
            OptionChanges changes;
            changes.allow_programs.push_back(text);
            return options(std::move(changes));
        }
        case Kind::AllowHost: {
            if (text.empty()) return std::optional<SettingUpdate>();
            if (auto checked = options::check_host(text); !checked) return engine_text(checked.error());
            OptionChanges changes;
            changes.allow_hosts.push_back(text);
            return options(std::move(changes));
        }
        case Kind::Variable:
        case Kind::Secret: {
            if (text.empty()) return std::optional<SettingUpdate>();
            // A secret pasted without its name would come back in the engine's sentence, which the board
            // shows and logs: this refusal does not repeat what was typed.
            if (field.kind == Kind::Secret && text.find('=') == std::string::npos)
                return std::unexpected(std::string(SECRET_WITHOUT_NAME));
            auto parsed = options::parse_variable(text);
            if (!parsed) return engine_text(parsed.error());
            OptionChanges changes;
            (field.kind == Kind::Variable ? changes.set_variables : changes.set_secrets)
                .push_back(std::move(*parsed));
            return options(std::move(changes));
        }
    }
    return std::optional<SettingUpdate>();
}

// Gives the text an edit form starts with, or none when the change can't be edited as text: one
// that carries no value, a check that isn't a command, or a kind not listed here. The secret of a
// setting is never turned into text by a branch of its own.
std::optional<ChangeFields> change_fields(const SettingChange& change) {
    return std::visit(
        [](const auto& c) -> std::optional<ChangeFields> {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, SettingChange::About>) {
                return ChangeFields{c.text, std::nullopt, true};
            } else if constexpr (std::is_same_v<C, SettingChange::Setup>) {
                if (!c.setup) return std::nullopt;
                return ChangeFields{display_line(c.setup->command, c.setup->args), std::nullopt, false};
            } else if constexpr (std::is_same_v<C, SettingChange::Server>) {
                if (!c.server) return std::nullopt;
                ReadyText ready;
                const auto& r = c.server->ready;
                // The `template` keyword is needed because the type of `r` depends on the lambda's
                // parameter; without it the `<` would be read as a comparison.
                if (const auto* http = r.template get_if<models::HttpReady>())
                    ready = {ReadyKind::Path, http->path};
                else if (const auto* output = r.template get_if<models::OutputReady>())
                    ready = {ReadyKind::Output, output->text};
                else if (const auto* command = r.template get_if<models::CommandReady>())
                    ready = {ReadyKind::Command, display_line(command->command, command->args)};
                return ChangeFields{display_line(c.server->command, c.server->args), std::move(ready), false};
            } else if constexpr (std::is_same_v<C, SettingChange::Check>) {
                if (!c.check) return std::nullopt;
                const auto* command = c.check->kind.template get_if<models::CommandCheck>();
                // File and review checks have no command line to put in the field, so they offer
                // no edit.
                if (!command) return std::nullopt;
                return ChangeFields{display_line(command->command, command->args), std::nullopt, false};
            } else if constexpr (std::is_same_v<C, SettingChange::Login>) {
                if (!c.username) return std::nullopt;
                return ChangeFields{*c.username, std::nullopt, false};
            } else if constexpr (std::is_same_v<C, SettingChange::Variable>) {
                if (!c.value) return std::nullopt;
                return ChangeFields{*c.value, std::nullopt, false};
            } else {
                return std::nullopt;
            }
        },
        change.value);
}

// Builds a new change from the edited text and leaves the given one untouched. The name of a
// server, check or variable comes from the old change, so an edit alters the value and never which
// setting it belongs to.
Checked<SettingChange> edited_change(const SettingChange& change, std::string_view text,
                                     const std::optional<ReadyText>& readiness) {
    const std::string marked(MARKED);
    return std::visit(
        [&](const auto& c) -> Checked<SettingChange> {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, SettingChange::About>) {
                return SettingChange{SettingChange::About{std::string(trim(text))}};
            } else if constexpr (std::is_same_v<C, SettingChange::Setup>) {
                auto command = setup(text);
                if (!command) return std::unexpected(command.error());
                // setup() accepts blank text as "no command", but an edited change must still set
                // one, so the empty optional is turned into a refusal here.
                if (!*command) return std::unexpected(give_the("command"));
                return SettingChange{SettingChange::Setup{std::move(*command)}};
            } else if constexpr (std::is_same_v<C, SettingChange::Server>) {
                if (!c.server) return std::unexpected(marked);
                // With no readiness given, the server counts as ready by the path "/", the same
                // default that server() uses for a blank path.
                ReadyText ready = readiness.value_or(ReadyText{ReadyKind::Path, "/"});
                auto made = server(c.name, text, ready.first, ready.second, join(c.server->ports, " "),
                                   c.server->service);
                if (!made) return std::unexpected(made.error());
                return SettingChange{SettingChange::Server{c.name, std::move(*made)}};
            } else if constexpr (std::is_same_v<C, SettingChange::Check>) {
                if (!c.check) return std::unexpected(marked);
                auto made =
                    check(c.name, CheckFormKind::command(), text, false, c.check->optional, c.check->servers);
                if (!made) return std::unexpected(made.error());
                const auto* old_command = c.check->kind.template get_if<models::CommandCheck>();
                // As in edited_check(), the rebuilt command has to be given the old timeout again,
                // or editing the command line would drop it.
                if (auto* command = made->kind.template get_if<models::CommandCheck>();
                    command && old_command)
                    command->timeout = old_command->timeout;
                return SettingChange{SettingChange::Check{c.name, std::move(*made)}};
            } else if constexpr (std::is_same_v<C, SettingChange::Login>) {
                auto user = trim(text);
                if (user.empty()) return std::unexpected(give_the("username"));
                return SettingChange{SettingChange::Login{std::string(user)}};
            } else if constexpr (std::is_same_v<C, SettingChange::Variable>) {
                // A value is kept exactly as typed: its spaces may matter.
                if (auto checked = options::check_variable(c.name, text); !checked)
                    return std::unexpected(checked.error().text());
                return SettingChange{SettingChange::Variable{c.name, std::string(text)}};
            } else {
                return std::unexpected(marked);
            }
        },
        change.value);
}

// Turns the edited rows into a plan, keeping their order. A row whose text is blank is left out
// together with its details, which makes emptying a row a way to remove it. Details are read for
// steps only.
models::Plan plan(std::string_view summary, const std::vector<EntryText>& entries) {
    models::Plan out;
    out.summary = std::string(trim(summary));
    for (const EntryText& entry : entries) {
        std::string text(trim(entry.text));
        if (text.empty()) continue;
        switch (entry.kind) {
            case EntryKind::Step:
                out.entries.push_back(
                    models::PlanEntry::detailed_step(std::move(text), std::string(trim(entry.details))));
                break;
            case EntryKind::Heading:
                out.entries.push_back(models::PlanEntry::heading(std::move(text)));
                break;
            case EntryKind::Paragraph:
                out.entries.push_back(models::PlanEntry::paragraph(std::move(text)));
                break;
        }
    }
    return out;
}

Checked<NewProject> new_project(SourceKind source, std::string_view raw_url, std::string_view raw_folder,
                                std::string_view raw_name, const std::optional<std::string>& home) {
    std::string url(trim(raw_url)), folder(trim(raw_folder)), name(trim(raw_name));
    // Required fields are checked before the path is worked out, so a missing field is reported
    // ahead of an unknown home folder. The name is required only for a project made from scratch.
    switch (source) {
        case SourceKind::Scratch:
            if (name.empty()) return std::unexpected(std::string("enter the new project's name"));
            if (folder.empty())
                return std::unexpected(std::string("enter the folder to create the project in"));
            break;
        case SourceKind::Folder:
            if (folder.empty())
                return std::unexpected(std::string("enter the path of the project's repository"));
            break;
        case SourceKind::Clone:
            if (url.empty()) return std::unexpected(std::string("enter the URL of the repository to clone"));
            if (folder.empty())
                return std::unexpected(std::string("enter the folder to clone the repository into"));
            break;
    }
    std::filesystem::path path;
    // Only "~" alone or before a slash stands for the home folder; a form such as "~name/src" is
    // kept as an ordinary relative path. `home` may be missing as long as the folder doesn't use
    // it.
    if (folder == "~" || folder.starts_with("~/")) {
        if (!home) return std::unexpected(std::string("can't tell where ~ is; enter the whole path"));
        std::string_view rest(folder);
        rest.remove_prefix(1);
        while (rest.starts_with('/')) rest.remove_prefix(1);
        // The slashes after "~" had to go first, because joining a path with an absolute one
        // discards the left side. With home "/home/me", "~//src" becomes "/home/me/src", where
        // "/src" left as it was would have replaced the home folder.
        path = rest.empty() ? std::filesystem::path(*home) : std::filesystem::path(*home) / std::string(rest);
    } else {
        path = folder;
    }
    std::optional<std::string> given = name.empty() ? std::nullopt : std::optional<std::string>(name);
    switch (source) {
        case SourceKind::Scratch:
            // Here the name travels inside the source and the separate name stays empty; for the
            // other two sources a blank name is passed on as none.
            return NewProject{ScratchSource{name, path}, std::nullopt};
        case SourceKind::Folder:
            return NewProject{FolderSource{path}, given};
        case SourceKind::Clone:
            return NewProject{CloneSource{url, path}, given};
    }
    return NewProject{FolderSource{path}, given};
}

}  // namespace tolvane_board::form_data
