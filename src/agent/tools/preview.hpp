#pragma once

// The tool server "preview" that agent sessions which may use a browser get beside their role's own:
// the task's servers, the workspace's page in the headless browser (shared with the board and with
// every session of that workspace), screenshots kept with the task, presentations, the screen as it is
// now beside a design, and designs drawn at their widths. Every failure is a result marked as an error
// whose only content is the failure's text; nothing fails at the protocol level.
//
//     auto tools = PreviewTools::make(engine, job, servers, previews, run_state);
//     auto server = preview_server(tools);          // named "preview", the role's tools listed
//     auto none = no_preview_server();              // the same name, no tools
//     tools.call("open", args);                     // blocks: texts and PNG images, or the failure text

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "agent/policy.hpp"
#include "agent/protocol/mcp.hpp"
#include "agent/protocol/schema.hpp"
#include "agent/run_state.hpp"
#include "agent/tools/frame.hpp"
#include "agent/tools/planning.hpp"
#include "models/check.hpp"
#include "models/design.hpp"
#include "models/ids.hpp"
#include "models/job.hpp"
#include "models/plan.hpp"
#include "preview/pages/previews.hpp"
#include "preview/servers/host.hpp"
#include "preview/workspace.hpp"

namespace tolvane::agent::preview_tools {

using protocol::Json;
using protocol::JsonValue;

inline constexpr std::string_view SERVER_NAME = "preview";
// How long `start_servers` waits for the servers to be ready.
inline constexpr std::chrono::seconds SERVERS_READY{120};
// How long a click, a key or a submit is given to take effect.
inline constexpr std::chrono::milliseconds SETTLE{300};
// The widths designs are drawn at: always the wide one, and the narrow one too when asked.
inline constexpr std::uint32_t WIDE = 1280;
inline constexpr std::uint32_t NARROW = 390;

// ---- The tools' arguments.

struct Open {
    std::string url;
};
struct Click {
    std::int64_t ref = 0;
};
struct Type {
    std::int64_t ref = 0;
    std::string text;
    bool submit = false;
};
struct Press {
    std::string key;
};
struct WaitFor {
    std::string text;
    std::optional<std::uint64_t> seconds;
};
enum class LoginPart { Username, Password };
struct FillLogin {
    std::int64_t ref = 0;
    LoginPart part = LoginPart::Username;
};
struct Present {
    std::string caption;
    std::optional<std::size_t> demonstration;
    std::vector<std::string> files;
    std::vector<std::string> steps;
};
struct DrawDesign {
    std::string folder;
    std::vector<models::ProposedState> states;
    bool narrow = false;
};
struct KeepNow {
    std::string folder;
};
// The record of the tools that take no arguments; whatever a call of theirs carries is ignored.
struct Nothing {};

// "username" or "password".
std::string_view login_part_text(LoginPart part);
// "username" or "password"; anything else is refused as the reader refuses an unknown variant, and
// anything but a string with the expectation "string or map".
[[nodiscard]] std::expected<void, models::ReadError> read_json(const JsonValue& value, LoginPart& out);

}  // namespace tolvane::agent::preview_tools

namespace tolvane::agent::protocol {

template <>
struct SchemaInfo<preview_tools::LoginPart> {
    static Json schema(SchemaWriter& writer);
};

template <>
struct RecordInfo<preview_tools::Open> {
    static constexpr std::string_view name = "Open";
    static constexpr std::string_view description = "Arguments of `open`";
    static void fields(auto& f, preview_tools::Open& r) {
        f.required("url", r.url, "An address on one of the task's servers, as `start_servers` gives them");
    }
};

template <>
struct RecordInfo<preview_tools::Click> {
    static constexpr std::string_view name = "Click";
    static constexpr std::string_view description = "Arguments of `click`";
    static void fields(auto& f, preview_tools::Click& r) {
        f.required("ref", r.ref, "The element's ref, from the page outline `read` gives");
    }
};

template <>
struct RecordInfo<preview_tools::Type> {
    static constexpr std::string_view name = "Type";
    static constexpr std::string_view description = "Arguments of `type`";
    static void fields(auto& f, preview_tools::Type& r) {
        f.required("ref", r.ref, "The field's ref, from the page outline `read` gives");
        f.required("text", r.text, "The text, which replaces what the field has");
        f.defaulted("submit", r.submit, false, "Press Enter afterwards, as to submit a form");
    }
};

template <>
struct RecordInfo<preview_tools::Press> {
    static constexpr std::string_view name = "Press";
    static constexpr std::string_view description = "Arguments of `press`";
    static void fields(auto& f, preview_tools::Press& r) {
        f.required("key", r.key,
                   "A key: Enter, Tab, Escape, Backspace, Delete, ArrowUp, ArrowDown, ArrowLeft,\n"
                   "ArrowRight, Home, End, PageUp, PageDown or one character, optionally after `Control+`,\n"
                   "`Alt+`, `Shift+` or `Meta+`");
    }
};

template <>
struct RecordInfo<preview_tools::WaitFor> {
    static constexpr std::string_view name = "WaitFor";
    static constexpr std::string_view description = "Arguments of `wait_for`";
    static void fields(auto& f, preview_tools::WaitFor& r) {
        f.required("text", r.text, "Text to wait for on the page");
        f.defaulted("seconds", r.seconds, std::optional<std::uint64_t>{},
                    "Seconds to wait, at most 60 (default 10)");
    }
};

template <>
struct RecordInfo<preview_tools::FillLogin> {
    static constexpr std::string_view name = "FillLogin";
    static constexpr std::string_view description = "Arguments of `fill_login`";
    static void fields(auto& f, preview_tools::FillLogin& r) {
        f.required("ref", r.ref, "The field's ref, from the page outline `read` gives");
        f.required("part", r.part, "What to fill in: \"username\" or \"password\"");
    }
};

template <>
struct RecordInfo<preview_tools::Present> {
    static constexpr std::string_view name = "Present";
    static constexpr std::string_view description = "Arguments of `present`";
    static void fields(auto& f, preview_tools::Present& r) {
        f.required("caption", r.caption,
                   "What the screenshot shows, in a sentence: which step's result, the state it's in, or\n"
                   "what's before and after");
        f.defaulted("demonstration", r.demonstration, std::optional<std::size_t>{},
                    "The number of what the plan promised to show, from 1, if this shows it");
        f.defaulted("files", r.files, std::vector<std::string>{},
                    "The files that draw or handle what it shows, relative to the repository, most relevant\n"
                    "first: the view, the controller, the model behind it");
        f.defaulted(
            "steps", r.steps, std::vector<std::string>{},
            "The steps in the app that reach what it shows from its page, if the page's address\n"
            "alone doesn't: \"Open the Brisko family's menu\", \"Pick Merge into…\". Empty if loading\n"
            "the page shows it");
    }
};

template <>
struct RecordInfo<preview_tools::DrawDesign> {
    static constexpr std::string_view name = "DrawDesign";
    static constexpr std::string_view description = "Arguments of `draw_design`";
    static void fields(auto& f, preview_tools::DrawDesign& r) {
        f.required("folder", r.folder, "The design's folder in the designs workspace: \"export-dialog\"");
        f.required("states", r.states, "The states to draw, each a page in the folder");
        f.defaulted("narrow", r.narrow, false, "Whether to draw it narrow too, as on a phone");
    }
};

template <>
struct RecordInfo<preview_tools::KeepNow> {
    static constexpr std::string_view name = "KeepNow";
    static constexpr std::string_view description = "Arguments of `keep_now`";
    static void fields(auto& f, preview_tools::KeepNow& r) {
        f.required("folder", r.folder,
                   "The folder, in the designs workspace, of the design that changes this screen");
    }
};

template <>
struct RecordInfo<preview_tools::Nothing> {
    static constexpr std::string_view name = "Nothing";
    static constexpr std::string_view description = "Arguments of the tools that take none";
    static void fields(auto&, preview_tools::Nothing&) {}
};

}  // namespace tolvane::agent::protocol

namespace tolvane::agent::preview_tools {

// Why a tool call failed; `text()` is the sentence the agent reads as the tool's result, such as
// "there's no tool called {}".
struct ToolError {
    std::string sentence;

    // Another module's error (the browser's, the store's, the server host's), by its sentence.
    static ToolError of(const auto& error) { return ToolError{error.text()}; }

    std::string text() const { return sentence; }

    bool operator==(const ToolError&) const = default;
};

// The record's schema as it is advertised: JSON Schema draft 2020-12 with each integer's format, keys
// ordered "$schema", "title", "description", "type", "format", "properties", the rest as written, and
// "$defs" last, at every level.
Json arranged(Json schema, const std::vector<std::pair<std::string, std::string>>& formats = {});

// The record read from a call's arguments, or "bad arguments: {}" with the reader's message.
template <protocol::Record T>
[[nodiscard]] std::expected<T, ToolError> parse(const JsonValue& arguments) {
    auto read = protocol::read_record<T>(arguments.is_null() ? JsonValue(JsonValue::Object{}) : arguments);
    if (!read) return std::unexpected(ToolError{"bad arguments: " + read.error().text()});
    return std::move(*read);
}

// Nothing when the address is an http or https one on this machine's loopback host, else why not.
[[nodiscard]] std::expected<void, ToolError> check_local(std::string_view url);
// Nothing when the address (one `check_local` took) names one of `ports`, the ports of the task's
// running servers, explicitly or by its scheme's default; else why not. Any other loopback port is
// some other program's: the board's own listeners, the browser's DevTools, another task's servers.
[[nodiscard]] std::expected<void, ToolError> check_own_port(std::string_view url,
                                                            std::span<const std::uint16_t> ports);
// The key without its leading "Control+", "Alt+", "Shift+" and "Meta+", and their DevTools bits.
std::pair<std::string, std::uint32_t> split_modifiers(std::string_view key);

// ---- What a session is working for.

struct ReviewScope {
    models::ProjectId project;
    models::TaskId task;
};
using PreviewScope = std::variant<models::Job, ReviewScope>;

// Which instructions a session's server gives.
enum class Mode { Review, Plan, Work };

// One block of a tool's result: a text or a PNG image.
struct Png {
    std::string bytes;
};
using Block = std::variant<std::string, Png>;
using Blocks = std::vector<Block>;
using Outcome = std::expected<Blocks, ToolError>;

// A tool as the server lists it.
struct ToolEntry {
    std::string name;
    std::string description;
    Json input_schema;
};

// The tools of a session, in order; a review session (no role) gets the triage role's. Built anew,
// schemas and all, on every call.
std::vector<ToolEntry> tools(std::optional<policy::Role> role, bool has_servers);
std::string_view instructions(Mode mode);

class PreviewTools {
  public:
    using Servers = std::shared_ptr<preview::servers::ServerHost>;
    using Previews = std::shared_ptr<preview::pages::Previews>;

    // For a plan job, reads the project from the store to learn whether it defines servers.
    static PreviewTools make(tools::EngineRef engine, PreviewScope scope, Servers servers, Previews previews,
                             runner::SharedRunState run);

    const PreviewScope& scope() const { return scope_; }
    // None for a review.
    std::optional<policy::Role> role() const;
    Mode mode() const;
    // A plan job's is the project's main checkout; every other session's is the task's worktree.
    preview::Workspace workspace() const;
    bool has_servers() const { return has_servers_; }
    std::vector<ToolEntry> listed() const { return tools(role(), has_servers_); }

    // Runs one tool: its blocks, or the failure text. A name this session isn't offered fails with
    // "there's no tool called {}".
    Outcome call(std::string_view name, const JsonValue& arguments) const;

    // ---- What every tool shares.

    // The workspace's open page, or why there is none.
    [[nodiscard]] std::expected<std::shared_ptr<preview::browser::Page>, ToolError> page() const;
    // The element's description, or "the element with ref {}".
    std::string describe(preview::browser::Page& page, std::int64_t ref) const;
    // The name the PNG was kept under with the task's screenshots.
    [[nodiscard]] std::expected<std::string, ToolError> keep_screenshot(std::string_view png) const;
    // Appends {"at", "preview": {"action", "screenshot"}} to the session's transcript.
    void record(std::string_view action, const std::optional<std::string>& screenshot) const;

  private:
    const models::ProjectId& project() const;
    const models::TaskId& task() const;

    Outcome start_servers() const;
    Outcome open(Open args) const;
    Outcome read() const;
    Outcome click(Click args) const;
    Outcome type(Type args) const;
    Outcome press(Press args) const;
    Outcome wait_for(WaitFor args) const;
    Outcome fill_login(FillLogin args) const;
    Outcome screenshot() const;
    Outcome present(Present args) const;
    Outcome keep_now(KeepNow args) const;
    Outcome draw_design(DrawDesign args) const;

    tools::EngineRef engine_;
    PreviewScope scope_;
    Servers servers_;
    Previews previews_;
    runner::SharedRunState run_;
    bool has_servers_ = false;
};

// The server named "preview" listing what `list` gives, asked anew for each `tools/list`, whose calls
// (listed or not) run `call` on the blocking pool; a call that throws answers "the tool stopped
// unexpectedly".
using CallFn = std::function<Outcome(std::string_view name, const JsonValue& arguments)>;
using ListFn = std::function<std::vector<ToolEntry>()>;
std::shared_ptr<protocol::ToolServer> tool_server(Mode mode, ListFn list, CallFn call);

// The session's "preview" server with its tools; each call works on a copy of `tools`.
std::shared_ptr<protocol::ToolServer> preview_server(PreviewTools tools);
// The "preview" server with no tools; a tool call is answered as an unknown method.
std::shared_ptr<protocol::ToolServer> no_preview_server();

}  // namespace tolvane::agent::preview_tools
