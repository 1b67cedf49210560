// Whiteboard creation request and answer.
#include <gtest/gtest.h>

#include <string>

#include "protocols/wq_whiteboard_messages/whiteboard_create_messages.h"
#include "tests/protocols/wq_management_client_messages/payload_test_support.h"

using namespace WqWhiteboardMessages;
using PayloadTest::feed;
using PayloadTest::written;

namespace {

const std::string NS = "urn:x-halyard:wq/whiteboard";
const char GUID_TEXT[] = "00112233-4455-6677-8899-aabbccddeeff";
// Unlike the uri query writer, this one closes the empty element with "/>" and no space before it.
const char GOLDEN_CREATE[] =
    "<whiteboardCreate xmlns=\"urn:x-halyard:wq/whiteboard\" roomletGuid=\"00112233-4455-6677-8899-aabbccddeeff\"/>";
const char GOLDEN_CREATING[] =
    "<creating xmlns=\"urn:x-halyard:wq/whiteboard\" guid=\"00112233-4455-6677-8899-aabbccddeeff\"/>";

// Counts responseComplete calls; each case below expects exactly one, even when the answer is
// refused.
class CompletingHandler : public WhiteboardCreateResponseHandler {
public:
    void responseComplete() override { ++m_completions; }
    int m_completions = 0;
};

WqGuid guid()
{
    WqGuid g;
    EXPECT_TRUE(wq_guid_from_string(&g, GUID_TEXT));
    return g;
}

TEST(WhiteboardWriters, GoldenBytesAndWellFormed)
{
    WqGuid g = guid();
    EXPECT_EQ(GOLDEN_CREATE, written([&](TextWriter &w) { writeWhiteboardCreate(w, g); }));
    EXPECT_EQ(GOLDEN_CREATING, written([&](TextWriter &w) { writeWhiteboardCreateResponse(w, g); }));
    std::string diagnostics;
    EXPECT_TRUE(PayloadTest::wellFormed(std::string(GOLDEN_CREATE) + GOLDEN_CREATING, &diagnostics)) << diagnostics;
}

TEST(WhiteboardCreateRequestReader, ReaderCases)
{
    struct Case {
        const char *label;
        std::string xml;
        bool ok;
    };
    const Case cases[] = {
        {"good", GOLDEN_CREATE, true},
        {"missing roomletGuid", "<whiteboardCreate xmlns='" + NS + "'/>", false},
        {"bad roomletGuid", "<whiteboardCreate xmlns='" + NS + "' roomletGuid='BAAAAAAD'/>", false},
        {"extra attribute ignored", "<whiteboardCreate xmlns='" + NS + "' a='b' roomletGuid='" + GUID_TEXT + "'/>",
         true},
    };
    // One reader serves every case; each case checks that the GUID it reads is non-null on success
    // and null on failure.
    WhiteboardCreateRequestReader reader;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        feed(reader, c.xml);
        WqGuid got;
        EXPECT_EQ(c.ok, reader.getWhiteboardCreate(&got));
        EXPECT_EQ(c.ok, !wq_guid_null(&got));
    }
    // Another element leaves the earlier result alone.
    feed(reader, "<other xmlns='" + NS + "'/>");
    WqGuid got;
    EXPECT_TRUE(reader.getWhiteboardCreate(&got));
}

TEST(WhiteboardCreateResponseHandler, ReaderCases)
{
    struct Case {
        const char *label;
        std::string xml;
        uint32_t status;
    };
    // Status 0 means a usable answer and 2 a refused one; an unknown attribute is only reported,
    // while a foreign namespace, a missing guid or a bad guid each give 2.
    const Case cases[] = {
        {"good", GOLDEN_CREATING, 0},
        {"extra attribute is reported but good", "<creating xmlns='" + NS + "' guid='" + GUID_TEXT + "' x='1'/>", 0},
        {"management namespace is refused",
         std::string("<creating xmlns='urn:x-halyard:wq/management_client' guid='") + GUID_TEXT + "'/>", 2},
        {"without attributes", "<creating xmlns='" + NS + "'/>", 2},
        {"bad guid", "<creating xmlns='" + NS + "' guid='nope'/>", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        CompletingHandler handler;
        handler.reset(1);
        feed(handler, c.xml);
        WqGuid got;
        EXPECT_EQ(c.status, handler.getWhiteboardCreateResponse(&got));
        // A refused answer leaves the output GUID null, so callers can't use a half-read value.
        EXPECT_EQ(c.status == 0, !wq_guid_null(&got));
        EXPECT_EQ(1, handler.m_completions);
    }
}

} // namespace
