// Pre-hello, hello, server status and user profile: golden writer bytes,
// reader tables and well-formedness of everything written.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "protocols/wq_management_client_messages/client_hello_messages.h"
#include "protocols/wq_management_client_messages/client_pre_hello_messages.h"
#include "protocols/wq_management_client_messages/server_status_messages.h"
#include "protocols/wq_management_client_messages/user_profile_messages.h"
#include "tests/protocols/wq_management_client_messages/payload_test_support.h"

using namespace WqManagementClientMessages;
using PayloadTest::feed;
using PayloadTest::written;

namespace {

// Namespace that the reader cases splice into their payloads; appending a character such as "x" or
// "2" gives a namespace that no longer matches.
const std::string NS = "urn:x-halyard:wq/management_client";

// Golden texts are compared byte for byte with writer output, so spacing matters: some elements
// close with "/>", while host, turnServer, serverUp and the permission entries close with " />".
const char GOLDEN_PRE_HELLO[] = "<clientPreHello xmlns=\"urn:x-halyard:wq/management_client\"/>";
const char GOLDEN_HELLO[] =
    "<clientHello xmlns=\"urn:x-halyard:wq/management_client\" protocol=\"12\" nextKeepalive=\"300\"/>";
// A value-initialized response still writes all four attributes and an empty name element, while
// pubsub and lastHello are left out.
const char GOLDEN_HELLO_RESPONSE_EMPTY[] =
    "<clientHelloResponse xmlns=\"urn:x-halyard:wq/management_client\" protocol=\"0\" minProtocol=\"0\" "
    "guest=\"false\" expectProfile=\"false\"><name></name></clientHelloResponse>";
// The quotes and the ampersand in the display name come out as &quot; and &amp;; the chunked
// reader test checks that they decode back.
const char GOLDEN_HELLO_RESPONSE_FULL[] =
    "<clientHelloResponse xmlns=\"urn:x-halyard:wq/management_client\" protocol=\"12\" minProtocol=\"9\" "
    "guest=\"true\" expectProfile=\"true\"><pubsub server=\"pubsub.example.net\" node=\"/users/ann\"/>"
    "<name><display>Ann &quot;A&quot; &amp; Co</display><first>Ann</first><last>Lee</last></name>"
    "<lastHello time=\"1700000000\" failedCount=\"2\" jid=\"ann@example.net/desk\"/></clientHelloResponse>";
// The second host has no valid address and writes only port="0". The second TURN server has only
// an address, so its id, port and round-trip time are omitted. No choice attribute appears, so
// score is written.
const char GOLDEN_PRE_HELLO_RESPONSE[] =
    "<clientPreHelloResponse xmlns=\"urn:x-halyard:wq/management_client\" score=\"7\">"
    "<host address=\"192.0.2.1\" port=\"5222\" /><host port=\"0\" />"
    "<turnServer id=\"00112233-4455-6677-8899-aabbccddeeff\" address=\"turn.example.net\" port=\"3478\" "
    "roundTripTimeMs=\"25\" /><turnServer address=\"t2\" /></clientPreHelloResponse>";
const char GOLDEN_SERVER_UP[] = "<serverUp xmlns=\"urn:x-halyard:wq/management_client\" />";
const char GOLDEN_SERVER_DOWN[] =
    "<serverDown xmlns=\"urn:x-halyard:wq/management_client\"><reason type=\"upgrade\"/></serverDown>";
// Reason 7 has no word, so the type attribute is written empty rather than left out.
const char GOLDEN_SERVER_DOWN_OTHER[] =
    "<serverDown xmlns=\"urn:x-halyard:wq/management_client\"><reason type=\"\"/></serverDown>";
// Only permissions whose has-flag is set are written: canChat is present with enabled="false", and
// unflagged ones such as canCallPhones do not appear.
const char GOLDEN_USER_PROFILE[] =
    "<userProfile xmlns=\"urn:x-halyard:wq/management_client\"><permissions>"
    "<canCreateRoomlet enabled=\"true\" /><canChat enabled=\"false\" /></permissions></userProfile>";

// Counts responseComplete calls, so each test can check that completion fires exactly once per
// payload, even when the payload fails or is aborted.
class CompletingHelloHandler : public HelloResponseHandler {
public:
    void responseComplete() override { ++m_completions; }
    int m_completions = 0;
};

// Same completion counting, for the pre-hello response handler.
class CompletingPreHelloHandler : public PreHelloResponseHandler {
public:
    void responseComplete() override { ++m_completions; }
    int m_completions = 0;
};

// Fills every field the hello-response writer emits. The display name holds quotes and an
// ampersand, so escaping is exercised on write and undone on read.
ClientHelloResponse fullHelloResponse()
{
    ClientHelloResponse r{};
    r.protocol = 12;
    r.minProtocol = 9;
    r.guest = true;
    r.expectProfile = true;
    std::strcpy(r.pubsubServer, "pubsub.example.net");
    std::strcpy(r.pubsubNode, "/users/ann");
    std::strcpy(r.displayName, "Ann \"A\" & Co");
    std::strcpy(r.firstName, "Ann");
    std::strcpy(r.lastName, "Lee");
    r.lastHelloTime = 1700000000;
    r.lastHelloFailedCount = 2;
    std::strcpy(r.lastHelloJid, "ann@example.net/desk");
    return r;
}

// Builds the record behind GOLDEN_PRE_HELLO_RESPONSE: two hosts and two TURN servers, of which
// only the first host and first server are fully filled in.
ClientPreHelloResponse preHelloResponse()
{
    ClientPreHelloResponse r;
    // Starts from clearClientPreHelloResponse instead of value-initialization; the second host and
    // the second TURN server keep whatever it leaves.
    clearClientPreHelloResponse(&r);
    r.score = 7;
    r.hostCount = 2;
    EXPECT_TRUE(ipAddressParse(&r.hosts[0].address, "192.0.2.1", 9));
    r.hosts[0].port = 5222;
    r.turnServerCount = 2;
    EXPECT_TRUE(wq_guid_from_string(&r.turnServers[0].id, "00112233-4455-6677-8899-aabbccddeeff"));
    std::strcpy(r.turnServers[0].address, "turn.example.net");
    r.turnServers[0].port = 3478;
    // hasRoundTripTime is set here, and this entry writes roundTripTimeMs="25"; the second server
    // leaves it unset and writes no round-trip attribute.
    r.turnServers[0].hasRoundTripTime = true;
    r.turnServers[0].roundTripTimeMs = 25;
    std::strcpy(r.turnServers[1].address, "t2");
    return r;
}

TEST(HelloWriters, GoldenBytes)
{
    EXPECT_EQ(GOLDEN_PRE_HELLO, written([](TextWriter &w) { writeClientPreHello(w); }));
    // Aggregate order is protocol then nextKeepalive, which gives protocol="12"
    // nextKeepalive="300".
    ClientHello hello{12, 300};
    EXPECT_EQ(GOLDEN_HELLO, written([&](TextWriter &w) { writeClientHello(w, hello); }));
    ClientHelloResponse empty{};
    EXPECT_EQ(GOLDEN_HELLO_RESPONSE_EMPTY, written([&](TextWriter &w) { writeClientHelloResponse(w, empty); }));
    ClientHelloResponse full = fullHelloResponse();
    EXPECT_EQ(GOLDEN_HELLO_RESPONSE_FULL, written([&](TextWriter &w) { writeClientHelloResponse(w, full); }));
    ClientPreHelloResponse pre = preHelloResponse();
    EXPECT_EQ(GOLDEN_PRE_HELLO_RESPONSE, written([&](TextWriter &w) { writeClientPreHelloResponse(w, pre); }));
    EXPECT_EQ(GOLDEN_SERVER_UP, written([](TextWriter &w) { writeServerUp(w); }));
    EXPECT_EQ(GOLDEN_SERVER_DOWN, written([](TextWriter &w) { writeServerDown(w, SERVER_DOWN_REASON_UPGRADE); }));
    EXPECT_EQ(GOLDEN_SERVER_DOWN_OTHER, written([](TextWriter &w) { writeServerDown(w, 7); }));
    // Value-initialized; canCreateRoomlet is then set true together with its flag, while canChat
    // is only flagged, so it is written as enabled="false".
    UserProfile profile{};
    profile.canCreateRoomlet = true;
    profile.hasCanCreateRoomlet = true;
    profile.hasCanChat = true;
    EXPECT_EQ(GOLDEN_USER_PROFILE, written([&](TextWriter &w) { writeUserProfile(w, profile); }));
}

// Checks that a choice attribute replaces score in the output and that alwaysChoose wins when both
// choice flags are set.
TEST(HelloWriters, ChoiceWinsOverScore)
{
    ClientPreHelloResponse r = preHelloResponse();
    // Both counts are zero, so no children are written, yet the element is still closed with an
    // end tag rather than "/>".
    r.hostCount = 0;
    r.turnServerCount = 0;
    r.alwaysChoose = true;
    r.neverChoose = true;
    // score is still 7 from the helper, but it does not appear once a choice is written.
    EXPECT_EQ("<clientPreHelloResponse xmlns=\"" + NS + "\" choice=\"always\"></clientPreHelloResponse>",
              written([&](TextWriter &w) { writeClientPreHelloResponse(w, r); }));
    // With only neverChoose left set, the writer switches to choice="never".
    r.alwaysChoose = false;
    EXPECT_EQ("<clientPreHelloResponse xmlns=\"" + NS + "\" choice=\"never\"></clientPreHelloResponse>",
              written([&](TextWriter &w) { writeClientPreHelloResponse(w, r); }));
}

// Puts markup characters into attributes and text, then checks the combined output with
// PayloadTest::wellFormed and prints its diagnostics on failure.
TEST(HelloWriters, OutputIsWellFormed)
{
    ClientHelloResponse hostile = fullHelloResponse();
    std::strcpy(hostile.pubsubNode, "a\"<b>&'");
    std::strcpy(hostile.lastHelloJid, "x\"y");
    std::strcpy(hostile.lastName, "</name>");
    ClientPreHelloResponse pre = preHelloResponse();
    // This address tries to end its attribute and open a new element; the check passes only if the
    // writer escapes the quotes and angle brackets.
    std::strcpy(pre.turnServers[1].address, "\"/><evil x=\"");
    // The golden texts are checked as well, so an expected output that is itself malformed cannot
    // pass the byte tests unnoticed.
    std::string all = std::string(GOLDEN_PRE_HELLO) + GOLDEN_HELLO + GOLDEN_HELLO_RESPONSE_EMPTY +
                      GOLDEN_HELLO_RESPONSE_FULL + GOLDEN_PRE_HELLO_RESPONSE + GOLDEN_SERVER_UP + GOLDEN_SERVER_DOWN +
                      GOLDEN_SERVER_DOWN_OTHER + GOLDEN_USER_PROFILE +
                      written([&](TextWriter &w) { writeClientHelloResponse(w, hostile); }) +
                      written([&](TextWriter &w) { writeClientPreHelloResponse(w, pre); });
    std::string diagnostics;
    EXPECT_TRUE(PayloadTest::wellFormed(all, &diagnostics)) << diagnostics;
}

// Parses the full golden response at several chunk sizes and checks that the result does not
// depend on where the reads split the text.
TEST(HelloResponseHandler, RoundTripOfTheFullAnswerInSmallChunks)
{
    const ClientHelloResponse expected = fullHelloResponse();
    // Chunks of 1, 3 and 7 bytes split attribute values and escapes such as &quot; across calls; 0
    // is also passed to feed.
    for (size_t chunk : {0, 1, 3, 7}) {
        SCOPED_TRACE(chunk);
        CompletingHelloHandler handler;
        // Each iteration uses a fresh handler, which is reset before feeding.
        handler.reset(1);
        EXPECT_TRUE(feed(handler, GOLDEN_HELLO_RESPONSE_FULL, chunk));
        ClientHelloResponse got;
        // Status 0 marks a completed answer; AbortedAnswerHasStatusTwo shows that an abort gives
        // 2.
        EXPECT_EQ(0u, handler.getClientHelloResponse(&got));
        EXPECT_EQ(1, handler.m_completions);
        // Rewriting both records compares every written field at once; the checks below confirm
        // that escapes were decoded and that the time and guest flag read back.
        EXPECT_EQ(written([&](TextWriter &w) { writeClientHelloResponse(w, expected); }),
                  written([&](TextWriter &w) { writeClientHelloResponse(w, got); }));
        EXPECT_STREQ("Ann \"A\" & Co", got.displayName);
        EXPECT_STREQ("ann@example.net/desk", got.lastHelloJid);
        EXPECT_EQ(1700000000u, got.lastHelloTime);
        EXPECT_TRUE(got.guest);
    }
}

TEST(HelloResponseHandler, ReaderCases)
{
    // These strings are longer than the record's fields. The reader truncates instead of failing:
    // it keeps 99 of the 150 display characters and 255 of the 300 server characters.
    const std::string longName(150, 'n');
    const std::string longServer(300, 's');
    struct Case {
        const char *label;
        std::string xml;
        bool guest;
        uint32_t protocol;
        std::string display;
        std::string server;
    };
    // guest is compared with case, so 'TRUE' reads false. A non-numeric protocol reads 0, a wrong
    // namespace leaves the whole record zero, and display counts only inside name.
    const Case cases[] = {
        {"guest in capitals reads false",
         "<clientHelloResponse xmlns='" + NS + "' guest='TRUE' protocol='3'/>", false, 3, "", ""},
        {"guest true",
         "<clientHelloResponse xmlns='" + NS + "' guest='true' protocol='x'/>", true, 0, "", ""},
        {"display name cut to 99",
         "<clientHelloResponse xmlns='" + NS + "'><name><display>" + longName + "</display></name></clientHelloResponse>",
         false, 0, longName.substr(0, 99), ""},
        {"pubsub server cut to 255",
         "<clientHelloResponse xmlns='" + NS + "'><pubsub server='" + longServer + "' node='n'/></clientHelloResponse>",
         false, 0, "", longServer.substr(0, 255)},
        {"wrong namespace leaves the record zero",
         "<clientHelloResponse xmlns='" + NS + "x' guest='true' protocol='3'/>", false, 0, "", ""},
        {"display outside name is ignored",
         "<clientHelloResponse xmlns='" + NS + "'><display>x</display></clientHelloResponse>", false, 0, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        CompletingHelloHandler handler;
        handler.reset(1);
        // The return value of feed is not checked here; every case still ends with status 0.
        feed(handler, c.xml, 5);
        ClientHelloResponse got;
        EXPECT_EQ(0u, handler.getClientHelloResponse(&got));
        EXPECT_EQ(c.guest, got.guest);
        EXPECT_EQ(c.protocol, got.protocol);
        EXPECT_EQ(c.display, got.displayName);
        EXPECT_EQ(c.server, got.pubsubServer);
    }
}

TEST(HelloResponseHandler, AbortedAnswerHasStatusTwo)
{
    CompletingHelloHandler handler;
    handler.reset(1);
    // Aborting before any data was fed still completes the handler once, with status 2 and the
    // error text below.
    handler.payloadAborted();
    ClientHelloResponse got;
    EXPECT_EQ(2u, handler.getClientHelloResponse(&got));
    EXPECT_EQ("Receive stream aborted", handler.errorText());
    EXPECT_EQ(1, handler.m_completions);
}

// HelloRequestReader accepts unknown attributes and child elements. It rejects a protocol or
// keepalive that is not a valid unsigned 32-bit number, another element name and another
// namespace.
TEST(HelloRequestReader, ReaderCases)
{
    struct Case {
        const char *label;
        std::string xml;
        bool ok;
        uint32_t protocol;
        uint32_t nextKeepalive;
    };
    // 4294967296 is 2^32, one more than the largest unsigned 32-bit value, so the keepalive case
    // overflows; '-1' fails for protocol.
    const Case cases[] = {
        {"good", GOLDEN_HELLO, true, 12, 300},
        {"unknown attribute is not an error", "<clientHello xmlns='" + NS + "' protocol='1' extra='x'/>", true, 1, 0},
        {"bad protocol", "<clientHello xmlns='" + NS + "' protocol='-1' nextKeepalive='5'/>", false, 0, 5},
        {"bad keepalive", "<clientHello xmlns='" + NS + "' nextKeepalive='4294967296'/>", false, 0, 0},
        {"other element", "<clientPreHello xmlns='" + NS + "'/>", false, 0, 0},
        {"other namespace", "<clientHello xmlns='urn:x-halyard:wq/management' protocol='1'/>", false, 0, 0},
        {"child ignored", "<clientHello xmlns='" + NS + "' protocol='2'><x/></clientHello>", true, 2, 0},
    };
    HelloRequestReader reader;  // reused: every payload starts afresh
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        feed(reader, c.xml);
        ClientHello got{};
        EXPECT_EQ(c.ok, reader.getClientHello(&got));
        // Fields are compared only for accepted payloads; after a rejection the contents of got
        // are not checked.
        if (c.ok) {
            EXPECT_EQ(c.protocol, got.protocol);
            EXPECT_EQ(c.nextKeepalive, got.nextKeepalive);
        }
    }
    const std::string ns = NS;
    // matches takes explicit lengths, and 11 is the length of "clientHello". A namespace one
    // character short fails, so the comparison is exact rather than by prefix.
    EXPECT_TRUE(HelloRequestReader::matches(ns.data(), ns.size(), "clientHello", 11));
    EXPECT_FALSE(HelloRequestReader::matches(ns.data(), ns.size() - 1, "clientHello", 11));
}

// An element left open makes getClientHello return false. The next payload on the same reader is
// read normally, so the failed one leaves nothing behind.
TEST(HelloRequestReader, BrokenPayloadIsRefusedAndTheReaderRecovers)
{
    HelloRequestReader reader;
    feed(reader, "<clientHello xmlns='" + NS + "' protocol='1'>");
    ClientHello got{};
    EXPECT_FALSE(reader.getClientHello(&got));
    feed(reader, GOLDEN_HELLO);
    EXPECT_TRUE(reader.getClientHello(&got));
    EXPECT_EQ(12u, got.protocol);
}

// Any child element, or another element name, is refused; the final feed shows that the reader
// accepts again after a refusal.
TEST(PreHelloRequestReader, OnlyAnEmptyPreHelloIsAccepted)
{
    PreHelloRequestReader reader;
    feed(reader, GOLDEN_PRE_HELLO);
    EXPECT_TRUE(reader.getClientPreHello());
    feed(reader, "<clientPreHello xmlns='" + NS + "'><child/></clientPreHello>");
    EXPECT_FALSE(reader.getClientPreHello());
    feed(reader, "<clientHello xmlns='" + NS + "'/>");
    EXPECT_FALSE(reader.getClientPreHello());
    feed(reader, GOLDEN_PRE_HELLO);
    EXPECT_TRUE(reader.getClientPreHello());
}

std::string hosts(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "<host address='10.0.0." + std::to_string(i + 1) + "' port='" + std::to_string(100 + i) + "'/>";
    return text;
}

// Produces count turnServer elements named t0, t1 and so on, all on port 3478.
std::string turnServers(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "<turnServer address='t" + std::to_string(i) + "' port='3478'/>";
    return text;
}

// Unlike guest, choice is matched without regard to case. An unknown word sets neither flag while
// score is still read, and a score with trailing characters reads 0. Hosts stop at four and TURN
// servers at ten. Entries below a child, under another root or in another namespace are ignored.
TEST(PreHelloResponseHandler, ReaderCases)
{
    struct Case {
        const char *label;
        std::string xml;
        bool always;
        bool never;
        uint32_t score;
        uint32_t hostCount;
        uint32_t turnCount;
    };
    const Case cases[] = {
        {"choice in capitals", "<clientPreHelloResponse xmlns='" + NS + "' choice='ALWAYS' score='3'/>", true, false, 3, 0, 0},
        {"never", "<clientPreHelloResponse xmlns='" + NS + "' choice='never'/>", false, true, 0, 0, 0},
        {"other choice word", "<clientPreHelloResponse xmlns='" + NS + "' choice='maybe' score='9'/>", false, false, 9, 0, 0},
        {"bad score", "<clientPreHelloResponse xmlns='" + NS + "' score='9x'/>", false, false, 0, 0, 0},
        {"six hosts keep four", "<clientPreHelloResponse xmlns='" + NS + "'>" + hosts(6) + "</clientPreHelloResponse>",
         false, false, 0, 4, 0},
        {"eleven turn servers keep ten",
         "<clientPreHelloResponse xmlns='" + NS + "'>" + turnServers(11) + "</clientPreHelloResponse>", false, false, 0,
         0, 10},
        {"grandchildren ignored",
         "<clientPreHelloResponse xmlns='" + NS + "'><x>" + hosts(2) + "</x></clientPreHelloResponse>", false, false, 0,
         0, 0},
        {"wrong namespace", "<clientPreHelloResponse xmlns='" + NS + "2' choice='always'/>", false, false, 0, 0, 0},
        {"hosts under another top element are not read",
         "<clientPreHelloResponse2 xmlns='" + NS + "'>" + hosts(2) + "</clientPreHelloResponse2>", false, false, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        CompletingPreHelloHandler handler;
        handler.reset(1);
        feed(handler, c.xml, 4);
        ClientPreHelloResponse got;
        // Every case, including those whose content is ignored, ends with status 0 and one
        // completion.
        EXPECT_EQ(0u, handler.getClientPreHelloResponse(&got));
        EXPECT_EQ(1, handler.m_completions);
        EXPECT_EQ(c.always, got.alwaysChoose);
        EXPECT_EQ(c.never, got.neverChoose);
        EXPECT_EQ(c.score, got.score);
        EXPECT_EQ(c.hostCount, got.hostCount);
        EXPECT_EQ(c.turnCount, got.turnServerCount);
    }
}

// Reads the golden back. Entries written without address, id or round-trip time get an invalid
// address, a null id and PRE_HELLO_DEFAULT_ROUND_TRIP_MS. Rewriting the record reproduces the
// golden exactly, so those defaults are not written out.
TEST(PreHelloResponseHandler, EntriesRoundTripWithDefaults)
{
    CompletingPreHelloHandler handler;
    handler.reset(1);
    ASSERT_TRUE(feed(handler, GOLDEN_PRE_HELLO_RESPONSE));
    ClientPreHelloResponse got;
    ASSERT_EQ(0u, handler.getClientPreHelloResponse(&got));
    ASSERT_EQ(2u, got.hostCount);
    EXPECT_TRUE(ipAddressIsValid(&got.hosts[0].address));
    EXPECT_EQ(5222, got.hosts[0].port);
    EXPECT_FALSE(ipAddressIsValid(&got.hosts[1].address));
    ASSERT_EQ(2u, got.turnServerCount);
    EXPECT_TRUE(got.turnServers[0].hasRoundTripTime);
    EXPECT_EQ(25u, got.turnServers[0].roundTripTimeMs);
    EXPECT_STREQ("turn.example.net", got.turnServers[0].address);
    EXPECT_FALSE(got.turnServers[1].hasRoundTripTime);
    EXPECT_EQ(PRE_HELLO_DEFAULT_ROUND_TRIP_MS, got.turnServers[1].roundTripTimeMs);
    EXPECT_TRUE(wq_guid_null(&got.turnServers[1].id));
    EXPECT_EQ(GOLDEN_PRE_HELLO_RESPONSE, written([&](TextWriter &w) { writeClientPreHelloResponse(w, got); }));
}

// An element left open makes feed return false and the status 2, and completion is still signalled
// once.
TEST(PreHelloResponseHandler, UnbalancedPayloadFailsInsteadOfAsserting)
{
    CompletingPreHelloHandler handler;
    handler.reset(1);
    EXPECT_FALSE(feed(handler, "<clientPreHelloResponse xmlns='" + NS + "' score='1'><host>"));
    ClientPreHelloResponse got;
    EXPECT_EQ(2u, handler.getClientPreHelloResponse(&got));
    EXPECT_EQ(1, handler.m_completions);
}

// has-flags record whether a permission appeared, and applyDefaults then makes absent ones
// allowed. A permission without enabled, or with 'TRUE', counts as present and forbidden.
// Permissions outside permissions, or under another root, are skipped.
TEST(UserProfileReader, ReaderCasesAndDefaults)
{
    struct Case {
        const char *label;
        std::string xml;
        bool chat;         // after applyDefaults
        bool createCall;   // after applyDefaults
        bool hasChat;
    };
    const Case cases[] = {
        {"missing permissions are allowed",
         "<userProfile xmlns='" + NS + "'><permissions><canCreateCall enabled='false'/></permissions></userProfile>",
         true, false, false},
        {"canChat without enabled forbids",
         "<userProfile xmlns='" + NS + "'><permissions><canChat/></permissions></userProfile>", false, true, true},
        {"enabled TRUE is false",
         "<userProfile xmlns='" + NS + "'><permissions><canChat enabled='TRUE'/></permissions></userProfile>", false,
         true, true},
        {"permission outside permissions is skipped",
         "<userProfile xmlns='" + NS + "'><canChat enabled='false'/></userProfile>", true, true, false},
        {"other root ignored with its content",
         "<profile xmlns='" + NS + "'><permissions><canChat enabled='false'/></permissions></profile>", true, true,
         false},
    };
    UserProfileReader reader;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        feed(reader, c.xml, 6);
        UserProfile got;
        // getUserProfile succeeds for every one of these cases, including the skipped content.
        EXPECT_TRUE(reader.getUserProfile(&got));
        // Presence is checked before applyDefaults, so it reflects the payload alone.
        EXPECT_EQ(c.hasChat, got.hasCanChat);
        got.applyDefaults();
        EXPECT_EQ(c.chat, got.canChat);
        EXPECT_EQ(c.createCall, got.canCreateCall);
    }
}

// Reading the written profile restores both flagged permissions; canCallPhones was never written,
// so its has-flag stays false.
TEST(UserProfileReader, WrittenProfileReadsBack)
{
    UserProfileReader reader;
    feed(reader, GOLDEN_USER_PROFILE);
    UserProfile got;
    ASSERT_TRUE(reader.getUserProfile(&got));
    EXPECT_TRUE(got.canCreateRoomlet && got.hasCanCreateRoomlet);
    EXPECT_TRUE(!got.canChat && got.hasCanChat);
    EXPECT_FALSE(got.hasCanCallPhones);
}

// An unclosed permissions element is refused, and the same reader then accepts a complete profile.
TEST(UserProfileReader, BrokenPayloadIsRefusedAndTheReaderRecovers)
{
    UserProfileReader reader;
    feed(reader, "<userProfile xmlns='" + NS + "'><permissions>");
    UserProfile got;
    EXPECT_FALSE(reader.getUserProfile(&got));
    feed(reader, GOLDEN_USER_PROFILE);
    EXPECT_TRUE(reader.getUserProfile(&got));
    EXPECT_TRUE(got.canCreateRoomlet);
}

// serverDownReasonFromWord compares the given length exactly and with case: "Upgrade" and the
// seven-character prefix "shutdow" both give SERVER_DOWN_REASON_UNKNOWN.
TEST(ServerDownReason, WordsCompareExactly)
{
    EXPECT_EQ(SERVER_DOWN_REASON_UPGRADE, serverDownReasonFromWord("upgrade", 7));
    EXPECT_EQ(SERVER_DOWN_REASON_UNKNOWN, serverDownReasonFromWord("Upgrade", 7));
    EXPECT_EQ(SERVER_DOWN_REASON_SHUTDOWN, serverDownReasonFromWord("shutdown", 8));
    EXPECT_EQ(SERVER_DOWN_REASON_UNKNOWN, serverDownReasonFromWord("shutdow", 7));
}

// Each item is read between itemStart and takeEvent. A capitalized reason reads as unknown, and
// another namespace, another element or a cut-off item yields EVENT_NONE.
TEST(ServerStatusItemReader, ItemCases)
{
    struct Case {
        const char *label;
        std::string item;
        uint32_t event;
        uint32_t reason;
    };
    const Case cases[] = {
        {"up", GOLDEN_SERVER_UP, ServerStatusItemReader::EVENT_SERVER_UP, 0},
        {"down for upgrade", GOLDEN_SERVER_DOWN, ServerStatusItemReader::EVENT_SERVER_DOWN, SERVER_DOWN_REASON_UPGRADE},
        {"Upgrade with a capital", "<serverDown xmlns='" + NS + "'><reason type='Upgrade'/></serverDown>",
         ServerStatusItemReader::EVENT_SERVER_DOWN, SERVER_DOWN_REASON_UNKNOWN},
        {"shutdown", "<serverDown xmlns='" + NS + "'><reason type='shutdown'/></serverDown>",
         ServerStatusItemReader::EVENT_SERVER_DOWN, SERVER_DOWN_REASON_SHUTDOWN},
        {"other namespace", "<serverUp xmlns='" + NS + "x'/>", ServerStatusItemReader::EVENT_NONE, 0},
        {"other payload", "<userProfile xmlns='" + NS + "'/>", ServerStatusItemReader::EVENT_NONE, 0},
        {"cut off", "<serverDown xmlns='" + NS + "'><reason type='upgrade'/>", ServerStatusItemReader::EVENT_NONE, 0},
    };
    ServerStatusItemReader reader;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        reader.itemStart();
        feed(reader, c.item, 3);
        // Preset to 99 so the check shows that takeEvent always writes the reason: 0 when there is
        // no reason or no event.
        uint32_t reason = 99;
        EXPECT_EQ(c.event, reader.takeEvent(&reason));
        EXPECT_EQ(c.reason, reason);
        // A second takeEvent returns EVENT_NONE, so the first call consumed the event.
        EXPECT_EQ(ServerStatusItemReader::EVENT_NONE, reader.takeEvent(&reason));
    }
    // Without itemStart nothing is read.
    feed(reader, GOLDEN_SERVER_UP);
    // A null reason pointer is accepted when no event is pending.
    EXPECT_EQ(ServerStatusItemReader::EVENT_NONE, reader.takeEvent(nullptr));
}

} // namespace
