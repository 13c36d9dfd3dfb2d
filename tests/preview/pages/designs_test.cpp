#include "engine/designs.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "preview/browser/helpers.hpp"
#include "preview/pages/previews.hpp"
#include "preview/pages/renderer.hpp"
#include "sandbox/bubblewrap.hpp"
#include "support/temp_dir.hpp"

namespace tolvane::preview::pages {
namespace {

namespace fs = std::filesystem;
using models::ProjectId;
using models::TaskId;
using ::testing::ElementsAre;
using testing::holds_within;
using ::testing::IsSupersetOf;
using testing::PageServer;
using testing::png_size;
using testing::TempDir;

void write(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// A registry of its own with a real Chromium at the scale of the test; skipped, with the reason, where
// Chromium can't be found or can't start.
class RealDesigns : public ::testing::TestWithParam<float> {
  protected:
    void SetUp() override {
        auto program = browser::find_chromium();
        if (!program) GTEST_SKIP() << program.error().text();
        previews_ = Previews::make();
        previews_->keeping_profiles_in(temp_ / "profiles");
        previews_->set_scale(GetParam());
        // Confined as the program runs it where it can be: a network of its own with no way out, which
        // a design, served from its folder, never needs.
        fs::path relay = fs::path(TOLVANE_BINARY_DIR) / "src" / "tolvane-sandbox-relay";
        if (auto found = sandbox::bubblewrap::find(); found && fs::is_regular_file(relay)) {
            sandbox::Sandbox sandbox = *found;
            sandbox.relay = relay;
            previews_->confining_with(std::move(sandbox));
        }
        auto started = previews_->browser();
        if (!started) GTEST_SKIP() << "Chromium can't start here: " << started.error().text();
        group_ = (*started)->pid();
    }
    void TearDown() override {
        previews_.reset();
        if (group_ != 0)
            EXPECT_TRUE(holds_within([&] { return testing::live_in_group(group_) == 0; }))
                << "Chromium's processes outlived the registry";
    }
    // How many tabs Chromium has open.
    std::size_t tabs() {
        auto running = previews_->browser();
        if (!running) return 0;
        auto targets =
            (*running)->connection()->call_within(std::nullopt, "Target.getTargets", Json::object(), 10);
        if (!targets) return 0;
        std::size_t count = 0;
        for (const Json& target : (*targets)["targetInfos"])
            if (target["type"] == "page") ++count;
        return count;
    }
    std::uint32_t pixels(std::uint32_t css) const { return static_cast<std::uint32_t>(css * GetParam()); }

    TempDir temp_;
    std::shared_ptr<Previews> previews_;
    pid_t group_ = 0;
};

// Another server on this machine, which a design must never reach.
struct Elsewhere {
    std::atomic<int> asked{0};
    PageServer server{PageServer::Route([this](const PageServer::Request& request) {
        ++asked;
        return PageServer::html(request, "body{background:red}");
    })};
};

TEST_P(RealDesigns, ADesignIsDrawnWholeFromItsOwnFilesWithWhatItCouldntLoad) {
    Elsewhere elsewhere;
    fs::path folder = temp_ / "designs";
    std::string font = elsewhere.server.url("/inter.woff2");
    write(folder / "work" / "export" / "style.css",
          "@font-face{font-family:Inter;src:url('" + font +
              "')}\nbody{margin:0;font-family:Inter}\n.tall{height:1200px;background:#eee}\n");
    write(folder / "work" / "export" / "index.html",
          "<!doctype html><link rel=stylesheet href='style.css'><div class=tall>Export</div>"
          "<img src='logo.png' style='position:absolute;top:0'>");

    for (std::uint32_t width : {1280u, 390u}) {
        SCOPED_TRACE(width);
        auto drawn = previews_->render_design(folder, "work/export/index.html", width);
        ASSERT_TRUE(drawn) << drawn.error().text();
        // The stylesheet was served: the page is as tall as it makes it.
        EXPECT_EQ(png_size(drawn->first), std::make_pair(pixels(width), pixels(1200)));
        EXPECT_THAT(
            drawn->second,
            IsSupersetOf(std::vector<std::string>{
                font + " was refused: a design loads only its own files; copy what it needs into its folder",
                std::string(designs::DESIGNS_ORIGIN) +
                    "/work/export/logo.png isn't one of the design's files"}));
    }
    EXPECT_EQ(elsewhere.asked.load(), 0);
    // Each drawing had a tab of its own, closed with it.
    EXPECT_TRUE(holds_within([&] { return tabs() == 1; }));
}

TEST_P(RealDesigns, ScriptErrorsAreListedAndATallDesignIsCutAtItsLimit) {
    fs::path folder = temp_ / "designs";
    write(folder / "tall.html",
          "<!doctype html><body style='margin:0'><div style='height:9000px'>tall</div>"
          "<script>console.error('bad', 7); console.warn('fine'); undefined_call();</script>");
    auto drawn = previews_->render_design(folder, "tall.html", 390);
    ASSERT_TRUE(drawn) << drawn.error().text();
    EXPECT_EQ(png_size(drawn->first), std::make_pair(pixels(390), pixels(4000)));
    ASSERT_EQ(drawn->second.size(), 2u) << ::testing::PrintToString(drawn->second);
    EXPECT_EQ(drawn->second[0], "The page logged an error: bad 7");
    EXPECT_THAT(drawn->second[1],
                ::testing::StartsWith("The page's script failed: ReferenceError: undefined_call"));
}

TEST_P(RealDesigns, TheEnginesRendererGivesTheDrawingOrTheBrowsersFailure) {
    fs::path folder = temp_ / "round";
    write(folder / "index.html", "<!doctype html><body style='margin:0'><div style='height:300px'></div>");
    PreviewsRenderer renderer(previews_);
    designs::DesignRenderer& engine_side = renderer;
    auto drawn = engine_side.render_design(folder, "index.html", 390);
    ASSERT_TRUE(drawn) << drawn.error();
    // A page shorter than the window is drawn as tall as the window.
    EXPECT_EQ(png_size(*drawn), std::make_pair(pixels(390), pixels(800)));
}

TEST_P(RealDesigns, TheBoardsDesignPageIsOneForTheTaskAndKeepsItsFolder) {
    fs::path first = temp_ / "first", second = temp_ / "second";
    write(first / "a.html", "<!doctype html><title>A</title><p>first</p>");
    write(first / "b.html", "<!doctype html><title>B</title><p>first b</p>");
    write(second / "a.html", "<!doctype html><title>A</title><p>second</p>");
    TaskId task = TaskId::make();
    std::string a = std::string(designs::DESIGNS_ORIGIN) + "/a.html";
    std::string b = std::string(designs::DESIGNS_ORIGIN) + "/b.html";

    auto page = previews_->open_design(task, first, a);
    ASSERT_TRUE(page) << page.error().text();
    EXPECT_EQ(previews_->page(Workspace::design(task)), *page);
    EXPECT_EQ(previews_->page(TaskId(task)), nullptr);
    EXPECT_EQ((*page)->evaluate("document.body.innerText").value_or(nullptr), "first");
    // It shows no project's cookies: it is in the default context.
    EXPECT_EQ((*page)->evaluate("document.cookie").value_or(nullptr), "");

    // Opened again, even with another folder, it is the same page serving the folder it was made with.
    auto again = previews_->open_design(task, second, b);
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(*again, *page);
    EXPECT_EQ((*again)->evaluate("document.body.innerText").value_or(nullptr), "first b");

    // Another task gets a page of its own.
    auto other = previews_->open_design(TaskId::make(), second, a);
    ASSERT_TRUE(other) << other.error().text();
    EXPECT_NE(*other, *page);
    EXPECT_EQ((*other)->evaluate("document.body.innerText").value_or(nullptr), "second");
}

INSTANTIATE_TEST_SUITE_P(Scales, RealDesigns, ::testing::Values(1.0f, 2.0f),
                         [](const auto& info) { return info.param == 1.0f ? "Scale1" : "Scale2"; });

}  // namespace
}  // namespace tolvane::preview::pages
