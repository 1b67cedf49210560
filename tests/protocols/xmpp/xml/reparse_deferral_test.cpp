// The parser turns expat's reparse deferral off after every create and
// reset. This image's expat predates the switch, so the executable exports
// its own XML_SetReparseDeferralEnabled, which the parser's run-time lookup
// finds first, and records the calls.
#include <expat.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "protocols/xmpp/xml/parser.h"

namespace {
std::vector<int> g_deferralCalls; // the enabled argument of every call
}

extern "C" __attribute__((visibility("default"))) XML_Bool XML_SetReparseDeferralEnabled(XML_Parser parser,
                                                                                         XML_Bool enabled)
{
    if (parser != nullptr)
        g_deferralCalls.push_back(enabled);
    return XML_TRUE;
}

namespace {

class Sink : public Xml::XmlParserClient {
public:
    void elementStart(const char *, uint32_t, const char *, uint32_t, const Xml::XmlAttribute *, uint32_t) override
    {
        ++elements;
    }
    void payloadComplete() override {}
    void payloadAborted() override {}
    int elements = 0;
};

TEST(XmlReparseDeferral, IsTurnedOffAfterCreateAndEveryReset)
{
    g_deferralCalls.clear();
    Xml::XmlParser parser;
    ASSERT_TRUE(parser.valid());
    EXPECT_EQ(std::vector<int>{XML_FALSE}, g_deferralCalls);
    parser.reset();
    EXPECT_EQ((std::vector<int>{XML_FALSE, XML_FALSE}), g_deferralCalls);

    // A reset asked for inside a callback happens after the chunk, and turns
    // the deferral off again then.
    class ResettingSink : public Sink {
    public:
        explicit ResettingSink(Xml::XmlParser *parser) : m_parser(parser) {}
        void elementStart(const char *, uint32_t, const char *, uint32_t, const Xml::XmlAttribute *,
                          uint32_t) override
        {
            m_parser->reset();
        }
        Xml::XmlParser *m_parser;
    } resetting(&parser);
    parser.setClient(&resetting);
    const char document[] = "<a/>";
    EXPECT_TRUE(parser.parse(document, static_cast<uint32_t>(std::strlen(document)), false, nullptr, nullptr));
    EXPECT_EQ(3u, g_deferralCalls.size());
    EXPECT_EQ(XML_FALSE, g_deferralCalls.back());
}

} // namespace
