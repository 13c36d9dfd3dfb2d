/*
 * Checks the board's settings file, board.json in a data directory, both as text and on disk. The
 * text tests give from_text strings and expect either complete Settings or an error. The file
 * tests put raw bytes in a temporary directory, go through load and the save functions, then load
 * again or compare the bytes. Saving one setting goes through what is already in the file, so the
 * other settings must survive and an unreadable file must block the save.
 */
#include "board/board_settings.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tolvane_board::board_settings;
using ::testing::HasSubstr;
using tolvane::models::Priority;
using tolvane::models::TaskStage;

std::string read(const fs::path& path) {
    // Binary, so that line ends reach the comparison exactly as they were written.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class BoardSettings : public ::testing::Test {
  protected:
    tolvane::testing::TempDir dir;
    fs::path file() { return dir.path() / "board.json"; }
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next call reads it.
    void put(std::string_view text) { std::ofstream(file(), std::ios::binary) << text; }
};

TEST_F(BoardSettings, MissingFileIsTheDefault) {
    auto loaded = load(dir.path());
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, Settings{});
}

TEST(BoardSettingsText, ReadsWhatTheFormatAllows) {
    struct Case {
        std::string_view text;
        Settings want;
    } cases[] = {
        {"{}", {}},
        {R"({"rail_width": 300.5})", {.rail_width = 300.5f}},
        {R"({"extra": 1, "default_filter": {"blocked": true, "more": []}})",
         {.default_filter = {.blocked = true}}},
        {R"({"default_filter": {"hidden_stages": ["Implementing", "Done", "Done"], "blocked": null}})",
         {.default_filter = {.hidden_stages = {TaskStage::Building, TaskStage::Done, TaskStage::Done}}}},
        {R"({"default_filter": {"priorities": ["High", "Low"], "blocked": false}})",
         {.default_filter = {.priorities = {Priority::High, Priority::Low}, .blocked = false}}},
    };
    // Unknown keys are skipped, a null "blocked" equals an unset one, and a stage listed twice
    // stays twice.
    for (const auto& c : cases) {
        auto read = from_text(c.text);
        ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().text();
        EXPECT_EQ(*read, c.want) << c.text;
    }
}

// One bad value, repeated key or stray character fails the lot; no part of the text is kept.
TEST(BoardSettingsText, RefusesTheWholeFile) {
    for (std::string_view text : {
             R"({"default_filter": {"priorities": ["high"]}})",
             R"({"default_filter": {"hidden_stages": ["Later"]}})",
             R"({"rail_width": 1, "rail_width": 2})",
             R"({"default_filter": {"blocked": true, "blocked": false}})",
             R"({"rail_width": "wide"})",
             R"({"default_filter": {"blocked": "yes"}})",
             R"({"default_filter": []})",
             R"({} x)",
             R"({"rail_width": )",
             R"([])",
         }) {
        EXPECT_FALSE(from_text(text).has_value()) << text;
    }
}

TEST_F(BoardSettings, WrittenInItsOwnOrderWithBuildingForImplementing) {
    // The old stage name comes back as "Building", and the unknown "x" and "y" are gone after the
    // save.
    put(R"({"rail_width": 320, "default_filter": {"hidden_stages": ["Implementing"], "x": 1}, "y": 2})");
    ASSERT_TRUE(save_rail_width(dir.path(), 333.0f).has_value());
    EXPECT_EQ(read(file()),
              "{\n  \"default_filter\": {\n    \"hidden_stages\": [\n      \"Building\"\n    ],\n"
              "    \"priorities\": [],\n    \"blocked\": null\n  },\n  \"rail_width\": 333.0\n}");
    // The temporary file beside board.json must not outlast a successful save.
    EXPECT_FALSE(fs::exists(dir.path() / ".board.json.tmp"));
}

TEST_F(BoardSettings, DefaultFilterDropsTheSearchAndKeepsTheRail) {
    ASSERT_TRUE(save_rail_width(dir.path(), 400.0f).has_value());
    tolvane_board::snapshot::Filter filter{.hidden_stages = {TaskStage::Done}, .search = "login"};
    ASSERT_TRUE(save_default_filter(dir.path(), filter).has_value());
    auto loaded = load(dir.path());
    ASSERT_TRUE(loaded.has_value());
    // The rail width was saved first, so this also shows that the second save read the file before
    // writing it.
    EXPECT_EQ(loaded->default_filter, SavedFilter{.hidden_stages = {TaskStage::Done}});
    EXPECT_EQ(loaded->rail_width, 400.0f);
    EXPECT_EQ(loaded->default_filter.filter().search, "");
}

TEST_F(BoardSettings, BrokenFileIsNeverOverwritten) {
    put("{\"rail_width\": ");
    auto loaded = load(dir.path());
    ASSERT_FALSE(loaded.has_value());
    EXPECT_THAT(loaded.error().text(), HasSubstr("line"));
    EXPECT_FALSE(save_rail_width(dir.path(), 300.0f).has_value());
    EXPECT_FALSE(save_default_filter(dir.path(), {}).has_value());
    // Both refused saves must leave the half-written text byte for byte.
    EXPECT_EQ(read(file()), "{\"rail_width\": ");
}

TEST_F(BoardSettings, SaveMakesTheDataDirectory) {
    // Neither "a" nor "b" exists yet, so both levels have to be created.
    auto nested = dir.path() / "a" / "b";
    ASSERT_TRUE(save(nested, Settings{.rail_width = 200.0f}).has_value());
    auto loaded = load(nested);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->rail_width, 200.0f);
}

TEST_F(BoardSettings, AFolderInItsPlaceIsAnError) {
    // Unlike a missing file, something there that can't be read must not pass for the defaults.
    fs::create_directory(file());
    EXPECT_FALSE(load(dir.path()).has_value());
}

}  // namespace
