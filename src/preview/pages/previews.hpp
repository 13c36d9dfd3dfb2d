#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "models/ids.hpp"
#include "preview/browser/browser.hpp"
#include "preview/browser/page.hpp"
#include "preview/servers/host.hpp"
#include "preview/workspace.hpp"

// The application's preview pages: one headless Chromium, started on first use and again after it died,
// one page per workspace shared by the board and the agents, one browser context per project, and the
// sign-ins that a project's pages made, kept on disk so that they outlive the application.
//
//     auto previews = Previews::make();
//     previews->keeping_sign_ins(data_dir / "preview-sign-ins");
//     auto page = previews->open(project.id, task.id, "http://127.0.0.1:3000/settings");
//     previews->sign_in(task.id);   // false: the page was sent to a sign-in page
namespace tolvane::preview::pages {

using browser::Browser;
using browser::BrowserError;
using browser::Json;
using browser::Page;

// Where a workspace's page landed when it was last opened.
struct Landing {
    // It showed the path it was asked for.
    struct AsAsked {
        friend bool operator==(const AsAsked&, const AsAsked&) = default;
    };
    // It was sent elsewhere, taken to be a sign-in page.
    struct SignedOut {
        std::string wanted;        // the whole address asked for
        std::string sign_in_path;  // the path it ended on
        friend bool operator==(const SignedOut&, const SignedOut&) = default;
    };
    // After being signed out, it left the sign-in page.
    struct SignedIn {
        friend bool operator==(const SignedIn&, const SignedIn&) = default;
    };

    std::variant<AsAsked, SignedOut, SignedIn> state;

    // What the board shows: none, signed out (false) or signed in (true).
    std::optional<bool> sign_in() const;
    // After the page was opened on `asked` and shows `current`.
    void opened(std::string_view asked, std::string_view current);
    // After the page went to `address` by itself; the address to send it on to, if any.
    std::optional<std::string> navigated(std::string_view address);

    friend bool operator==(const Landing&, const Landing&) = default;
};

// Whether the address is served over HTTP, so that landing elsewhere means something.
bool served(std::string_view address);

// The port of an address on this machine's loopback ("http://127.0.0.1:3000/…", "http://localhost:3000");
// none for any other.
std::optional<std::uint16_t> loopback_port(std::string_view address);

// The path of an address: from the first "/" after the scheme, up to a query or fragment ("/" if none).
std::string path_of(std::string_view address);

// Saves a project's cookies as a compact JSON array, readable by the owner alone, through a temporary
// file moved over the old one. Failures are dropped: a sign-in that isn't kept only costs a new sign-in.
void keep_cookies(const std::filesystem::path& file, const std::vector<Json>& cookies);

class Previews : public std::enable_shared_from_this<Previews> {
  public:
    // Looks Chromium up; starts nothing.
    static std::shared_ptr<Previews> make();

    Previews(const Previews&) = delete;
    Previews& operator=(const Previews&) = delete;

    // Keeps sign-ins in `folder`, one file per project. Set before the registry is shared.
    Previews& keeping_sign_ins(std::filesystem::path folder);
    // Makes Chromium's profiles in `folder` rather than the system's temporary folder. Set before the
    // registry is shared.
    Previews& keeping_profiles_in(std::filesystem::path folder);
    // The browser runs confined by `sandbox` (see `Browser::launch`).
    Previews& confining_with(sandbox::Sandbox sandbox);
    // Where a confined browser's pages of a project may go: the hosts `hosts_of` gives for it (none:
    // nowhere), through its egress proxy, and the ports of the servers `servers` runs in the workspaces
    // its pages show. Without it they go nowhere. Set before the registry is shared.
    using HostsOf = std::function<std::optional<std::vector<std::string>>(const models::ProjectId&)>;
    Previews& reaching(std::shared_ptr<servers::ServerHost> servers, HostsOf hosts_of);
    // A project's way out now, as its pages' connections ask for it.
    std::optional<browser::Way> way_of(const models::ProjectId& project);
    // The scale of the next launch; a browser already running keeps its own.
    void set_scale(float scale);

    // The running browser, launched when there is none or the last one has died.
    [[nodiscard]] std::expected<std::shared_ptr<Browser>, BrowserError> browser();
    // A browser that can make `project` a context: the running one, or, when every way of its is taken
    // and the project has none, one started again with twice the ways (pages and contexts of the old one
    // go with it, as when it dies).
    [[nodiscard]] std::expected<std::shared_ptr<Browser>, BrowserError> browser_for(
        const models::ProjectId& project);
    // The project's context in this browser, made and given the project's saved sign-ins when new.
    [[nodiscard]] std::expected<std::string, BrowserError> context(Browser& browser,
                                                                   const models::ProjectId& project);
    // The workspace's page; none when there is none or its browser has gone.
    std::shared_ptr<Page> page(const Workspace& workspace);
    // Shows `url` in the workspace's page, made when needed, and records where it landed.
    [[nodiscard]] std::expected<std::shared_ptr<Page>, BrowserError> open(const models::ProjectId& project,
                                                                          const Workspace& workspace,
                                                                          std::string_view url);
    // Shows `url` in the page of the task's designs, made when needed in the default context (never a
    // project's) and serving `designs_dir`; it keeps serving that folder when shown again.
    [[nodiscard]] std::expected<std::shared_ptr<Page>, BrowserError> open_design(
        const models::TaskId& task, const std::filesystem::path& designs_dir, std::string_view url);
    // Draws the page at `path` (relative to `folder`) in a tab of its own `width` pixels wide, whole (at
    // most 4000 tall): the PNG and the problems seen while it loaded.
    [[nodiscard]] std::expected<std::pair<std::string, std::vector<std::string>>, BrowserError> render_design(
        const std::filesystem::path& folder, std::string_view path, std::uint32_t width);

    // Whether the workspace's page had to sign in: none, signed out (false) or signed in (true).
    std::optional<bool> sign_in(const Workspace& workspace);
    // Lets go of the pages and landings of every workspace `keep` rejects.
    void retain(const std::function<bool(const Workspace&)>& keep);

  private:
    struct Record {
        std::mutex lock;
        Landing landing;
    };

    Previews() = default;
    void watch(const std::shared_ptr<Browser>& browser, const std::shared_ptr<Page>& page,
               std::string context, const models::ProjectId& project, std::shared_ptr<Record> record);
    std::optional<std::filesystem::path> sign_in_file(const models::ProjectId& project) const;

    std::optional<std::filesystem::path> chromium_;
    std::optional<std::filesystem::path> sign_ins_;
    std::optional<std::filesystem::path> profiles_;
    std::optional<sandbox::Sandbox> sandbox_;
    std::shared_ptr<servers::ServerHost> servers_;
    HostsOf hosts_of_;
    std::mutex shown_lock_;
    // Every workspace a page was opened for, with the loopback ports of the addresses it was shown.
    struct Shown {
        models::ProjectId project;
        std::vector<std::uint16_t> ports;
    };
    std::unordered_map<Workspace, Shown> shown_;
    // Starts a browser under the browser lock, forgetting the pages, contexts and landings of the last.
    std::expected<std::shared_ptr<Browser>, BrowserError> launch_locked();

    std::mutex browser_lock_;
    std::shared_ptr<Browser> browser_;
    std::size_t ways_ = browser::SLOTS;  // how many project contexts the next launch has ways for
    std::mutex scale_lock_;
    std::optional<float> scale_;
    std::mutex pages_lock_;
    std::unordered_map<Workspace, std::shared_ptr<Page>> pages_;
    std::mutex contexts_lock_;
    std::unordered_map<models::ProjectId, std::string> contexts_;
    std::mutex landings_lock_;
    std::unordered_map<Workspace, std::shared_ptr<Record>> landings_;
};

}  // namespace tolvane::preview::pages
