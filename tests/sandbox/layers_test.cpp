#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "process/process.hpp"
#include "sandbox/confined.hpp"
#include "sandbox/mounts.hpp"
#include "support/eventually.hpp"

// Sandboxes of one working folder run at once, as a build agent's session does while a check or a
// server starts in its worktree: each writes its caches through layers no other running one mounts.
namespace tolvane::sandbox {
namespace {

namespace fs = std::filesystem;
using tolvane::testing::Confined;
using tolvane::testing::read_file;
using tolvane::testing::write_file;

TEST(CacheLayers, ARunningSandboxsFolderIsNeverTakenAgain) {
    Confined world;
    fs::path preferred = layers_root() / "work-layers";
    auto first = take_layers(preferred);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->folder, preferred);

    std::vector<TakenLayers> held;
    for (int n = 2; n <= KEPT_LAYER_FOLDERS; ++n) {
        auto next = take_layers(preferred);
        ASSERT_TRUE(next) << n;
        EXPECT_EQ(next->folder, fs::path(preferred.native() + "-" + std::to_string(n)));
        held.push_back(std::move(*next));
    }
    // Every kept folder is in use: the next sandbox's layers last only as long as it runs.
    EXPECT_FALSE(take_layers(preferred));

    // Let go, the first folder is the next sandbox's again, with what was written there.
    first.reset();
    auto again = take_layers(preferred);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->folder, preferred);
}

class TwoSandboxes : public ::testing::Test {
  protected:
    void SetUp() override {
        auto found = Confined::bubblewrap();
        ASSERT_TRUE(found) << "bubblewrap isn't installed here";
        sandbox = *found;
        write_file(cache() / "first.txt", "first");
        write_file(cache() / "second.txt", "second");
        fs::create_directories(work());
        auto reason = Confined::cannot_confine(sandbox, mounts());
        ASSERT_FALSE(reason) << *reason;
    }

    fs::path work() const { return world.root() / "work"; }
    fs::path cache() const { return world.root() / "home/.cache"; }
    Mounts mounts() const { return Mounts::writable_at(work()); }

    // Starts `script` confined in the work folder, as the board starts a check or a server.
    process::Child start(const std::string& script) const {
        auto wrapped = bubblewrap::wrap_through(sandbox, mounts(), "/bin/sh", {"-c", script}, std::nullopt);
        auto command = process::Command::make(wrapped.program.string(), wrapped.arguments);
        for (const auto& [name, value] : wrapped.variables) command.set(name, value);
        command.held = std::move(wrapped.held);
        command.new_session = true;
        auto child = process::Child::start(
            command, {process::Stdio::Null, process::Stdio::Pipe, process::Stdio::Pipe});
        EXPECT_TRUE(child) << child.error().message();
        return std::move(*child);
    }

    Confined world;
    Sandbox sandbox;
};

// Waits, a bounded time, for `marker` in the work folder, then goes on.
std::string wait_for(const std::string& marker) {
    return "i=0; while [ ! -e " + marker + " ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done; ";
}

// Writes to the cache in every way a package tool does: a file there already (copied up through the
// work folder), a new one, a new folder and a rename in it, and the user's files removed and renamed
// (each leaves a mark made in the work folder).
std::string cache_writes(const fs::path& cache, const std::string& tag) {
    std::string c = cache.string() + "/";
    return "echo " + tag + " >> " + c + "first.txt && echo " + tag + " > " + c + tag + ".txt && mkdir -p " +
           c + tag + "-index && echo x > " + c + tag + "-index/tmp && mv " + c + tag + "-index/tmp " + c +
           tag + "-index/entry && echo " + tag + " >> " + c + "second.txt && rm " + c + "gone-" + tag +
           ".txt && mv " + c + "moved-" + tag + ".txt " + c + "moved-" + tag + "-there.txt && echo " + tag +
           " written; ";
}

// The user's files that `cache_writes` with `tag` removes and renames.
void user_files_for(const fs::path& cache, const std::string& tag) {
    write_file(cache / ("gone-" + tag + ".txt"), tag);
    write_file(cache / ("moved-" + tag + ".txt"), tag);
}

TEST_F(TwoSandboxes, TheFirstsCacheWritesKeepWorkingAfterASecondStarts) {
    for (const char* tag : {"early", "late", "other"}) user_files_for(cache(), tag);
    // The first writes once, waits while the second starts and writes, and writes again.
    auto first = start(cache_writes(cache(), "early") + "touch " + (work() / "first-wrote").string() + "; " +
                       wait_for((work() / "second-wrote").string()) + cache_writes(cache(), "late"));
    ASSERT_TRUE(tolvane::testing::eventually([&] { return fs::exists(work() / "first-wrote"); }));
    auto second = Confined::run(
        sandbox, mounts(), cache_writes(cache(), "other") + "touch " + (work() / "second-wrote").string());
    ASSERT_TRUE(second.finished) << second.err;
    EXPECT_EQ(second.out, "other written\n") << second.err;

    std::string out;
    std::array<char, 4096> buffer;
    for (ssize_t got; (got = ::read(first.output().get(), buffer.data(), buffer.size())) > 0;)
        out.append(buffer.data(), static_cast<std::size_t>(got));
    std::string err;
    for (ssize_t got; (got = ::read(first.error().get(), buffer.data(), buffer.size())) > 0;)
        err.append(buffer.data(), static_cast<std::size_t>(got));
    auto status = first.wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(out, "early written\nlate written\n") << err;
    EXPECT_TRUE(process::succeeded(*status)) << err;

    // Neither reached the user's cache, nor the other's layer; the next sandbox writes through the
    // first's layer again and finds what it wrote.
    EXPECT_EQ(read_file(cache() / "first.txt"), "first");
    auto later = Confined::run(sandbox, mounts(), "cat " + (cache() / "first.txt").string());
    ASSERT_TRUE(later.finished) << later.err;
    EXPECT_EQ(later.out, "firstearly\nlate\n") << later.err;
}

TEST_F(TwoSandboxes, SandboxesStartedAtOnceAllStart) {
    // More than there are kept folders of layers: the last ones write through passing layers.
    constexpr int AT_ONCE = KEPT_LAYER_FOLDERS + 4;
    for (int n = 0; n < AT_ONCE; ++n) user_files_for(cache(), "run" + std::to_string(n));
    std::vector<process::Child> children;
    for (int n = 0; n < AT_ONCE; ++n)
        children.push_back(start(cache_writes(cache(), "run" + std::to_string(n)) + "touch " +
                                 (work() / ("started-" + std::to_string(n))).string() + "; " +
                                 wait_for((work() / "all-started").string())));
    ASSERT_TRUE(tolvane::testing::eventually([&] {
        for (int n = 0; n < AT_ONCE; ++n)
            if (!fs::exists(work() / ("started-" + std::to_string(n)))) {
                for (auto& child : children) {
                    auto ended = child.try_wait();
                    if (ended && *ended) return true;  // one failed to start: shown below
                }
                return false;
            }
        return true;
    }));
    write_file(work() / "all-started");
    for (int n = 0; n < AT_ONCE; ++n) {
        SCOPED_TRACE(n);
        std::string err;
        std::array<char, 4096> buffer;
        for (ssize_t got; (got = ::read(children[n].error().get(), buffer.data(), buffer.size())) > 0;)
            err.append(buffer.data(), static_cast<std::size_t>(got));
        auto status = children[n].wait();
        ASSERT_TRUE(status);
        EXPECT_TRUE(process::succeeded(*status)) << err;
        EXPECT_TRUE(fs::exists(work() / ("started-" + std::to_string(n)))) << err;
    }
}

}  // namespace
}  // namespace tolvane::sandbox
