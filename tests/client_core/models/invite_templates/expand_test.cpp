// Invitation templates: placeholders, conditions through the expression
// evaluator (with the expressions it must refuse or handle without
// undefined behaviour), nesting, the error classes with their byte
// positions and texts, and carriage-return line ends.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "client_core/models/invite_templates/expand.h"

using namespace ClientCore::Invites;

namespace {

InvitationValues conference(const char *dialIn = "123", const char *passcode = "")
{
    InvitationValues values;
    std::snprintf(values.name, sizeof values.name, "Weekly");
    std::snprintf(values.uri, sizeof values.uri, "weekly@example.net");
    std::snprintf(values.pstn_dial_in, sizeof values.pstn_dial_in, "%s", dialIn);
    std::snprintf(values.passcode, sizeof values.passcode, "%s", passcode);
    return values;
}

TEST(InviteTemplateTest, ExpansionTable)
{
    struct Row {
        const char *templ;
        InvitationValues values;
        const char *expected;
    };
    const Row rows[] = {
        {"", conference(), ""},
        {"Dial %pstn_dial_in%\n", conference(), "Dial 123\n"},
        {"Dial %pstn_dial_in%\n", conference(""), "Dial \n"},
        {"100%% sure", conference(), "100% sure"},
        {"%nme%!", conference(), "%BAD TOKEN%!"},
        {"Join %uri%", conference(), "Join weekly@example.net"}, // closed on the last byte
        {"#if pstn_dial_in\nDial %pstn_dial_in%\n#endif\nBye\n", conference(), "Dial 123\nBye\n"},
        {"#if pstn_dial_in\nDial %pstn_dial_in%\n#endif\nBye\n", conference(""), "Bye\n"},
        {"#if uri && passcode\nboth\n#else\nnot both\n#endif\n", conference("1", "42"), "both\n"},
        {"#if uri && passcode\nboth\n#else\nnot both\n#endif\n", conference(), "not both\n"},
        {"#if !passcode\nopen\n#endif\n", conference(), "open\n"},
        {"#if nosuchname\nx\n#else\ny\n#endif\n", conference(), "y\n"},
        // An inner block of an outer false block stays silent, also its #else.
        {"#if 0\n#if 1\na\n#else\nb\n#endif\nc\n#endif\nd\n", conference(), "d\n"},
        // A lone percent sign in an inactive block is not examined.
        {"#if 0\n50% off\n#endif\nok\n", conference(), "ok\n"},
        // An open block at the end is accepted.
        {"#if 1\nstill open\n", conference(), "still open\n"},
        // Numbers with prefixes, brackets, precedence.
        {"#if (0x10 == 16) && (0b101 == 5) && (017 == 15)\nyes\n#endif\n", conference(), "yes\n"},
        {"#if 1 + 2 * 3 == 7\nyes\n#endif\n", conference(), "yes\n"},
        // Carriage returns: text lines keep theirs; an #if condition's text
        // ends with it (so "1\r" is a name, and counts as 0); an #else or
        // #endif line is followed by a line holding only the line feed.
        {"a\r\n#if 1\r\nb\r\n#endif\r\nc\r\n", conference(), "a\r\n\nc\r\n"},
        {"#if 1\n#if 1\nb\r\n#endif\r\nc\n#endif\n", conference(), "b\r\n\nc\n"},
        {"#if uri\r\nx\r\n#else\r\ny\r\n#endif\r\n", conference(), "\ny\r\n\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.templ);
        try {
            EXPECT_EQ(row.expected, expandTemplate(row.templ, row.values));
        } catch (const ParseError &error) {
            ADD_FAILURE() << "threw " << error.what();
        }
    }
}

TEST(InviteTemplateTest, ErrorsCarryTheirClassPositionAndText)
{
    struct Row {
        const char *templ;
        const char *what;
        size_t position;
    };
    const Row rows[] = {
        {"50% off\n", "Parse error at 2", 2},
        {"ok\n50% off", "Parse error at 5", 5},
        {"end %", "Parse error at 4", 4},
        {"x\n#else\n", "Else without if at 2", 2},
        {"#endif\n", "Endif without if at 0", 0},
        {"a\n#elif x\n", "Bad command #elif x at 2", 2},
        {"#if\n", "Bad command #if at 0", 0},
        {"#if 1\n#elsewhere\n", "Bad command #elsewhere at 6", 6},
        {"#include x\r\n", "Bad command #include x\r at 0", 0},
        {"q\n#if 1)\n", "Parse error at 2", 2},
        {"#if 1 +\n", "Parse error at 0", 0},
        // The evaluator refuses a division or modulo by zero, also in a
        // block that is not shown.
        {"#if 1 / 0\n", "Parse error at 0", 0},
        {"#if 0\n#if 7 % 0\n#endif\n#endif\n", "Parse error at 6", 6},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.templ);
        try {
            expandTemplate(row.templ, conference());
            ADD_FAILURE() << "no error";
        } catch (const ParseError &error) {
            EXPECT_STREQ(row.what, error.what());
            EXPECT_EQ(row.position, error.position());
        }
    }
    try {
        expandTemplate("#elif x\n", conference());
    } catch (const BadCommand &error) {
        EXPECT_EQ("#elif x", error.line());
    }
    EXPECT_THROW(expandTemplate("#else", conference()), ElseWithoutIf);
    EXPECT_THROW(expandTemplate("#endif  \t", conference()), EndifWithoutIf);
}

TEST(InviteTemplateTest, HostileConditionsAreRefusedOrComputedWithoutOverflow)
{
    // The evaluator computes in unsigned 32-bit: INT_MIN / -1 is an ordinary
    // quotient there (0), a shift count is taken modulo 32; brackets are
    // taken off without recursion, and too deep a nesting of operators is
    // refused instead of exhausting the stack.
    EXPECT_EQ("", expandTemplate("#if 0x80000000 / -1\nx\n#endif\n", conference()));
    EXPECT_EQ("", expandTemplate("#if 0x80000000 % -1 != 0x80000000\nx\n#endif\n", conference()));
    EXPECT_EQ("x\n", expandTemplate("#if (1 << 40) == 256\nx\n#endif\n", conference()));
    EXPECT_EQ("x\n", expandTemplate("#if (256 >> 33) == 128\nx\n#endif\n", conference()));
    EXPECT_EQ("x\n", expandTemplate("#if -0x80000000 == 0x80000000\nx\n#endif\n", conference()));
    std::string deep = "#if ";
    for (int i = 0; i < 1000; ++i)
        deep += "(";
    deep += "1";
    for (int i = 0; i < 1000; ++i)
        deep += ")";
    EXPECT_EQ("x\n", expandTemplate(deep + "\nx\n", conference()));
    std::string chain = "#if 1";
    for (int i = 0; i < 5000; ++i)
        chain += " + 1";
    EXPECT_THROW(expandTemplate(chain + "\nx\n", conference()), ParseError);
    std::string unary = "#if ";
    for (int i = 0; i < 5000; ++i)
        unary += "!";
    EXPECT_THROW(expandTemplate(unary + "1\nx\n", conference()), ParseError);
}

TEST(InviteTemplateTest, UnterminatedValuesAreReadWithinTheirField)
{
    InvitationValues values;
    for (char &c : values.name)
        c = 'n';
    EXPECT_EQ(std::string(sizeof values.name, 'n') + ".", expandTemplate("%name%.", values));
}

} // namespace
