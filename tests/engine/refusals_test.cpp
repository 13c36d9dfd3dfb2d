#include <gtest/gtest.h>

#include "engine/fixture.hpp"
#include "proxy/proxy.hpp"
#include "support/loopback.hpp"

namespace {

using tolvane::models::Refusal;
using tolvane::models::RefusalKind;
using tolvane::testing::at;
using namespace std::chrono_literals;

class Refusals : public tolvane::testing::EngineTest {
  protected:
    Refusals() : project(add_repo()) {}

    std::vector<Refusal> refusals() const { return engine->store().load_project(project.id)->refusals; }

    // Asks a proxy running for `owner` for a host it does not allow, so that it records the refusal.
    void refused_by_proxy(const std::string& owner, const std::string& host) {
        auto proxy = tolvane::proxy::Proxy::start_on({"allowed.test"}, 443, owner, temp.path());
        ASSERT_TRUE(proxy) << proxy.error().text();
        auto client = tolvane::testing::dial(proxy->port());
        tolvane::testing::send(client, "CONNECT " + host + ":443 HTTP/1.1\r\n\r\n");
        std::string reply = tolvane::testing::read_to_end(client);
        ASSERT_TRUE(reply.starts_with("HTTP/1.1 403")) << reply;
    }

    tolvane::models::Project project;
};

TEST_F(Refusals, TheThirteenthPushesOutTheOldestAndARepeatMovesToTheFront) {
    for (int i = 1; i <= 13; ++i) {
        auto noted = engine->note_refusal(project.id, RefusalKind::Host, fmt::format("h{}.test", i),
                                          fmt::format("h{}.test:443", i), at(std::chrono::seconds(i)));
        ASSERT_TRUE(noted) << noted.error().text();
    }
    auto list = refusals();
    ASSERT_EQ(list.size(), 12u);
    EXPECT_EQ(list.front().name, "h13.test");
    EXPECT_EQ(list.back().name, "h2.test");

    ASSERT_TRUE(engine->note_refusal(project.id, RefusalKind::Host, "h5.test", "again", at(20s)));
    ASSERT_TRUE(engine->note_refusal(project.id, RefusalKind::Program, "h5.test", "h5.test --x", at(21s)));
    list = refusals();
    ASSERT_EQ(list.size(), 12u);
    EXPECT_EQ(list[0].kind, RefusalKind::Program);
    EXPECT_EQ(list[0].count, 1u);
    EXPECT_EQ(list[1].name, "h5.test");
    EXPECT_EQ(list[1].count, 2u);
    EXPECT_EQ(list[1].example, "again");
    EXPECT_EQ(list[1].at, at(20s));
    EXPECT_EQ(engine->store().load_project(project.id)->updated_at, at(21s));
}

// An agent's command, and the program it names, may be of any size; the project keeps a line of each.
TEST_F(Refusals, KeepsTheFirstLineOfANameAndAnExampleCutBetweenCharacters) {
    const std::string long_name(5'000'000, 'p');
    const std::string long_command = "run " + std::string(295, 'x') + "é" + std::string(5'000'000, 'y');
    for (int i = 0; i < 12; ++i) {
        auto noted =
            engine->note_refusal(project.id, RefusalKind::Program, fmt::format("{:02}{}", i, long_name),
                                 long_command, at(std::chrono::seconds(i)));
        ASSERT_TRUE(noted) << noted.error().text();
    }
    ASSERT_TRUE(engine->note_refusal(project.id, RefusalKind::Program, "tool\nmore", "tool\n", at(20s)));
    ASSERT_TRUE(engine->note_refusal(project.id, RefusalKind::Program, "tool\nother",
                                     "tool --a\r\nrm -rf ~\n", at(21s)));
    ASSERT_TRUE(engine->note_refusal(project.id, RefusalKind::Program, "cargo", "cargo build\n", at(22s)));

    auto list = refusals();
    ASSERT_EQ(list.size(), 12u);
    EXPECT_EQ(list[0].name, "cargo");
    EXPECT_EQ(list[0].example, "cargo build");
    // Both names keep "tool…", so they are one entry.
    EXPECT_EQ(list[1].name, "tool…");
    EXPECT_EQ(list[1].example, "tool --a…");
    EXPECT_EQ(list[1].count, 2u);
    const Refusal& cut = list[2];
    EXPECT_EQ(cut.name, "11" + std::string(298, 'p') + "…");
    // The 300th byte is the first of "é"'s two, so the cut falls before it.
    EXPECT_EQ(cut.example, "run " + std::string(295, 'x') + "…");

    std::error_code ec;
    auto stored = std::filesystem::file_size(files->project_dir(project.id) / "project.json", ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_LT(stored, 64u * 1024) << "the project record keeps what the agent asked for whole";
}

TEST_F(Refusals, NothingRefusedWritesNothing) {
    engine->note_refused_hosts(project.id, at(50s));
    EXPECT_EQ(engine->store().load_project(project.id)->updated_at, at());
}

TEST_F(Refusals, HostsTheProxyRefusedToTheProjectOrItsTasksLandOnTheProject) {
    tolvane::models::Task task = new_task(project.id);
    refused_by_proxy(project.id.to_string(), "one.test");
    refused_by_proxy(tolvane::proxy::owner_on_task(project.id, task.id), "two.test");
    engine->note_refused_hosts(project.id, at(30s));
    auto list = refusals();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "two.test");
    EXPECT_EQ(list[0].example, "two.test:443");
    EXPECT_EQ(list[1].name, "one.test");
    EXPECT_EQ(list[1].kind, RefusalKind::Host);
    EXPECT_EQ(list[1].at, at(30s));
    // They were taken: a second call finds none.
    engine->note_refused_hosts(project.id, at(40s));
    EXPECT_EQ(engine->store().load_project(project.id)->updated_at, at(30s));
}

}  // namespace
