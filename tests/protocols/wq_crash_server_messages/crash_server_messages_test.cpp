// The crash-server lookup: writers' golden bytes, the answer reader, the
// request reader and the sender's completion.

#include <gtest/gtest.h>

#include <string>

#include "common/wq_random/wq_random.h"
#include "protocols/wq_crash_server_messages/crash_server_messages.h"
#include "protocols/control_payload_values/control_payload_values.h"
#include "protocols/xmpp/types.h"
#include "tests/kit/xmpp_fake/recording_connection.h"
#include "tests/protocols/wq_management_client_messages/payload_test_support.h"

using namespace WqCrashServerMessages;
using PayloadTest::feed;
using PayloadTest::written;

namespace {

// Namespace shared by every crash-report payload here; the mismatched-namespace and other-root
// inputs below are built from it.
const std::string NS = "urn:x-halyard:wq/crash_report";
// Exact bytes the request writer must produce: an empty element with the namespace in double
// quotes.
const char GOLDEN_FIND[] = "<crashServerFind xmlns=\"urn:x-halyard:wq/crash_report\"/>";
// Exact bytes of a response with one url child. The reader cases reuse it, so writer output and
// reader input are the same text.
const char GOLDEN_FIND_RESPONSE[] = "<crashServerFindResponse xmlns=\"urn:x-halyard:wq/crash_report\">"
                                    "<url>https://crash.example.net/upload</url></crashServerFindResponse>";

// Counts how often each completion fires and keeps the last found url, so a test can check that
// exactly one of the two paths ran, and ran once.
class Outcome : public CrashServerFindResponseCallback {
public:
    void crashServerFound(const std::string &url) override
    {
        ++m_found;
        m_url = url;
    }
    void crashServerNotFound() override { ++m_notFound; }
    int m_found = 0;
    int m_notFound = 0;
    std::string m_url;
};

// Besides the exact bytes, a url holding & < > must come out entity-escaped inside the text, and
// all three outputs joined must still parse as well-formed XML.
TEST(CrashServerWriters, GoldenBytesAndWellFormed)
{
    EXPECT_EQ(GOLDEN_FIND, written([](TextWriter &w) { writeCrashServerFind(w); }));
    EXPECT_EQ(GOLDEN_FIND_RESPONSE,
              written([](TextWriter &w) { writeCrashServerFindResponse(w, "https://crash.example.net/upload"); }));
    const std::string query = written([](TextWriter &w) { writeCrashServerFindResponse(w, "https://h/p?a=1&b=<2>"); });
    EXPECT_EQ("<crashServerFindResponse xmlns=\"" + NS + "\"><url>https://h/p?a=1&amp;b=&lt;2&gt;</url>"
              "</crashServerFindResponse>",
              query);
    std::string diagnostics;
    // wellFormed fills diagnostics on failure; streaming them makes a failing check say why.
    EXPECT_TRUE(PayloadTest::wellFormed(GOLDEN_FIND + std::string(GOLDEN_FIND_RESPONSE) + query, &diagnostics))
        << diagnostics;
}

TEST(CrashServerFindResponseHandler, ReaderCases)
{
    // chunk is the feed slice size, with 0 meaning the whole text at once. status is what
    // getCrashServerFindResponse must return. unknownTag says whether the reader must print its
    // warning.
    struct Case {
        const char *label;
        std::string xml;
        size_t chunk;
        uint32_t status;
        std::string url;
        bool unknownTag;
    };
    const Case cases[] = {
        {"whole", GOLDEN_FIND_RESPONSE, 0, 0, "https://crash.example.net/upload", false},
        {"url in three-byte chunks", GOLDEN_FIND_RESPONSE, 3, 0, "https://crash.example.net/upload", false},
        {"escaped url", "<crashServerFindResponse xmlns='" + NS + "'><url>https://h/?a=1&amp;b=2</url>"
                        "</crashServerFindResponse>", 0, 0, "https://h/?a=1&b=2", false},
        {"empty url", "<crashServerFindResponse xmlns='" + NS + "'><url/></crashServerFindResponse>", 0, 0, "", false},
        {"no url", "<crashServerFindResponse xmlns='" + NS + "'/>", 0, 0, "", false},
        {"extra element next to url",
         "<crashServerFindResponse xmlns='" + NS + "'><url>https://a/</url><extra/></crashServerFindResponse>", 0,
         Xmpp::STANZA_ERROR_STREAM_ABORTED, "https://a/", true},
        {"other root element", "<somethingElse xmlns='" + NS + "'/>", 0, Xmpp::STANZA_ERROR_STREAM_ABORTED, "", true},
        {"element inside url is skipped with its text",
         "<crashServerFindResponse xmlns='" + NS + "'><url>https://a/<b>x</b>c</url></crashServerFindResponse>", 0, 0,
         "https://a/c", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Outcome outcome;
        XmppFake::RecordingConnection connection;
        // A fresh callback, fake connection and sender per case, so both counters start at zero.
        CrashServerFindRequestSender sender(&connection, &outcome);
        // reset(1) comes before feeding, as in every test here that parses an answer into a sender
        // that never called send().
        sender.reset(1);
        // The reader's warnings go to stdout, so stdout is captured to look for the unknown-tag
        // line.
        testing::internal::CaptureStdout();
        EXPECT_TRUE(feed(sender, c.xml, c.chunk));
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed.find("Unknown tag in crash report find response\n") != std::string::npos, c.unknownTag)
            << printed;
        // Preset to "stale" so the check proves the getter overwrites url even when the answer
        // carries none.
        std::string url = "stale";
        EXPECT_EQ(c.status, sender.getCrashServerFindResponse(&url));
        EXPECT_EQ(c.url, url);
        // The parser's payloadComplete completed the request once.
        EXPECT_EQ(outcome.m_found, c.status == 0 ? 1 : 0);
        EXPECT_EQ(outcome.m_notFound, c.status == 0 ? 0 : 1);
        if (c.status == 0) {
            EXPECT_EQ(outcome.m_url, c.url);
        }
    }
}

// A 100000-byte url fed in 4096-byte chunks must be cut to WQ_GROWING_TEXT_MAX_BYTES. Only the
// length is checked, not the status.
TEST(CrashServerFindResponseHandler, EndlessUrlIsCapped)
{
    Outcome outcome;
    XmppFake::RecordingConnection connection;
    CrashServerFindRequestSender sender(&connection, &outcome);
    sender.reset(1);
    const std::string xml = "<crashServerFindResponse xmlns='" + NS + "'><url>" + std::string(100000, 'u') +
                            "</url></crashServerFindResponse>";
    testing::internal::CaptureStdout();
    feed(sender, xml, 4096);
    testing::internal::GetCapturedStdout();
    std::string url;
    sender.getCrashServerFindResponse(&url);
    EXPECT_EQ(WQ_GROWING_TEXT_MAX_BYTES, url.size());
}

// send() must queue exactly one get IQ to the fake connection's own bare JID. It carries an id of
// CRASH_SERVER_FIND_ID_CHARACTERS characters, the exact request bytes, the sender as response
// handler, and an ended payload.
TEST(CrashServerFindRequestSender, SendsGetToTheOwnBareJid)
{
    // The random module is initialised before send(); only the id's length is checked, not its
    // value.
    wq_random_initialise();
    Outcome outcome;
    XmppFake::RecordingConnection connection;
    CrashServerFindRequestSender sender(&connection, &outcome);
    ASSERT_TRUE(sender.send());
    ASSERT_EQ(connection.m_sent.size(), 1u);
    const XmppFake::SentIq &iq = connection.m_sent[0];
    EXPECT_EQ(iq.to, "alice@example.net");
    EXPECT_EQ(iq.type, static_cast<uint32_t>(Xmpp::IQ_TYPE_GET));
    EXPECT_EQ(iq.id.size(), CRASH_SERVER_FIND_ID_CHARACTERS);
    EXPECT_EQ(iq.payload, GOLDEN_FIND);
    EXPECT_EQ(iq.handler, &sender);
    EXPECT_TRUE(iq.ended);
    // With the fake refusing the IQ, send() must report false.
    connection.m_accept = false;
    EXPECT_FALSE(sender.send());
}

// Every failure path must end in exactly one crashServerNotFound and no crashServerFound: an error
// with or without a condition, no response at all, or an aborted parse.
TEST(CrashServerFindRequestSender, ErrorsAndMissingAnswersEndInNotFound)
{
    const struct {
        const char *label;
        void (*complete)(CrashServerFindRequestSender &);
    } cases[] = {
        {"item-not-found error", [](CrashServerFindRequestSender &s) {
             // The error is followed by payloadComplete, the order the parser delivers them in;
             // the outcome is counted only after both.
             s.errorResponse(1, 5, Xmpp::STANZA_ERROR_ITEM_NOT_FOUND, "");
             s.payloadComplete();
         }},
        {"error without condition", [](CrashServerFindRequestSender &s) {
             // A condition of 0 must still end as not found.
             s.errorResponse(1, 5, 0, "");
             s.payloadComplete();
         }},
        {"no response", [](CrashServerFindRequestSender &s) { s.noResponse(1); }},
        {"aborted", [](CrashServerFindRequestSender &s) {
             // reset before payloadAborted, as when a parse of the answer had started.
             s.reset(1);
             s.payloadAborted();
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        Outcome outcome;
        XmppFake::RecordingConnection connection;
        CrashServerFindRequestSender sender(&connection, &outcome);
        c.complete(sender);
        EXPECT_EQ(outcome.m_found, 0);
        EXPECT_EQ(outcome.m_notFound, 1);
    }
}

// matches accepts only the exact namespace and the request name. A namespace with one extra
// trailing character fails, and the response name is recognised only by matchesResponse. Name
// lengths are passed explicitly: 15 and 23.
TEST(CrashServerFindRequestReader, MatchesOnlyTheRequestInTheFamily)
{
    const std::string other = "urn:x-halyard:wq/crash_reportx";
    EXPECT_TRUE(CrashServerFindRequestReader::matches(NS.c_str(), NS.size(), "crashServerFind", 15));
    EXPECT_FALSE(CrashServerFindRequestReader::matches(other.c_str(), other.size(), "crashServerFind", 15));
    EXPECT_FALSE(CrashServerFindRequestReader::matches(NS.c_str(), NS.size(), "crashServerFindResponse", 23));
    EXPECT_TRUE(CrashServerFindRequestReader::matchesResponse(NS.c_str(), NS.size(), "crashServerFindResponse", 23));
    EXPECT_FALSE(CrashServerFindRequestReader::matchesResponse(NS.c_str(), NS.size(), "crashServerFind", 15));
    CrashServerFindRequestReader reader;
    // The reader is reused. After the exact request it reports true; a same-named element in
    // another namespace then makes it report false.
    EXPECT_TRUE(feed(reader, GOLDEN_FIND));
    EXPECT_TRUE(reader.crashServerFindRequest());
    EXPECT_TRUE(feed(reader, "<crashServerFind xmlns='urn:other'/>"));
    EXPECT_FALSE(reader.crashServerFindRequest());
}

} // namespace
