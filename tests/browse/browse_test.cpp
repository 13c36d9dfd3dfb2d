#include "browse/browse.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.hpp"

namespace {

using tolvane::browse::Binary;
using tolvane::browse::FileText;
using tolvane::browse::read_file;
using tolvane::browse::Text;
using tolvane::browse::TooLarge;
using tolvane::testing::TempDir;

struct Checkout {
    TempDir temp;
    std::filesystem::path root = temp / "checkout";
    Checkout() { std::filesystem::create_directories(root / "src"); }
    void write(const std::filesystem::path& relative, const std::string& bytes) const {
        std::ofstream(root / relative, std::ios::binary) << bytes;
    }
};

TEST(BrowseReadFile, RefusesPathsThatLeaveTheCheckout) {
    Checkout checkout;
    checkout.write("src/a.txt", "a\n");
    std::ofstream(checkout.temp / "secret") << "secret\n";
    std::filesystem::create_symlink(checkout.temp / "secret", checkout.root / "link-out");
    std::filesystem::create_symlink("../checkout-sibling", checkout.root / "dir-out");
    std::filesystem::create_directories(checkout.temp / "checkout-sibling");
    std::ofstream(checkout.temp / "checkout-sibling" / "x") << "x\n";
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
    std::string nul_last_probed(8192, 'a');
    nul_last_probed[8191] = '\0';
    std::string nul_after_probe(8193, 'a');
    nul_after_probe[8192] = '\0';
    checkout.write("src/text.txt", "caf\xC3\xA9\n");
    checkout.write("src/invalid.txt", "a\xFFz");
    checkout.write("src/nul-8191", nul_last_probed);
    checkout.write("src/nul-8192", nul_after_probe);
    checkout.write("src/empty", "");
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
    ASSERT_EQ(::mkfifo((checkout.root / "pipe").c_str(), 0600), 0);
    struct Case {
        const char* path;
        const char* error;
    } cases[] = {
        {"missing.txt", "can't read missing.txt: No such file or directory"},
        {"src", "can't read src: Is a directory"},
        {"pipe", "can't read pipe: not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto result = read_file(checkout.root, c.path);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.error);
    }
}

}  // namespace
