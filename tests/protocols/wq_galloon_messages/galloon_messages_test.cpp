// Galloon pairing: golden writer bytes, request and answer parses, the
// pairing session item and member list entries.
#include <gtest/gtest.h>

#include <string>

#include "protocols/wq_galloon_messages/galloon_pairing_session.h"
#include "protocols/wq_galloon_messages/galloon_requests.h"
#include "protocols/wq_galloon_messages/galloon_responses.h"
#include "tests/protocols/wq_management_client_messages/payload_test_support.h"

using namespace WqGalloonMessages;
using PayloadTest::feed;
using PayloadTest::written;

namespace {

// Galloon namespace; the mismatch cases append one character to it.
const std::string NS = "urn:x-halyard:wq/galloon";
// Two fixed GUIDs in text form. GUID_A serves as the pairing request's guid and as roomlet, GUID_B
// as the pairing id.
const char GUID_A[] = "00112233-4455-6677-8899-aabbccddeeff";
const char GUID_B[] = "ffeeddcc-bbaa-9988-7766-554433221100";

// Exact output of requests(), in its call order. The uid lookup carries only uid, though its
// record also holds a jid.
const char GOLDEN_REQUESTS[] =
    "<galloonLookup xmlns=\"urn:x-halyard:wq/galloon\" uid=\"42\"/>"
    "<galloonLookup xmlns=\"urn:x-halyard:wq/galloon\" jid=\"room@example.net\"/>"
    "<getPairingSession xmlns=\"urn:x-halyard:wq/galloon\" jid=\"room@example.net\"/>"
    "<pairGalloon xmlns=\"urn:x-halyard:wq/galloon\" guid=\"00112233-4455-6677-8899-aabbccddeeff\" "
    "jid=\"room@example.net\"/>"
    "<joinPairingSession xmlns=\"urn:x-halyard:wq/galloon\" pairing=\"ffeeddcc-bbaa-9988-7766-554433221100\"/>"
    "<leavePairingSession xmlns=\"urn:x-halyard:wq/galloon\" pairing=\"ffeeddcc-bbaa-9988-7766-554433221100\"/>"
    "<destroyPairingSession xmlns=\"urn:x-halyard:wq/galloon\" pairing=\"ffeeddcc-bbaa-9988-7766-554433221100\"/>";
// Exact output of answers(). An empty lookup name is left out entirely. The join, leave and
// destroy answers are empty elements written with a space before "/>".
const char GOLDEN_ANSWERS[] =
    "<galloonLookupResponse xmlns=\"urn:x-halyard:wq/galloon\" jid=\"room@example.net\" name=\"Room &amp; 1\"/>"
    "<galloonLookupResponse xmlns=\"urn:x-halyard:wq/galloon\" jid=\"room@example.net\"/>"
    "<getPairingSessionResponse xmlns=\"urn:x-halyard:wq/galloon\" jid=\"room@example.net\" "
    "pairing=\"ffeeddcc-bbaa-9988-7766-554433221100\" roomlet=\"00112233-4455-6677-8899-aabbccddeeff\"/>"
    "<pairGalloonResponse xmlns=\"urn:x-halyard:wq/galloon\" jid=\"room@example.net\" "
    "pairing=\"ffeeddcc-bbaa-9988-7766-554433221100\" roomlet=\"00112233-4455-6677-8899-aabbccddeeff\"/>"
    "<joinPairingSessionResponse xmlns=\"urn:x-halyard:wq/galloon\" />"
    "<leavePairingSessionResponse xmlns=\"urn:x-halyard:wq/galloon\" />"
    "<destroyPairingSessionResponse xmlns=\"urn:x-halyard:wq/galloon\" />";
// The session item escapes < and > in name, and writes permissions and capabilities as empty
// open/close pairs.
const char GOLDEN_SESSION[] =
    "<pairingSession xmlns=\"urn:x-halyard:wq/galloon\" pairing=\"ffeeddcc-bbaa-9988-7766-554433221100\" "
    "roomlet=\"00112233-4455-6677-8899-aabbccddeeff\" jid=\"room@example.net\" name=\"&lt;Room&gt;\">"
    "<permissions></permissions><capabilities></capabilities></pairingSession>";
// A member entry with an empty name has no name attribute; quotes in a name become &quot;.
const char GOLDEN_MEMBERS[] =
    "<memberList xmlns=\"urn:x-halyard:wq/galloon\"><memberListEntry name=\"Ann &quot;A&quot;\" "
    "jid=\"ann@example.net/desk\"/><memberListEntry jid=\"bo@example.net\"/></memberList>";

// Zero-initialises, then parses the text; an invalid GUID text fails the running test.
WqGuid guid(const char *text)
{
    WqGuid g{};
    EXPECT_TRUE(wq_guid_from_string(&g, text));
    return g;
}

// A response handler whose completion hook does nothing, so results are read only through
// getResponse.
template <typename T>
class Handler : public ResponseHandler<T> {
public:
    void responseComplete() override {}
};

// Drives a request record's parse through the real parser.
template <typename Request>
class RequestDriver : public Xml::XmlParserClient {
public:
    // Only the root element (depth 0 before the increment) is handed to the request's parse.
    // Deeper elements only move the depth counter, so nested children never reach parse.
    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override
    {
        if (m_depth++ == 0)
            m_good = m_request.parse(uri, uriLength, name, nameLength, attributes, attributeCount);
    }
    // Keeps depth balanced so a later root in the same feed would be parsed again.
    void elementEnd(const char *, uint32_t, const char *, uint32_t) override { --m_depth; }
    void payloadComplete() override {}
    void payloadAborted() override {}
    Request m_request;
    bool m_good = false;
    int m_depth = 0;
};

// Feeds xml through the real parser and returns whether the root parsed. It also checks that the
// record's own error flag agrees with parse's result. out is optional and receives a copy of the
// record.
template <typename Request>
bool parseRequest(const std::string &xml, Request *out = nullptr)
{
    RequestDriver<Request> driver;
    feed(driver, xml);
    EXPECT_EQ(driver.m_good, !driver.m_request.error);
    if (out != nullptr)
        *out = driver.m_request;
    return driver.m_good;
}

// byUid sets its kind; byJid keeps the default, which the expected bytes show being written as a
// jid lookup.
std::string requests()
{
    GalloonLookupRequest byUid;
    byUid.kind = GALLOON_LOOKUP_BY_UID;
    byUid.uid = 42;
    // Must not appear in the output: the expected bytes for a uid lookup hold only uid.
    byUid.jid = "ignored";
    GalloonLookupRequest byJid;
    byJid.jid = "room@example.net";
    GetPairingSessionRequest get;
    get.jid = "room@example.net";
    CreatePairingSessionRequest pair;
    pair.jid = "room@example.net";
    pair.guid = guid(GUID_A);
    JoinPairingSessionRequest join;
    join.pairing = guid(GUID_B);
    LeavePairingSessionRequest leave;
    leave.pairing = guid(GUID_B);
    DestroyPairingSessionRequest destroy;
    destroy.pairing = guid(GUID_B);
    return written([&](TextWriter &w) {
        writeGalloonLookup(w, byUid);
        writeGalloonLookup(w, byJid);
        writeGetPairingSession(w, get);
        writePairGalloon(w, pair);
        writeJoinPairingSession(w, join);
        writeLeavePairingSession(w, leave);
        writeDestroyPairingSession(w, destroy);
    });
}

std::string answers()
{
    // Field order differs by type. The lookup is {jid, name}, get is {jid, pairing, roomlet}, and
    // pair is {pairing, jid, roomlet}. In both session answers GUID_B ends up as pairing and
    // GUID_A as roomlet.
    UGalloonLookupResponse named{"room@example.net", "Room & 1"};
    UGalloonLookupResponse unnamed{"room@example.net", ""};
    UGetPairingSessionResponse get{"room@example.net", guid(GUID_B), guid(GUID_A)};
    UCreatePairingSessionResponse pair{guid(GUID_B), "room@example.net", guid(GUID_A)};
    return written([&](TextWriter &w) {
        writeGalloonLookupResponse(w, named);
        writeGalloonLookupResponse(w, unnamed);
        writeGetPairingSessionResponse(w, get);
        writePairGalloonResponse(w, pair);
        writeJoinPairingSessionResponse(w);
        writeLeavePairingSessionResponse(w);
        writeDestroyPairingSessionResponse(w);
    });
}

std::string sessionAndMembers()
{
    // The session is {pairing, roomlet, jid, name}; entries are {jid, name, mark}.
    PairingSession session{guid(GUID_B), guid(GUID_A), "room@example.net", "<Room>"};
    PairingParticipantListEntry ann{"ann@example.net/desk", "Ann \"A\"", 0};
    PairingParticipantListEntry bo{"bo@example.net", "", 0};
    return written([&](TextWriter &w) {
        writePairingSession(w, session);
        writeMemberListStart(w);
        writeMemberListEntry(w, ann);
        writeMemberListEntry(w, bo);
        writeMemberListEnd(w);
    });
}

} // namespace

TEST(GalloonWriters, GoldenBytes)
{
    EXPECT_EQ(GOLDEN_REQUESTS, requests());
    EXPECT_EQ(GOLDEN_ANSWERS, answers());
    EXPECT_EQ(std::string(GOLDEN_SESSION) + GOLDEN_MEMBERS, sessionAndMembers());
}

// Adds a jid holding every XML special character, " < & ', which must be escaped inside its
// attribute for the whole text to stay well-formed.
TEST(GalloonWriters, OutputIsWellFormed)
{
    GetPairingSessionRequest hostile;
    hostile.jid = "a\"<&'";
    std::string all = requests() + answers() + sessionAndMembers() +
                      written([&](TextWriter &w) { writeGetPairingSession(w, hostile); });
    std::string diagnostics;
    EXPECT_TRUE(PayloadTest::wellFormed(all, &diagnostics)) << diagnostics;
}

// uid and jid are taken in document order, and the last one decides the kind: jid then uid gives
// BY_UID, uid then jid gives BY_JID. A uid with trailing non-digits, an empty jid or neither
// attribute fails. Even then, kind shows the last attribute seen, or the default BY_JID when there
// is none.
TEST(GalloonRequests, LookupKinds)
{
    struct Case {
        std::string attributes;
        bool good;
        uint32_t kind;
    };
    const Case cases[] = {
        {" uid='7'", true, GALLOON_LOOKUP_BY_UID},
        {" jid='r@x'", true, GALLOON_LOOKUP_BY_JID},
        {" jid='r@x' uid='7'", true, GALLOON_LOOKUP_BY_UID},
        {" uid='7' jid='r@x'", true, GALLOON_LOOKUP_BY_JID},
        {" uid='12x'", false, GALLOON_LOOKUP_BY_UID},
        {" jid=''", false, GALLOON_LOOKUP_BY_JID},
        {"", false, GALLOON_LOOKUP_BY_JID},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.attributes);
        GalloonLookupRequest out;
        EXPECT_EQ(c.good, parseRequest("<galloonLookup xmlns='" + NS + "'" + c.attributes + "/>", &out));
        EXPECT_EQ(c.kind, out.kind);
    }
    // A namespace or element name off by one trailing character is refused.
    EXPECT_FALSE(parseRequest<GalloonLookupRequest>("<galloonLookup xmlns='urn:x-halyard:wq/galloonx' uid='1'/>"));
    EXPECT_FALSE(parseRequest<GalloonLookupRequest>("<galloonLookupX xmlns='" + NS + "' uid='1'/>"));
}

// getPairingSession needs jid, and an unknown attribute alone doesn't do. pairGalloon needs a
// valid guid and a jid. join, leave and destroy need a valid pairing GUID. A leave record refuses
// a join element.
TEST(GalloonRequests, OtherRequests)
{
    const std::string pairing = std::string(" pairing='") + GUID_B + "'";
    EXPECT_TRUE(parseRequest<GetPairingSessionRequest>("<getPairingSession xmlns='" + NS + "' jid='r@x'/>"));
    EXPECT_FALSE(parseRequest<GetPairingSessionRequest>("<getPairingSession xmlns='" + NS + "' other='1'/>"));
    CreatePairingSessionRequest pair;
    EXPECT_TRUE(parseRequest("<pairGalloon xmlns='" + NS + "' guid='" + GUID_A + "' jid='r@x'/>", &pair));
    EXPECT_EQ("r@x", pair.jid);
    EXPECT_FALSE(parseRequest<CreatePairingSessionRequest>("<pairGalloon xmlns='" + NS + "' guid='bad' jid='r@x'/>"));
    EXPECT_FALSE(parseRequest<CreatePairingSessionRequest>("<pairGalloon xmlns='" + NS + "' guid='" + GUID_A + "'/>"));
    EXPECT_TRUE(parseRequest<JoinPairingSessionRequest>("<joinPairingSession xmlns='" + NS + "'" + pairing + "/>"));
    EXPECT_TRUE(parseRequest<LeavePairingSessionRequest>("<leavePairingSession xmlns='" + NS + "'" + pairing + "/>"));
    EXPECT_TRUE(
        parseRequest<DestroyPairingSessionRequest>("<destroyPairingSession xmlns='" + NS + "'" + pairing + "/>"));
    EXPECT_FALSE(parseRequest<JoinPairingSessionRequest>("<joinPairingSession xmlns='" + NS + "' pairing='x'/>"));
    EXPECT_FALSE(parseRequest<LeavePairingSessionRequest>("<joinPairingSession xmlns='" + NS + "'" + pairing + "/>"));
    // An unknown attribute on join prints a warning naming it; whether the parse then succeeds
    // isn't asserted.
    testing::internal::CaptureStdout();
    parseRequest<JoinPairingSessionRequest>("<joinPairingSession xmlns='" + NS + "'" + pairing + " extra='1'/>");
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find(
                                     "Unknown attribute extra in join pairing session request\n"));
}

// getResponse returns 0 on success and 2 here when a required attribute is missing.
// pairGalloonResponse needs roomlet and getPairingSessionResponse needs jid, while the lookup name
// is optional and reads as "".
TEST(GalloonAnswers, RequiredFields)
{
    const std::string session = std::string(" pairing='") + GUID_B + "' roomlet='" + GUID_A + "'";
    Handler<UCreatePairingSessionResponse> pair;
    feed(pair, "<pairGalloonResponse xmlns='" + NS + "' jid='r@x'" + session + "/>");
    UCreatePairingSessionResponse pairOut;
    EXPECT_EQ(0u, pair.getResponse(&pairOut));
    EXPECT_EQ("r@x", pairOut.jid);

    Handler<UCreatePairingSessionResponse> noRoomlet;
    feed(noRoomlet, "<pairGalloonResponse xmlns='" + NS + "' jid='r@x' pairing='" + GUID_B + "'/>");
    EXPECT_EQ(2u, noRoomlet.getResponse(&pairOut));

    Handler<UGetPairingSessionResponse> noJid;
    feed(noJid, "<getPairingSessionResponse xmlns='" + NS + "'" + session + "/>");
    UGetPairingSessionResponse getOut;
    EXPECT_EQ(2u, noJid.getResponse(&getOut));

    Handler<UGalloonLookupResponse> lookup;
    feed(lookup, "<galloonLookupResponse xmlns='" + NS + "' jid='r@x'/>");
    UGalloonLookupResponse lookupOut;
    EXPECT_EQ(0u, lookup.getResponse(&lookupOut));
    EXPECT_EQ("", lookupOut.name);

    // A lookup handler fed another answer's element prints its warning and returns 2.
    Handler<UGalloonLookupResponse> wrong;
    testing::internal::CaptureStdout();
    feed(wrong, "<getPairingSessionResponse xmlns='" + NS + "' jid='r@x'/>");
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find(
                                     "Unexpected element when parsing GalloonLookupResponse\n"));
    EXPECT_EQ(2u, wrong.getResponse(&lookupOut));

    // A join answer ignores child elements and still returns 0.
    Handler<UJoinPairingSessionResponse> join;
    feed(join, "<joinPairingSessionResponse xmlns='" + NS + "'><anything/></joinPairingSessionResponse>");
    UJoinPairingSessionResponse joinOut;
    EXPECT_EQ(0u, join.getResponse(&joinOut));
}

// name is required but may be empty. Elements of any depth under permissions are accepted. A bad
// roomlet GUID, a payload broken off inside, or another root fails.
TEST(PairingSessionReader, Cases)
{
    struct Case {
        const char *name;
        std::string xml;
        bool good;
    };
    const std::string start = std::string("<pairingSession xmlns='") + NS + "' pairing='" + GUID_B + "' roomlet='" +
                              GUID_A + "' jid='r@x'";
    const Case cases[] = {
        {"written", GOLDEN_SESSION, true},
        {"empty name", start + " name=''/>", true},
        {"no name", start + "/>", false},
        {"deep permissions", start + " name='n'><permissions><a><b><c/></b></a></permissions><capabilities/>"
                                     "</pairingSession>",
         true},
        {"bad roomlet", std::string("<pairingSession xmlns='") + NS + "' pairing='" + GUID_B +
                            "' roomlet='x' jid='r@x' name='n'/>",
         false},
        {"broken off", start + " name='n'><permissions>", false},
        {"other root", "<other><pairingSession/></other>", false},
    };
    // One reader serves every case, to show nothing from a previous case, failed or not, carries
    // into the next read.
    PairingSessionReader reader;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        feed(reader, c.xml);
        testing::internal::GetCapturedStdout();
        PairingSession out;
        EXPECT_EQ(c.good, reader.getPairingSession(&out));
        // Reused after every case, the broken one included.
        feed(reader, start + " name='again'/>");
        EXPECT_TRUE(reader.getPairingSession(&out));
        EXPECT_EQ("again", out.name);
    }
}

// An entry needs a jid attribute, though it may be empty; name is optional, and another namespace
// fails.
TEST(PairingParticipantListEntryReader, JidPresence)
{
    struct Case {
        std::string xml;
        bool good;
    };
    const Case cases[] = {
        {"<memberListEntry xmlns='" + NS + "' jid='a@x' name='A'/>", true},
        {"<memberListEntry xmlns='" + NS + "' jid=''/>", true},
        {"<memberListEntry xmlns='" + NS + "' name='A'/>", false},
        {"<memberListEntry xmlns='urn:other' jid='a@x'/>", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.xml);
        PairingParticipantListEntryReader reader;
        testing::internal::CaptureStdout();
        feed(reader, c.xml);
        testing::internal::GetCapturedStdout();
        PairingParticipantListEntry out;
        // Preset to 9 and expected as 0 afterwards in every case, so the getter writes mark even
        // when it returns false.
        out.mark = 9;
        EXPECT_EQ(c.good, reader.getPairingParticipantListEntry(&out));
        EXPECT_EQ(0u, out.mark);
    }
}
