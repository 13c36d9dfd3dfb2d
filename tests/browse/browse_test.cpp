/*
 * Exercises read_file on a throwaway checkout with other files placed beside it. The tests cover
 * paths that lead outside, the split of contents into Text, Binary and TooLarge, and the wording
 * of errors. The last one races reads against a thread that keeps swapping a folder for a link, so
 * it checks the opening of a file as well as the judging of its path.
 */
#include "browse/browse.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/temp_dir.hpp"

namespace {

using tolvane::browse::Binary;
using tolvane::browse::FileText;
using tolvane::browse::read_file;
using tolvane::browse::Text;
using tolvane::browse::TooLarge;
using tolvane::testing::TempDir;

// temp must stay declared before root, whose initializer uses it. The checkout is a subfolder so
// that tests can put files outside it that are still removed with temp.
struct Checkout {
    TempDir temp;
    std::filesystem::path root = temp / "checkout";
    Checkout() { std::filesystem::create_directories(root / "src"); }
    // Creates no folders: beyond the root and src, a test must make the parent first, or the
    // stream fails silently and no file appears.
    void write(const std::filesystem::path& relative, const std::string& bytes) const {
        std::ofstream(root / relative, std::ios::binary) << bytes;
    }
};

TEST(BrowseReadFile, RefusesPathsThatLeaveTheCheckout) {
    Checkout checkout;
    checkout.write("src/a.txt", "a\n");
    std::ofstream(checkout.temp / "secret") << "secret\n";
    std::filesystem::create_symlink(checkout.temp / "secret", checkout.root / "link-out");
    // Resolves from the checkout's root to its sibling, made on the next line. The sibling's path
    // begins with the same characters as the checkout's, so comparing plain string prefixes would
    // take it for inside.
    std::filesystem::create_symlink("../checkout-sibling", checkout.root / "dir-out");
    std::filesystem::create_directories(checkout.temp / "checkout-sibling");
    std::ofstream(checkout.temp / "checkout-sibling" / "x") << "x\n";
    // Refusal doesn't depend on where a path ends up: src/../src/a.txt names a file that exists
    // inside, yet its ".." is enough. A leading "./" is refused too, though src/./text.txt is read
    // in the next test.
    for (const char* path :
         {"../x", "/etc/passwd", "a/../../x", "./src/a.txt", "src/../src/a.txt", "link-out", "dir-out/x"}) {
        SCOPED_TRACE(path);
        auto result = read_file(checkout.root, path);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), std::string(path) + " isn't a path inside the checkout");
    }
}

TEST(BrowseReadFile, TellsTextBinaryAndTooLargeApart) {
    Checkout checkout;
    // The search for a NUL covers the first 8192 bytes, offsets 0 to 8191. A NUL at 8191 makes the
    // file Binary; one at 8192 lies just past the search, and the file comes back as Text with the
    // NUL in it.
    std::string nul_last_probed(8192, 'a');
    nul_last_probed[8191] = '\0';
    std::string nul_after_probe(8193, 'a');
    nul_after_probe[8192] = '\0';
    checkout.write("src/text.txt", "caf\xC3\xA9\n");
    // The byte FF can't occur in UTF-8, so it is expected back as U+FFFD, the bytes EF BF BD,
    // rather than making the file Binary.
    checkout.write("src/invalid.txt", "a\xFFz");
    checkout.write("src/nul-8191", nul_last_probed);
    checkout.write("src/nul-8192", nul_after_probe);
    checkout.write("src/empty", "");
    // 2 * 1024 * 1024 bytes is still read whole, so the limit is inclusive. Beyond it, TooLarge
    // carries the file's real size, here 3,000,000.
    checkout.write("src/exactly-limit", std::string(2'097'152, 'x'));
    checkout.write("src/over-limit", std::string(3'000'000, 'x'));
    std::filesystem::create_symlink("text.txt", checkout.root / "src" / "link-in");
    struct Case {
        const char* path;
        FileText expected;
    } cases[] = {
        {"src/text.txt", Text{"caf\xC3\xA9\n"}},
        {"src/./text.txt", Text{"caf\xC3\xA9\n"}},
        {"src/link-in", Text{"caf\xC3\xA9\n"}},
        {"src/invalid.txt", Text{"a\xEF\xBF\xBDz"}},
        {"src/nul-8191", Binary{}},
        {"src/nul-8192", Text{nul_after_probe}},
        {"src/empty", Text{""}},
        {"src/exactly-limit", Text{std::string(2'097'152, 'x')}},
        {"src/over-limit", TooLarge{3'000'000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto result = read_file(checkout.root, c.path);
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_TRUE(*result == c.expected);
    }
}

TEST(BrowseReadFile, SaysWhyAFileCannotBeRead) {
    Checkout checkout;
    // A plain blocking open of a pipe for reading waits for a writer, and none comes here, so
    // read_file has to turn it down without getting stuck.
    ASSERT_EQ(::mkfifo((checkout.root / "pipe").c_str(), 0600), 0);
    struct Case {
        const char* path;
        const char* error;
    } cases[] = {
        {"missing.txt", "can't read missing.txt: No such file or directory"},
        {"src", "src isn't a file"},
        {"pipe", "pipe isn't a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto result = read_file(checkout.root, c.path);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.error);
    }
}

TEST(BrowseReadFile, AFolderSwappedForALinkAfterItWasResolvedLeadsNowhereOutside) {
    // The checkout's "src" and a link to a folder outside it trade places again and again while the file
    // is read: a read that resolved "src" as the folder and then opened the path by name would, now and
    // then, open the file behind the link.
    Checkout checkout;
    checkout.write("src/a.txt", "inside\n");
    std::filesystem::create_directories(checkout.temp / "host");
    std::ofstream(checkout.temp / "host" / "a.txt") << "host file\n";
    std::filesystem::create_directory_symlink(checkout.temp / "host", checkout.root / "swap");
    const auto src = checkout.root / "src", swap = checkout.root / "swap";

    std::atomic<bool> stop = false;
    // RENAME_EXCHANGE swaps the two names in one atomic step, so a reader finds either the folder
    // or the link at src, not a gap between them.
    std::thread swapper([&] {
        while (!stop) ::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE);
    });
    // A failed ASSERT returns from the test early, and destroying a thread that is still joinable
    // ends the process. Declared after checkout, this also stops the swapping before the folder is
    // removed.
    struct Join {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~Join() {
            stop = true;
            thread.join();
        }
    } join{stop, swapper};

    int inside = 0, reads = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < until && reads < 100'000) {
        ++reads;
        auto read = read_file(checkout.root, "src/a.txt");
        // An error is a fair answer while src is the link, so it counts as a read but not as one
        // inside.
        if (!read) continue;
        const auto* text = std::get_if<Text>(&*read);
        ASSERT_NE(text, nullptr);
        ASSERT_EQ(text->content, "inside\n") << "read " << reads << " showed the file outside";
        ++inside;
    }
    // Without this, a read_file that refused each time would pass.
    EXPECT_GT(inside, 0) << "no read found the folder in its place";
}

}  // namespace
