/*
 * Tests the escaping helpers of the TextWriter base class, using StringWriter, which collects all
 * output in its text member. Also tests TextBuffer, which has a fixed capacity: it stores what
 * fits, keeps a NUL terminator and counts every character written. XML escaping is checked against
 * expected strings, and its output is also fed to the expat parser: escaped values must come back
 * unchanged, and control bytes must not break well-formedness. URL and backslash encoding, the
 * counts returned by the plain write calls, and TextBuffer's overflow and reset behaviour complete
 * the set.
 */
#include "common/text_utils/wq_printf/text_writer.h"

#include <gtest/gtest.h>

#include <expat.h>

#include <string>
#include <vector>

#include "common/text_utils/wq_printf/string_writer.h"
#include "common/text_utils/wq_printf/text_buffer.h"

namespace {

// maximum is the limit passed to writeXmlEscaped; the other encoders take no limit, so their
// tables give 0.
struct EscapeCase {
    const char *name;
    std::string input;
    uint32_t maximum;
    std::string want;
};

TEST(TextWriterTest, XmlEscaping)
{
    // Control bytes that XML 1.0 forbids are replaced by one fixed three-byte sequence rather than
    // a character reference, while tab, line feed and return pass through. With maximum 2 only 'a'
    // and '&' are read, giving "a&amp;".
    const EscapeCase cases[] = {
        {"markup", "a<b & \"c\"", TextWriter::WQ_TEXT_WHOLE, "a&lt;b &amp; &quot;c&quot;"},
        {"apostrophe and greater", "it's > it", TextWriter::WQ_TEXT_WHOLE, "it&apos;s &gt; it"},
        {"byte 2", std::string("\x02", 1), TextWriter::WQ_TEXT_WHOLE, "\xef\xbf\xbd"},
        {"byte 1 and 31", std::string("\x01-\x1f", 3), TextWriter::WQ_TEXT_WHOLE, "\xef\xbf\xbd-\xef\xbf\xbd"},
        {"bytes 11, 12, 14", std::string("\x0b\x0c\x0e", 3), TextWriter::WQ_TEXT_WHOLE,
         "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"tab, line feed, return stay", "a\tb\nc\rd", TextWriter::WQ_TEXT_WHOLE, "a\tb\nc\rd"},
        {"127 and up stay", "\x7f\xc3\xa9\xff", TextWriter::WQ_TEXT_WHOLE, "\x7f\xc3\xa9\xff"},
        {"maximum counts source characters", "a&b&c", 2, "a&amp;"},
        {"maximum zero", "abc", 0, ""},
        {"stops at NUL", std::string("ab\0<c", 5), TextWriter::WQ_TEXT_WHOLE, "ab"},
        {"empty", "", TextWriter::WQ_TEXT_WHOLE, ""},
        {"nothing to escape", "plain text", TextWriter::WQ_TEXT_WHOLE, "plain text"},
    };
    for (const EscapeCase &c : cases) {
        SCOPED_TRACE(c.name);
        StringWriter writer;
        // c_str hands over the NUL-terminated form, so in the embedded-NUL case the escaper sees
        // "ab" and stops.
        writer.writeXmlEscaped(c.input.c_str(), c.maximum);
        EXPECT_EQ(writer.text, c.want);
    }
    StringWriter whole;
    whole.writeXmlEscapedString("<&>");
    EXPECT_EQ(whole.text, "&lt;&amp;&gt;");
}

// A hostile value put into an attribute must come back from a real XML
// parser as one attribute with exactly that value, and inject nothing.
TEST(TextWriterTest, XmlEscapedAttributeSurvivesAParser)
{
    // The value contains both kinds of quote, an attempt to open a new element, an existing entity
    // and non-ASCII bytes, so any missed escape changes what the parser reports.
    const std::string value = "x' evil=\"1\"/><injected a='&amp;<>\xc3\xa9";
    StringWriter writer;
    // The same value goes into a double-quoted attribute, a single-quoted attribute and the
    // element text, since each context is ended by a different character.
    writer.writeString("<item name=\"");
    writer.writeXmlEscapedString(value.c_str());
    writer.writeString("\" other='");
    writer.writeXmlEscapedString(value.c_str());
    writer.writeString("'>");
    writer.writeXmlEscapedString(value.c_str());
    writer.writeString("</item>");

    struct Seen {
        int elements = 0;
        std::vector<std::string> attributes;
        std::string text;
    } seen;
    XML_Parser parser = XML_ParserCreate("UTF-8");
    XML_SetUserData(parser, &seen);
    // expat passes attributes as a null-terminated array of alternating names and values.
    XML_SetStartElementHandler(parser, [](void *user, const XML_Char *, const XML_Char **attributes) {
        Seen *s = static_cast<Seen *>(user);
        ++s->elements;
        for (int i = 0; attributes[i] != nullptr; i += 2)
            s->attributes.push_back(std::string(attributes[i]) + "=" + attributes[i + 1]);
    });
    // expat may split character data over several callbacks, so the pieces are appended.
    XML_SetCharacterDataHandler(parser, [](void *user, const XML_Char *data, int length) {
        static_cast<Seen *>(user)->text.append(data, static_cast<size_t>(length));
    });
    ASSERT_EQ(XML_Parse(parser, writer.text.data(), static_cast<int>(writer.text.size()), 1), XML_STATUS_OK)
        << XML_ErrorString(XML_GetErrorCode(parser)) << " in " << writer.text;
    XML_ParserFree(parser);

    // A single element shows that nothing was injected, and two attributes with the full value
    // show that neither quote ended an attribute early.
    EXPECT_EQ(seen.elements, 1);
    ASSERT_EQ(seen.attributes.size(), 2u);
    EXPECT_EQ(seen.attributes[0], "name=" + value);
    EXPECT_EQ(seen.attributes[1], "other=" + value);
    EXPECT_EQ(seen.text, value);
}

// Every byte a user may type, escaped into an attribute and a text node, must
// leave a document an XML 1.0 parser accepts: one bad character reference
// ends a whole XMPP stream.
TEST(TextWriterTest, XmlEscapedControlBytesKeepTheDocumentWellFormed)
{
    // Byte 0 is left out because it would end the C string after 'a'.
    for (int byte = 1; byte < 128; ++byte) {
        SCOPED_TRACE(byte);
        const char value[] = {'a', static_cast<char>(byte), 'b', '\0'};
        StringWriter writer;
        writer.writeString("<item v=\"");
        writer.writeXmlEscapedString(value);
        writer.writeString("\">");
        writer.writeXmlEscapedString(value);
        writer.writeString("</item>");
        // A fresh parser per byte keeps one failure from hiding the others.
        XML_Parser parser = XML_ParserCreate("UTF-8");
        EXPECT_EQ(XML_Parse(parser, writer.text.data(), static_cast<int>(writer.text.size()), 1), XML_STATUS_OK)
            << XML_ErrorString(XML_GetErrorCode(parser));
        XML_ParserFree(parser);
    }
}

TEST(TextWriterTest, UrlEncoding)
{
    // Everything outside letters, digits and -._~ becomes '%' plus two lower-case hex digits,
    // including bytes from 0x80 up and NUL; the length-taking overload is what lets a NUL through.
    const EscapeCase cases[] = {
        {"unreserved pass", "AZaz09-._~", 0, "AZaz09-._~"},
        {"blank", "a b", 0, "a%20b"},
        {"reserved", "/?=&%+", 0, "%2f%3f%3d%26%25%2b"},
        {"high and NUL bytes", std::string("\xff\x00\x80", 3), 0, "%ff%00%80"},
        {"empty", "", 0, ""},
    };
    for (const EscapeCase &c : cases) {
        SCOPED_TRACE(c.name);
        StringWriter writer;
        writer.writeUrlEncoded(c.input.data(), static_cast<uint32_t>(c.input.size()));
        EXPECT_EQ(writer.text, c.want);
    }
    StringWriter terminated;
    // The overload without a length stops at the terminator; '@' is 0x40, hence "%40".
    terminated.writeUrlEncoded("user@example.com");
    EXPECT_EQ(terminated.text, "user%40example.com");
}

TEST(TextWriterTest, BackslashEscaping)
{
    // Only the backslash is changed: each one in the input becomes two in the output.
    const EscapeCase cases[] = {
        {"one", "a\\b", 0, "a\\\\b"},
        {"two in a row", "\\\\", 0, "\\\\\\\\"},
        {"edges", "\\x\\", 0, "\\\\x\\\\"},
        {"none", "plain", 0, "plain"},
    };
    for (const EscapeCase &c : cases) {
        SCOPED_TRACE(c.name);
        StringWriter writer;
        // Both overloads, with a length and NUL-terminated, must produce the same text.
        writer.writeBackslashEscaped(c.input.data(), static_cast<uint32_t>(c.input.size()));
        EXPECT_EQ(writer.text, c.want);
        StringWriter terminated;
        terminated.writeBackslashEscaped(c.input.c_str());
        EXPECT_EQ(terminated.text, c.want);
    }
}

TEST(TextWriterTest, ConvenienceResults)
{
    // Each write call returns the number of characters it produced: writeBytes keeps the embedded
    // NUL, a null string writes nothing and returns 0, and printf returns 4 for "12-q".
    StringWriter writer;
    EXPECT_EQ(writer.writeBytes("ab\0c", 4), 4u);
    EXPECT_EQ(writer.writeString("xyz"), 3u);
    EXPECT_EQ(writer.writeString(nullptr), 0u);
    EXPECT_EQ(writer.writeChar('!'), 1u);
    EXPECT_EQ(writer.printf("%u-%s", 12u, "q"), 4u);
    EXPECT_EQ(writer.text, std::string("ab\0cxyz!12-q", 12));
}

TEST(TextBufferTest, StoresWhatFitsAndCountsEverything)
{
    char storage[8];
    // Built from an array, the buffer takes its capacity from the array size, 8, and keeps one
    // place for the terminator, so at most 7 characters are stored.
    TextBuffer buffer(storage);
    EXPECT_EQ(buffer.capacity(), 8u);
    EXPECT_STREQ(buffer.text(), "");
    buffer.writeString("abcd");
    buffer.writeString("efgh");
    EXPECT_STREQ(buffer.text(), "abcdefg");
    EXPECT_EQ(buffer.length(), 7u);
    // total counts every character offered, 8 for "abcd" plus "efgh", although only 7 were kept;
    // overflowed reports that gap.
    EXPECT_EQ(buffer.total(), 8u);
    EXPECT_TRUE(buffer.overflowed());
    // Further writes are counted, raising total to 10, but leave the stored text alone.
    buffer.writeString("ij");
    EXPECT_STREQ(buffer.text(), "abcdefg");
    EXPECT_EQ(buffer.total(), 10u);

    // reset clears the stored text, length, total and the overflow state together.
    buffer.reset();
    EXPECT_STREQ(buffer.text(), "");
    EXPECT_EQ(buffer.length(), 0u);
    EXPECT_EQ(buffer.total(), 0u);
    EXPECT_FALSE(buffer.overflowed());
    EXPECT_EQ(buffer.printf("%L64u", uint64_t{1234567}), 7u);
    EXPECT_STREQ(buffer.text(), "1234567");
    EXPECT_FALSE(buffer.overflowed());
}

TEST(TextBufferTest, CapacityOneNeverStoresButCounts)
{
    // With capacity 1 the only place goes to the terminator, set by the constructor, so nothing is
    // stored and storage[1] must keep 'y'; total still counts 5 + 2 = 7.
    char storage[2] = {'x', 'y'};
    TextBuffer buffer(storage, 1);
    EXPECT_EQ(storage[0], 0);
    buffer.writeString("hello");
    buffer.printf("%u", 42u);
    EXPECT_EQ(storage[0], 0);
    EXPECT_EQ(storage[1], 'y') << "wrote past the capacity";
    EXPECT_EQ(buffer.length(), 0u);
    EXPECT_EQ(buffer.total(), 7u);
    buffer.reset();
    EXPECT_EQ(buffer.total(), 0u);
}

TEST(TextBufferTest, CapacityZeroTouchesNothing)
{
    // With no storage the buffer only counts.
    TextBuffer buffer(nullptr, 0);
    buffer.writeString("abc");
    EXPECT_EQ(buffer.total(), 3u);
    EXPECT_EQ(buffer.length(), 0u);
    buffer.reset();
    EXPECT_EQ(buffer.total(), 0u);
}

TEST(TextBufferTest, EscapedWritesAreCutCleanlyAtTheEnd)
{
    char storage[6];
    // Capacity 6 keeps 5 characters: 'a' and the first four of "&amp;", giving "a&amp"; total is 1
    // + 5 + 1 = 7.
    TextBuffer buffer(storage);
    buffer.writeXmlEscapedString("a&b");
    EXPECT_STREQ(buffer.text(), "a&amp");
    EXPECT_EQ(buffer.total(), 7u);
}

} // namespace
