// Conference, resource and recent-invitation list entries: golden writer
// bytes, reader cases and the bounds on active GUIDs and participants.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "protocols/wq_management_client_messages/lists/conference_resource_lists.h"
#include "protocols/wq_management_client_messages/lists/recent_invitation_list.h"
#include "tests/protocols/wq_management_client_messages/payload_test_support.h"

using namespace WqManagementClientMessages;
using PayloadTest::feed;
using PayloadTest::written;

namespace {

// Namespace spliced into reader payloads; the standalone entry writer emits no xmlns.
const std::string NS = "urn:x-halyard:wq/management_client";
// Two distinct GUIDs: A serves as the configured GUID, and B as the instance, roomlet and active
// GUID.
const char GUID_A[] = "00112233-4455-6677-8899-aabbccddeeff";
const char GUID_B[] = "ffeeddcc-bbaa-9988-7766-554433221100";

// An entry written on its own carries no xmlns. Only true flags appear, and name, instanceGuid and
// roomlet are omitted when empty or nil.
const char GOLDEN_CONFERENCE_MINIMAL[] =
    "<conferenceListEntry configuredGuid=\"00112233-4455-6677-8899-aabbccddeeff\" type=\"adHoc\" "
    "canStartEnd=\"true\" pubsub=\"pubsub.example.net\"/>";
// Inside a list, the namespace and serverName go on conferenceList. A set roomlet adds a roomlet
// child, and the ampersand in the name is escaped.
const char GOLDEN_CONFERENCE_FULL[] =
    "<conferenceList xmlns=\"urn:x-halyard:wq/management_client\" serverName=\"mgmt.example.net\">"
    "<conferenceListEntry name=\"Team &amp; Co\" configuredGuid=\"00112233-4455-6677-8899-aabbccddeeff\" "
    "instanceGuid=\"ffeeddcc-bbaa-9988-7766-554433221100\" type=\"meetme\" canAddRemove=\"true\" "
    "canDestroy=\"true\" pubsub=\"pubsub.example.net\"><roomlet guid=\"ffeeddcc-bbaa-9988-7766-554433221100\" />"
    "</conferenceListEntry></conferenceList>";
// Only one active element appears although activeCount is 2. The negative lastUsed is written as
// -5, and the '<' in the password is escaped as &lt;.
const char GOLDEN_RESOURCE[] =
    "<resourceList xmlns=\"urn:x-halyard:wq/management_client\" serverName=\"mgmt.example.net\">"
    "<resourceListEntry name=\"Desk\" configuredGuid=\"00112233-4455-6677-8899-aabbccddeeff\" type=\"rdp\" "
    "lastUsed=\"-5\"><active guid=\"ffeeddcc-bbaa-9988-7766-554433221100\"/>"
    "<rdp hostname=\"h\" username=\"u\" password=\"p&lt;\" /></resourceListEntry></resourceList>";

// Parses a GUID literal; a failure is reported in whichever test called it.
WqGuid guid(const char *text)
{
    WqGuid g{};
    EXPECT_TRUE(wq_guid_from_string(&g, text));
    return g;
}

// The conference entry behind GOLDEN_CONFERENCE_FULL; the reader test also reads it back and
// compares it byte for byte.
ConferenceListEntry fullConference()
{
    ConferenceListEntry e{};
    strcpy(e.name, "Team & Co");
    e.configuredGuid = guid(GUID_A);
    e.instanceGuid = guid(GUID_B);
    e.type = CONFERENCE_LIST_TYPE_MEETME;
    e.roomlet = guid(GUID_B);
    strcpy(e.pubsub, "pubsub.example.net");
    e.canAddRemove = true;
    e.canDestroy = true;
    return e;
}

// The RDP resource behind GOLDEN_RESOURCE.
ResourceListEntry rdpResource()
{
    ResourceListEntry e{};
    strcpy(e.name, "Desk");
    e.configuredGuid = guid(GUID_A);
    e.active[0] = guid(GUID_B);
    e.activeCount = 2; // the nil second one is not written
    e.type = RESOURCE_TYPE_RDP;
    strcpy(e.parameters.rdp.hostname, "h");
    strcpy(e.parameters.rdp.username, "u");
    strcpy(e.parameters.rdp.password, "p<");
    e.lastUsed = -5;
    return e;
}

// Builds a recent invitation with angle brackets in the inviter name to exercise escaping.
// participantCount 1 and numParticipants 3 are separate fields, written as one participant element
// and an attribute.
RecentInvitationListEntry recent(uint32_t direction)
{
    RecentInvitationListEntry e{};
    strcpy(e.inviterUri, "bo@example.net");
    e.inviterUriType = CONTACT_METHOD_XMPP;
    strcpy(e.inviterName, "Bo <B>");
    strcpy(e.name, "Weekly");
    e.accepted = true;
    e.direction = direction;
    e.instanceGuid = guid(GUID_A);
    strcpy(e.conferenceUri, "weekly@rooms");
    e.participants[0] = RecentInvitationParticipant{"cy@example.net", CONTACT_METHOD_SIP, "Cy", true};
    e.participantCount = 1;
    e.numParticipants = 3;
    const DateTime when{3600, 2, 15, 12, 2026, 0, 1797296400};
    e.inviteTime = when;
    e.acceptTime = when;
    e.leaveTime = when;
    return e;
}

// Expected recent text. The dates come from writeDateTimeAttribute, so their format is not fixed
// here, and the inviter element is present only for incoming entries.
std::string recentGolden(bool incoming)
{
    // Always built as incoming, because only its dates are used and they are the same for either
    // direction.
    RecentInvitationListEntry e = recent(RECENT_DIRECTION_INCOMING);
    std::string dates = written([&](TextWriter &w) {
        writeDateTimeAttribute(w, "inviteTime", e.inviteTime);
        writeDateTimeAttribute(w, "acceptTime", e.acceptTime);
        writeDateTimeAttribute(w, "leaveTime", e.leaveTime);
    });
    return std::string("<recent xmlns=\"urn:x-halyard:wq/management_client\" accepted=\"true\" direction=\"") +
           (incoming ? "incoming" : "outgoing") + "\"" + dates +
           " numParticipants=\"3\" instanceGuid=\"00112233-4455-6677-8899-aabbccddeeff\" "
           "conferenceUri=\"weekly@rooms\" name=\"Weekly\">" +
           (incoming ? "<inviter uriType=\"xmpp\" uri=\"bo@example.net\" name=\"Bo &lt;B&gt;\"/>" : "") +
           "<participant uriType=\"sip\" uri=\"cy@example.net\" name=\"Cy\" everConnected=\"true\"/></recent>";
}

// Writes every list element into one stream, so the goldens must be concatenated in this same
// order. The outgoing entry still holds inviter fields, but no inviter element is expected for it.
std::string allWriterOutput()
{
    ConferenceListEntry minimal{};
    minimal.configuredGuid = guid(GUID_A);
    minimal.type = CONFERENCE_LIST_TYPE_AD_HOC;
    minimal.canStartEnd = true;
    strcpy(minimal.pubsub, "pubsub.example.net");
    return written([&](TextWriter &w) {
        writeConferenceListEntry(w, minimal);
        writeConferenceListStart(w, "mgmt.example.net");
        writeConferenceListEntry(w, fullConference());
        writeConferenceListEnd(w);
        writeResourceListStart(w, "mgmt.example.net");
        writeResourceListEntry(w, rdpResource());
        writeResourceListEnd(w);
        writeRecent(w, recent(RECENT_DIRECTION_INCOMING));
        writeRecent(w, recent(RECENT_DIRECTION_OUTGOING));
    });
}

} // namespace

// The output is compared as one string, so a mismatch anywhere shows as a single difference over
// the whole output.
TEST(ListWriters, GoldenBytes)
{
    EXPECT_EQ(std::string(GOLDEN_CONFERENCE_MINIMAL) + GOLDEN_CONFERENCE_FULL + GOLDEN_RESOURCE + recentGolden(true) +
                  recentGolden(false),
              allWriterOutput());
}

TEST(ListWriters, OutputIsWellFormed)
{
    std::string diagnostics;
    EXPECT_TRUE(PayloadTest::wellFormed(allWriterOutput(), &diagnostics)) << diagnostics;
}

// type is required and matched with case, a roomlet needs a guid, and unknown children fail.
// Boolean flags here accept 'TRUE', unlike type.
TEST(ConferenceListEntryReader, Cases)
{
    struct Case {
        const char *name;
        std::string xml;
        bool good;
    };
    const std::string start = "<conferenceListEntry xmlns='" + NS + "' configuredGuid='" + GUID_A + "'";
    const Case cases[] = {
        {"good", start + " type='meetme' canDestroy='TRUE'/>", true},
        {"type in capitals", start + " type='MEETME'/>", false},
        {"no type", start + "/>", false},
        {"roomlet without guid", start + " type='meetme'><roomlet/></conferenceListEntry>", false},
        {"roomlet with guid", start + " type='meetme'><roomlet guid='" + GUID_B + "'/></conferenceListEntry>", true},
        {"other child", start + " type='meetme'><x/></conferenceListEntry>", false},
        {"no attributes", "<conferenceListEntry xmlns='" + NS + "'/>", false},
    };
    ConferenceListEntryReader reader;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Stdout is captured and discarded, so the reader's diagnostics stay out of the test
        // output.
        testing::internal::CaptureStdout();
        feed(reader, c.xml);
        testing::internal::GetCapturedStdout();
        ConferenceListEntry out{};
        EXPECT_EQ(c.good, reader.getConferenceListEntry(&out));
        if (c.name == std::string("good")) {
            EXPECT_TRUE(out.canDestroy);
        }
    }
    // The standalone writer omits xmlns, so it is inserted at offset 20, just after
    // "<conferenceListEntry", before the written full entry is fed back.
    feed(reader, written([](TextWriter &w) { writeConferenceListEntry(w, fullConference()); }).insert(20, " xmlns='" + NS + "'"));
    ConferenceListEntry out{};
    EXPECT_TRUE(reader.getConferenceListEntry(&out));
    ConferenceListEntry expected = fullConference();
    // Both records start value-initialized, so comparing the raw bytes checks that every field
    // reads back as written.
    EXPECT_EQ(0, memcmp(&expected, &out, sizeof(out)));
}

// A child that does not match the type, a missing type or an active without a guid fails the
// entry, with a message for the mismatch. An unreadable lastUsed reads as 0 without failing.
TEST(ResourceListEntryReader, Cases)
{
    struct Case {
        const char *name;
        std::string xml;
        bool good;
    };
    const std::string start = "<resourceListEntry xmlns='" + NS + "' configuredGuid='" + GUID_A + "'";
    const Case cases[] = {
        {"rdp with sip child", start + " type='rdp'><sip uri='a'/></resourceListEntry>", false},
        {"sip child", start + " type='sip' lastUsed='x'><sip uri='a' numScreens='2'/></resourceListEntry>", true},
        {"no type", start + "><sip uri='a'/></resourceListEntry>", false},
        {"active without guid", start + " type='sip'><active/></resourceListEntry>", false},
        {"good after bad", start + " type='sip'><active guid='" + GUID_B + "'/></resourceListEntry>", true},
    };
    SipConnectionParametersReader sip;
    RdpConnectParametersReader rdp;
    // Both parameter readers are passed by pointer and declared first, so they exist for the whole
    // lifetime of the entry reader.
    ResourceListEntryReader reader(&sip, &rdp);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        feed(reader, c.xml);
        std::string output = testing::internal::GetCapturedStdout();
        ResourceListEntry out{};
        EXPECT_EQ(c.good, reader.getResourceListEntry(&out));
        if (c.name == std::string("rdp with sip child")) {
            EXPECT_NE(std::string::npos, output.find("Unexpected element when parsing ResourceListEntry\n"));
        }
        if (c.name == std::string("sip child")) {
            EXPECT_EQ(2u, out.parameters.sip.numScreens);
            EXPECT_EQ(0, out.lastUsed);
        }
    }
}

// 45 active elements exceed RESOURCE_ACTIVE_MAX: activeCount stops at that limit, a message names
// the limit of 40, and the entry is still accepted.
TEST(ResourceListEntryReader, FortyActiveGuidsAreKept)
{
    std::string children;
    for (int i = 0; i < 45; ++i)
        children += "<active guid='" + std::string(GUID_B) + "'/>";
    SipConnectionParametersReader sip;
    RdpConnectParametersReader rdp;
    ResourceListEntryReader reader(&sip, &rdp);
    testing::internal::CaptureStdout();
    feed(reader, "<resourceListEntry xmlns='" + NS + "' configuredGuid='" + GUID_A + "' type='sip'>" + children +
                     "</resourceListEntry>");
    std::string output = testing::internal::GetCapturedStdout();
    ResourceListEntry out{};
    EXPECT_TRUE(reader.getResourceListEntry(&out));
    EXPECT_EQ(RESOURCE_ACTIVE_MAX, out.activeCount);
    EXPECT_NE(std::string::npos, output.find("more than 40 active instances"));
}

// Reads the incoming golden back in six-byte chunks and checks the decoded inviter name and the
// participant data.
TEST(RecentInvitationListEntryReader, WrittenEntryReadsBack)
{
    RecentInvitationListEntryReader reader;
    feed(reader, recentGolden(true), 6);
    RecentInvitationListEntry out{};
    ASSERT_TRUE(reader.getRecentInvitationListEntry(&out));
    RecentInvitationListEntry expected = recent(RECENT_DIRECTION_INCOMING);
    EXPECT_STREQ(expected.inviterName, out.inviterName);
    EXPECT_EQ(expected.inviterUriType, out.inviterUriType);
    EXPECT_EQ(1u, out.participantCount);
    EXPECT_TRUE(out.participants[0].everConnected);
    EXPECT_EQ(3u, out.numParticipants);
}

// Participants stop at ten, with p9 the last one kept. direction, numParticipants, instanceGuid,
// dates and participant uriType must be valid or the entry fails, unlike lastUsed in resources.
TEST(RecentInvitationListEntryReader, Cases)
{
    std::string eleven;
    for (int i = 0; i < 11; ++i)
        eleven += "<participant uri='p" + std::to_string(i) + "'/>";
    struct Case {
        const char *name;
        std::string xml;
        bool good;
        uint32_t participants;
    };
    const std::string start = "<recent xmlns='" + NS + "'";
    const Case cases[] = {
        {"eleven participants", start + ">" + eleven + "</recent>", true, 10},
        {"participant without attributes", start + "><participant/></recent>", true, 1},
        {"bad direction", start + " direction='in'/>", false, 0},
        {"bad numParticipants", start + " numParticipants='x'/>", false, 0},
        {"bad instance", start + " instanceGuid='x'/>", false, 0},
        {"bad date", start + " inviteTime='yesterday'/>", false, 0},
        {"bad participant type", start + "><participant uriType='XMPP'/></recent>", false, 1},
        {"other root", "<other xmlns='" + NS + "'><recent/></other>", false, 0},
        {"broken off", start + "><participant/>", false, 1},
    };
    RecentInvitationListEntryReader reader;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        feed(reader, c.xml);
        std::string output = testing::internal::GetCapturedStdout();
        RecentInvitationListEntry out{};
        EXPECT_EQ(c.good, reader.getRecentInvitationListEntry(&out));
        // participantCount is filled even when the entry fails, as the broken-off and bad-type
        // cases show.
        EXPECT_EQ(c.participants, out.participantCount);
        if (c.participants == 10) {
            EXPECT_STREQ("p9", out.participants[9].uri);
            EXPECT_NE(std::string::npos, output.find("more than 10 participants"));
        }
        // The reader is reset after every case.
        feed(reader, start + "/>");
        // A bare recent with no attributes or children is accepted, so each failure above comes
        // from its own case.
        EXPECT_TRUE(reader.getRecentInvitationListEntry(&out));
    }
}
