// URI queries: golden writer bytes, the two-entry bound and answer statuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "protocols/wq_roomlet_messages/uri_query_messages.h"
#include "tests/protocols/wq_management_client_messages/payload_test_support.h"

using namespace WqRoomletMessages;
using PayloadTest::feed;
using PayloadTest::written;

namespace {

// Namespace used to build the hand-written inputs for the reader and handler tests below.
const std::string NS = "urn:x-halyard:wq/roomlet";
const char GUID_A[] = "00112233-4455-6677-8899-aabbccddeeff";

// Exact bytes writeUriQuery must produce for query(): the '&' in the first uri is escaped as
// &amp;, and each entry writes uriIsHint as "true" or "false" even when it is false.
const char GOLDEN_QUERY[] =
    "<uriQuery xmlns=\"urn:x-halyard:wq/roomlet\" roomletGuid=\"00112233-4455-6677-8899-aabbccddeeff\">"
    "<uri uri=\"team&amp;co\" uriIsHint=\"true\" /><uri uri=\"x\" uriIsHint=\"false\" /></uriQuery>";
// Exact bytes writeUriQueryResult must produce for result(): status is written by name, '<', '>'
// and '&' are escaped, and the second entry, whose strings are all empty, writes only its status.
const char GOLDEN_RESULT[] =
    "<uriQuery xmlns=\"urn:x-halyard:wq/roomlet\"><uri status=\"available\" hyperlink=\"https://r/x?a=1&amp;b\" "
    "sipAddress=\"x@sip\" snippet=\"&lt;b&gt;\" snippetBase=\"base\" /><uri status=\"clashOtherroomlet\" /></uriQuery>";

// Counts responseComplete calls; the status test expects exactly one per answer fed.
class Handler : public UriQueryResponseHandler {
public:
    void responseComplete() override { ++m_completions; }
    int m_completions = 0;
};

// Value-initialised with {} so every unused byte is zero, because the reader test compares the
// whole struct with memcmp rather than field by field.
UriQuery query()
{
    UriQuery q{};
    EXPECT_TRUE(wq_guid_from_string(&q.roomletGuid, GUID_A));
    strcpy(q.uris[0].uri, "team&co");
    q.uris[0].uriIsHint = true;
    strcpy(q.uris[1].uri, "x");
    q.count = 2;
    return q;
}

// Zeroed for the same reason as query(): the round-trip check in MalformedAnswers compares the
// whole struct with memcmp.
UriQueryResult result()
{
    UriQueryResult r{};
    r.uris[0].status = URI_QUERY_STATUS_AVAILABLE;
    strcpy(r.uris[0].hyperlink, "https://r/x?a=1&b");
    strcpy(r.uris[0].sipAddress, "x@sip");
    strcpy(r.uris[0].snippet, "<b>");
    strcpy(r.uris[0].snippetBase, "base");
    r.uris[1].status = URI_QUERY_STATUS_CLASH_OTHER_ROOMLET;
    r.count = 2;
    return r;
}

} // namespace

TEST(UriQueryWriters, GoldenBytesAndWellFormed)
{
    std::string q = written([](TextWriter &w) { writeUriQuery(w, query()); });
    std::string r = written([](TextWriter &w) { writeUriQueryResult(w, result()); });
    EXPECT_EQ(GOLDEN_QUERY, q);
    EXPECT_EQ(GOLDEN_RESULT, r);
    std::string diagnostics;
    // Both writer outputs go through PayloadTest::wellFormed, which fills diagnostics for the
    // failure message.
    EXPECT_TRUE(PayloadTest::wellFormed(q + r, &diagnostics)) << diagnostics;
}

TEST(UriQueryRequestReader, Cases)
{
    // One reader serves all four inputs, so each feed must replace what the previous input left
    // behind.
    UriQueryRequestReader reader;
    feed(reader, GOLDEN_QUERY, 4);
    UriQuery out{};
    EXPECT_TRUE(reader.getUriQuery(&out));
    UriQuery expected = query();
    EXPECT_EQ(0, memcmp(&expected, &out, sizeof(out)));

    // Three entries exceed the two-entry bound: getUriQuery fails, but the first two are kept, and
    // 'TRUE' in capitals still reads as a hint.
    feed(reader, "<uriQuery xmlns='" + NS + "'><uri uri='a' uriIsHint='TRUE'/><uri uri='b'/><uri uri='c'/></uriQuery>");
    EXPECT_FALSE(reader.getUriQuery(&out));
    EXPECT_EQ(2u, out.count);
    EXPECT_TRUE(out.uris[0].uriIsHint);

    // An unparsable roomletGuid fails the whole query and leaves count at 0, even though a uri
    // follows.
    feed(reader, "<uriQuery xmlns='" + NS + "' roomletGuid='bad'><uri uri='a'/></uriQuery>");
    EXPECT_FALSE(reader.getUriQuery(&out));
    EXPECT_EQ(0u, out.count);

    // A uri nested one level deeper is not counted, and the query still succeeds with zero entries
    // and no roomletGuid.
    feed(reader, "<uriQuery xmlns='" + NS + "'><x><uri uri='deep'/></x></uriQuery>");
    EXPECT_TRUE(reader.getUriQuery(&out));
    EXPECT_EQ(0u, out.count);
}

TEST(UriQueryResponseHandler, Statuses)
{
    struct Case {
        const char *status;
        uint32_t expected;
    };
    // The four names map to 0..3; a name that differs only in case ("Available") or is unknown
    // maps to 1, the same as "invalid".
    const Case cases[] = {{"available", 0}, {"invalid", 1}, {"clashSameroomlet", 2}, {"clashOtherroomlet", 3},
                          {"Available", 1}, {"other", 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        Handler handler;
        feed(handler, "<uriQuery xmlns='" + NS + "'><uri status='" + c.status + "'/></uriQuery>");
        UriQueryResult out{};
        EXPECT_EQ(0u, handler.getUriQueryResult(&out));
        ASSERT_EQ(1u, out.count);
        EXPECT_EQ(c.expected, out.uris[0].status);
        EXPECT_EQ(1, handler.m_completions);
    }
}

TEST(UriQueryResponseHandler, MalformedAnswers)
{
    Handler written_;
    feed(written_, GOLDEN_RESULT);
    UriQueryResult out{};
    // Reading back the writer's golden output reproduces result() byte for byte: a full round
    // trip.
    EXPECT_EQ(0u, written_.getUriQueryResult(&out));
    UriQueryResult expected = result();
    EXPECT_EQ(0, memcmp(&expected, &out, sizeof(out)));

    Handler three;
    feed(three, "<uriQuery xmlns='" + NS + "'><uri/><uri/><uri/></uriQuery>");
    // A third entry gives status 2, yet the first two entries are still kept.
    EXPECT_EQ(2u, three.getUriQueryResult(&out));
    EXPECT_EQ(2u, out.count);

    Handler wrong;
    // The wrong-namespace complaint is printed to stdout, so it is captured and searched.
    testing::internal::CaptureStdout();
    feed(wrong, "<uriQuery xmlns='urn:x-halyard:wq/control'/>");
    EXPECT_NE(std::string::npos,
              testing::internal::GetCapturedStdout().find("Unexpected element when parsing URI query response\n"));
    EXPECT_EQ(2u, wrong.getUriQueryResult(&out));
}
