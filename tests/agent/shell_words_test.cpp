/*
 * Checks how shell_words splits a command into words, marks the words a shell would change and
 * refuses commands it won't read, and how assigned_variable finds the name in front of an
 * assignment. Tables pair a command with the words or the refusal text expected for it, and a loop
 * puts each row through the function. Expected words are built with plain, expanding and globbing,
 * which differ in the marks they set.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/policy.hpp"

namespace tolvane::agent::policy {

// GoogleTest finds this through the namespace of Word, so it has to stay outside the unnamed
// namespace below. A failed comparison then shows globbing("x{1..3}", 1) as [x{1..3}]*@1.
void PrintTo(const Word& word, std::ostream* out) {
    *out << "[" << word.text << "]" << (word.expands ? "*" : "");
    if (word.glob) *out << "@" << *word.glob;
}

namespace {

constexpr const char* expansion =
    "the command uses $'…', $\"…\", $[…], $((…)) or a ${…} expansion other than a plain name, which can run "
    "code; write the text out instead";
constexpr const char* chained =
    "chained, piped or redirected commands aren't allowed; run one command at a time";
constexpr const char* unclosed = "the command's quotes aren't closed";
constexpr const char* odd =
    "the command holds control characters or white space other than spaces and tabs; "
    "separate words with plain spaces";
constexpr const char* comment =
    "a word beginning with # starts a comment; quote the # or leave the comment out";

Word plain(std::string text) {
    return {std::move(text), false};
}
Word expanding(std::string text) {
    return {std::move(text), true};
}
// A word whose first glob character, the one a shell lists names for, stands at `at`.
Word globbing(std::string text, std::size_t at) {
    return {std::move(text), true, at};
}

struct Split {
    std::string command;
    std::vector<Word> words;
};

TEST(ShellWords, SplitsByShellQuoting) {
    // Quoted parts join the text they touch, so it''s gives its, but '' alone still makes an empty
    // word. Double quotes keep the mark for $FILE and single quotes or a backslash take it away. A
    // $ with no name after it, as in a$, is plain text. Inside double quotes a backslash goes
    // before a quote or a $ but stays before x, so "a\"b\x" reads as a"b\x.
    const Split cases[] = {
        {"npm test", {plain("npm"), plain("test")}},
        {"   npm    test   ", {plain("npm"), plain("test")}},
        {"npm\ttest", {plain("npm"), plain("test")}},
        {"echo 'a b' \"c d\"", {plain("echo"), plain("a b"), plain("c d")}},
        {"it''s", {plain("its")}},
        {"''", {plain("")}},
        {"a '' b", {plain("a"), plain(""), plain("b")}},
        {"echo \"a|b;c\"", {plain("echo"), plain("a|b;c")}},
        {"echo 'a|b;c&d<e>f`g`(h)'", {plain("echo"), plain("a|b;c&d<e>f`g`(h)")}},
        {"echo '$(x)'", {plain("echo"), plain("$(x)")}},
        {"cat $FILE", {plain("cat"), expanding("$FILE")}},
        {"cat \"$FILE\"", {plain("cat"), expanding("$FILE")}},
        {"cat '$FILE'", {plain("cat"), plain("$FILE")}},
        {"cat ${FILE}", {plain("cat"), expanding("${FILE}")}},
        {"echo $1 $@ $? $$",
         {plain("echo"), expanding("$1"), expanding("$@"), expanding("$?"), expanding("$$")}},
        {"echo a$ $", {plain("echo"), plain("a$"), plain("$")}},
        {"echo \"a$ b\"", {plain("echo"), plain("a$ b")}},
        {"~/bin/x", {expanding("~/bin/x")}},
        {"~", {expanding("~")}},
        {"a~b", {plain("a~b")}},
        {"\\~/x", {plain("~/x")}},
        {"'~'/x", {plain("~/x")}},
        {"a\\ b", {plain("a b")}},
        {"a\\", {plain("a")}},
        {"\\'", {plain("'")}},
        {"\"a\\\"b\\x\"", {plain("a\"b\\x")}},
        {"\"\\$HOME\"", {plain("$HOME")}},
        {"\\$HOME", {plain("$HOME")}},
        {"'a\\b'", {plain("a\\b")}},
        {"'a\nb'", {plain("a\nb")}},
        {"\"a\nb\"", {plain("a\nb")}},
        {"a=b c", {plain("a=b"), plain("c")}},
        {"x#y", {plain("x#y")}},
        {"'#x'", {plain("#x")}},
        {"\\#x", {plain("#x")}},
        {"caf\xC3\xA9 na\xC3\xAFve", {plain("caf\xC3\xA9"), plain("na\xC3\xAFve")}},
        {"", {}},
        {"  \t ", {}},
    };
    for (const Split& c : cases) {
        // The rows share the same assertions, so the trace is what names the command that failed.
        SCOPED_TRACE(c.command);
        auto words = shell_words(c.command);
        // Has to end the test here, since the words are read next and a refused command has none.
        ASSERT_TRUE(words.has_value()) << words.error().text();
        EXPECT_EQ(*words, c.words);
    }
}

// Words a shell would change by expansion forms the splitter doesn't follow itself: they are marked,
// so that they are never taken as a program or a path.
TEST(ShellWords, MarksEveryFormAShellExpands) {
    // Position 0 and no position are different results: {../t2,x} globs from its first character,
    // while a=~/x, =ls and $/ expand without a glob. Quoting or escaping the character leaves the
    // word plain.
    const Split cases[] = {
        {"rm -rf {../t2,x}", {plain("rm"), plain("-rf"), globbing("{../t2,x}", 0)}},
        {"cat x{1..3}", {plain("cat"), globbing("x{1..3}", 1)}},
        {"cat '{../t2,x}'", {plain("cat"), plain("{../t2,x}")}},
        {"cat \\{a,b}", {plain("cat"), plain("{a,b}")}},
        {"cat o*/f", {plain("cat"), globbing("o*/f", 1)}},
        {"cat .?/f", {plain("cat"), globbing(".?/f", 1)}},
        {"cat [.]x", {plain("cat"), globbing("[.]x", 0)}},
        {"cat '*'", {plain("cat"), plain("*")}},
        {"cat \"*\"", {plain("cat"), plain("*")}},
        {"cat a=~/x", {plain("cat"), expanding("a=~/x")}},
        {"cat a:~/x", {plain("cat"), expanding("a:~/x")}},
        {"cat =ls", {plain("cat"), expanding("=ls")}},
        {"echo $/", {plain("echo"), expanding("$/")}},
    };
    for (const Split& c : cases) {
        SCOPED_TRACE(c.command);
        auto words = shell_words(c.command);
        ASSERT_TRUE(words.has_value()) << words.error().text();
        EXPECT_EQ(*words, c.words);
    }
}

// A backslash before a line feed continues the line: both go, as a shell does it.
TEST(ShellWords, JoinsContinuedLines) {
    const Split cases[] = {
        {"cat .\\\n./x", {plain("cat"), plain("../x")}},
        {"cat \".\\\n./x\"", {plain("cat"), plain("../x")}},
        {"ls \\\n", {plain("ls")}},
        {"ls \\\n -l", {plain("ls"), plain("-l")}},
    };
    for (const Split& c : cases) {
        SCOPED_TRACE(c.command);
        auto words = shell_words(c.command);
        ASSERT_TRUE(words.has_value()) << words.error().text();
        EXPECT_EQ(*words, c.words);
    }
}

struct Refusal {
    std::string command;
    std::string text;
};

TEST(ShellWords, RefusesWhatRunsMoreOrReadsDifferently) {
    // Where several reasons apply, the first from the left decides: "ls | wc '" is chained
    // although its quote is open too. $(id) counts as chained, $((1+1)) as an expansion. The two
    // commands with a zero byte give their length, 6 and 5, because a plain literal would end at
    // that byte.
    const Refusal cases[] = {
        {"ls|wc", chained},
        {"ls; ls", chained},
        {"ls && ls", chained},
        {"ls > out", chained},
        {"cat < in", chained},
        {"ls 2>&1", chained},
        {"cat <<EOF", chained},
        {"echo `id`", chained},
        {"echo \"`id`\"", chained},
        {"echo $(id)", chained},
        {"echo \"$(id)\"", chained},
        {"echo $((1+1))", expansion},
        // Quoting of their own: in $'…' an escaped quote doesn't end the string, so the ";" is real.
        {"echo $'\\'' ; id", expansion},
        {"rm -rf $'\\x2e\\x2e'", expansion},
        {"cat $\"..\"", expansion},
        {"echo \"$'x'\"", expansion},
        // Single quotes are plain inside arithmetic, so what they seem to quote runs.
        {"echo $[1+'$(id)']", expansion},
        {"echo ${x:=1}", expansion},
        {"echo ${x@P}", expansion},
        {"echo ${(e)x}", expansion},
        {"echo ${a[$(id)]}", expansion},
        {"echo ${#x}", expansion},
        {"echo ${x", expansion},
        {"ls\nrm -rf x", chained},
        {"(rm -rf x)", chained},
        {"ls *(e:'touch x':)", chained},
        {"cat =(id)", chained},
        {"echo \"abc", unclosed},
        {"echo 'abc", unclosed},
        {"echo \"abc\\", unclosed},
        {"echo 'it''s", unclosed},
        {"ls \xC2\xA0./x", odd},
        {"ls\r./x", odd},
        {"ls\v-l", odd},
        {"ls\f-l", odd},
        {"ls \x1b[0m", odd},
        {std::string("ls '\0'", 6), odd},
        {std::string("ls \\\0", 5), odd},
        {"cp a b #c", comment},
        {"ls #", comment},
        {"#ls", comment},
        {"ls | wc '", chained},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.command);
        auto words = shell_words(c.command);
        ASSERT_FALSE(words.has_value());
        EXPECT_EQ(words.error().text(), c.text);
    }
}

TEST(ShellWords, ReadsBytesThatAreNotUtf8AsOrdinaryCharacters) {
    // An invalid byte never swallows the operator after it.
    auto words = shell_words("cat \xFF|wc");
    ASSERT_FALSE(words.has_value());
    EXPECT_EQ(words.error().text(), chained);

    // E2 opens a three-byte UTF-8 character and 82 continues it, but the third byte is a space.
    // The space must still part the words, or x would join the one before it.
    auto plain_words = shell_words("cat \xE2\x82 x");
    ASSERT_TRUE(plain_words.has_value());
    // The extra parentheses keep the commas in the braces from being read as further macro
    // arguments.
    EXPECT_EQ(*plain_words, (std::vector<Word>{plain("cat"), plain("\xE2\x82"), plain("x")}));
}

TEST(AssignedVariable, NamesTheVariableOfAnAssignment) {
    struct Case {
        std::string text;
        std::optional<std::string> name;
    };
    // A name starts with an ASCII letter or an underscore, and digits may follow. One + before the
    // = is taken as appending and left out of the name, so PATH+=:/x gives PATH, while A++=x gives
    // nothing. The value may be empty.
    const Case cases[] = {
        {"FOO=bar", "FOO"},
        {"A_1=", "A_1"},
        {"_x=1", "_x"},
        {"PATH+=:/x", "PATH"},
        {"=bar", std::nullopt},
        {"1A=x", std::nullopt},
        {"A-B=x", std::nullopt},
        {"plain", std::nullopt},
        {"+=x", std::nullopt},
        {"A++=x", std::nullopt},
        {"\xC3\xA9=x", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto name = assigned_variable(c.text);
        // Comparing optionals keeps "no name" apart from an empty name.
        EXPECT_EQ(name ? std::optional<std::string>(*name) : std::nullopt, c.name);
    }
}

}  // namespace
}  // namespace tolvane::agent::policy
