/*
 * Makes browser contexts and tabs over the DevTools connection and drives a tab: loading, scripts,
 * screenshots, a screencast and news of navigations. A context can come first, with a proxy slot
 * when it is given a way; open then makes a tab, attaches to it and hands the session to a Page,
 * which sends its commands through it. Waiting is done by polling scripts against a deadline.
 * Event listeners are kept as ids in slots with a lock each, so one can be replaced or dropped
 * from another thread. Destroying the Page closes the tab.
 */
#include "preview/browser/page.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "models/quoted.hpp"
#include "preview/browser/browser.hpp"

namespace tolvane::preview::browser {

using Clock = std::chrono::steady_clock;

namespace {

// Screenshots first get this long, and once more the full limit when Chromium was too busy.
constexpr std::uint64_t QUICK_CAPTURE_SECONDS = 5;
// Whole-page screenshots stop at this height.
constexpr std::uint32_t TALLEST_PAGE = 4000;

// Never fails: a missing key, or a value that isn't an object, gives one shared null, so lookups
// can be chained without checks. The reference otherwise points into `value`, which has to outlive
// it.
const Json& member(const Json& value, std::string_view key) {
    static const Json none;
    if (!value.is_object()) return none;
    auto found = value.find(key);
    return found == value.end() ? none : *found;
}

// Follows the keys inwards, so {"exception", "description"} reads value.exception.description. A
// step that is missing turns into null and ends as none, as does a value that isn't a string.
std::optional<std::string> text_at(const Json& value, std::initializer_list<std::string_view> path) {
    const Json* at = &value;
    for (auto key : path) at = &member(*at, key);
    if (!at->is_string()) return std::nullopt;
    return at->get<std::string>();
}

}  // namespace

// Makes a separate context, with cookies of its own, and returns its id. A proxy is set only when
// the browser has exits and the caller gave a way; each such context uses up a slot.
std::expected<std::string, BrowserError> Browser::create_context(std::optional<WayFor> way) {
    Json params = Json::object();
    if (exits_ && way) {
        auto slot = exits_->take(std::move(*way));
        if (!slot)
            return std::unexpected(BrowserError{fmt::format(
                "the preview browser shows at most {} projects at once; restart the board to show more",
                exits_->count())});
        params["proxyServer"] = exits_->proxy_server(*slot);
        // Chromium sends loopback addresses past a proxy unless told otherwise, and the servers a
        // project shows are on loopback.
        params["proxyBypassList"] = NO_BYPASS;
    }
    auto made = connection_->call_within(std::nullopt, "Target.createBrowserContext", std::move(params),
                                         CALL_LIMIT_SECONDS);
    if (!made) return std::unexpected(made.error());
    auto id = text_at(*made, {"browserContextId"});
    if (!id) return std::unexpected(BrowserError{"Chromium didn't say which context it made"});
    return *id;
}

std::expected<std::vector<Json>, BrowserError> Browser::cookies(const std::string& context) {
    auto listed = connection_->call_within(std::nullopt, "Storage.getCookies",
                                           Json{{"browserContextId", context}}, CALL_LIMIT_SECONDS);
    if (!listed) return std::unexpected(listed.error());
    const Json& cookies = member(*listed, "cookies");
    // A reply without a list counts as no cookies rather than as an error.
    if (!cookies.is_array()) return std::vector<Json>{};
    return std::vector<Json>(cookies.begin(), cookies.end());
}

std::expected<void, BrowserError> Browser::set_cookies(const std::string& context,
                                                       const std::vector<Json>& cookies) {
    Json params = Json::object();
    params["cookies"] = Json::array();
    for (const Json& cookie : cookies) params["cookies"].push_back(cookie_param(cookie));
    params["browserContextId"] = context;
    auto set =
        connection_->call_within(std::nullopt, "Storage.setCookies", std::move(params), CALL_LIMIT_SECONDS);
    if (!set) return std::unexpected(set.error());
    return {};
}

// Turns a cookie as Chromium reports it into one it accepts for setting. Just the listed fields
// are copied, since a reported cookie also has ones that describe it, such as its size; absent or
// null fields are left out.
Json cookie_param(const Json& cookie) {
    Json param = Json::object();
    for (std::string_view key : {"name", "value", "domain", "path", "secure", "httpOnly", "sameSite",
                                 "priority", "sameParty", "sourceScheme", "sourcePort", "partitionKey"}) {
        const Json& value = member(cookie, key);
        if (!value.is_null()) param[std::string(key)] = value;
    }
    const Json& session = member(cookie, "session");
    const Json& expires = member(cookie, "expires");
    // A session cookie is one without an expiry, so its reported number must not be passed on. One
    // with session false and expires 1900000000 keeps that number.
    if (!(session.is_boolean() && session.get<bool>()) && expires.is_number()) param["expires"] = expires;
    return param;
}

// Opens a tab, in the given context or the default one, and returns once the address has loaded.
// The order matters: attach, enable the domains, set the size, then navigate, so the page is laid
// out at the right size from the start.
std::expected<std::shared_ptr<Page>, BrowserError> Browser::open(std::string_view address,
                                                                 std::uint32_t width, std::uint32_t height,
                                                                 const std::optional<std::string>& context) {
    Json params = Json::object();
    // The tab starts blank, so nothing of the address is fetched before the session is ready.
    params["url"] = "about:blank";
    if (context) params["browserContextId"] = *context;
    auto created = connection_->call_within(std::nullopt, "Target.createTarget", params, CALL_LIMIT_SECONDS);
    if (!created) return std::unexpected(created.error());
    auto target = text_at(*created, {"targetId"});
    if (!target) return std::unexpected(BrowserError{"Chromium didn't say which tab it opened"});
    // A tab that can't be attached to is of no use to anyone; it is closed again.
    auto close_tab = [&] {
        connection_->send(std::nullopt, "Target.closeTarget", Json{{"targetId", *target}});
    };
    // With "flatten" the tab's messages travel over this same connection, told apart by the
    // session id that comes back.
    auto attached =
        connection_->call_within(std::nullopt, "Target.attachToTarget",
                                 Json{{"targetId", *target}, {"flatten", true}}, CALL_LIMIT_SECONDS);
    if (!attached) {
        close_tab();
        return std::unexpected(attached.error());
    }
    auto session = text_at(*attached, {"sessionId"});
    if (!session) {
        close_tab();
        return std::unexpected(BrowserError{"Chromium didn't attach to the tab"});
    }
    // From here on the Page owns the tab: an early return below drops the last pointer, and its
    // destructor closes the tab. close_tab is for the failures before this.
    auto page = std::make_shared<Page>(connection_, *session, *target, scale_);
    for (std::string_view domain : {"Page.enable", "DOM.enable", "Accessibility.enable"}) {
        if (auto enabled = page->call(domain); !enabled) return std::unexpected(enabled.error());
    }
    if (auto sized = page->set_size(width, height); !sized) return std::unexpected(sized.error());
    if (auto shown = page->navigate(address); !shown) return std::unexpected(shown.error());
    return page;
}

Page::Page(std::shared_ptr<Connection> connection, std::string session, std::string target, float scale)
    : connection_(std::move(connection)),
      session_(std::move(session)),
      target_(std::move(target)),
      scale_(scale) {}

Page::~Page() {
    // Listeners go first, so no handler sees the events of the closing tab.
    clear(screencast_);
    clear(designs_);
    clear(navigation_);
    // Sent without a look at any answer, as a destructor has nobody to report it to.
    connection_->send(std::nullopt, "Target.closeTarget", Json{{"targetId", target_}});
}

// The id is taken out under the lock and unlistened after it is released. Two threads clearing the
// same slot can't both get the id, and an empty slot is left as it is.
void Page::clear(Slot& slot) {
    std::optional<std::uint64_t> id;
    {
        std::lock_guard guard(slot.lock);
        id = std::exchange(slot.id, std::nullopt);
    }
    if (id) connection_->unlisten(*id);
}

std::expected<Json, BrowserError> Page::call(std::string_view method, Json params) {
    return connection_->call_within(session_, method, std::move(params), CALL_LIMIT_SECONDS);
}

// Runs a script in the page, waits for it if it gives a promise, and returns the result by value.
// A script that gives undefined yields null, so callers check the type before they read it.
std::expected<Json, BrowserError> Page::evaluate(std::string_view expression) {
    auto result = call("Runtime.evaluate",
                       Json{{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}});
    if (!result) return std::unexpected(result.error());
    const Json& details = member(*result, "exceptionDetails");
    // A script that throws still counts as a successful call; the exception is found in the reply.
    // Its description is preferred, then the general text, then a fixed phrase.
    if (result->is_object() && result->contains("exceptionDetails")) {
        auto reason = text_at(details, {"exception", "description"});
        if (!reason) reason = text_at(details, {"text"});
        return std::unexpected(
            BrowserError{fmt::format("the script failed: {}", reason.value_or("it threw an exception"))});
    }
    return member(member(*result, "result"), "value");
}

std::expected<std::string, BrowserError> Page::url() {
    auto value = evaluate("location.href");
    if (!value) return std::unexpected(value.error());
    return value->is_string() ? value->get<std::string>() : std::string();
}

std::expected<void, BrowserError> Page::wait_loaded() {
    auto deadline = Clock::now() + LOAD_LIMIT;
    for (;;) {
        auto state = evaluate("document.readyState");
        // A failed evaluation isn't given up on, because a navigation can take away the script's
        // surroundings midway; the next round asks the new document.
        if (state && state->is_string() && state->get_ref<const std::string&>() == "complete") return {};
        // Checked after the question, so the page is asked at least once. A call in progress isn't
        // cut short, so the wait can run somewhat past the limit.
        if (Clock::now() >= deadline)
            return std::unexpected(
                BrowserError{fmt::format("the page didn't finish loading within {}s", LOAD_LIMIT.count())});
        std::this_thread::sleep_for(PAGE_POLL);
    }
}

std::expected<void, BrowserError> Page::navigate(std::string_view address) {
    auto result = call("Page.navigate", Json{{"url", address}});
    if (!result) return std::unexpected(result.error());
    // Chromium answers a navigation that failed, say a refused connection, with a successful reply
    // that has an errorText. Without this check the wait below could take the error page for a
    // loaded one.
    if (auto error = text_at(*result, {"errorText"}))
        return std::unexpected(BrowserError{fmt::format("can't open {}: {}", address, *error)});
    return wait_loaded();
}

std::expected<void, BrowserError> Page::reload() {
    if (auto result = call("Page.reload"); !result) return std::unexpected(result.error());
    return wait_loaded();
}

// Sets the viewport in CSS pixels. The device scale multiplies the pixels drawn: 800 wide at scale
// 2 is rendered 1600 wide.
std::expected<void, BrowserError> Page::set_size(std::uint32_t width, std::uint32_t height) {
    auto result =
        call("Emulation.setDeviceMetricsOverride",
             Json{{"width", width}, {"height", height}, {"deviceScaleFactor", scale_}, {"mobile", false}});
    if (!result) return std::unexpected(result.error());
    return {};
}

std::expected<void, BrowserError> Page::wait_for_text(std::string_view text,
                                                      std::chrono::milliseconds limit) {
    // The text goes in as a JSON string, which is also a script literal, so quotes, backslashes
    // and line breaks in it can't end the string. The !! makes a missing body count as false
    // rather than null.
    std::string script =
        fmt::format("!!document.body && document.body.innerText.includes({})", compact(Json(text)));
    auto deadline = Clock::now() + limit;
    for (;;) {
        auto found = evaluate(script);
        if (found && found->is_boolean() && found->get<bool>()) return {};
        if (Clock::now() >= deadline) {
            // As a float, so a limit of 1500 ms is reported as 1.5s and not 1s.
            float seconds = std::chrono::duration<float>(limit).count();
            return std::unexpected(
                BrowserError{fmt::format("{} didn't appear within {}s", models::quote(text), seconds)});
        }
        std::this_thread::sleep_for(PAGE_POLL);
    }
}

// A PNG of the part of the page now in view. The limit holds for each of the two calls, so with 5
// seconds the whole can take nearly 10.
std::expected<std::string, BrowserError> Page::capture_within(float scale, std::uint64_t limit) {
    auto metrics = connection_->call_within(session_, "Page.getLayoutMetrics", Json::object(), limit);
    if (!metrics) return std::unexpected(metrics.error());
    const Json& viewport = member(*metrics, "cssVisualViewport");
    Json clip = Json::object();
    // The clip is in page coordinates, so the scroll offset is its corner; at 0, 0 a scrolled page
    // would show its top instead.
    clip["x"] = member(viewport, "pageX");
    clip["y"] = member(viewport, "pageY");
    clip["width"] = member(viewport, "clientWidth");
    clip["height"] = member(viewport, "clientHeight");
    clip["scale"] = scale;
    auto shot = connection_->call_within(session_, "Page.captureScreenshot",
                                         Json{{"format", "png"}, {"clip", clip}}, limit);
    if (!shot) return std::unexpected(shot.error());
    auto png = decode(member(*shot, "data"));
    // A reply without an image is no screenshot, whatever else it holds.
    if (png && png->empty()) return std::unexpected(BrowserError{"Chromium's screenshot held no image"});
    return png;
}

std::expected<std::string, BrowserError> Page::capture_at(float scale) {
    auto quick = capture_within(scale, QUICK_CAPTURE_SECONDS);
    // Only a timeout earns the second, longer try; any other error would most likely come again
    // and is returned at once.
    if (quick || !quick.error().timed_out) return quick;
    return capture_within(scale, CALL_LIMIT_SECONDS);
}

// Makes the viewport as tall as the page and captures that, rather than stitching pieces together.
// The page keeps the new size afterwards, so a caller that needs the former one sets it again.
std::expected<std::string, BrowserError> Page::screenshot_whole(std::uint32_t width) {
    // Fonts that arrive late change the line breaks and so the height, hence the wait before
    // measuring. The then() swaps the font set, which has no useful form as a value, for true.
    if (auto fonts = evaluate("document.fonts.ready.then(() => true)"); !fonts)
        return std::unexpected(fonts.error());
    auto measured = evaluate("Math.ceil(document.documentElement.scrollHeight)");
    if (!measured) return std::unexpected(measured.error());
    std::uint64_t height = 1;
    // Anything but a whole, non-negative number leaves the height at 1.
    if (measured->is_number_unsigned()) height = measured->get<std::uint64_t>();
    // A height of 9000 becomes 4000 and the rest is cut off; 0 becomes 1, as a zero would mean no
    // override to Chromium.
    height = std::clamp<std::uint64_t>(height, 1, TALLEST_PAGE);
    if (auto sized = set_size(width, static_cast<std::uint32_t>(height)); !sized)
        return std::unexpected(sized.error());
    return capture_at(1);
}

// Hands each JPEG frame to `on_frame` until the cast is stopped or another is started. At most one
// cast runs for a page, so an earlier one is stopped first.
std::expected<void, BrowserError> Page::start_screencast(std::uint32_t max_width, std::uint32_t max_height,
                                                         std::function<void(std::string)> on_frame) {
    stop_screencast();
    // The handler is held by the connection, so a strong pointer back would keep the connection
    // alive through its own listener.
    std::weak_ptr<Connection> weak = connection_;
    auto handler = [weak, session = session_, on_frame = std::move(on_frame)](const std::string& method,
                                                                              const Json& params) {
        if (method != "Page.screencastFrame") return;
        // Chromium sends the next frame only once this one is acknowledged.
        if (auto connection = weak.lock())
            connection->send(session, "Page.screencastFrameAck",
                             Json{{"sessionId", member(params, "sessionId")}});
        auto bytes = decode(member(params, "data"));
        if (bytes) on_frame(std::move(*bytes));
    };
    // Listening begins before the cast does, so the first frame can't slip by.
    auto id = connection_->listen(session_, std::move(handler));
    std::optional<std::uint64_t> replaced;
    {
        std::lock_guard guard(screencast_.lock);
        replaced = std::exchange(screencast_.id, id);
    }
    // Set when another start got in between the stop above and this exchange; the later one wins,
    // and the other's listener goes.
    if (replaced) connection_->unlisten(*replaced);
    auto started = call("Page.startScreencast", Json{{"format", "jpeg"},
                                                     {"quality", 80},
                                                     {"maxWidth", max_width},
                                                     {"maxHeight", max_height},
                                                     {"everyNthFrame", 1}});
    if (!started) return std::unexpected(started.error());
    return {};
}

void Page::stop_screencast() {
    // Held across the call, so a screencast starting meanwhile waits until this one has stopped.
    std::lock_guard guard(screencast_.lock);
    auto id = std::exchange(screencast_.id, std::nullopt);
    // Without a cast nothing is sent, so stopping twice or before any start is harmless.
    if (!id) return;
    connection_->unlisten(*id);
    (void)call("Page.stopScreencast");  // no frames reach us after unlisten, whatever Chromium answers
}

bool Page::screencasting() {
    std::lock_guard guard(screencast_.lock);
    return screencast_.id.has_value();
}

// A channel of the addresses the page's main frame moves to, both by loading and by moving within
// the document. A page has one such listener, so a second call ends the news for the first
// receiver.
Channel<std::string>::Receiver Page::navigations() {
    auto [sender, receiver] = Channel<std::string>::make();
    // Shared, so that copies of the handler send into the same channel.
    std::shared_ptr<Channel<std::string>::Sender> to(std::move(sender));
    auto handler = [to, target = target_](const std::string& method, const Json& params) {
        if (method == "Page.frameNavigated") {
            const Json& frame = member(params, "frame");
            // A frame with a parent is an iframe, whose address isn't the page's.
            if (!member(frame, "parentId").is_null()) return;
            if (auto url = text_at(frame, {"url"})) to->send(std::move(*url));
        } else if (method == "Page.navigatedWithinDocument") {
            // This event has no parentId to go by. In Chromium the main frame's id is the same as
            // the tab's target id, so other frames are told apart by that; an event without a
            // frameId is skipped too.
            if (text_at(params, {"frameId"}) != target) return;
            if (auto url = text_at(params, {"url"})) to->send(std::move(*url));
        }
    };
    // The new listener is in place before the old one goes, so no navigation falls between the
    // two.
    auto id = connection_->listen(session_, std::move(handler));
    std::optional<std::uint64_t> replaced;
    {
        std::lock_guard guard(navigation_.lock);
        replaced = std::exchange(navigation_.id, id);
    }
    if (replaced) connection_->unlisten(*replaced);
    return receiver;
}

}  // namespace tolvane::preview::browser
