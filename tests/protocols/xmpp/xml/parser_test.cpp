/*
 * Tests for Xml::XmlParser, which reports expat error codes through parse. RecordingClient turns
 * each callback into one line: "start {uri}name {uri}attr=value", merged "text", "end", "complete"
 * or "aborted". Tests then compare whole vectors of these lines. The fixture feeds chunks with an
 * isFinal flag and starts the error outputs at sentinel values, so tests can see when they were
 * written. Cases cover namespaces, entities and CDATA, chunk splits, errors and reset, the
 * attribute limit and DOCTYPE handling.
 */
#include "protocols/xmpp/xml/parser.h"

#include <expat.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records every callback as one line of text so that a whole event sequence
// can be compared at once.
class RecordingClient : public Xml::XmlParserClient {
public:
    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override
    {
        // A missing namespace shows as "{}", so "{}c=1" is an attribute with no namespace.
        std::string line = "start {" + text(uri, uriLength) + "}" + std::string(name, nameLength);
        for (uint32_t i = 0; i < attributeCount; ++i) {
            const Xml::XmlAttribute &a = attributes[i];
            line += " {" + text(a.uri, a.uriLength) + "}" + std::string(a.name, a.nameLength) + "=" +
                    std::string(a.value, a.valueLength);
        }
        events.push_back(line);
        lastAttributeCount = attributeCount;
        // One-shot: the parser is reset from inside the first start callback and then forgotten.
        if (resetOnStart != nullptr) {
            resetOnStart->reset();
            resetOnStart = nullptr;
        }
    }
    void characters(const char *data, uint32_t length) override
    {
        // Merge adjacent text pieces: expat may split a text node anywhere.
        if (!events.empty() && events.back().compare(0, 5, "text ") == 0)
            events.back() += std::string(data, length);
        else
            events.push_back("text " + std::string(data, length));
    }
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override
    {
        events.push_back("end {" + text(uri, uriLength) + "}" + std::string(name, nameLength));
    }
    void payloadComplete() override { events.push_back("complete"); }
    void payloadAborted() override { events.push_back("aborted"); }

    // A null pointer must come with length 0, and it maps to the empty string.
    static std::string text(const char *data, uint32_t length)
    {
        if (data == nullptr) {
            EXPECT_EQ(length, 0u);
            return "";
        }
        return std::string(data, length);
    }

    std::vector<std::string> events;
    uint32_t lastAttributeCount = 0;
    Xml::XmlParser *resetOnStart = nullptr;
};

class XmlParserTest : public ::testing::Test {
protected:
    void SetUp() override { m_parser.setClient(&m_client); }

    bool feed(const std::string &text, bool isFinal = false)
    {
        return m_parser.parse(text.data(), static_cast<uint32_t>(text.size()), isFinal, &m_errorCode,
                              &m_errorOffset);
    }

    Xml::XmlParser m_parser;
    RecordingClient m_client;
    // Sentinel values that a parse call is expected to overwrite.
    int m_errorCode = -1;
    uint32_t m_errorOffset = 12345;
};

TEST_F(XmlParserTest, DefaultNamespaceAppliesToElementsButNotToAttributes)
{
    // The default namespace applies to a and b, but unprefixed attribute c has no namespace.
    ASSERT_TRUE(feed("<a xmlns='urn:x'><b c='1'/></a>", true));
    std::vector<std::string> expected = {"start {urn:x}a", "start {urn:x}b {}c=1", "end {urn:x}b", "end {urn:x}a",
                                         "complete"};
    EXPECT_EQ(m_client.events, expected);
}

TEST_F(XmlParserTest, PrefixedNamesAndAttributesAreSplitAndDeclarationsHidden)
{
    // The xmlns declarations never appear as attributes, and xml:lang takes the XML namespace. The
    // chunk is not final, so the root has no end and there is no "complete".
    ASSERT_TRUE(feed("<s:stream xmlns:s='http://etherx.jabber.org/streams' xmlns='jabber:client' "
                     "xml:lang='en' s:v='2'><iq type='get'/>"));
    std::vector<std::string> expected = {
        "start {http://etherx.jabber.org/streams}stream {http://www.w3.org/XML/1998/namespace}lang=en "
        "{http://etherx.jabber.org/streams}v=2",
        "start {jabber:client}iq {}type=get", "end {jabber:client}iq"};
    EXPECT_EQ(m_client.events, expected);
}

TEST_F(XmlParserTest, EntitiesCharacterReferencesAndCdataArriveAsText)
{
    // Both references are decoded inside the attribute, while the CDATA content, including
    // "&amp;", comes through as written.
    ASSERT_TRUE(feed("<a v='&quot;&#65;&apos;'>x &lt; y &amp;&#x42;<![CDATA[<raw>&amp;]]></a>", true));
    std::vector<std::string> expected = {"start {}a {}v=\"A'", "text x < y &B<raw>&amp;", "end {}a", "complete"};
    EXPECT_EQ(m_client.events, expected);
    EXPECT_FALSE(m_parser.insideCdata());
}

TEST_F(XmlParserTest, EveryChunkSplitGivesTheSameEvents)
{
    const std::string document = "<r xmlns='urn:r'><item id='7' n:x='y' xmlns:n='urn:n'>t&amp;u</item>"
                                 "<![CDATA[c]]></r>";
    RecordingClient whole;
    {
        Xml::XmlParser parser;
        parser.setClient(&whole);
        ASSERT_TRUE(parser.parse(document.data(), static_cast<uint32_t>(document.size()), true, nullptr, nullptr));
    }
    // Splits at every byte from 1 to size-1 into two chunks. Each split must give the same events
    // as one whole feed, and bytesFed must count every byte.
    for (size_t split = 1; split < document.size(); ++split) {
        SCOPED_TRACE(split);
        RecordingClient pieces;
        Xml::XmlParser parser;
        parser.setClient(&pieces);
        ASSERT_TRUE(parser.parse(document.data(), static_cast<uint32_t>(split), false, nullptr, nullptr));
        ASSERT_TRUE(parser.parse(document.data() + split, static_cast<uint32_t>(document.size() - split), true,
                                 nullptr, nullptr));
        EXPECT_EQ(pieces.events, whole.events);
        EXPECT_EQ(parser.bytesFed(), document.size());
    }
}

TEST_F(XmlParserTest, StartTagSplitAcrossChunksIsReportedAfterTheSecondChunk)
{
    // A start tag is reported only once it is whole, so the second chunk completes it.
    ASSERT_TRUE(feed("<root><chi"));
    EXPECT_EQ(m_client.events, std::vector<std::string>{"start {}root"});
    ASSERT_TRUE(feed("ld a='b'>"));
    EXPECT_EQ(m_client.events.back(), "start {}child {}a=b");
}

TEST_F(XmlParserTest, FailureReportsOffsetInsideTheChunkThenZero)
{
    ASSERT_TRUE(feed("<root>"));
    // Offset 14 counts from this chunk's start: "<ok/>" takes 0 to 4 and "<bad attr" takes 5 to
    // 13.
    EXPECT_FALSE(feed("<ok/><bad attr></root>"));
    EXPECT_NE(m_errorCode, 0);
    EXPECT_EQ(m_errorOffset, 14u); // the ">" after the attribute name lacking "="
    m_errorOffset = 999;
    // The parser stays failed, so later chunks fail too, with offset 0, until reset.
    EXPECT_FALSE(feed("<more/>"));
    EXPECT_EQ(m_errorOffset, 0u);
}

TEST_F(XmlParserTest, FinalChunkCompletesEvenWhenItFails)
{
    // "complete" is sent after a failure as long as the chunk is final.
    EXPECT_FALSE(feed("<a></b>", true));
    EXPECT_EQ(m_client.events.back(), "complete");
}

TEST_F(XmlParserTest, ResetInsideCallbackTakesEffectAfterTheChunk)
{
    m_client.resetOnStart = &m_parser;
    // The rest of this chunk is still parsed with the old state.
    ASSERT_TRUE(feed("<stream><a/>"));
    EXPECT_EQ(m_client.events, (std::vector<std::string>{"start {}stream", "start {}a", "end {}a"}));
    // The reset applies at the end of the chunk and zeroes bytesFed; the 10 bytes of "<stream2/>"
    // are then counted from zero.
    EXPECT_EQ(m_parser.bytesFed(), 0u);
    // A fresh document may now begin, with its own root.
    ASSERT_TRUE(feed("<stream2/>"));
    EXPECT_EQ(m_client.events.back(), "end {}stream2");
    EXPECT_EQ(m_parser.bytesFed(), 10u);
}

TEST_F(XmlParserTest, ResetClearsTheErrorState)
{
    EXPECT_FALSE(feed("<a></b>"));
    m_parser.reset();
    EXPECT_TRUE(feed("<c/>"));
    EXPECT_EQ(m_client.events.back(), "end {}c");
}

TEST_F(XmlParserTest, NullClientDropsCallbacks)
{
    m_parser.setClient(nullptr);
    EXPECT_TRUE(feed("<a><b/></a>", true));
    EXPECT_TRUE(m_client.events.empty());
}

// The limit is XML_MAX_ATTRIBUTES, and "a31" is the last attribute when that limit is 32.
TEST_F(XmlParserTest, AnElementWithMoreThanThirtyTwoAttributesIsRefused)
{
    auto element = [](int attributes, const char *end) {
        std::string text = "<e";
        for (int i = 0; i < attributes; ++i)
            text += " a" + std::to_string(i) + "='" + std::to_string(i) + "'";
        return text + end;
    };
    // Exactly the limit passes whole.
    ASSERT_TRUE(feed(element(Xml::XML_MAX_ATTRIBUTES, "/>"), true));
    EXPECT_EQ(m_client.lastAttributeCount, Xml::XML_MAX_ATTRIBUTES);
    EXPECT_NE(m_client.events.front().find("{}a31=31"), std::string::npos);
    EXPECT_FALSE(m_parser.tooManyAttributes());

    // One more, as an empty element or one with content, fails the parse
    // and reaches the client with neither its start, its text nor its end.
    for (const char *end : {"/>", ">text</e>"}) {
        m_parser.reset();
        m_client.events.clear();
        // One attribute too many aborts the parse and sets tooManyAttributes. The client sees only
        // the root start and "complete", never the element itself.
        EXPECT_FALSE(feed("<r>" + element(Xml::XML_MAX_ATTRIBUTES + 1, end) + "</r>", true)) << end;
        EXPECT_TRUE(m_parser.tooManyAttributes());
        EXPECT_EQ(m_errorCode, static_cast<int>(XML_ERROR_ABORTED));
        ASSERT_EQ(m_client.events.size(), 2u) << end;
        EXPECT_EQ(m_client.events[0], "start {}r");
        EXPECT_EQ(m_client.events[1], "complete");
    }
    m_parser.reset();
    EXPECT_FALSE(m_parser.tooManyAttributes());
}

TEST_F(XmlParserTest, DoctypeIsRefusedByDefault)
{
    const std::string laughs = "<?xml version='1.0'?><!DOCTYPE r [<!ENTITY a 'aaaaaaaaaa'>"
                               "<!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;'>]><r>&b;</r>";
    // The DOCTYPE aborts the parse, and no expanded entity text reaches the client.
    EXPECT_FALSE(feed(laughs, true));
    EXPECT_TRUE(m_parser.doctypeRefused());
    EXPECT_EQ(m_errorCode, static_cast<int>(XML_ERROR_ABORTED));
    for (const std::string &event : m_client.events)
        EXPECT_EQ(event.find("aaaa"), std::string::npos) << event;
    m_parser.reset();
    EXPECT_FALSE(m_parser.doctypeRefused());
}

TEST_F(XmlParserTest, DoctypeMayBeAllowedForLocalFiles)
{
    m_parser.setDoctypeAllowed(true);
    ASSERT_TRUE(feed("<!DOCTYPE r [<!ENTITY a 'x'>]><r>&a;</r>", true));
    // events[1] is the expanded text, because events[0] is the start of r.
    EXPECT_EQ(m_client.events[1], "text x");
}

TEST_F(XmlParserTest, EntityExpansionBombIsStoppedByExpatLimits)
{
    m_parser.setDoctypeAllowed(true);
    // Each of the eleven levels refers ten times to the one below, so e11 expands to 10^11 copies
    // of e0's text and expat's amplification limit ends the parse.
    std::string bomb = "<!DOCTYPE r [<!ENTITY e0 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx'>";
    for (int i = 1; i < 12; ++i) {
        std::string ref = "&e" + std::to_string(i - 1) + ";";
        bomb += "<!ENTITY e" + std::to_string(i) + " '";
        for (int j = 0; j < 10; ++j)
            bomb += ref;
        bomb += "'>";
    }
    bomb += "]><r>&e11;</r>";
    EXPECT_FALSE(feed(bomb, true));
    EXPECT_EQ(m_errorCode, static_cast<int>(XML_ERROR_AMPLIFICATION_LIMIT_BREACH));
}

} // namespace
