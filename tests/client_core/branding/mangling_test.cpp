#include <gtest/gtest.h>

#include <string>

#include "client_core/branding/mangling.h"

using namespace ClientCore::Branding;

namespace {

std::string applyOne(const char *rule, const std::string &text)
{
    return applyMangling(text, {MangleRule(rule, false)}, false);
}

} // namespace

TEST(ManglingTest, RuleTable)
{
    struct Case {
        const char *rule;
        const char *input;
        const char *output;
        bool usable;
    } cases[] = {
        {"/a/b/", "banana", "bbnbnb", true},
        {"/a\\/b/c/", "a/b", "c", true},          // an escaped delimiter stays in the pattern
        {"#x", "xaxbx", "ab", true},               // unclosed pattern: matches are deleted
        {"/a/b/ignored", "a", "b", true},          // text after the replacement is ignored
        {"", "abc", "abc", true},                  // empty rule: no change
        {"//x/", "abc", "abc", true},              // empty pattern: no change
        {"/(\\w+)@(\\w+)/$2:$1/", "jo@host", "host:jo", true},
        {"/o/[$&]/", "foo", "f[o][o]", true},
        {"/o/$$/", "foo", "f$$", true},
        {"|^([^@]+)$|$1@example.net|", "jane", "jane@example.net", true},
        {"|^([^@]+)$|$1@example.net|", "jane@other", "jane@other", true},
        {"/A/b/", "a", "a", true},                 // case-sensitive
        {"/a/b", "a", "a", false},                 // replacement not closed
        {"/a(/b/", "a(", "a(", false},             // invalid pattern
        {"/[z-a]/b/", "a", "a", false},
    };
    for (const Case &c : cases) {
        MangleRule rule(c.rule, false);
        EXPECT_EQ(c.usable, rule.usable()) << c.rule;
        EXPECT_EQ(c.output, applyOne(c.rule, c.input)) << c.rule << " on " << c.input;
    }
}

TEST(ManglingTest, RulesApplyInOrderAndPartialOnlySkipsUnmarkedRules)
{
    MangleRules rules = {MangleRule("/a/b/", false), MangleRule("/b/c/", true), MangleRule("/(/x/", true)};
    EXPECT_EQ("ccc", applyMangling("abc", rules, false));
    EXPECT_EQ("acc", applyMangling("abc", rules, true));

    BrandingData data;
    data.forwardRules = {MangleRule("/^([^@]+)$/$1@example.net/", false), MangleRule("/ /./", true)};
    data.reverseRules = {MangleRule("/@example\\.net$//", false)};
    EXPECT_EQ("jo.doe@example.net", mangleReverse("jo doe", data, false));
    EXPECT_EQ("jo.doe", mangleReverse("jo doe", data, true));
    EXPECT_EQ("jo.doe", mangleForward("jo.doe@example.net", data));
}

TEST(ManglingTest, CopiesShareTheirCompiledRules)
{
    BrandingData data;
    data.reverseRules = {MangleRule("/x/y/", false)};
    BrandingData copy = data;
    EXPECT_EQ(data.reverseRules[0].compiled(), copy.reverseRules[0].compiled());
    EXPECT_EQ("y", mangleForward("x", copy));
}

TEST(ManglingTest, PathologicalPatternsOnLongInputFinishAndChangeNothing)
{
    std::string input(MANGLE_MAX_INPUT_LENGTH - 1, 'a');
    input += '!';
    for (const char *rule : {"/(a+)+b/x/", "/(a|aa)+b/x/", "/(a*)*b/x/", "/^(([a-z])+.)+[A-Z]([a-z])+$/x/"}) {
        // The rule after the failing one still runs.
        MangleRules rules = {MangleRule(rule, false), MangleRule("/!/?/", false)};
        std::string expected = input;
        expected.back() = '?';
        EXPECT_EQ(expected, applyMangling(input, rules, false)) << rule;
    }
    // Boost gives up on such matches within milliseconds; a hang would
    // run into the test's time-out.

    // Text beyond the bound is not rewritten at all.
    std::string longText(MANGLE_MAX_INPUT_LENGTH + 1, 'a');
    EXPECT_EQ(longText, applyOne("/a/b/", longText));
    // Nor is an over-long rule used.
    std::string longRule = "/" + std::string(MANGLE_MAX_RULE_LENGTH, 'a') + "/b/";
    EXPECT_FALSE(MangleRule(longRule, false).usable());
}
