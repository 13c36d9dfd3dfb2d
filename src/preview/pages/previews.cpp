/*
 * Opens and reuses Chromium pages per workspace, and works out from the addresses they land on
 * whether a project's user has to sign in. A call to open() goes through browser_for(), context()
 * and watch(), then stores the page under its workspace and judges the landing from the page's
 * current address. From then on a detached thread follows the page's navigations, saves cookies
 * and updates the same landing record. State is split over several mutexes: browser_lock_ is taken
 * before those of pages, contexts, landings and scale, never after them. A relaunch empties the
 * page, context and landing maps together, because their entries belong to one browser.
 */
#include "preview/pages/previews.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "engine/designs.hpp"
#include "read_whole.hpp"
#include "telemetry.hpp"
#include "write_whole.hpp"

namespace tolvane::preview::pages {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view TARGET = "tolvane::preview::pages";
// Pages the registry opens have this viewport.
constexpr std::uint32_t PAGE_WIDTH = 1280;
constexpr std::uint32_t PAGE_HEIGHT = 800;

// One save of a sign-in file at a time in this process, so two pages of a project saving at once
// can't interleave their writes into the one temporary file.
std::mutex saving;

// The saved cookies of a sign-in file; none when it is missing, unreadable or no JSON array.
std::vector<Json> saved_cookies(const fs::path& file) {
    auto text = read_whole(file);
    if (!text) return {};
    // With exceptions turned off, malformed text gives a discarded value instead of throwing, so a
    // damaged file counts as no saved cookies.
    Json parsed = Json::parse(*text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array()) return {};
    return std::vector<Json>(parsed.begin(), parsed.end());
}

}  // namespace

std::optional<bool> Landing::sign_in() const {
    // The remaining state, AsAsked, gives none: a page that was never sent elsewhere says nothing
    // about signing in.
    if (std::holds_alternative<SignedOut>(state)) return false;
    if (std::holds_alternative<SignedIn>(state)) return true;
    return std::nullopt;
}

void Landing::opened(std::string_view asked, std::string_view current) {
    std::string landed = path_of(current);
    if (served(asked) && landed != path_of(asked)) {
        state = SignedOut{std::string(asked), std::move(landed)};
    } else if (!std::holds_alternative<SignedIn>(state)) {
        // SignedIn is left standing when the page shows what was asked, so sign_in() goes on
        // giving true after later openings rather than falling back to none.
        state = AsAsked{};
    }
}

// Acts only while signed out. With /settings wanted and /login as the sign-in path, going to
// /login?error=1 changes nothing; going to /home means signed in and returns the wanted address;
// going to /settings means signed in with nowhere left to send the page.
std::optional<std::string> Landing::navigated(std::string_view address) {
    auto* out = std::get_if<SignedOut>(&state);
    if (out == nullptr) return std::nullopt;
    std::string path = path_of(address);
    if (path == out->sign_in_path) return std::nullopt;
    std::optional<std::string> send_on;
    if (path != path_of(out->wanted)) send_on = out->wanted;
    // This assignment destroys the SignedOut value that `out` points into, so the wanted address
    // has to be copied out before it.
    state = SignedIn{};
    return send_on;
}

// Addresses such as about:blank fail this test, so opened() never takes them for signed out.
bool served(std::string_view address) {
    return address.starts_with("http://") || address.starts_with("https://");
}

std::optional<std::uint16_t> loopback_port(std::string_view address) {
    for (std::string_view scheme : {"http://", "https://"}) {
        if (!address.starts_with(scheme)) continue;
        std::string_view rest = address.substr(scheme.size());
        rest = rest.substr(0, rest.find_first_of("/?#"));
        for (std::string_view host : {"127.0.0.1:", "localhost:", "[::1]:"}) {
            if (!rest.starts_with(host)) continue;
            std::uint32_t port = 0;
            std::string_view digits = rest.substr(host.size());
            // Five digits at most keep the sum at 99999 or below, far from overflowing 32 bits;
            // the range check after the loop then refuses 0 and anything above 65535.
            if (digits.empty() || digits.size() > 5) return std::nullopt;
            for (char c : digits) {
                if (c < '0' || c > '9') return std::nullopt;
                port = port * 10 + static_cast<std::uint32_t>(c - '0');
            }
            if (port == 0 || port > 65535) return std::nullopt;
            return static_cast<std::uint16_t>(port);
        }
    }
    return std::nullopt;
}

std::string path_of(std::string_view address) {
    if (auto scheme = address.find("://"); scheme != std::string_view::npos)
        address.remove_prefix(scheme + 3);
    auto slash = address.find('/');
    if (slash == std::string_view::npos) return "/";
    std::string_view path = address.substr(slash);
    return std::string(path.substr(0, path.find_first_of("?#")));
}

void keep_cookies(const fs::path& file, const std::vector<Json>& cookies) {
    std::string text = browser::compact(Json(cookies));
    // The folder is owner-only, as its files are: the cookies are sign-ins.
    std::error_code ignored;
    fs::path folder = file.parent_path();
    // Only the parents are made here, with default permissions. The last folder is left to mkdir,
    // which sets the owner-only mode at creation; when the folder exists already, mkdir fails and
    // that is passed over.
    if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ignored);
    ::mkdir(folder.c_str(), 0700);
    // Another board's pages may save the same file: its temporary is this process's own.
    fs::path temporary = file.filename();
    // In process 4242, p1.json gets the temporary name p1.4242.new.
    temporary.replace_extension(fmt::format("{}.new", ::getpid()));

    std::lock_guard guard(saving);
    (void)write_whole(file, text, {.durable = false, .mode = 0600, .temporary = temporary.native()});
}

// The constructor is private, which rules out make_shared. The result must be owned by a
// shared_ptr because context() uses weak_from_this(). When Chromium isn't found here,
// launch_locked() looks again.
std::shared_ptr<Previews> Previews::make() {
    std::shared_ptr<Previews> previews(new Previews());
    if (auto found = browser::find_chromium()) previews->chromium_ = *found;
    return previews;
}

Previews& Previews::keeping_sign_ins(fs::path folder) {
    sign_ins_ = std::move(folder);
    return *this;
}

Previews& Previews::confining_with(sandbox::Sandbox sandbox) {
    sandbox_ = std::move(sandbox);
    return *this;
}

Previews& Previews::reaching(std::shared_ptr<servers::ServerHost> servers, HostsOf hosts_of) {
    servers_ = std::move(servers);
    hosts_of_ = std::move(hosts_of);
    return *this;
}

// Computed anew at each call, so servers started or stopped since the last one are taken into
// account. None means the project has no way out at all.
std::optional<browser::Way> Previews::way_of(const models::ProjectId& project) {
    if (!hosts_of_) return std::nullopt;
    auto hosts = hosts_of_(project);
    if (!hosts) return std::nullopt;
    browser::Way way{.owner = project.to_string(), .hosts = std::move(*hosts), .ports = {}};
    std::vector<Workspace> workspaces;
    {
        // The workspaces are copied out so that shown_lock_ is free again before the server host
        // is asked for their statuses.
        std::lock_guard guard(shown_lock_);
        for (const auto& [workspace, shown] : shown_) {
            if (shown.project != project) continue;
            workspaces.push_back(workspace);
            // What a page was shown is a server of its workspace, whichever host runs it: the board's
            // and the tools' callers open only those.
            way.ports.insert(way.ports.end(), shown.ports.begin(), shown.ports.end());
        }
    }
    // The servers' own ports, never a service's: a page reaches what the user previews, not a database.
    if (servers_)
        for (const auto& workspace : workspaces)
            for (const auto& status : servers_->statuses(workspace)) {
                if (status.service) continue;
                // A main port of 0 is left out. Labelled ports are added as they come, and a port
                // that was also shown may appear twice in the list.
                if (status.port != 0) way.ports.push_back(status.port);
                for (const auto& [label, port] : status.ports) way.ports.push_back(port);
            }
    return way;
}

Previews& Previews::keeping_profiles_in(fs::path folder) {
    profiles_ = std::move(folder);
    return *this;
}

// The scale has its own lock, so setting it doesn't wait for a launch, which holds browser_lock_
// until the browser has started.
void Previews::set_scale(float scale) {
    std::lock_guard guard(scale_lock_);
    scale_ = scale;
}

std::expected<std::shared_ptr<Browser>, BrowserError> Previews::browser() {
    // Held through the launch: callers arriving together start one browser, and the later ones
    // find it running.
    std::lock_guard guard(browser_lock_);
    if (browser_ && !browser_->connection()->closed()) return browser_;
    if (browser_) telemetry::warn(TARGET, "the browser closed; starting it again");
    return launch_locked();
}

std::expected<std::shared_ptr<Browser>, BrowserError> Previews::browser_for(
    const models::ProjectId& project) {
    auto running = browser();
    if (!running) return running;
    auto left = (*running)->ways_left();
    if (!left || *left > 0) return running;
    {
        // This lock is released before browser_lock_ is taken below, since launch_locked() takes
        // them in the opposite nesting. A project that already has a context needs no further way.
        std::lock_guard guard(contexts_lock_);
        if (contexts_.contains(project)) return running;
    }
    std::lock_guard guard(browser_lock_);
    // Another caller may have started it again meanwhile.
    if (browser_ != *running) {
        if (browser_ && !browser_->connection()->closed()) return browser_;
        return launch_locked();
    }
    // Doubles what the full browser had: 8 ways give 16. The maximum keeps an earlier, larger
    // count from shrinking, and the value stays for later launches.
    ways_ = std::max(ways_, 2 * (*running)->ways().value_or(browser::SLOTS));
    telemetry::info(TARGET, "every way of the browser is taken; starting it again with more",
                    {{"ways", static_cast<std::uint64_t>(ways_)}});
    // Drops this caller's reference so that it doesn't keep the old browser alive during the
    // relaunch. `running` is empty afterwards and must not be used again.
    running->reset();
    return launch_locked();
}

// The caller must hold browser_lock_. On failure browser_ stays empty, so the next call to
// browser() tries again. shown_ is kept, so way_of() still knows the ports when pages are opened
// in the new browser.
std::expected<std::shared_ptr<Browser>, BrowserError> Previews::launch_locked() {
    if (browser_) {
        // Pages, contexts and landings belonged to the browser that died; they go after the locks.
        decltype(pages_) pages;
        decltype(landings_) landings;
        {
            std::lock_guard lock(pages_lock_);
            pages.swap(pages_);
        }
        {
            std::lock_guard lock(contexts_lock_);
            contexts_.clear();
        }
        {
            std::lock_guard lock(landings_lock_);
            landings.swap(landings_);
        }
        // Pages go before the browser, since letting go of a page removes its listeners and closes
        // its tab.
        pages.clear();
        browser_.reset();
    }
    fs::path program;
    if (chromium_) {
        program = *chromium_;
    } else {
        // The program found here isn't remembered, so each launch searches again until one is
        // found.
        auto found = browser::find_chromium();
        if (!found) return std::unexpected(found.error());
        program = *found;
    }
    float scale = 1.0f;
    {
        std::lock_guard lock(scale_lock_);
        scale = scale_.value_or(1.0f);
    }
    auto started = std::chrono::steady_clock::now();
    auto launched = profiles_ ? Browser::launch(program, scale, *profiles_, sandbox_, ways_)
                              : Browser::launch(program, scale, sandbox_, ways_);
    if (!launched) {
        telemetry::warn(TARGET, "the browser didn't start", {{"error", launched.error().text()}});
        return std::unexpected(launched.error());
    }
    telemetry::info(TARGET, "browser started",
                    {{"program", program.string()},
                     {"scale", scale},
                     {"took", telemetry::duration_text(std::chrono::steady_clock::now() - started)}});
    browser_ = std::move(*launched);
    return browser_;
}

std::optional<fs::path> Previews::sign_in_file(const models::ProjectId& project) const {
    if (!sign_ins_) return std::nullopt;
    return *sign_ins_ / (project.to_string() + ".json");
}

std::expected<std::string, BrowserError> Previews::context(Browser& browser,
                                                           const models::ProjectId& project) {
    // Held throughout, so a project never gets two contexts.
    std::lock_guard guard(contexts_lock_);
    if (auto known = contexts_.find(project); known != contexts_.end()) return known->second;
    std::optional<browser::WayFor> way;
    if (hosts_of_)
        way = [weak = weak_from_this(), project]() -> std::optional<browser::Way> {
            auto self = weak.lock();
            if (!self) return std::nullopt;
            return self->way_of(project);
        };
    auto made = browser.create_context(std::move(way));
    if (!made) return std::unexpected(made.error());
    if (auto file = sign_in_file(project)) {
        auto cookies = saved_cookies(*file);
        // Cookies go in before the context's id is returned, so the project's first page already
        // loads with them. A failure is dropped and costs a new sign-in.
        if (!cookies.empty()) (void)browser.set_cookies(*made, cookies);
    }
    // Stored only after the context was made, so a failed attempt can be repeated.
    contexts_[project] = *made;
    return *made;
}

std::shared_ptr<Page> Previews::page(const Workspace& workspace) {
    std::shared_ptr<Page> gone;  // let go after the lock
    std::lock_guard guard(pages_lock_);
    auto found = pages_.find(workspace);
    if (found == pages_.end()) return nullptr;
    // A page whose connection has closed is forgotten here, which makes open() create a new one.
    if (found->second->is_closed()) {
        gone = std::move(found->second);
        pages_.erase(found);
        return nullptr;
    }
    return found->second;
}

std::expected<std::shared_ptr<Page>, BrowserError> Previews::open(const models::ProjectId& project,
                                                                  const Workspace& workspace,
                                                                  std::string_view url) {
    {
        // Recorded before the page loads, because way_of() must already list the port when the
        // page's connections ask. Opening ports 3000, 5173 and 3000 again leaves 3000 and 5173.
        std::lock_guard guard(shown_lock_);
        auto& shown = shown_.try_emplace(workspace, Shown{.project = project, .ports = {}}).first->second;
        shown.project = project;
        if (auto port = loopback_port(url);
            port && std::find(shown.ports.begin(), shown.ports.end(), *port) == shown.ports.end())
            shown.ports.push_back(*port);
    }
    std::shared_ptr<Page> page = this->page(workspace);
    if (page) {
        if (auto shown = page->navigate(url); !shown) return std::unexpected(shown.error());
    } else {
        auto running = browser_for(project);
        if (!running) return std::unexpected(running.error());
        auto context = this->context(**running, project);
        if (!context) return std::unexpected(context.error());
        auto opened = (*running)->open(url, PAGE_WIDTH, PAGE_HEIGHT, *context);
        if (!opened) return std::unexpected(opened.error());
        auto record = std::make_shared<Record>();
        watch(*running, *opened, *context, project, record);
        {
            std::lock_guard guard(landings_lock_);
            landings_[workspace] = record;
        }
        std::shared_ptr<Page> made = std::move(*opened);  // let go after the lock when another came first
        std::lock_guard guard(pages_lock_);
        // An entry another caller made first wins, and both callers return that page. `made` is
        // declared before the guard, so it is destroyed after the unlock.
        auto [entry, inserted] = pages_.try_emplace(workspace, made);
        page = entry->second;
    }
    // The page is asked for its address because redirects may have taken it away from `url`.
    auto current = page->url();
    if (!current) return std::unexpected(current.error());
    std::lock_guard guard(landings_lock_);
    if (auto found = landings_.find(workspace); found != landings_.end()) {
        std::lock_guard record(found->second->lock);
        found->second->landing.opened(url, *current);
    }
    return page;
}

std::expected<std::shared_ptr<Page>, BrowserError> Previews::open_design(const models::TaskId& task,
                                                                         const fs::path& designs_dir,
                                                                         std::string_view url) {
    Workspace workspace = Workspace::design(task);
    if (auto page = this->page(workspace)) {
        if (auto shown = page->navigate(url); !shown) return std::unexpected(shown.error());
        return page;
    }
    auto running = browser();
    if (!running) return std::unexpected(running.error());
    auto opened = (*running)->open("about:blank", PAGE_WIDTH, PAGE_HEIGHT);
    if (!opened) return std::unexpected(opened.error());
    // The tab starts blank so that its requests are already answered from the folder when the
    // design's first one is made. On an early return the new page is let go, which closes its tab.
    if (auto serving = (*opened)->serve_designs(designs_dir); !serving)
        return std::unexpected(serving.error());
    if (auto shown = (*opened)->navigate(url); !shown) return std::unexpected(shown.error());
    std::shared_ptr<Page> made = std::move(*opened);  // let go after the lock when another came first
    std::lock_guard guard(pages_lock_);
    auto [entry, inserted] = pages_.try_emplace(workspace, made);
    return entry->second;
}

std::expected<std::pair<std::string, std::vector<std::string>>, BrowserError> Previews::render_design(
    const fs::path& folder, std::string_view path, std::uint32_t width) {
    auto running = browser();
    if (!running) return std::unexpected(running.error());
    // A tab of its own, closed when it is let go on return.
    auto opened = (*running)->open("about:blank", width, PAGE_HEIGHT);
    if (!opened) return std::unexpected(opened.error());
    std::shared_ptr<Page> page = std::move(*opened);
    auto problems = page->serve_designs(folder);
    if (!problems) return std::unexpected(problems.error());
    if (auto shown = page->navigate(fmt::format("{}/{}", designs::DESIGNS_ORIGIN, path)); !shown)
        return std::unexpected(shown.error());
    auto png = page->screenshot_whole(width);
    if (!png) return std::unexpected(png.error());
    // The problems are copied after the screenshot, so those met while drawing are included.
    return std::pair{std::move(*png), (*problems)->copy()};
}

std::optional<bool> Previews::sign_in(const Workspace& workspace) {
    std::shared_ptr<Record> record;
    {
        std::lock_guard guard(landings_lock_);
        auto found = landings_.find(workspace);
        if (found == landings_.end()) return std::nullopt;
        // Sharing the record lets landings_lock_ go before the record's own lock is waited for.
        record = found->second;
    }
    std::lock_guard guard(record->lock);
    return record->landing.sign_in();
}

// `keep` runs under each of three locks in turn, up to three times per workspace, so it must not
// call registry methods that take them. Contexts stay, and a rejected workspace's ports vanish
// from way_of().
void Previews::retain(const std::function<bool(const Workspace&)>& keep) {
    std::vector<std::shared_ptr<Page>> dropped;  // let go after the lock
    {
        std::lock_guard guard(pages_lock_);
        for (auto it = pages_.begin(); it != pages_.end();) {
            if (keep(it->first)) {
                ++it;
            } else {
                dropped.push_back(std::move(it->second));
                it = pages_.erase(it);
            }
        }
    }
    {
        std::lock_guard guard(shown_lock_);
        std::erase_if(shown_, [&](const auto& entry) { return !keep(entry.first); });
    }
    std::lock_guard guard(landings_lock_);
    std::erase_if(landings_, [&](const auto& entry) { return !keep(entry.first); });
}

void Previews::watch(const std::shared_ptr<Browser>& browser, const std::shared_ptr<Page>& page,
                     std::string context, const models::ProjectId& project, std::shared_ptr<Record> record) {
    // Subscribed on the caller's thread, before the new one runs, so no navigation is missed in
    // between. The thread captures no `this` and only weak pointers to browser and page: it
    // doesn't keep them alive, and it ends when the page is let go and the stream ends.
    auto navigations = page->navigations();
    std::thread([navigations, context = std::move(context), file = sign_in_file(project),
                 record = std::move(record), weak_browser = std::weak_ptr<Browser>(browser),
                 weak_page = std::weak_ptr<Page>(page)]() mutable {
        for (;;) {
            auto address =
                navigations.receive_until(std::chrono::steady_clock::now() + std::chrono::hours(1));
            if (!address) {
                // Nothing received means either an hour without navigation or the end of the
                // stream; only the end stops the thread.
                if (navigations.ended()) return;
                continue;
            }
            // Cookies are saved at every navigation, whatever the landing state, because a sign-in
            // may finish on any of them.
            if (file) {
                if (auto running = weak_browser.lock())
                    if (auto cookies = running->cookies(context)) keep_cookies(*file, *cookies);
            }
            std::optional<std::string> send_on;
            {
                std::lock_guard guard(record->lock);
                send_on = record->landing.navigated(*address);
            }
            // Navigates with the record's lock released, since loading may take seconds. It
            // happens once per sign-in: the state is SignedIn by now, so the navigation this
            // causes gives no further address.
            if (send_on)
                if (auto shown = weak_page.lock()) (void)shown->navigate(*send_on);
        }
    }).detach();
}

}  // namespace tolvane::preview::pages
