/*
 * Lets an agent session use a browser: start servers, open and act on a page, take screenshots and
 * draw designs. A request reaches `run_call`, which runs it on the blocking pool;
 * `PreviewTools::call` checks the name against the tools this session is offered, parses the
 * arguments and picks the method. The methods share the session's scope, which decides the
 * workspace, and the page open for that workspace, so a page must be open before a tool can act on
 * it. Actions, but not a plain `read`, are recorded in the run, and failures travel as `ToolError`
 * until `result_of` makes them text for the agent.
 */
#include "agent/tools/preview.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "engine.hpp"
#include "engine/designs.hpp"
#include "engine/notes.hpp"
#include "models/agent_kind.hpp"
#include "models/check.hpp"
#include "models/design.hpp"
#include "models/job.hpp"
#include "models/plan.hpp"
#include "models/quoted.hpp"
#include "preview/servers/host.hpp"
#include "preview/workspace.hpp"
#include "process/process.hpp"
#include "telemetry.hpp"
#include "write_whole.hpp"

namespace tolvane::agent::preview_tools {

namespace fs = std::filesystem;
using policy::Role;

namespace {

std::unexpected<ToolError> fail(std::string sentence) {
    return std::unexpected(ToolError{std::move(sentence)});
}

constexpr std::string_view TARGET = "tolvane::agent::preview_tools";
constexpr std::string_view NO_PAGE =
    "no page is open; call `start_servers`, then `open` one of their addresses";
// Runs on the focused element, so `replace_text` has to focus the field first. The guards make it
// do nothing, instead of raising a script error, when nothing is focused or the element has no
// `select`.
constexpr std::string_view SELECT_SCRIPT =
    "document.activeElement && document.activeElement.select && document.activeElement.select()";

// The integer fields' formats, by their keys, which no two records use differently.
const std::vector<std::pair<std::string, std::string>>& integer_formats() {
    static const std::vector<std::pair<std::string, std::string>> formats = {
        {"ref", "int64"}, {"seconds", "uint64"}, {"demonstration", "uint"}};
    return formats;
}

// Text that's all white space gives an empty string; without that early return, `substr` from
// `npos` would throw.
std::string trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\r\n\f\v";
    auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(space);
    return std::string(text.substr(first, last - first + 1));
}

std::string joined(const std::vector<std::string>& parts, std::string_view between) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += between;
        out += parts[i];
    }
    return out;
}

// A design folder as given, without surrounding white space and trailing slashes, when it is a plain
// relative path.
std::expected<std::string, ToolError> design_folder(std::string_view given) {
    // For example, " export-dialog/ " becomes "export-dialog". Trimming comes first, as a trailing
    // space would hide the slash. The refusal quotes the folder as it was given, not the trimmed
    // form.
    std::string folder = trimmed(given);
    while (folder.ends_with('/')) folder.pop_back();
    if (!models::is_relative_path(folder))
        return fail(
            fmt::format("{} isn't a folder of the designs workspace; give one such as \"export-dialog\"",
                        models::quote(given)));
    return folder;
}

template <class T>
std::expected<T, ToolError> text_error(std::expected<T, preview::browser::BrowserError> value) {
    if (!value) return fail(value.error().text());
    return std::move(*value);
}

// The fixed pause after an action that may change the page, so what is read next has a chance to
// show its effect. It blocks its thread, which suits the blocking pool that `run_call` uses.
void settle() {
    std::this_thread::sleep_for(SETTLE);
}

Outcome text(std::string value) {
    return Blocks{std::move(value)};
}

std::string system_text(int error) {
    return std::error_code(error, std::system_category()).message();
}

// The design folder `folder` (a plain relative path) of the workspace, opened one name at a time from the
// workspace down, each made where it is missing. The agent writes in the workspace too, so no name is
// opened through a link: one swapped in at any moment can't lead the write elsewhere.
std::expected<process::Fd, ToolError> open_design_folder(const fs::path& workspace,
                                                         const std::string& folder) {
    // The workspace itself may not be a link either. From here on the open descriptor, not the
    // path, is the starting point, so renaming a directory meanwhile can't redirect the walk.
    process::Fd at(::open(workspace.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!at) return fail(fmt::format("can't keep the screenshot: {}", system_text(errno)));
    for (const auto& name : fs::path(folder)) {
        // A folder that exists is fine: `EEXIST` is let through, and the `openat` below settles
        // whether what stands there is a directory or something else.
        if (::mkdirat(at.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
            return fail(fmt::format("can't keep the screenshot: {}", system_text(errno)));
        process::Fd next(::openat(at.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            // Kept before `fstatat`, which may overwrite `errno`. A link is told apart only to
            // give a clearer message; by now the open has failed either way.
            const int error = errno;
            struct stat info {};
            if (::fstatat(at.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
                return fail(fmt::format("can't keep the screenshot: {} leads outside the designs workspace",
                                        models::quote(folder)));
            return fail(fmt::format("can't keep the screenshot: {}", system_text(error)));
        }
        // Goes down one level: for "a/b", `at` is the workspace, then a, and at the end b, which
        // is returned open.
        at = std::move(next);
    }
    return at;
}

// Writes the whole PNG as `name` in the open folder, renamed into place: a link or another file standing
// there is replaced, never written through.
std::expected<void, ToolError> write_png(const process::Fd& folder, const fs::path& name,
                                         std::string_view png) {
    // The error is the bare system message, as `keep_now` puts "can't keep the screenshot:" in
    // front. `name` is resolved in the open folder, so the path isn't walked a second time.
    auto written = write_whole_at(folder.get(), name, png, {.durable = false, .mode = 0644});
    if (!written) return fail(written.error().code.message());
    return {};
}

}  // namespace

// ---- Arguments.

std::string_view login_part_text(LoginPart part) {
    return part == LoginPart::Username ? "username" : "password";
}

// The names accepted here must stay those of the schema in `SchemaInfo<LoginPart>::schema`, as
// that's what the agent is told to send. `out` is left alone on failure.
std::expected<void, models::ReadError> read_json(const JsonValue& value, LoginPart& out) {
    if (!value.is_string()) return std::unexpected(models::invalid_type(value, "string or map"));
    if (value.as_string() == "username") {
        out = LoginPart::Username;
    } else if (value.as_string() == "password") {
        out = LoginPart::Password;
    } else {
        return std::unexpected(
            models::ReadError::unknown_variant(value.as_string(), {"username", "password"}));
    }
    return {};
}

// Arranges the nested schemas under `properties`, `$defs`, `items`, `oneOf` and `anyOf` first,
// then rebuilds this object with the usual keys in front, the rest after them and `$defs` last.
// Anything that isn't an object, such as a plain `true` under `items`, is returned as it is.
Json arranged(Json schema, const std::vector<std::pair<std::string, std::string>>& formats) {
    if (!schema.is_object()) return schema;
    if (auto properties = schema.find("properties"); properties != schema.end() && properties->is_object()) {
        // Set before the fields are arranged, so that the new key is moved to its place after
        // `type`: a `ref` field comes out with the format "int64". This reaches nested records
        // too, as they're arranged with the same `formats`.
        for (const auto& [key, format] : formats)
            if (auto field = properties->find(key); field != properties->end() && field->is_object())
                (*field)["format"] = format;
        for (auto& [key, field] : properties->items()) field = arranged(std::move(field), formats);
        // A record without fields says so by having none.
        if (properties->empty() && !schema.contains("required")) schema.erase("properties");
    }
    if (auto defs = schema.find("$defs"); defs != schema.end() && defs->is_object())
        for (auto& [key, def] : defs->items()) def = arranged(std::move(def), formats);
    if (auto items = schema.find("items"); items != schema.end())
        *items = arranged(std::move(*items), formats);
    for (std::string_view list : {"oneOf", "anyOf"})
        if (auto options = schema.find(list); options != schema.end() && options->is_array())
            for (auto& option : *options) option = arranged(std::move(option), formats);

    Json out = Json::object();
    for (std::string_view key : {"$schema", "title", "description", "type", "format", "properties"})
        if (auto found = schema.find(key); found != schema.end()) out[std::string(key)] = *found;
    for (auto& [key, value] : schema.items()) {
        if (out.contains(key) || key == "$defs") continue;
        out[key] = value;
    }
    if (auto defs = schema.find("$defs"); defs != schema.end()) out["$defs"] = *defs;
    return out;
}

template <protocol::Record T>
Json tool_schema() {
    // A writer of its own each time, so no schema's definitions leak into another's.
    protocol::SchemaWriter writer;
    Json schema = arranged(writer.root<T>(), integer_formats());
    return schema.is_object() ? schema : Json::object();
}

}  // namespace tolvane::agent::preview_tools

namespace tolvane::agent::protocol {

// Writes the definition under `$defs` by name and returns only a reference to it, so a second use
// of the type in one schema puts the same content in the same entry.
Json SchemaInfo<preview_tools::LoginPart>::schema(SchemaWriter& writer) {
    Json one_of = Json::array({
        Json{{"description", "The username, an email address"}, {"type", "string"}, {"const", "username"}},
        Json{{"description", "The password"}, {"type", "string"}, {"const", "password"}},
    });
    writer.defs()["LoginPart"] =
        Json{{"description", "Which part of the development login `fill_login` fills in"}, {"oneOf", one_of}};
    return Json{{"$ref", "#/$defs/LoginPart"}};
}

}  // namespace tolvane::agent::protocol

namespace tolvane::agent::preview_tools {

// ---- Pure helpers of the browsing tools.

std::expected<void, ToolError> check_local(std::string_view url) {
    // The scheme is matched in lower case exactly, so one written in capitals is refused like any
    // other. This must pass before `check_own_port`, which takes the prefix for granted.
    std::string_view rest;
    if (url.starts_with("http://"))
        rest = url.substr(7);
    else if (url.starts_with("https://"))
        rest = url.substr(8);
    else
        return fail(fmt::format("{} isn't an http address on one of the task's servers", url));
    // Everything up to the first slash, question mark or hash is kept, and the host is later
    // compared whole, not by its beginning, so `localhost.other` and `localhost@other` are
    // refused.
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    std::string_view host = authority;
    // A port is cut off only when nothing but digits follows the last colon. In "[::1]" what
    // follows is "1]", so the brackets stay whole; "[::1]:3000" loses its port and "localhost:"
    // its bare colon.
    if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        std::string_view port = authority.substr(colon + 1);
        if (std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
            host = authority.substr(0, colon);
    }
    if (host != "localhost" && host != "127.0.0.1" && host != "[::1]")
        return fail(fmt::format("{} isn't on this machine; previews only open the task's own servers", url));
    return {};
}

// Call only after `check_local` has passed: the scheme's length and the digits after the colon
// aren't checked again here. `ports` are those of the workspace's servers, so another program
// listening on this machine is refused though its host is local.
std::expected<void, ToolError> check_own_port(std::string_view url, std::span<const std::uint16_t> ports) {
    bool secure = url.starts_with("https://");
    std::string_view rest = url.substr(secure ? 8 : 7);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // Without a port the scheme's own applies, and a bare colon counts as no port. In "[::1]" the
    // last colon belongs to the address, which the closing bracket gives away.
    std::uint32_t port = secure ? 443 : 80;
    if (auto colon = authority.rfind(':'); colon != std::string_view::npos && !authority.ends_with(']')) {
        std::string_view digits = authority.substr(colon + 1);
        if (!digits.empty()) {
            port = 0;
            for (char c : digits) {
                port = port * 10 + static_cast<std::uint32_t>(c - '0');
                // Stops before the number can overflow: the value carried on is at most 65535, so
                // the next one is at most 655359. "70000" ends up as 70000, which no 16-bit port
                // equals, so it's refused and not wrapped round to another port.
                if (port > 65535) break;
            }
        }
    }
    if (std::find(ports.begin(), ports.end(), port) != ports.end()) return {};
    if (ports.empty())
        return fail(
            fmt::format("{} isn't on one of the task's servers, and none is running; start_servers "
                        "starts them and gives their addresses",
                        url));
    std::vector<std::string> shown;
    for (std::uint16_t each : ports) shown.push_back(std::to_string(each));
    return fail(fmt::format("{} isn't on one of the task's servers; previews open only their ports ({})", url,
                            joined(shown, ", ")));
}

// Strips modifiers from the front, in whatever order they come, until a pass finds none:
// "Control+Shift+A" gives "A" with both bits. Because a prefix must be shorter than what's left,
// "Control++" gives "+" with Control, and "Shift+" alone stays a key. Names are matched by exact
// case, and a repeated one sets the same bit again.
std::pair<std::string, std::uint32_t> split_modifiers(std::string_view key) {
    static constexpr std::pair<std::string_view, std::uint32_t> prefixes[] = {
        {"Control+", preview::browser::CONTROL},
        {"Alt+", preview::browser::ALT},
        {"Shift+", preview::browser::SHIFT},
        {"Meta+", preview::browser::META},
    };
    std::uint32_t bits = 0;
    for (bool dropped = true; dropped;) {
        dropped = false;
        for (const auto& [prefix, bit] : prefixes) {
            // A prefix that is all that is left is the key itself.
            if (key.size() > prefix.size() && key.starts_with(prefix)) {
                key.remove_prefix(prefix.size());
                bits |= bit;
                dropped = true;
                break;
            }
        }
    }
    return {std::string(key), bits};
}

// ---- The tool lists.

namespace {

constexpr std::string_view START_WORKTREE =
    "Start the task's servers from its worktree (ones already running are left alone), wait until they're "
    "ready, and get their addresses.";
constexpr std::string_view SERVICES_WAIT =
    "Nothing of yours failed: the user is asked in Tolvane to allow those files, and the services start "
    "once they do. Go on with what doesn't need them; a check that needs them is skipped until then.";
constexpr std::string_view START_MAIN =
    "Start the project's servers from its own checkout of the main branch (ones already running are left "
    "alone), wait until they're ready, and get their addresses, to see screens as they are now.";
constexpr std::string_view OPEN_WORKTREE =
    "Open an address on one of the task's servers in the preview browser, which the user sees too; returns "
    "the page outline.";
constexpr std::string_view OPEN_MAIN =
    "Open an address on one of the project's servers in a browser page, to see a screen as it is now; "
    "returns the page outline.";
constexpr std::string_view READ =
    "The page's address and an outline of it: each element's role and name, with a ref for each one you "
    "can click or type into.";
constexpr std::string_view CLICK = "Click an element, by its ref from the outline.";
constexpr std::string_view TYPE = "Type into a field, by its ref from the outline, replacing what it has.";
constexpr std::string_view FILL_LOGIN =
    "Fill the project's development login into a field, by its ref from the outline: its username or its "
    "password, which you don't see. Use it to sign in.";
constexpr std::string_view PRESS = "Press a key in the page, as on the keyboard.";
constexpr std::string_view WAIT_FOR = "Wait until some text appears on the page.";
constexpr std::string_view SCREENSHOT = "A screenshot of the page as it is now, to check how it looks.";
constexpr std::string_view PRESENT =
    "Show the user a screenshot of the page as it is now, with a caption saying what it shows: a step's "
    "result, a before and after, or a state that's hard to reach by hand. When it shows one of the things "
    "the plan promised to show, give that one's number as `demonstration`. Name the files that draw or "
    "handle what it shows, so the user can go from the screen to its code, and the steps that reach it from "
    "its page if the page alone doesn't, so the user can get there in the preview. It's kept with the task, "
    "and the user sees it when reviewing the work.";
constexpr std::string_view DRAW_DESIGN =
    "Draw a design you wrote in the designs workspace: each state's page, whole, as the user will see it, "
    "and anything that went wrong, such as a script's error or a file it couldn't load. Draw a design and "
    "fix what's wrong before you propose it.";
constexpr std::string_view KEEP_NOW =
    "Keep a screenshot of the page as it is now with a design that changes this screen, in its folder, so "
    "the user sees the screen as it is now beside the design. Propose the design afterwards, as its "
    "screenshot is kept with it.";

// The schema shown to the agent comes from the record `T`, which has to be the type that the
// tool's method takes, since `call` parses the arguments into that one.
template <protocol::Record T>
ToolEntry entry(std::string_view name, std::string_view description) {
    return ToolEntry{std::string(name), std::string(description), tool_schema<T>()};
}

// Only the words for `start_servers` and `open` depend on the checkout; the methods themselves go
// by `role()` and `workspace()`.
void browsing(std::vector<ToolEntry>& out, bool main_checkout) {
    out.push_back(entry<Nothing>("start_servers", main_checkout ? START_MAIN : START_WORKTREE));
    out.push_back(entry<Open>("open", main_checkout ? OPEN_MAIN : OPEN_WORKTREE));
    out.push_back(entry<Nothing>("read", READ));
    out.push_back(entry<Click>("click", CLICK));
    out.push_back(entry<Type>("type", TYPE));
    out.push_back(entry<FillLogin>("fill_login", FILL_LOGIN));
    out.push_back(entry<Press>("press", PRESS));
    out.push_back(entry<WaitFor>("wait_for", WAIT_FOR));
    out.push_back(entry<Nothing>("screenshot", SCREENSHOT));
}

}  // namespace

// Without servers in the project, a planning session gets `draw_design` alone; with them, the
// browsing tools and `keep_now` as well. `present` goes to a build job only, and a review, which
// has no role, gets the plain browsing tools. `has_servers` is read for planning alone. `call`
// refuses names the session isn't offered, so leaving a tool out here also closes it.
std::vector<ToolEntry> tools(std::optional<Role> role, bool has_servers) {
    std::vector<ToolEntry> out;
    if (role == Role::Plan) {
        out.push_back(entry<DrawDesign>("draw_design", DRAW_DESIGN));
        if (has_servers) {
            browsing(out, true);
            out.push_back(entry<KeepNow>("keep_now", KEEP_NOW));
        }
        return out;
    }
    browsing(out, false);
    if (role == Role::Build) out.push_back(entry<Present>("present", PRESENT));
    return out;
}

std::string_view instructions(Mode mode) {
    switch (mode) {
        case Mode::Review:
            return "Tools for trying the task's changes out in a browser while reviewing them: the task's "
                   "servers, run from its worktree, and a page the user sees too.";
        case Mode::Plan:
            return "Tools for drawing the plan's designs in a browser, as the user sees them.";
        case Mode::Work:
            break;
    }
    return "Tools for trying the task's work out in a browser: the task's servers, run from its worktree, "
           "and "
           "a page the user sees too.";
}

// ---- The session's tools.

PreviewTools PreviewTools::make(tools::EngineRef engine, PreviewScope scope, Servers servers,
                                Previews previews, runner::SharedRunState run) {
    PreviewTools out;
    out.engine_ = std::move(engine);
    out.scope_ = std::move(scope);
    out.servers_ = std::move(servers);
    out.previews_ = std::move(previews);
    out.run_ = std::move(run);
    // Asked only for planning, since the tools of the other roles don't depend on it. It's looked
    // up here, when the tools are made, and not for each listing.
    if (const auto* job = std::get_if<models::Job>(&out.scope_); job && job->kind == models::JobKind::Plan) {
        // A project that can't be read counts as having none.
        auto project = out.engine_->stored_project(job->project_id);
        out.has_servers_ = project && !project->servers.empty();
    }
    return out;
}

std::optional<Role> PreviewTools::role() const {
    if (const auto* job = std::get_if<models::Job>(&scope_)) return policy::role_from(job->kind);
    return std::nullopt;
}

Mode PreviewTools::mode() const {
    auto kind = role();
    if (!kind) return Mode::Review;
    return *kind == Role::Plan ? Mode::Plan : Mode::Work;
}

// Planning looks at the project's main checkout, everything else at the task's own worktree.
// Servers and pages are asked for by workspace, so this choice decides which of them a tool sees.
preview::Workspace PreviewTools::workspace() const {
    if (role() == Role::Plan) return preview::Workspace::main(project());
    return preview::Workspace::task(task());
}

// Anything but a job is taken to be a `ReviewScope`. `std::get` would throw for a third kind of
// scope, so one added later needs a case here and in `task()`.
const models::ProjectId& PreviewTools::project() const {
    if (const auto* job = std::get_if<models::Job>(&scope_)) return job->project_id;
    return std::get<ReviewScope>(scope_).project;
}

const models::TaskId& PreviewTools::task() const {
    if (const auto* job = std::get_if<models::Job>(&scope_)) return job->task_id;
    return std::get<ReviewScope>(scope_).task;
}

// No browser and no open page give the same refusal, so callers get either a page or the text to
// pass on. The shared pointer keeps the page object alive while the tool works.
std::expected<std::shared_ptr<preview::browser::Page>, ToolError> PreviewTools::page() const {
    auto open = previews_ ? previews_->page(workspace()) : nullptr;
    if (!open) return fail(std::string(NO_PAGE));
    return open;
}

std::string PreviewTools::describe(preview::browser::Page& page, std::int64_t ref) const {
    if (auto description = page.describe_ref(ref)) return *description;
    return fmt::format("the element with ref {}", ref);
}

std::expected<std::string, ToolError> PreviewTools::keep_screenshot(std::string_view png) const {
    auto saved = engine_->keep_screenshot(project(), task(), png);
    if (!saved) return fail(fmt::format("can't keep the screenshot: {}", saved.error().text()));
    return *saved;
}

// Adds one line with the time under "at" and, under "preview", the action and its screenshot, null
// when there is none. Without a run it does nothing, so callers needn't ask. The line is built
// before the lock is taken, which keeps the hold short.
void PreviewTools::record(std::string_view action, const std::optional<std::string>& screenshot) const {
    if (!run_) return;
    Json preview = Json::object();
    preview["action"] = action;
    preview["screenshot"] = screenshot ? Json(*screenshot) : Json(nullptr);
    Json line = Json::object();
    line["at"] = runner::now_text();
    line["preview"] = std::move(preview);
    auto held = run_->lock();
    held->record(line);
}

Outcome PreviewTools::call(std::string_view name, const JsonValue& arguments) const {
    // The name is checked against this session's list first, so a tool of another role, such as
    // `present` in a planning session, is answered like one that doesn't exist. Each listed tool
    // needs a branch below; one without would end at the last line with the same text.
    auto offered = listed();
    if (std::none_of(offered.begin(), offered.end(),
                     [&](const ToolEntry& tool) { return tool.name == name; }))
        return fail(fmt::format("there's no tool called {}", name));
    // Each tool with arguments reads them before it touches anything.
    auto with = [&]<class Args>(Outcome (PreviewTools::*tool)(Args) const) -> Outcome {
        // `Args` follows from the method's own parameter, so a method can't be paired with the
        // wrong arguments. Arguments that don't parse are answered without calling the method.
        auto args = parse<Args>(arguments);
        if (!args) return std::unexpected(std::move(args.error()));
        return (this->*tool)(std::move(*args));
    };
    if (name == "start_servers") return start_servers();
    if (name == "open") return with(&PreviewTools::open);
    if (name == "read") return read();
    if (name == "click") return with(&PreviewTools::click);
    if (name == "type") return with(&PreviewTools::type);
    if (name == "fill_login") return with(&PreviewTools::fill_login);
    if (name == "press") return with(&PreviewTools::press);
    if (name == "wait_for") return with(&PreviewTools::wait_for);
    if (name == "screenshot") return screenshot();
    if (name == "present") return with(&PreviewTools::present);
    if (name == "keep_now") return with(&PreviewTools::keep_now);
    if (name == "draw_design") return with(&PreviewTools::draw_design);
    return fail(fmt::format("there's no tool called {}", name));
}

// ---- Browsing.

Outcome PreviewTools::start_servers() const {
    if (!servers_) return fail(std::string("the task's servers can't be started here"));
    // Services that wait for the user's say are no failure of the agent's: the servers the sandbox
    // confines start without them, and the answer says what waits.
    std::optional<std::string> waiting;
    if (role() != Role::Plan) {
        auto started = engine_->start_servers(project(), task(), *servers_, [] { return tools::utc_now(); });
        // A start that failed goes on only if service files of this workspace were refused: then
        // its text is kept in `waiting`, and the servers are still waited for and reported. Any
        // other failure ends the call.
        if (!started && !servers_->refused_service_files(workspace())) return fail(started.error().text());
        if (!started) waiting = started.error().text();
    } else {
        auto running = servers_->statuses(workspace());
        auto loaded = engine_->stored_project(project());
        if (!loaded) return fail(loaded.error().text());
        // On the main checkout the servers are started one by one, skipping those whose name is
        // already listed. The first that fails ends the call, and nothing here stops the ones
        // started before it.
        for (const auto& server : loaded->servers) {
            bool up = std::any_of(running.begin(), running.end(),
                                  [&](const auto& status) { return status.name == server.name; });
            if (up) continue;
            auto started = engine_->start_main_server(project(), server.name, *servers_);
            if (!started) return fail(started.error().text());
        }
    }
    auto ready = servers_->wait_ready(workspace(), SERVERS_READY);
    if (!ready) return fail(ready.error().text());
    auto lines = preview::servers::ready_descriptions(*ready);
    if (waiting) {
        record(fmt::format("Started the servers; the services wait for the user: {}", joined(lines, "; ")),
               std::nullopt);
        lines.push_back(fmt::format("{}. {}", *waiting, SERVICES_WAIT));
        return text(joined(lines, "\n"));
    }
    record(fmt::format("Started the servers: {}", joined(lines, "; ")), std::nullopt);
    return text(joined(lines, "\n"));
}

Outcome PreviewTools::open(Open args) const {
    // Both address checks come before the browser is touched. The second relies on the first, and
    // the ports are read anew on each call, since servers come and go.
    if (auto local = check_local(args.url); !local) return std::unexpected(local.error());
    std::vector<std::uint16_t> ports;
    if (servers_) {
        for (const auto& status : servers_->statuses(workspace())) {
            if (status.state.is_exited()) continue;  // its port may be anyone's by now
            if (status.port != 0) ports.push_back(status.port);
            for (const auto& [name, port] : status.ports) ports.push_back(port);
        }
    }
    if (auto own = check_own_port(args.url, ports); !own) return std::unexpected(own.error());
    if (!previews_) return fail(std::string(NO_PAGE));
    auto page = text_error(previews_->open(project(), workspace(), args.url));
    if (!page) return std::unexpected(page.error());
    // Asked of the page, as a redirect may have led away from `args.url`; the record and the
    // answer both give the address arrived at.
    auto url = text_error((*page)->url());
    if (!url) return std::unexpected(url.error());
    record(fmt::format("Opened {}", *url), std::nullopt);
    auto outline = text_error((*page)->outline());
    if (!outline) return std::unexpected(outline.error());
    return text(fmt::format("Opened {}.\n\n{}", *url, *outline));
}

Outcome PreviewTools::read() const {
    auto page = this->page();
    if (!page) return std::unexpected(page.error());
    auto url = text_error((*page)->url());
    if (!url) return std::unexpected(url.error());
    auto outline = text_error((*page)->outline());
    if (!outline) return std::unexpected(outline.error());
    return text(fmt::format("{}\n\n{}", *url, *outline));
}

Outcome PreviewTools::click(Click args) const {
    auto page = this->page();
    if (!page) return std::unexpected(page.error());
    // Described before the click, since the element may be gone from the page afterwards. A click
    // that fails is answered without a record.
    std::string description = describe(**page, args.ref);
    if (auto clicked = (*page)->click_ref(args.ref); !clicked) return fail(clicked.error().text());
    settle();
    record(fmt::format("Clicked {}", description), std::nullopt);
    auto url = text_error((*page)->url());
    if (!url) return std::unexpected(url.error());
    return text(fmt::format("Clicked. The page is at {}; use `read` to see it now.", *url));
}

namespace {

// Focuses the field, selects what it holds and types `value` over it.
std::expected<void, ToolError> replace_text(preview::browser::Page& page, std::int64_t ref,
                                            std::string_view value) {
    // The order matters: selecting acts on the focused element, and the inserted text replaces
    // what's selected. A field that can't be focused ends it before anything is typed, so the text
    // can't land in another one.
    if (auto focused = page.focus_ref(ref); !focused) return fail(focused.error().text());
    if (auto selected = page.evaluate(SELECT_SCRIPT); !selected) return fail(selected.error().text());
    if (auto typed = page.insert_text(value); !typed) return fail(typed.error().text());
    return {};
}

}  // namespace

Outcome PreviewTools::type(Type args) const {
    auto page = this->page();
    if (!page) return std::unexpected(page.error());
    std::string description = describe(**page, args.ref);
    if (auto typed = replace_text(**page, args.ref, args.text); !typed) return std::unexpected(typed.error());
    std::string ending;
    if (args.submit) {
        if (auto pressed = (*page)->press_key("Enter", 0); !pressed) return fail(pressed.error().text());
        settle();
        ending = " and pressed Enter";
    }
    record(fmt::format("Typed {} into {}{}", models::quote(args.text), description, ending), std::nullopt);
    return text("Typed it.");
}

Outcome PreviewTools::press(Press args) const {
    // "Control+a" reaches `press_key` as "a" with the Control bit, while the record keeps the key
    // as the agent wrote it.
    auto [name, bits] = split_modifiers(args.key);
    auto page = this->page();
    if (!page) return std::unexpected(page.error());
    if (auto pressed = (*page)->press_key(name, bits); !pressed) return fail(pressed.error().text());
    settle();
    record(fmt::format("Pressed {}", args.key), std::nullopt);
    return text(fmt::format("Pressed {}.", name));
}

Outcome PreviewTools::wait_for(WaitFor args) const {
    // Ten seconds when none are given and never more than 60, so a call can't hold its thread for
    // long: 5 stays 5 and 90 becomes 60. 0 is passed on as it is.
    std::uint64_t seconds = std::min<std::uint64_t>(args.seconds.value_or(10), 60);
    auto page = this->page();
    if (!page) return std::unexpected(page.error());
    if (auto seen = (*page)->wait_for_text(args.text, std::chrono::seconds(seconds)); !seen)
        return fail(seen.error().text());
    record(fmt::format("Waited for {}", models::quote(args.text)), std::nullopt);
    return text(fmt::format("{} is on the page.", models::quote(args.text)));
}

Outcome PreviewTools::fill_login(FillLogin args) const {
    std::string value;
    // Planning signs in with the project's login; other sessions use the task's, which its
    // settings may have taken away. `task_login` then succeeds with nothing in it, which is
    // answered differently from a login that couldn't be read.
    if (role() == Role::Plan) {
        auto login = engine_->dev_login(project());
        if (!login) return fail(login.error().text());
        value = args.part == LoginPart::Username ? login->username : login->password;
    } else {
        auto login = engine_->task_login(project(), task());
        if (!login) return fail(login.error().text());
        if (!*login) return fail(std::string("this task's settings remove the development login"));
        value = args.part == LoginPart::Username ? (*login)->username : (*login)->password;
    }
    auto page = this->page();
    if (!page) return std::unexpected(page.error());
    std::string description = describe(**page, args.ref);
    if (auto typed = replace_text(**page, args.ref, value); !typed) return std::unexpected(typed.error());
    std::string_view part = login_part_text(args.part);
    // Names the part and not its value, in the record and in the answer alike, because the agent
    // isn't to see the login. `type` records its text, so the two tools share only `replace_text`;
    // filling a login through `type` would put the value in the record.
    record(fmt::format("Filled the login's {} into {}", part, description), std::nullopt);
    return text(fmt::format("Filled in the login's {}.", part));
}

Outcome PreviewTools::screenshot() const {
    auto page = this->page();
    if (!page) return std::unexpected(page.error());
    // One image pixel to one CSS pixel, whatever the display's scale.
    auto png = text_error((*page)->capture_at(1.0f / (*page)->scale()));
    if (!png) return std::unexpected(png.error());
    auto kept = keep_screenshot(*png);
    if (!kept) return std::unexpected(kept.error());
    auto url = text_error((*page)->url());
    if (!url) return std::unexpected(url.error());
    record(fmt::format("Took a screenshot of {}", *url), *kept);
    return Blocks{Png{std::move(*png)}};
}

// ---- Presenting and designs.

Outcome PreviewTools::present(Present args) const {
    // Only a job can present, since the engine is given one; a review gets the same text as for an
    // unknown tool. `call` has turned it away by then, so this guards the method when it's called
    // directly.
    const auto* job = std::get_if<models::Job>(&scope_);
    if (job == nullptr) return fail(fmt::format("there's no tool called {}", "present"));
    auto page = this->page();
    if (!page) return std::unexpected(page.error());
    // Taken at 1, unlike in `screenshot`, which divides by the page's scale: at a scale of 2 that
    // one asks for 0.5.
    auto png = text_error((*page)->capture_at(1));
    if (!png) return std::unexpected(png.error());
    auto url = text_error((*page)->url());
    if (!url) return std::unexpected(url.error());
    engine::Presentation presentation{
        .caption = std::move(args.caption),
        .demonstration =
            args.demonstration ? std::optional<std::uint64_t>(*args.demonstration) : std::nullopt,
        .files = std::move(args.files),
        .steps = std::move(args.steps),
    };
    auto presented = engine_->present_screenshot(*job, *png, *url, std::move(presentation), tools::utc_now());
    if (!presented) return fail(fmt::format("not presented: {}", presented.error().text()));
    record(fmt::format("Presented a screenshot: {}", presented->caption), presented->screenshot.file);
    return Blocks{std::string("Presented; the user sees it with the task, and this is it."),
                  Png{std::move(*png)}};
}

Outcome PreviewTools::keep_now(KeepNow args) const {
    auto folder = design_folder(args.folder);
    if (!folder) return std::unexpected(folder.error());
    auto page = this->page();
    if (!page) return std::unexpected(page.error());
    auto png = text_error((*page)->capture_at(1));
    if (!png) return std::unexpected(png.error());
    auto workspace = engine_->design_workspace(project(), task());
    if (!workspace) return fail(workspace.error().text());
    auto dir = open_design_folder(*workspace, *folder);
    if (!dir) return std::unexpected(dir.error());
    // The name is always "now.png", so keeping a second screen for the same design replaces the
    // first. The image is stored twice: here for the design, and through `keep_screenshot` for the
    // run's record.
    if (auto written = write_png(*dir, "now.png", *png); !written)
        return fail(fmt::format("can't keep the screenshot: {}", written.error().text()));
    auto kept = keep_screenshot(*png);
    if (!kept) return std::unexpected(kept.error());
    auto url = text_error((*page)->url());
    if (!url) return std::unexpected(url.error());
    record(fmt::format("Kept {} as {} is now", *url, *folder), *kept);
    return Blocks{fmt::format("Kept as the screen now, with the design in {}.", *folder),
                  Png{std::move(*png)}};
}

Outcome PreviewTools::draw_design(DrawDesign args) const {
    auto folder = design_folder(args.folder);
    if (!folder) return std::unexpected(folder.error());
    if (args.states.empty()) return fail(std::string("give the states to draw, each a page in the folder"));
    if (!previews_) return fail(std::string("designs can't be drawn here: there's no browser"));
    fs::path designs_dir = engine_->designs_dir(project(), task());
    // Each state is drawn at each width: two states with `narrow` give four images, the first
    // state wide and narrow, then the second.
    std::vector<std::uint32_t> widths = {WIDE};
    if (args.narrow) widths.push_back(NARROW);

    Blocks blocks;
    std::vector<std::string> problems;
    for (const auto& proposed : args.states) {
        auto state = models::DesignState::from(proposed);
        // For the folder "export-dialog" and the page "rows.html" the path ends in
        // "export-dialog/rows.html". The page's own path is checked before the lookup, so one that
        // isn't a plain relative path is refused without being looked for.
        std::string path = fmt::format("{}/{}/{}", designs::WORK, *folder, state.page);
        if (!models::is_relative_path(state.page) || !designs::served_file(designs_dir, path))
            return fail(
                fmt::format("{} isn't a page in the design's folder; write it there first", state.page));
        for (std::uint32_t width : widths) {
            // A failure here ends the whole call: images already drawn stay in the run's record
            // but aren't in the answer.
            auto drawn = text_error(previews_->render_design(designs_dir, path, width));
            if (!drawn) return std::unexpected(drawn.error());
            auto kept = keep_screenshot(drawn->first);
            if (!kept) return std::unexpected(kept.error());
            record(fmt::format("Drew {}, {} at {} wide", *folder, state.name, width), *kept);
            blocks.emplace_back(fmt::format("{}, {} pixels wide:", state.name, width));
            blocks.emplace_back(Png{std::move(drawn->first)});
            // The same problem may turn up at each width and in each state, so it's listed once,
            // in the order first met. Problems don't fail the call; the agent gets the images
            // along with them.
            for (auto& problem : drawn->second)
                if (std::find(problems.begin(), problems.end(), problem) == problems.end())
                    problems.push_back(std::move(problem));
        }
    }
    if (problems.empty())
        blocks.emplace_back(std::string("Nothing went wrong drawing it."));
    else
        blocks.emplace_back("What went wrong drawing it:\n- " + joined(problems, "\n- "));
    return blocks;
}

// ---- The servers.

namespace {

// A tool's failure becomes a result marked as an error and not an `RpcError`, so its text reaches
// the agent as something to act on. On success the blocks keep their order, and images stay raw
// bytes until they're encoded as base64 here.
protocol::ToolResult result_of(Outcome outcome) {
    protocol::ToolResult result;
    if (!outcome) {
        result.blocks.emplace_back(outcome.error().text());
        result.is_error = true;
        return result;
    }
    for (auto& block : *outcome) {
        if (auto* words = std::get_if<std::string>(&block)) {
            result.blocks.emplace_back(std::move(*words));
        } else {
            auto& png = std::get<Png>(block);
            result.blocks.emplace_back(
                protocol::ToolImage{"image/png", engine::jobs::png_base64::serialize(png.bytes)});
        }
    }
    // A result of no blocks still says something.
    if (result.blocks.empty()) result.blocks.emplace_back(std::string());
    return result;
}

boost::asio::awaitable<std::expected<protocol::ToolResult, protocol::RpcError>> run_call(
    std::shared_ptr<const CallFn> call, std::string name, JsonValue arguments) {
    // The pool's work returns a string, so the real outcome comes back through this shared slot.
    // The work holds it too, so it stays valid for as long as either side needs it.
    auto outcome = std::make_shared<std::optional<Outcome>>();
    auto started = std::chrono::steady_clock::now();
    // Named before the co_await: GCC 12 mishandles a lambda temporary inside one.
    std::function<std::string()> work = [call, name, arguments = std::move(arguments), outcome] {
        *outcome = (*call)(name, arguments);
        return std::string();
    };
    auto ran = co_await tools::on_blocking_pool(std::move(work));
    std::string took = telemetry::duration_text(std::chrono::steady_clock::now() - started);
    // An empty slot means the work ended without an answer, and this sentence fills it. After this
    // line `*outcome` holds a value, which the lines below rely on.
    if (!ran || !*outcome) *outcome = fail(std::string("the tool stopped unexpectedly"));
    if (**outcome)
        telemetry::debug(TARGET, "preview tool", {{"tool", name}, {"took", took}});
    else
        telemetry::debug(TARGET, "preview tool failed",
                         {{"tool", name}, {"took", took}, {"error", (*outcome)->error().text()}});
    co_return result_of(std::move(**outcome));
}

}  // namespace

std::shared_ptr<protocol::ToolServer> tool_server(Mode mode, ListFn list, CallFn call) {
    auto server =
        std::make_shared<protocol::ToolServer>(std::string(SERVER_NAME), std::string(instructions(mode)));
    // Shared so that each call can hold the function while it runs on the pool, even if the server
    // goes away meanwhile.
    auto shared = std::make_shared<const CallFn>(std::move(call));
    // The list is built for each listing, schemas and all, so nothing of one listing is kept for the next.
    server->list_with([list = std::move(list)] {
        std::vector<protocol::Tool> listed;
        for (auto& tool : list())
            listed.push_back(protocol::Tool{std::move(tool.name), std::move(tool.description),
                                            std::move(tool.input_schema), protocol::ToolHandler()});
        return listed;
    });
    // Every call, of a listed tool or not, goes to `call`, which answers a tool this session isn't
    // offered with the tool's own failure text.
    server->otherwise([shared](std::string name, JsonValue arguments) {
        return run_call(shared, std::move(name), std::move(arguments));
    });
    return server;
}

std::shared_ptr<protocol::ToolServer> preview_server(PreviewTools tools) {
    // Read before `tools` is moved from in the next line.
    Mode mode = tools.mode();
    auto shared = std::make_shared<const PreviewTools>(std::move(tools));
    return tool_server(
        mode, [shared] { return shared->listed(); },
        [shared](std::string_view name, const JsonValue& arguments) {
            PreviewTools copy = *shared;  // each call works on a copy that shares everything referenced
            return copy.call(name, arguments);
        });
}

// Has the same name as the real server but no instructions and no tools of its own. A call is
// refused as a protocol error, and not with a tool's failure text as in `tool_server`.
std::shared_ptr<protocol::ToolServer> no_preview_server() {
    auto server = std::make_shared<protocol::ToolServer>(std::string(SERVER_NAME), std::string());
    server->otherwise(
        [](std::string,
           JsonValue) -> boost::asio::awaitable<std::expected<protocol::ToolResult, protocol::RpcError>> {
            co_return std::unexpected(protocol::RpcError::method_not_found("tools/call"));
        });
    return server;
}

}  // namespace tolvane::agent::preview_tools
