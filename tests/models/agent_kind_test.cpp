#include "models/agent_kind.hpp"

#include <gtest/gtest.h>

#include <map>

namespace tolvane::models {
namespace {

TEST(Parallelism, ReadsItsTwoFormsOnly) {
    struct Case {
        const char* text;
        std::optional<Parallelism> want;
    };
    const Case cases[] = {
        {R"({"at-most":2})", Parallelism::at_most(2)},
        {R"({"at-most":1})", Parallelism::at_most(1)},
        {R"("unlimited")", Parallelism::unlimited()},
        {R"({"at-most":0})", std::nullopt},
        {R"("at-most")", std::nullopt},
        {R"(3)", std::nullopt},
        {R"({"at-most":-1})", std::nullopt},
        {R"({"at-most":1.5})", std::nullopt},
        {R"({"at-most":"2"})", std::nullopt},
        {R"({"at-most":1,"unlimited":null})", std::nullopt},
        {R"({"at_most":1})", std::nullopt},
        {R"({})", std::nullopt},
        {R"("Unlimited")", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = read_text<Parallelism>(c.text);
        if (!c.want) {
            EXPECT_FALSE(got.has_value());
            continue;
        }
        ASSERT_TRUE(got.has_value()) << got.error().text();
        EXPECT_EQ(*got, *c.want);
        EXPECT_EQ(write_compact(to_json(*got)), std::string(c.text));
    }
    EXPECT_EQ(Parallelism::at_most(1).display(), "at most 1 at once");
    EXPECT_EQ(Parallelism::unlimited().display(), "as many as are waiting, all at once");
    EXPECT_EQ(Parallelism{}, Parallelism::at_most(2));
    EXPECT_THROW(Parallelism::at_most(0), std::invalid_argument);
    EXPECT_TRUE(Parallelism::at_most(2).allows_another(1));
    EXPECT_FALSE(Parallelism::at_most(2).allows_another(2));
    EXPECT_TRUE(Parallelism::unlimited().allows_another(1000));
}

TEST(AgentSettings, ReadExactTextsAndWriteKindsInDeclaredOrder) {
    struct Case {
        const char* text;
        const char* written;  // "" when refused
    };
    const Case cases[] = {
        {R"({"Review":"high","Triage":"low"})", R"({"Triage":"low","Review":"high"})"},
        {R"({"Build":"high","Build":"low"})", R"({"Build":"low"})"},
        {R"({"Merge":"xhigh","Plan":"max","Build":"medium"})",
         R"({"Plan":"max","Build":"medium","Merge":"xhigh"})"},
        {R"({"build":"low"})", ""},
        {R"({"Resolve":"low"})", ""},
        {R"({"Build":"ExtraHigh"})", ""},
        {R"({"Build":"High"})", ""},
        {R"(["Build"])", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = read_text<std::map<AgentKind, Effort>>(c.text);
        if (!*c.written) {
            EXPECT_FALSE(got.has_value());
            continue;
        }
        ASSERT_TRUE(got.has_value()) << got.error().text();
        EXPECT_EQ(write_compact(to_json(*got)), c.written);
    }
    EXPECT_EQ(effort_debug(Effort::ExtraHigh), "ExtraHigh");
    EXPECT_EQ(merge_style_text(MergeStyle::KeepCommits), "keep-commits");
    EXPECT_FALSE(read_text<MergeStyle>(R"("keep_commits")").has_value());
    EXPECT_FALSE(read_text<MergeStyle>(R"("Squash")").has_value());
}

TEST(JobKind, ReadsItsNamesTheOlderBuildNameAndTheUnitForm) {
    struct Case {
        const char* text;
        std::optional<JobKind> want;
    };
    const Case cases[] = {
        {R"("Triage")", JobKind::Triage},    {R"("Implement")", JobKind::Build},
        {R"({"Plan":null})", JobKind::Plan}, {R"("Merge")", JobKind::Merge},
        {R"("build")", std::nullopt},        {R"({"Plan":{}})", std::nullopt},
        {R"(null)", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = read_text<JobKind>(c.text);
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (c.want) {
            EXPECT_EQ(*got, *c.want);
        }
    }
    EXPECT_EQ(read_text<JobKind>(R"("Review")").error().text(),
              "unknown variant `Review`, expected one of `Triage`, `Plan`, `Build`, `Implement`, `Resolve`, "
              "`Merge`");
    EXPECT_EQ(write_compact(to_json(JobKind::Build)), R"("Build")");
    EXPECT_LT(JobKind::Resolve, JobKind::Merge);
    EXPECT_EQ(agent_kind_for(JobKind::Resolve), AgentKind::Merge);
    EXPECT_EQ(agent_kind_for(JobKind::Merge), std::nullopt);
}

}  // namespace
}  // namespace tolvane::models
