#include "engine/designs.hpp"

#include <fmt/format.h>

#include <fstream>
#include <iterator>

#include "engine/notes.hpp"
#include "preview/browser/page.hpp"
#include "read_whole.hpp"

namespace tolvane::preview::browser {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view MISSING_TYPE = "text/plain; charset=utf-8";

const Json& member(const Json& value, std::string_view key) {
    static const Json none;
    if (!value.is_object()) return none;
    auto found = value.find(key);
    return found == value.end() ? none : *found;
}

std::optional<std::string> text_of(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

Json headers(std::string_view type) {
    return Json::array({
        Json{{"name", "Content-Type"}, {"value", type}},
        Json{{"name", "Content-Security-Policy"}, {"value", DESIGN_POLICY}},
        Json{{"name", "Cache-Control"}, {"value", "no-store"}},
    });
}

std::optional<std::string> read_whole(const fs::path& file) {
    auto bytes = tolvane::read_whole(file);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

std::string refusal(std::string_view url) {
    return fmt::format(
        "{} was refused: a design loads only its own files; copy what it needs into its folder", url);
}

// The address a policy violation names ("Loading the font 'https://…' violates the following Content
// Security Policy directive …", "Refused to load the image '…' because it violates …") when it is one
// off the designs origin.
std::optional<std::string> refused_by_policy(std::string_view text) {
    if (text.find("Content Security Policy") == std::string_view::npos) return std::nullopt;
    auto open = text.find('\'');
    if (open == std::string_view::npos) return std::nullopt;
    auto close = text.find('\'', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view url = text.substr(open + 1, close - open - 1);
    if (!url.starts_with("http://") && !url.starts_with("https://")) return std::nullopt;
    if (designs::designs_path(url)) return std::nullopt;
    return std::string(url);
}

void answer_request(const Json& params, const fs::path& folder, Problems& problems,
                    const std::function<void(std::string_view, Json)>& send) {
    const Json& id = member(params, "requestId");
    std::string url = text_of(member(member(params, "request"), "url")).value_or("");
    auto path = designs::designs_path(url);
    if (!path) {
        problems.add(fmt::format(
            "{} was refused: a design loads only its own files; copy what it needs into its folder", url));
        send("Fetch.failRequest", Json{{"requestId", id}, {"errorReason", "BlockedByClient"}});
        return;
    }
    std::optional<std::string> bytes;
    fs::path file;
    if (auto served = designs::served_file(folder, *path)) {
        file = *served;
        bytes = read_whole(file);
    }
    if (!bytes) {
        if (!url.ends_with("/favicon.ico"))
            problems.add(fmt::format("{} isn't one of the design's files", url));
        send("Fetch.fulfillRequest", Json{{"requestId", id},
                                          {"responseCode", 404},
                                          {"responseHeaders", headers(MISSING_TYPE)},
                                          {"body", ""}});
        return;
    }
    send("Fetch.fulfillRequest", Json{{"requestId", id},
                                      {"responseCode", 200},
                                      {"responseHeaders", headers(designs::media_type(file))},
                                      {"body", engine::jobs::png_base64::serialize(*bytes)}});
}

}  // namespace

void Problems::add(std::string text) {
    std::lock_guard guard(lock_);
    if (bytes_ >= KEPT_BYTES) return;
    bytes_ += text.size();
    texts_.push_back(std::move(text));
}

std::vector<std::string> Problems::copy() const {
    std::lock_guard guard(lock_);
    return texts_;
}

void handle_design_event(const std::string& method, const Json& params, const fs::path& folder,
                         Problems& problems, const std::function<void(std::string_view, Json)>& send) {
    if (method == "Fetch.requestPaused") {
        answer_request(params, folder, problems, send);
    } else if (method == "Runtime.exceptionThrown") {
        const Json& details = member(params, "exceptionDetails");
        auto reason = text_of(member(member(details, "exception"), "description"));
        if (!reason) reason = text_of(member(details, "text"));
        problems.add(fmt::format("The page's script failed: {}", reason.value_or("an exception")));
    } else if (method == "Runtime.consoleAPICalled") {
        if (text_of(member(params, "type")) != "error") return;
        std::string joined;
        const Json& args = member(params, "args");
        if (args.is_array()) {
            bool first = true;
            for (const Json& arg : args) {
                if (!first) joined += ' ';
                first = false;
                auto value = text_of(member(arg, "value"));
                if (!value) value = text_of(member(arg, "description"));
                joined += value.value_or("");
            }
        }
        problems.add(fmt::format("The page logged an error: {}", joined));
    } else if (method == "Log.entryAdded") {
        const Json& entry = member(params, "entry");
        if (text_of(member(entry, "level")) != "error") return;
        std::string text = text_of(member(entry, "text")).value_or("");
        // The favicon is the browser's own request, not the design's.
        if (text.find("favicon.ico") != std::string::npos) return;
        if (text_of(member(entry, "url")).value_or("").ends_with("/favicon.ico")) return;
        // The policy stops a load from elsewhere before it is ever requested; it is told as the refusal
        // it would have met.
        if (auto refused = refused_by_policy(text)) {
            problems.add(refusal(*refused));
            return;
        }
        problems.add(std::move(text));
    }
}

std::expected<std::shared_ptr<Problems>, BrowserError> Page::serve_designs(const fs::path& folder) {
    auto problems = std::make_shared<Problems>();
    // The handler runs on the pump thread with the listeners locked: it only sends, never calls, and
    // holds the connection weakly so that a page's handler never keeps its browser alive.
    std::weak_ptr<Connection> weak = connection_;
    auto handler = [weak, session = session_, folder, problems](const std::string& method,
                                                                const Json& params) {
        auto connection = weak.lock();
        if (!connection) return;
        handle_design_event(method, params, folder, *problems, [&](std::string_view call, Json call_params) {
            connection->send(session, call, std::move(call_params));
        });
    };
    auto id = connection_->listen(session_, std::move(handler));
    std::optional<std::uint64_t> replaced;
    {
        std::lock_guard guard(designs_.lock);
        replaced = std::exchange(designs_.id, id);
    }
    if (replaced) connection_->unlisten(*replaced);
    for (std::string_view domain : {"Runtime.enable", "Log.enable"})
        if (auto enabled = call(domain); !enabled) return std::unexpected(enabled.error());
    auto fetching = call("Fetch.enable", Json{{"patterns", Json::array({Json{{"urlPattern", "*"}}})}});
    if (!fetching) return std::unexpected(fetching.error());
    return problems;
}

}  // namespace tolvane::preview::browser
