// The rewrite rules against Perl's own s///g: Boost's Perl syntax and format
// strings must give what the brand's author would get from Perl for the
// patterns and replacements brands use.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "client_core/branding/mangling.h"
#include "tests/kit/peer/missing.h"

using namespace ClientCore::Branding;

namespace {

// A shell word: the text in single quotes.
std::string shellWord(const std::string &text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Perl's s{pattern}{replacement}g applied to input.
bool perlRewrite(const std::string &pattern, const std::string &replacement, const std::string &input,
                 std::string *output)
{
    std::string script = "$_ = shift; s{" + pattern + "}{" + replacement + "}g; print";
    std::string command = "perl -e " + shellWord(script) + " -- " + shellWord(input);
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return false;
    output->clear();
    char buffer[256];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output->append(buffer, n);
    return pclose(pipe) == 0;
}

} // namespace

TEST(ManglingPerlTest, RulesRewriteAsPerlDoes)
{
    if (!PeerKit::commandExists("perl"))
        PEER_MISSING("perl", "perl");
    struct Case {
        const char *pattern;
        const char *replacement;
        const char *input;
    } cases[] = {
        {"a", "b", "banana"},
        {"^([^@]+)$", "$1\\@example.net", "jane.doe"},
        {"\\@example\\.net$", "", "jane.doe@example.net"},
        {"(\\w+)\\.(\\w+)", "$2, $1", "jane.doe bob.ray"},
        {"\\s+", ".", "jo  doe \t x"},
        {"^sip:", "", "sip:desk@pbx"},
        {"(\\d{3})(\\d+)", "($1) $2", "5551234"},
        {"x*", "-", "abc"},
        {"[A-Z]", "_", "JaneDoe"},
        {"(?i)DOE", "roe", "jane.doe"},
    };
    for (const Case &c : cases) {
        std::string expected;
        ASSERT_TRUE(perlRewrite(c.pattern, c.replacement, c.input, &expected)) << c.pattern;
        // In a rule the replacement's "@" needs no escape; Perl's does.
        std::string replacement = c.replacement;
        for (size_t at = replacement.find("\\@"); at != std::string::npos; at = replacement.find("\\@"))
            replacement.erase(at, 1);
        std::string rule = std::string("|") + c.pattern + "|" + replacement + "|";
        EXPECT_EQ(expected, applyMangling(c.input, {MangleRule(rule, false)}, false)) << rule << " on " << c.input;
    }
}
