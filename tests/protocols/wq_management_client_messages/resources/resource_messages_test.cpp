// Resources and resource connections: golden writer bytes, the SIP, RDP and
// connection-parameter readers, and the connection list entry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "protocols/wq_management_client_messages/resources/resource_connection_messages.h"
#include "protocols/wq_management_client_messages/resources/resource_messages.h"
#include "tests/protocols/wq_management_client_messages/payload_test_support.h"

using namespace WqManagementClientMessages;
using PayloadTest::feed;
using PayloadTest::written;

namespace {

// Namespace for the hand-built payloads below. It must match the xmlns that the writers put into
// every golden top element.
const std::string NS = "urn:x-halyard:wq/management_client";
// Three distinct GUIDs, so that the three guid fields of a connection list entry can be told apart
// after reading.
const char GUID_A[] = "00112233-4455-6677-8899-aabbccddeeff";
const char GUID_B[] = "ffeeddcc-bbaa-9988-7766-554433221100";
const char GUID_C[] = "12345678-1234-1234-1234-123456789abc";

// The name "Room <1>" appears escaped as &lt;1&gt; inside the attribute, and numScreens 2 is
// written as a decimal attribute on the sip child.
const char GOLDEN_CREATE_SIP[] =
    "<resourceCreate xmlns=\"urn:x-halyard:wq/management_client\" type=\"sip\" name=\"Room &lt;1&gt;\">"
    "<sip uri=\"sip:room@example.net\" numScreens=\"2\" /></resourceCreate>";
// The resource modify message carries the password, with its & escaped as &amp;. Compare this with
// GOLDEN_RDP_NO_PASSWORD, where the flag passed to writeRdpParameters drops the password.
const char GOLDEN_MODIFY_RDP[] =
    "<resourceModify xmlns=\"urn:x-halyard:wq/management_client\" guid=\"00112233-4455-6677-8899-aabbccddeeff\" "
    "type=\"rdp\" name=\"a&lt;b\"><rdp hostname=\"host\" username=\"ann\" password=\"p&amp;w\" />"
    "</resourceModify>";
const char GOLDEN_CREATING[] =
    "<creating xmlns=\"urn:x-halyard:wq/management_client\" configuredGuid=\"00112233-4455-6677-8899-aabbccddeeff\" />";
const char GOLDEN_DESTROY[] =
    "<resourceDestroy xmlns=\"urn:x-halyard:wq/management_client\" "
    "configuredGuid=\"00112233-4455-6677-8899-aabbccddeeff\" />";
// This is produced by writeRdpParameters with false as its last argument. The password "never" set
// in allWriterOutput does not appear, and the child element has no xmlns.
const char GOLDEN_RDP_NO_PASSWORD[] = "<rdp hostname=\"h\" username=\"u\" />";
// Layout value 2 comes out as "Speaker only". Flags left at false are still written explicitly.
// The space before ">" in the opening tag is part of the expected bytes.
const char GOLDEN_CONNECTION_CREATE[] =
    "<connectionCreate xmlns=\"urn:x-halyard:wq/management_client\" "
    "sourceGuid=\"00112233-4455-6677-8899-aabbccddeeff\" sinkGuid=\"ffeeddcc-bbaa-9988-7766-554433221100\" >"
    "<connectionParameters><video mute=\"false\" main=\"true\" layout=\"Speaker only\" presentation=\"true\" "
    "alwaysCombineStreams=\"false\"/><audio mute=\"true\"/></connectionParameters></connectionCreate>";
const char GOLDEN_CONNECTION_CREATING[] =
    "<connectionCreating xmlns=\"urn:x-halyard:wq/management_client\" guid=\"00112233-4455-6677-8899-aabbccddeeff\" />";
const char GOLDEN_CONNECTION_DESTROY[] =
    "<connectionDestroy xmlns=\"urn:x-halyard:wq/management_client\" guid=\"00112233-4455-6677-8899-aabbccddeeff\" />";
// No layout attribute appears here. The configure fixture sets layout 3, but videoMain is false,
// so the writer leaves layout out.
const char GOLDEN_CONFIGURE[] =
    "<resourceConnectionConfigure xmlns=\"urn:x-halyard:wq/management_client\" "
    "connectionGuid=\"00112233-4455-6677-8899-aabbccddeeff\"><connectionParameters><video mute=\"true\" "
    "main=\"false\" presentation=\"false\" alwaysCombineStreams=\"true\"/><audio mute=\"false\"/>"
    "</connectionParameters></resourceConnectionConfigure>";
// The list entry has videoMain true and layout 9. The layout is written as layout="", showing that
// 9 has no name in the writer's table.
const char GOLDEN_CONNECTION_LIST[] =
    "<connections xmlns=\"urn:x-halyard:wq/management_client\" serverName=\"mgmt.example.net\">"
    "<connection guid=\"00112233-4455-6677-8899-aabbccddeeff\" sourceActiveGuid=\"ffeeddcc-bbaa-9988-7766-554433221100\" "
    "sinkActiveGuid=\"12345678-1234-1234-1234-123456789abc\"><connectionParameters><video mute=\"false\" "
    "main=\"true\" layout=\"\" presentation=\"false\" alwaysCombineStreams=\"false\"/><audio mute=\"false\"/>"
    "</connectionParameters></connection></connections>";

// Parses a GUID literal. A failed parse is recorded as a test failure, and the value-initialised
// guid is returned unchanged.
WqGuid guid(const char *text)
{
    WqGuid g{};
    EXPECT_TRUE(wq_guid_from_string(&g, text));
    return g;
}

// The name holds < and > so that attribute escaping is exercised. The fields must match
// GOLDEN_CREATE_SIP exactly.
ResourceCreate sipCreate()
{
    ResourceCreate r{};
    r.type = RESOURCE_TYPE_SIP;
    strcpy(r.name, "Room <1>");
    strcpy(r.parameters.sip.uri, "sip:room@example.net");
    r.parameters.sip.numScreens = 2;
    return r;
}

// The name and password hold < and &. The read-back test compares the whole struct with memcmp, so
// the zeroed tails that {} leaves after each strcpy must also survive the reader.
ResourceModify rdpModify()
{
    ResourceModify r{};
    r.guid = guid(GUID_A);
    r.type = RESOURCE_TYPE_RDP;
    strcpy(r.name, "a<b");
    strcpy(r.parameters.rdp.hostname, "host");
    strcpy(r.parameters.rdp.username, "ann");
    strcpy(r.parameters.rdp.password, "p&w");
    return r;
}

// Fields not set here stay false or zero, and all of them are still written. The reader test
// compares this fixture with memcmp against what GOLDEN_CONNECTION_CREATE reads back as.
ConnectionCreate connectionCreate()
{
    ConnectionCreate c{};
    c.sourceGuid = guid(GUID_A);
    c.sinkGuid = guid(GUID_B);
    c.parameters.videoMain = true;
    c.parameters.layout = 2;
    c.parameters.videoPresentation = true;
    c.parameters.audioMute = true;
    return c;
}

// Three different GUIDs, plus a layout number that the writer renders as an empty string (see
// GOLDEN_CONNECTION_LIST).
ConnectionListEntry listEntry()
{
    ConnectionListEntry e{};
    e.guid = guid(GUID_A);
    e.sourceActiveGuid = guid(GUID_B);
    e.sinkActiveGuid = guid(GUID_C);
    e.parameters.videoMain = true;
    e.parameters.layout = 9;
    return e;
}

// Writes every resource and connection message into one buffer, in the same order as the
// concatenation in GoldenBytes. If you reorder the calls here, reorder that expression too.
std::string allWriterOutput()
{
    ConnectionConfigure configure{};
    configure.connectionGuid = guid(GUID_A);
    configure.parameters.videoMute = true;
    configure.parameters.alwaysCombineStreams = true;
    configure.parameters.layout = 3; // not written: videoMain is false
    RdpParameters rdp{};
    strcpy(rdp.hostname, "h");
    strcpy(rdp.username, "u");
    // A non-empty password, so that GOLDEN_RDP_NO_PASSWORD proves the false flag suppresses it
    // rather than it simply being empty.
    strcpy(rdp.password, "never");
    return written([&](TextWriter &w) {
        writeResourceCreate(w, sipCreate());
        writeResourceModify(w, rdpModify());
        writeCreating(w, guid(GUID_A));
        writeResourceDestroy(w, guid(GUID_A));
        writeRdpParameters(w, rdp, false);
        writeConnectionCreate(w, connectionCreate());
        writeConnectionCreating(w, guid(GUID_A));
        writeConnectionDestroy(w, guid(GUID_A));
        writeResourceConnectionConfigure(w, configure);
        // Start, entry and end together form one <connections> element. The entry is written only
        // between the start and end calls.
        writeConnectionListStart(w, "mgmt.example.net");
        writeConnectionListEntry(w, listEntry());
        writeConnectionListEnd(w);
    });
}

// Overrides responseComplete with an empty body, so that feeding one of the response handlers
// below only fills its fields and triggers nothing further.
template <typename Base>
class Completing : public Base {
public:
    void responseComplete() override {}
};

} // namespace

TEST(ResourceWriters, GoldenBytes)
{
    // Byte-for-byte comparison. Any change to attribute order, quoting, escaping or spacing in a
    // writer breaks this test.
    std::string expected = std::string(GOLDEN_CREATE_SIP) + GOLDEN_MODIFY_RDP + GOLDEN_CREATING + GOLDEN_DESTROY +
                           GOLDEN_RDP_NO_PASSWORD + GOLDEN_CONNECTION_CREATE + GOLDEN_CONNECTION_CREATING +
                           GOLDEN_CONNECTION_DESTROY + GOLDEN_CONFIGURE + GOLDEN_CONNECTION_LIST;
    EXPECT_EQ(expected, allWriterOutput());
}

TEST(ResourceWriters, OutputIsWellFormed)
{
    std::string diagnostics;
    // A server name holding a quote, < and & must be escaped for the combined output to still
    // parse.
    std::string hostile = written([](TextWriter &w) { writeConnectionListStart(w, "a\"<&"); writeConnectionListEnd(w); });
    EXPECT_TRUE(PayloadTest::wellFormed(allWriterOutput() + hostile, &diagnostics)) << diagnostics;
}

TEST(ResourceReaders, CreateAndModifyReadBack)
{
    SipConnectionParametersReader sip;
    RdpConnectParametersReader rdp;
    ResourceCreateRequestReader create(&rdp, &sip);
    ResourceModifyRequestReader modify(&rdp, &sip);
    // Each payload is fed with two chunk settings, and the same reader objects are reused across
    // both passes, so each read must start from fresh state.
    for (size_t chunk : {size_t(0), size_t(3)}) {
        SCOPED_TRACE(chunk);
        feed(create, written([](TextWriter &w) { writeResourceCreate(w, sipCreate()); }), chunk);
        ResourceCreate c{};
        EXPECT_TRUE(create.getResourceCreate(&c));
        ResourceCreate expectedCreate = sipCreate();
        EXPECT_STREQ(expectedCreate.name, c.name);
        EXPECT_STREQ(expectedCreate.parameters.sip.uri, c.parameters.sip.uri);
        EXPECT_EQ(2u, c.parameters.sip.numScreens);
        feed(modify, written([](TextWriter &w) { writeResourceModify(w, rdpModify()); }), chunk);
        ResourceModify m{};
        EXPECT_TRUE(modify.getResourceModify(&m));
        ResourceModify expectedModify = rdpModify();
        // The whole-struct compare covers guid, type, name and every RDP string, password
        // included.
        EXPECT_EQ(0, memcmp(&expectedModify, &m, sizeof(m)));
    }
}

TEST(ResourceReaders, ParameterCases)
{
    struct Case {
        const char *name;
        std::string child;
        const char *type;
        bool ok;
        uint32_t screens;
        const char *hostname;
    };
    // Expected results: a missing or non-numeric numScreens falls back to 1; a missing uri or
    // hostname is refused; a 70-character hostname keeps 63; a child that does not match type is
    // refused; with no type the child is ignored and the read succeeds.
    const Case cases[] = {
        {"numScreens missing", "<sip uri='sip:a'/>", "sip", true, 1, ""},
        {"numScreens not numeric", "<sip uri='sip:a' numScreens='two'/>", "sip", true, 1, ""},
        {"numScreens given", "<sip uri='sip:a' numScreens='3'/>", "sip", true, 3, ""},
        {"sip without uri", "<sip numScreens='3'/>", "sip", false, 3, ""},
        {"rdp without hostname", "<rdp username='u' password='p'/>", "rdp", false, 0, ""},
        {"hostname cut at 63", "<rdp hostname='" + std::string(70, 'h') + "'/>", "rdp", true, 0, nullptr},
        {"wrong child for type", "<rdp hostname='h'/>", "sip", false, 0, ""},
        {"no type: no parameters", "<sip/>", nullptr, true, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SipConnectionParametersReader sip;
        RdpConnectParametersReader rdp;
        ResourceCreateRequestReader reader(&rdp, &sip);
        std::string type = c.type != nullptr ? std::string(" type='") + c.type + "'" : "";
        // Captured only so the readers' log lines do not clutter the test output. The text is
        // discarded.
        testing::internal::CaptureStdout();
        feed(reader, "<resourceCreate xmlns='" + NS + "'" + type + ">" + c.child + "</resourceCreate>");
        testing::internal::GetCapturedStdout();
        ResourceCreate out{};
        EXPECT_EQ(c.ok, reader.getResourceCreate(&out));
        // numScreens is checked only for sip cases that succeed. A null hostname marks the
        // truncation case.
        if (c.type != nullptr && std::string(c.type) == "sip" && c.ok) {
            EXPECT_EQ(c.screens, out.parameters.sip.numScreens);
        }
        // 70 'h' characters go in and exactly the first 63 come out.
        if (c.hostname == nullptr) {
            EXPECT_EQ(std::string(63, 'h'), out.parameters.rdp.hostname);
        }
    }
}

TEST(ResourceReaders, UnknownAttributesAreReported)
{
    SipConnectionParametersReader sip;
    RdpConnectParametersReader rdp;
    ResourceCreateRequestReader reader(&rdp, &sip);
    testing::internal::CaptureStdout();
    // port is not an RDP parameter. It is logged on stdout, and the create request is still
    // accepted.
    feed(reader, "<resourceCreate xmlns='" + NS + "' type='rdp'><rdp hostname='h' port='1'/></resourceCreate>");
    std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, output.find("Unknown attribute port in RDP connection parameters\n"));
    ResourceCreate out{};
    EXPECT_TRUE(reader.getResourceCreate(&out));
}

TEST(ResourceReaders, BrokenPayloadIsRefusedAndReaderRecovers)
{
    SipConnectionParametersReader sip;
    RdpConnectParametersReader rdp;
    ResourceCreateRequestReader reader(&rdp, &sip);
    // Neither sip nor resourceCreate is ever closed, so the read is refused. The next complete
    // payload on the same reader must still succeed.
    feed(reader, "<resourceCreate xmlns='" + NS + "' type='sip'><sip uri='a'/>");
    ResourceCreate out{};
    EXPECT_FALSE(reader.getResourceCreate(&out));
    feed(reader, written([](TextWriter &w) { writeResourceCreate(w, sipCreate()); }));
    EXPECT_TRUE(reader.getResourceCreate(&out));
}

TEST(ResourceReaders, DestroyAndAnswers)
{
    ResourceDestroyRequestReader destroy;
    feed(destroy, GOLDEN_DESTROY);
    WqGuid g{};
    EXPECT_TRUE(destroy.getResourceDestroy(&g));
    EXPECT_FALSE(wq_guid_null(&g));
    // An unreadable configuredGuid does not fail the destroy request. It yields the null guid
    // instead, unlike the connection readers further down, which refuse bad GUIDs.
    feed(destroy, "<resourceDestroy xmlns='" + NS + "' configuredGuid='bad'/>");
    EXPECT_TRUE(destroy.getResourceDestroy(&g));
    EXPECT_TRUE(wq_guid_null(&g));

    Completing<ResourceCreateResponseHandler> creating;
    feed(creating, GOLDEN_CREATING);
    // The getters on the response handlers are expected to return 0 after a well-formed answer,
    // with the guid filled in.
    EXPECT_EQ(0u, creating.getConfiguredGuid(&g));
    EXPECT_FALSE(wq_guid_null(&g));

    Completing<ResourceConnectionCreateResponseHandler> connectionCreating;
    feed(connectionCreating, GOLDEN_CONNECTION_CREATING);
    EXPECT_EQ(0u, connectionCreating.getGuid(&g));
    EXPECT_FALSE(wq_guid_null(&g));

    ResourceConnectionDestroyRequestReader connectionDestroy;
    feed(connectionDestroy, GOLDEN_CONNECTION_DESTROY);
    EXPECT_TRUE(connectionDestroy.getConnectionDestroy(&g));
    EXPECT_FALSE(wq_guid_null(&g));
}

TEST(ConnectionReaders, CreateAndConfigure)
{
    ResourceConnectionParametersParser parser;
    ResourceConnectionCreateRequestReader create(&parser);
    // Fed four bytes at a time. The result must equal the writer's fixture byte for byte.
    feed(create, GOLDEN_CONNECTION_CREATE, 4);
    ConnectionCreate c{};
    EXPECT_TRUE(create.getConnectionCreate(&c));
    ConnectionCreate expected = connectionCreate();
    EXPECT_EQ(0, memcmp(&expected, &c, sizeof(c)));

    // An unknown child before the parameters is logged and skipped.
    testing::internal::CaptureStdout();
    // The unknown <extra/> child is logged and skipped. main='TRUE' still reads as true, layout
    // 'speaker only' does not match the case-sensitive name and gives 0, and mute='yes' reads as
    // false.
    feed(create, "<connectionCreate xmlns='" + NS + "' sourceGuid='" + GUID_A + "' sinkGuid='" + GUID_B +
                     "'><extra/><connectionParameters><video main='TRUE' layout='speaker only'/><audio mute='yes'/>"
                     "</connectionParameters></connectionCreate>");
    std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, output.find("ResourceConnectionCreateRequestReader: failed to handle element extra"));
    EXPECT_TRUE(create.getConnectionCreate(&c));
    EXPECT_TRUE(c.parameters.videoMain);
    EXPECT_EQ(0u, c.parameters.layout);
    EXPECT_FALSE(c.parameters.audioMute);

    // Without sinkGuid the create request is refused.
    feed(create, "<connectionCreate xmlns='" + NS + "' sourceGuid='" + GUID_A + "'/>");
    EXPECT_FALSE(create.getConnectionCreate(&c));

    ResourceConnectionConfigureRequestReader configure(&parser);
    feed(configure, GOLDEN_CONFIGURE);
    ConnectionConfigure k{};
    EXPECT_TRUE(configure.getConnectionConfigure(&k));
    EXPECT_TRUE(k.parameters.videoMute);
    EXPECT_TRUE(k.parameters.alwaysCombineStreams);
    // An unreadable connectionGuid makes the configure request fail.
    feed(configure, "<resourceConnectionConfigure xmlns='" + NS + "' connectionGuid='x'/>");
    EXPECT_FALSE(configure.getConnectionConfigure(&k));
}

TEST(ConnectionReaders, ListEntryCases)
{
    struct Case {
        const char *name;
        std::string attributes;
        bool ok;
    };
    // All three required GUIDs. The cases below drop one of them or prefix an unreadable guid.
    const std::string all = std::string(" guid='") + GUID_A + "' sourceActiveGuid='" + GUID_B + "' sinkActiveGuid='" +
                            GUID_C + "'";
    const Case cases[] = {
        {"all three", all, true},
        {"no sinkActiveGuid", std::string(" guid='") + GUID_A + "' sourceActiveGuid='" + GUID_B + "'", false},
        {"unreadable guid", " guid='bad'" + all, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionListEntryReader reader;
        feed(reader, "<connection xmlns='" + NS + "'" + c.attributes +
                         "><connectionParameters><video main='true' layout='Combined'/></connectionParameters>"
                         "</connection>");
        ConnectionListEntry out{};
        EXPECT_EQ(c.ok, reader.getConnectionListEntry(&out));
        if (c.ok) {
            const WqGuid expected = guid(GUID_A);
            EXPECT_TRUE(wq_guid_equal(&expected, &out.guid));
            // Layout 'Combined' reads back as 6.
            EXPECT_EQ(6u, out.parameters.layout);
        }
    }
    ConnectionListEntryReader reader;
    testing::internal::CaptureStdout();
    // Any child other than connectionParameters is logged, and the entry is refused.
    feed(reader, "<connection xmlns='" + NS + "'" + all + "><other/></connection>");
    EXPECT_NE(std::string::npos,
              testing::internal::GetCapturedStdout().find("Unexpected element when parsing connection list\n"));
    ConnectionListEntry out{};
    EXPECT_FALSE(reader.getConnectionListEntry(&out));
}

// The XML parser refuses repeated attributes, so the reader is driven
// directly: the first guid counts and a bad repeat is skipped.
TEST(ConnectionReaders, RepeatedGuidKeepsTheFirst)
{
    // Builds an attribute with no namespace. The name and value lengths come from strlen, since
    // the reader takes explicit lengths.
    auto attribute = [](const char *name, const char *value) {
        return Xml::XmlAttribute{nullptr, 0, name, static_cast<uint32_t>(strlen(name)), value,
                                 static_cast<uint32_t>(strlen(value))};
    };
    // The sequence is guid A, then a repeat with B, then sourceActiveGuid, then an unreadable
    // guid, then sinkActiveGuid. Only the first guid should count, and the unreadable repeat must
    // not fail the entry.
    const Xml::XmlAttribute attributes[] = {
        attribute("guid", GUID_A), attribute("guid", GUID_B), attribute("sourceActiveGuid", GUID_B),
        attribute("guid", "bad"), attribute("sinkActiveGuid", GUID_C),
    };
    ConnectionListEntryReader reader;
    // The length 10 is strlen("connection"). The calls follow the element start, element end,
    // payload complete order that the reader is fed in.
    reader.elementStart(NS.data(), NS.size(), "connection", 10, attributes, 5);
    reader.elementEnd(NS.data(), NS.size(), "connection", 10);
    reader.payloadComplete();
    ConnectionListEntry out{};
    ASSERT_TRUE(reader.getConnectionListEntry(&out));
    const WqGuid expected = guid(GUID_A);
    EXPECT_TRUE(wq_guid_equal(&expected, &out.guid));
}
