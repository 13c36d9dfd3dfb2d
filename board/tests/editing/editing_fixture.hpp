#pragma once
// A board on a real engine whose git commands keep away from the user's settings and carry an identity, so
// projects can be created, imported and cloned in temporary folders.

#include <cstdlib>

#include "board/board_fixture.hpp"
#include "support/git_repo.hpp"

namespace board_test {

class EditingFixture : public BoardFixture {
  protected:
    tolvane::testing::TempDir folders;  // where projects are made, imported from and cloned into
    tolvane::testing::SandboxFoldersRemoved folders_sandbox_folders{folders.path()};

    void SetUp() override {
        BoardFixture::SetUp();
        auto config = tolvane::engine::EngineConfig::in_data_dir(dir.path());
        config.git_env = tolvane::testing::isolated_git_env(folders.path());
        config.git_env.insert(config.git_env.end(), {{"GIT_AUTHOR_NAME", "Test Person"},
                                                     {"GIT_AUTHOR_EMAIL", "test@example.com"},
                                                     {"GIT_COMMITTER_NAME", "Test Person"},
                                                     {"GIT_COMMITTER_EMAIL", "test@example.com"}});
        compose(std::move(config));
    }

    template <class F>
    decltype(auto) with_board(F f) {
        return board->update(
            [&](Board& b, tolvane_board::ui::Context<Board>& cx) -> decltype(auto) { return f(b, cx); });
    }
    tolvane_board::ui::Window& window() { return driver->window(); }

    // Opens the board and waits for its first snapshot.
    Board& ready() {
        auto& b = open();
        EXPECT_TRUE(tick_until([&] { return b.snapshot.has_value(); }));
        return b;
    }

    static std::string text(const tolvane_board::board::editing::Input& input) { return input.read().text(); }
    void set_text(const tolvane_board::board::editing::Input& input, std::string value) {
        input.update(
            [&](tolvane_board::input::TextInput& i,
                tolvane_board::ui::Context<tolvane_board::input::TextInput>& cx) { i.set_text(value, cx); });
        driver->settle();
    }
    // The notices' texts, oldest first.
    std::vector<std::string> told() {
        std::vector<std::string> out;
        for (const auto& n : state().notices.notices) out.push_back(n.text);
        return out;
    }
};

}  // namespace board_test
