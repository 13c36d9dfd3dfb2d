#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "engine/designs.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace designs = tolvane::designs;
using tolvane::models::Design;
using tolvane::models::DesignState;

void write(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Design dialog(bool narrow = false) {
    return Design{.title = "Dialog",
                  .note = {},
                  .folder = "dialog",
                  .states = {DesignState{"Empty", "index.html"}, DesignState{"Filled", "pages/filled.html"}},
                  .narrow = narrow};
}

// Stands in for the preview browser: a fixed PNG per call, or a refusal for one page.
class Renderer : public designs::DesignRenderer {
  public:
    std::expected<std::string, std::string> render_design(const fs::path& folder, std::string_view page,
                                                          std::uint32_t width) override {
        calls.push_back({std::string(page), width});
        if (page == refuse) return std::unexpected(std::string("the page threw"));
        seen_folder = folder;
        return "png of " + std::string(page) + " at " + std::to_string(width);
    }
    std::vector<std::pair<std::string, std::uint32_t>> calls;
    std::string refuse;
    fs::path seen_folder;
};

class DesignRounds : public ::testing::Test {
  protected:
    DesignRounds() : dir(temp.path() / "designs") {
        write(dir / "work/dialog/index.html", "<h1>Empty</h1>");
        write(dir / "work/dialog/pages/filled.html", "<h1>Filled</h1>");
    }
    tolvane::testing::TempDir temp;
    fs::path dir;
};

TEST_F(DesignRounds, OnlyAChangedWorkingCopyGetsANewRound) {
    Design design = dialog();
    auto first = designs::keep_round(dir, design);
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_TRUE(*first);
    EXPECT_EQ(design.round, 1u);
    EXPECT_EQ(read(dir / "kept/dialog/1/files/index.html"), "<h1>Empty</h1>");
    EXPECT_EQ(read(dir / "kept/dialog/1/files/pages/filled.html"), "<h1>Filled</h1>");
    EXPECT_EQ(designs::files_path(design), "kept/dialog/1/files");

    auto again = designs::keep_round(dir, design);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    EXPECT_EQ(design.round, 1u);

    // One byte more in one page.
    write(dir / "work/dialog/pages/filled.html", "<h1>Filled</h1>!");
    Design reproposed = dialog();
    auto changed = designs::keep_round(dir, reproposed);
    ASSERT_TRUE(changed);
    EXPECT_TRUE(*changed);
    EXPECT_EQ(reproposed.round, 2u);
    EXPECT_EQ(read(dir / "kept/dialog/2/files/pages/filled.html"), "<h1>Filled</h1>!");
    EXPECT_EQ(read(dir / "kept/dialog/1/files/pages/filled.html"), "<h1>Filled</h1>");
}

TEST_F(DesignRounds, DotFilesAndLinksAreNeitherCopiedNorCompared) {
    Design design = dialog();
    ASSERT_TRUE(designs::keep_round(dir, design));
    write(dir / "work/dialog/.cache", "scratch");
    write(temp.path() / "outside.txt", "secret");
    fs::create_symlink(temp.path() / "outside.txt", dir / "work/dialog/link.txt");
    ASSERT_EQ(::mkfifo((dir / "work/dialog/pipe").c_str(), 0600), 0);

    auto again = designs::keep_round(dir, design);
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_FALSE(*again);

    write(dir / "work/dialog/extra.css", "h1{}");
    ASSERT_TRUE(designs::keep_round(dir, design));
    EXPECT_EQ(design.round, 2u);
    auto entries = designs::plain_entries(dir / "kept/dialog/2/files");
    ASSERT_TRUE(entries);
    EXPECT_EQ(*entries, (std::vector<std::pair<std::string, bool>>{
                            {"extra.css", false}, {"index.html", false}, {"pages", true}}));
}

TEST_F(DesignRounds, AHalfKeptRoundIsIgnoredAndReplaced) {
    Design design = dialog();
    ASSERT_TRUE(designs::keep_round(dir, design));
    write(dir / "work/dialog/index.html", "<h1>New</h1>");
    // Left by a crash while round 2 was kept, and names that aren't rounds.
    write(dir / "kept/dialog/2.partial/files/index.html", "half");
    write(dir / "kept/dialog/notes.txt", "x");
    write(dir / "kept/dialog/4294967296/files/index.html", "too big for a round");

    auto kept = designs::keep_round(dir, design);
    ASSERT_TRUE(kept) << kept.error().text();
    EXPECT_TRUE(*kept);
    EXPECT_EQ(design.round, 2u);
    EXPECT_EQ(read(dir / "kept/dialog/2/files/index.html"), "<h1>New</h1>");
    EXPECT_FALSE(fs::exists(dir / "kept/dialog/2.partial"));
}

TEST_F(DesignRounds, TheLastRoundNumberIsNotPassed) {
    fs::create_directories(dir / "kept/dialog/4294967295/files");
    Design design = dialog();
    auto kept = designs::keep_round(dir, design);
    ASSERT_FALSE(kept);
    EXPECT_EQ(design.round, 1u);
    EXPECT_FALSE(fs::exists(dir / "kept/dialog/0"));
}

TEST_F(DesignRounds, EveryStateIsDrawnAtEachWidth) {
    Design design = dialog(true);
    ASSERT_TRUE(designs::keep_round(dir, design));
    Renderer renderer;
    auto drawn = designs::draw_round(renderer, dir, design);
    ASSERT_TRUE(drawn) << drawn.error();
    EXPECT_EQ(renderer.seen_folder, dir);
    EXPECT_EQ(renderer.calls, (std::vector<std::pair<std::string, std::uint32_t>>{
                                  {"kept/dialog/1/files/index.html", 1280},
                                  {"kept/dialog/1/files/index.html", 390},
                                  {"kept/dialog/1/files/pages/filled.html", 1280},
                                  {"kept/dialog/1/files/pages/filled.html", 390}}));
    for (auto name : {"1-1280.png", "1-390.png", "2-1280.png", "2-390.png"})
        EXPECT_TRUE(fs::is_regular_file(dir / "kept/dialog/1/renderings" / name)) << name;
    EXPECT_EQ(read(designs::rendering_path(dir, design, 2, 390)),
              "png of kept/dialog/1/files/pages/filled.html at 390");

    designs::discard_round(dir, design);
    EXPECT_FALSE(fs::exists(dir / "kept/dialog/1"));
}

TEST_F(DesignRounds, AFailedDrawingNamesTheState) {
    Design design = dialog();
    ASSERT_TRUE(designs::keep_round(dir, design));
    Renderer renderer;
    renderer.refuse = "kept/dialog/1/files/pages/filled.html";
    auto drawn = designs::draw_round(renderer, dir, design);
    ASSERT_FALSE(drawn);
    EXPECT_EQ(drawn.error(), "Filled couldn't be drawn: the page threw");
    // What was drawn before stays; the caller discards the round.
    EXPECT_TRUE(fs::exists(dir / "kept/dialog/1/renderings/1-1280.png"));

    Renderer fine;
    fs::remove_all(dir / "kept/dialog/1/renderings");
    write(dir / "kept/dialog/1/renderings", "a file where the folder goes");
    auto unwritable = designs::draw_round(fine, dir, design);
    ASSERT_FALSE(unwritable);
    EXPECT_TRUE(unwritable.error().starts_with("can't keep the drawing of Empty: ")) << unwritable.error();
}

// Whatever is under kept/ holds none of the bytes kept outside the working copy, and no link.
void expect_nothing_from_outside(const fs::path& designs_dir, const std::string& outside) {
    std::vector<fs::path> found;
    if (fs::exists(designs_dir / "kept"))
        for (const auto& entry : fs::recursive_directory_iterator(designs_dir / "kept"))
            if (entry.is_symlink() || (entry.is_regular_file() && read(entry.path()) == outside))
                found.push_back(entry.path());
    EXPECT_TRUE(found.empty()) << found.size() << " from outside, such as " << found.front();
}

// The agent can put anything in its working copy: a link, to a file or a folder outside, is never
// followed, nor one in the place of the design's folder itself, and a pipe is never waited on.
TEST_F(DesignRounds, NothingOutsideTheWorkingCopyIsKept) {
    const std::string secret = "-----BEGIN OPENSSH PRIVATE KEY-----";
    const fs::path outside = temp.path() / "outside";
    write(outside / "index.html", secret);
    write(outside / "pages/filled.html", secret);
    struct Case {
        const char* what;
        std::function<void(const fs::path& work)> plant;
        std::vector<std::pair<std::string, bool>> kept;  // none: no round is kept
    } cases[] = {
        {"a link to a file outside in a page's place",
         [&](const fs::path& work) {
             fs::remove(work / "dialog/index.html");
             fs::create_symlink(outside / "index.html", work / "dialog/index.html");
         },
         {{"pages", true}}},
        {"a link to a folder outside in a folder's place",
         [&](const fs::path& work) {
             fs::remove_all(work / "dialog/pages");
             fs::create_symlink(outside / "pages", work / "dialog/pages");
         },
         {{"index.html", false}}},
        {"a pipe in a page's place",
         [&](const fs::path& work) {
             fs::remove(work / "dialog/index.html");
             ASSERT_EQ(::mkfifo((work / "dialog/index.html").c_str(), 0600), 0);
         },
         {{"pages", true}}},
        {"the design's folder a link to a folder outside",
         [&](const fs::path& work) {
             fs::remove_all(work / "dialog");
             fs::create_symlink(outside, work / "dialog");
         },
         {}},
        {"the design's folder a link to another design",
         [&](const fs::path& work) {
             fs::rename(work / "dialog", work / "other");
             fs::create_symlink(work / "other", work / "dialog");
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path designs = temp.path() / c.what;
        write(designs / "work/dialog/index.html", "<h1>Empty</h1>");
        write(designs / "work/dialog/pages/filled.html", "<h1>Filled</h1>");
        c.plant(designs / "work");
        Design design = dialog();
        auto kept = designs::keep_round(designs, design);
        if (c.kept.empty()) {
            ASSERT_FALSE(kept);
            EXPECT_EQ(kept.error().error, std::errc::not_a_directory) << kept.error().text();
            EXPECT_FALSE(fs::exists(designs / "kept/dialog/1"));
        } else {
            ASSERT_TRUE(kept) << kept.error().text();
            EXPECT_EQ(designs::plain_entries(designs / "kept/dialog/1/files"), c.kept);
            auto again = designs::keep_round(designs, design);
            ASSERT_TRUE(again) << again.error().text();
            EXPECT_FALSE(*again);
        }
        expect_nothing_from_outside(designs, secret);
    }
}

// The agent keeps writing while its design is kept: a link put in a page's place between the folder's
// listing and the page's copy is not followed either.
TEST_F(DesignRounds, ALinkSwappedInWhileTheDesignIsKeptIsNeverFollowed) {
    const std::string secret = "-----BEGIN OPENSSH PRIVATE KEY-----";
    write(temp.path() / "id_ed25519", secret);
    const fs::path page = dir / "work/dialog/index.html", swap = dir / "work/dialog/.swap";
    fs::create_symlink(temp.path() / "id_ed25519", swap);
    std::atomic<bool> done = false;
    std::thread agent([&] {
        while (!done)
            ASSERT_EQ(::renameat2(AT_FDCWD, swap.c_str(), AT_FDCWD, page.c_str(), RENAME_EXCHANGE), 0);
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::size_t keepings = 0;
    while (std::chrono::steady_clock::now() < until && keepings < 2000) {
        Design design = dialog();
        auto kept = designs::keep_round(dir, design);
        EXPECT_TRUE(kept) << kept.error().text();
        ++keepings;
    }
    done = true;
    agent.join();
    expect_nothing_from_outside(dir, secret);
}

// However deep the agent nests its folders, keeping and comparing them ends: up to a bound they are
// kept whole, deeper ones are refused.
TEST_F(DesignRounds, FoldersAreKeptOnlySoDeep) {
    for (std::size_t depth :
         {designs::MAX_FOLDER_DEPTH, designs::MAX_FOLDER_DEPTH + 1, 4 * designs::MAX_FOLDER_DEPTH}) {
        SCOPED_TRACE(depth);
        const fs::path designs = temp.path() / std::to_string(depth);
        fs::path inner = "x.html";
        for (std::size_t i = 0; i < depth; ++i) inner = "d" / inner;
        write(designs / "work/dialog" / inner, "deep");
        Design design = dialog();
        auto kept = designs::keep_round(designs, design);
        if (depth <= designs::MAX_FOLDER_DEPTH) {
            ASSERT_TRUE(kept) << kept.error().text();
            EXPECT_EQ(read(designs / "kept/dialog/1/files" / inner), "deep");
            auto again = designs::keep_round(designs, design);
            ASSERT_TRUE(again) << again.error().text();
            EXPECT_FALSE(*again);
        } else {
            ASSERT_FALSE(kept);
            EXPECT_EQ(kept.error().error, std::errc::filename_too_long) << kept.error().text();
            EXPECT_FALSE(fs::exists(designs / "kept/dialog/1"));
        }
    }
}

// ---- Addresses and serving.

TEST(DesignAddresses, StatesAreAddressedOnTheDesignsOrigin) {
    Design design = dialog();
    design.round = 3;
    EXPECT_EQ(designs::state_url(design, 2),
              std::string(designs::DESIGNS_ORIGIN) + "/kept/dialog/3/files/pages/filled.html");
    EXPECT_EQ(designs::state_url(design, 0), std::nullopt);
    EXPECT_EQ(designs::state_url(design, 3), std::nullopt);
    EXPECT_EQ(designs::designs_path(*designs::state_url(design, 1)), "kept/dialog/3/files/index.html");
}

TEST(DesignAddresses, PathsAreDecodedAndOtherOriginsGiveNone) {
    const std::string origin(designs::DESIGNS_ORIGIN);
    struct Case {
        std::string url;
        std::optional<std::string> path;
    };
    for (const Case& c : std::vector<Case>{
             {origin + "/kept/a%20b/1/files/x.html?v=2", "kept/a b/1/files/x.html"},
             {origin + "/x.css#top", "x.css"},
             {origin + "/", ""},
             {origin + "/100%25/%zz/%4", "100%/%zz/%4"},
             {origin + "/caf%C3%A9.html", "caf\u00e9.html"},
             {origin + "/bad%FF.html", std::nullopt},
             {origin, std::nullopt},
             {origin + ".evil.test/x.html", std::nullopt},
             {"http://localhost:3000/x.html", std::nullopt},
             {"https" + origin.substr(4) + "/x.html", std::nullopt},
         }) {
        EXPECT_EQ(designs::designs_path(c.url), c.path) << c.url;
    }
}

TEST(DesignServing, OnlyRegularFilesInsideTheFolder) {
    tolvane::testing::TempDir temp;
    const fs::path dir = temp.path() / "designs";
    write(dir / "kept/a b/1/files/x.html", "x");
    write(dir / "work/.hidden/y.html", "y");
    write(temp.path() / "outside.html", "secret");
    fs::create_symlink(temp.path() / "outside.html", dir / "work/out.html");
    fs::create_symlink(dir / "kept/a b/1/files/x.html", dir / "work/in.html");

    EXPECT_EQ(designs::served_file(dir, "kept/a b/1/files/x.html"),
              fs::canonical(dir / "kept/a b/1/files/x.html"));
    EXPECT_EQ(designs::served_file(dir, "work/in.html"), fs::canonical(dir / "kept/a b/1/files/x.html"));
    for (std::string path :
         {"work/../kept/a b/1/files/x.html", "../outside.html", "/etc/passwd", "work/.hidden/y.html",
          "work/out.html", "kept", "kept//a b", "missing.html", "", "kept\\a b"}) {
        EXPECT_EQ(designs::served_file(dir, path), std::nullopt) << path;
    }
}

TEST(DesignServing, MediaTypesByExtension) {
    std::map<std::string, std::string> expected = {
        {"a.HTML", "text/html; charset=utf-8"},
        {"a.htm", "text/html; charset=utf-8"},
        {"a.css", "text/css; charset=utf-8"},
        {"a.mjs", "text/javascript; charset=utf-8"},
        {"a.js", "text/javascript; charset=utf-8"},
        {"a.json", "application/json"},
        {"a.svg", "image/svg+xml"},
        {"a.woff2", "font/woff2"},
        {"a.woff", "font/woff"},
        {"a.ttf", "font/ttf"},
        {"a.PNG", "image/png"},
        {"a.jpeg", "image/jpeg"},
        {"a.jpg", "image/jpeg"},
        {"a.gif", "image/gif"},
        {"a.webp", "image/webp"},
        {"a.txt", "application/octet-stream"},
        {"Makefile", "application/octet-stream"},
    };
    for (const auto& [file, type] : expected) EXPECT_EQ(designs::media_type(file), type) << file;
}

TEST(DesignServing, PngSizeReadsTheHeader) {
    tolvane::testing::TempDir temp;
    std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x05\0\0\0\x03\x20", 24);
    write(temp.path() / "a.png", png + "rest");
    write(temp.path() / "short.png", png.substr(0, 20));
    write(temp.path() / "photo.jpg", std::string("\xff\xd8\xff\xe0", 4) + std::string(30, '\0'));
    EXPECT_EQ(designs::png_size(temp.path() / "a.png"), (std::pair<std::uint32_t, std::uint32_t>{1280, 800}));
    EXPECT_EQ(designs::png_size(temp.path() / "short.png"), std::nullopt);
    EXPECT_EQ(designs::png_size(temp.path() / "photo.jpg"), std::nullopt);
    EXPECT_EQ(designs::png_size(temp.path() / "missing.png"), std::nullopt);
}

}  // namespace
