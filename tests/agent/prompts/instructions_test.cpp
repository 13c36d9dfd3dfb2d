/*
 * Checks which instructions file read_instructions takes from a repository folder, and when it
 * takes none. Each case fills a fresh folder through its own function, sometimes with a second
 * folder outside it, and compares the name and text returned. AGENT.md goes before CLAUDE.md, and
 * only a regular file holding UTF-8 counts.
 */
#include "agent/prompts/instructions.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.hpp"

namespace tolvane::agent::prompt {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as given, and the stream closes on return, so the text is on disk
// before it is read.
void write(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

TEST(ReadInstructions, TakesOnlyARegularFileInTheFolder) {
    struct Case {
        const char* name;
        void (*arrange)(const fs::path& repo, const fs::path& outside);
        std::optional<Instructions> expected;
    };
    const Case cases[] = {
        {"agent file first",
         [](const fs::path& repo, const fs::path&) {
             write(repo / "AGENT.md", "Use tabs.\n");
             write(repo / "CLAUDE.md", "Use spaces.\n");
         },
         Instructions{"AGENT.md", "Use tabs.\n"}},
        {"the other name",
         [](const fs::path& repo, const fs::path&) { write(repo / "CLAUDE.md", "Use spaces.\n"); },
         Instructions{"CLAUDE.md", "Use spaces.\n"}},
        {"neither", [](const fs::path&, const fs::path&) {}, std::nullopt},
        {"not UTF-8",
         [](const fs::path& repo, const fs::path&) {
             // The byte 0xff never occurs in UTF-8. An unusable first file doesn't end the search:
             // CLAUDE.md is still taken.
             write(repo / "AGENT.md", "bad \xff byte");
             write(repo / "CLAUDE.md", "Use spaces.\n");
         },
         Instructions{"CLAUDE.md", "Use spaces.\n"}},
        {"a link to a file outside",
         [](const fs::path& repo, const fs::path& outside) {
             write(outside / "credentials", "aws_secret_access_key = abc\n");
             fs::create_symlink(outside / "credentials", repo / "AGENT.md");
         },
         std::nullopt},
        {"a link inside the folder",
         [](const fs::path& repo, const fs::path&) {
             write(repo / "docs.md", "Use tabs.\n");
             // The relative target resolves from the link's own folder, so this link works and
             // stays inside, and is refused all the same.
             fs::create_symlink("docs.md", repo / "CLAUDE.md");
         },
         std::nullopt},
        {"a folder and a pipe",
         [](const fs::path& repo, const fs::path&) {
             fs::create_directory(repo / "AGENT.md");
             ::mkfifo((repo / "CLAUDE.md").c_str(), 0600);
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir repo, outside;
        c.arrange(repo.path(), outside.path());
        EXPECT_EQ(read_instructions(repo.path()), c.expected);
    }
}

}  // namespace
}  // namespace tolvane::agent::prompt
