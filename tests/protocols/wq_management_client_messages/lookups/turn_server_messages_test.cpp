// TURN server request and answer: golden writer bytes, the two answer forms,
// incomplete servers and the bound of the server table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "protocols/wq_management_client_messages/lookups/turn_server_messages.h"
#include "tests/protocols/wq_management_client_messages/payload_test_support.h"

using namespace WqManagementClientMessages;
using PayloadTest::feed;
using PayloadTest::written;

namespace {

// Namespace the TURN readers match.
const std::string NS = "urn:x-halyard:wq/management_client";

const char GOLDEN_REQUEST[] = "<turnServerRequest xmlns=\"urn:x-halyard:wq/management_client\" />";
// The first server's fields are written both on the root and on the first turnServer child. A
// tcpPort of 0 is left out, but the guid is always written, as all zeros when nil, and an empty
// server_address is kept.
const char GOLDEN_RESPONSE[] =
    "<turnServerResponse xmlns=\"urn:x-halyard:wq/management_client\" ip=\"192.0.2.7\" "
    "server_address=\"turn.example.net\" port=\"3478\" username=\"u&amp;1\" password=\"p&quot;w\" "
    "guid=\"00112233-4455-6677-8899-aabbccddeeff\" tcpPort=\"443\">"
    "<turnServer ip=\"192.0.2.7\" server_address=\"turn.example.net\" port=\"3478\" username=\"u&amp;1\" "
    "password=\"p&quot;w\" guid=\"00112233-4455-6677-8899-aabbccddeeff\" tcpPort=\"443\"/>"
    "<turnServer ip=\"198.51.100.2\" server_address=\"\" port=\"3479\" username=\"v\" password=\"q\" "
    "guid=\"00000000-0000-0000-0000-000000000000\"/></turnServerResponse>";
// A response with no servers carries no attributes and is closed with an end tag.
const char GOLDEN_EMPTY_RESPONSE[] = "<turnServerResponse xmlns=\"urn:x-halyard:wq/management_client\"></turnServerResponse>";

// Counts responseComplete calls so tests can check it fires once per payload.
class Handler : public TurnServerResponseHandler {
public:
    void responseComplete() override { ++m_completions; }
    int m_completions = 0;
};

// Fills a TurnServer from value-initialised storage; a null guid leaves the zeroed guid in place.
TurnServer server(const char *ip, const char *address, uint16_t port, uint16_t tcpPort, const char *user,
                  const char *password, const char *guid)
{
    TurnServer s{};
    strcpy(s.ip, ip);
    strcpy(s.serverAddress, address);
    s.port = port;
    s.tcpPort = tcpPort;
    strcpy(s.username, user);
    strcpy(s.password, password);
    if (guid != nullptr) {
        EXPECT_TRUE(wq_guid_from_string(&s.guid, guid));
    }
    return s;
}

// The second server has no address, no tcpPort and a nil guid, which exercises the writer's
// omissions.
TurnServerResponse twoServers()
{
    TurnServerResponse r{};
    r.servers[0] = server("192.0.2.7", "turn.example.net", 3478, 443, "u&1", "p\"w", "00112233-4455-6677-8899-aabbccddeeff");
    r.servers[1] = server("198.51.100.2", "", 3479, 0, "v", "q", nullptr);
    r.serverCount = 2;
    return r;
}

// Writes the root, then one turnServer per entry up to serverCount, then the end tag.
std::string writeResponse(const TurnServerResponse &r)
{
    return written([&](TextWriter &w) {
        writeTurnServerResponseStart(w, r);
        for (uint32_t i = 0; i < r.serverCount; ++i)
            writeTurnServer(w, r.servers[i]);
        writeTurnServerResponseEnd(w);
    });
}

// rootAttributes must begin with a space; the children are placed between the root's tags.
std::string response(const std::string &rootAttributes, const std::string &children)
{
    return "<turnServerResponse xmlns='" + NS + "'" + rootAttributes + ">" + children + "</turnServerResponse>";
}

} // namespace

TEST(TurnServerWriters, GoldenBytes)
{
    EXPECT_EQ(GOLDEN_REQUEST, written([](TextWriter &w) { writeTurnServerRequest(w); }));
    EXPECT_EQ(GOLDEN_RESPONSE, writeResponse(twoServers()));
    EXPECT_EQ(GOLDEN_EMPTY_RESPONSE, writeResponse(TurnServerResponse{}));
}

// A server address and ip containing markup characters must still give well-formed output once
// escaped.
TEST(TurnServerWriters, OutputIsWellFormed)
{
    TurnServerResponse r = twoServers();
    strcpy(r.servers[1].serverAddress, "<evil>&\"");
    strcpy(r.servers[1].ip, "'");
    std::string all = written([](TextWriter &w) { writeTurnServerRequest(w); }) + writeResponse(r) +
                      writeResponse(TurnServerResponse{});
    std::string diagnostics;
    EXPECT_TRUE(PayloadTest::wellFormed(all, &diagnostics)) << diagnostics;
}

// matches takes the namespace and local name with explicit lengths: 17 is the length of
// "turnServerRequest" and 18 of "turnServerResponse".
TEST(TurnServerRequestReader, MatchesOnlyItsElement)
{
    EXPECT_TRUE(TurnServerRequestReader::matches(NS.data(), NS.size(), "turnServerRequest", 17));
    std::string other = NS + "x";
    EXPECT_FALSE(TurnServerRequestReader::matches(other.data(), other.size(), "turnServerRequest", 17));
    EXPECT_FALSE(TurnServerRequestReader::matches(NS.data(), NS.size(), "turnServerResponse", 18));
    TurnServerRequestReader reader;
    EXPECT_TRUE(feed(reader, written([](TextWriter &w) { writeTurnServerRequest(w); })));
    EXPECT_TRUE(reader.getTurnServerRequest());
}

// A written answer reads back unchanged, in one chunk and in 5-byte chunks: the first server is
// byte-identical, the omitted tcpPort reads as 0, the guid is nil, and responseComplete fires
// once.
TEST(TurnServerResponseHandler, WrittenAnswerReadsBack)
{
    TurnServerResponse in = twoServers();
    for (size_t chunk : {size_t(0), size_t(5)}) {
        SCOPED_TRACE(chunk);
        Handler handler;
        EXPECT_TRUE(feed(handler, writeResponse(in), chunk));
        TurnServerResponse out{};
        EXPECT_EQ(0u, handler.getTurnServerResponse(&out));
        ASSERT_EQ(2u, out.serverCount);
        EXPECT_EQ(0, memcmp(&in.servers[0], &out.servers[0], sizeof(TurnServer)));
        EXPECT_STREQ("198.51.100.2", out.servers[1].ip);
        EXPECT_EQ(0, out.servers[1].tcpPort);
        EXPECT_TRUE(wq_guid_null(&out.servers[1].guid));
        EXPECT_EQ(1, handler.m_completions);
    }
}

// status is the value getTurnServerResponse returns; these cases see 0 for a complete answer and 2
// for a missing or bad field.
struct ResponseCase {
    const char *name;
    std::string xml;
    uint32_t status;
    uint32_t count;
    const char *firstIp;
};

// Root attributes count as a server only when there are no turnServer children; children take
// precedence, so servers[0] comes from the first child. A missing ip or password, or a port that
// is unreadable or above 65535, gives status 2; in the root cases the server is not counted, but
// its ip is kept in slot 0. A bad guid or tcpPort gives status 2 but keeps the server.
// Grandchildren and a foreign namespace add nothing.
TEST(TurnServerResponseHandler, AnswerVariants)
{
    const std::string full = " ip='10.0.0.1' port='3478' username='u' password='p'";
    const ResponseCase cases[] = {
        {"root only", response(full, ""), 0, 1, "10.0.0.1"},
        {"root plus two children",
         response(full, "<turnServer ip='10.0.0.2' port='1' username='a' password='b'/>"
                        "<turnServer ip='10.0.0.3' port='2' username='c' password='d'/>"),
         0, 2, "10.0.0.2"},
        {"no server at all", response("", ""), 0, 0, ""},
        {"child without ip", response("", "<turnServer username='a' password='b' port='1'/>"), 2, 1, ""},
        {"root without password", response(" ip='10.0.0.1' port='3478' username='u'", ""), 2, 0, "10.0.0.1"},
        {"unreadable port is missing", response(" ip='10.0.0.1' port='x' username='u' password='p'", ""), 2, 0,
         "10.0.0.1"},
        {"port out of range", response(" ip='10.0.0.1' port='65536' username='u' password='p'", ""), 2, 0,
         "10.0.0.1"},
        {"bad guid", response(full + " guid='nope'", ""), 2, 1, "10.0.0.1"},
        {"bad tcpPort", response(full + " tcpPort='-1'", ""), 2, 1, "10.0.0.1"},
        {"grandchildren are not servers",
         response("", "<x><turnServer ip='10.0.0.2' port='1' username='a' password='b'/></x>"), 0, 0, ""},
        {"other root", "<turnServerResponse xmlns='urn:other'" + full + "/>", 0, 0, ""},
    };
    for (const ResponseCase &c : cases) {
        SCOPED_TRACE(c.name);
        Handler handler;
        feed(handler, c.xml);
        TurnServerResponse out{};
        EXPECT_EQ(c.status, handler.getTurnServerResponse(&out));
        EXPECT_EQ(c.count, out.serverCount);
        EXPECT_STREQ(c.firstIp, out.servers[0].ip);
    }
}

TEST(TurnServerResponseHandler, SeventeenthServerIsDropped)
{
    std::string children;
    for (int i = 0; i < 17; ++i)
        children += "<turnServer ip='10.0.0." + std::to_string(i) + "' port='1' username='a' password='b'/>";
    Handler handler;
    testing::internal::CaptureStdout();
    feed(handler, response("", children));
    std::string output = testing::internal::GetCapturedStdout();
    TurnServerResponse out{};
    EXPECT_EQ(0u, handler.getTurnServerResponse(&out));
    EXPECT_EQ(TURN_SERVER_MAX_COUNT, out.serverCount);
    EXPECT_STREQ("10.0.0.15", out.servers[15].ip);
    EXPECT_NE(std::string::npos, output.find("more than 16 servers"));
}

// Even when the bad guid and the incomplete child produce log output, no username or password text
// appears in it.
TEST(TurnServerResponseHandler, CredentialsNeverReachTheLog)
{
    Handler handler;
    testing::internal::CaptureStdout();
    feed(handler, response(" ip='1' port='2' username='secretuser' password='secretpass' guid='bad'",
                           "<turnServer username='secretuser' password='secretpass'/>"));
    std::string output = testing::internal::GetCapturedStdout();
    TurnServerResponse out{};
    EXPECT_EQ(2u, handler.getTurnServerResponse(&out));
    EXPECT_EQ(std::string::npos, output.find("secret"));
}

// The first answer lacks a password; reset(0) clears it, so the second answer alone decides the
// status and count.
TEST(TurnServerResponseHandler, ResetClearsEarlierAnswer)
{
    Handler handler;
    feed(handler, response(" ip='1' port='2' username='u'", ""));
    handler.reset(0);
    feed(handler, response(" ip='10.0.0.1' port='3478' username='u' password='p'", ""));
    TurnServerResponse out{};
    EXPECT_EQ(0u, handler.getTurnServerResponse(&out));
    EXPECT_EQ(1u, out.serverCount);
}

// An end tag with no matching start tag sets status 2.
TEST(TurnServerResponseHandler, UnbalancedEndSetsStatus)
{
    Handler handler;
    handler.elementEnd(NS.data(), NS.size(), "turnServerResponse", 18);
    TurnServerResponse out{};
    EXPECT_EQ(2u, handler.getTurnServerResponse(&out));
}
