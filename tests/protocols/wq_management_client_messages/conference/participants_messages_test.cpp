// Conference participants: entry reader table, writer golden bytes, list
// entry readers, participant list and wall receivers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocols/wq_management_client_messages/conference/participants.h"
#include "tests/protocols/wq_management_client_messages/conference/test_support.h"
#include "tests/protocols/wq_management_client_messages/payload_test_support.h"

using namespace WqManagementClientMessages;
using ConferenceTest::startElement;
using PayloadTest::feed;
using PayloadTest::written;

namespace {

// Namespace for the hand-built messages and the expected xmlns in the serverName check.
const std::string NS = "urn:x-halyard:wq/management_client";
const char GUID_TEXT[] = "00112233-4455-6677-8899-aabbccddeeff";
const char OTHER_GUID_TEXT[] = "ffeeddcc-bbaa-9988-7766-554433221100";

WqGuid guidOf(const char *text)
{
    WqGuid guid;
    EXPECT_TRUE(wq_guid_from_string(&guid, text));
    return guid;
}
const WqGuid GUID = guidOf(GUID_TEXT);
const WqGuid OTHER_GUID = guidOf(OTHER_GUID_TEXT);

// A default entry writes an empty uri, a null activeGuid and state "unknown"; false flags and
// empty name and jid are left out, and there is no xmlns because the writer was called with false.
const char GOLDEN_ENTRY_MINIMAL[] = "<conferenceParticipantListEntry uri=\"\" "
                                    "activeGuid=\"00000000-0000-0000-0000-000000000000\" state=\"unknown\"/>";
// The writer emits attributes in a fixed order whatever order fields were set in; '&' and '"' in
// the name are escaped, and true passed to the writer adds the xmlns attribute.
const char GOLDEN_ENTRY_FULL[] =
    "<conferenceParticipantListEntry xmlns=\"urn:x-halyard:wq/management_client\" name=\"Ann &amp; &quot;B&quot;\" "
    "uri=\"sip:ann@example.net\" jid=\"ann@example.net/x\" guest=\"true\" "
    "activeGuid=\"00112233-4455-6677-8899-aabbccddeeff\" state=\"onHold\" audioOnly=\"true\" audioBad=\"true\" "
    "audioMuted=\"true\" encrypted=\"true\" unencrypted=\"true\" rxAudioRemoteMute=\"true\" "
    "rxVideoRemoteMute=\"true\" recording=\"true\"/>";
// The writer was also given a null GUID, but the golden has only one child, so null GUIDs produce
// no child element; the presenter and focussed lists below behave the same way.
const char GOLDEN_SPEAKERS[] =
    "<conferenceActiveSpeakerList xmlns=\"urn:x-halyard:wq/management_client\" serverName=\"mgmt.example\">"
    "<conferenceActiveSpeaker activeSpeakerGuid=\"00112233-4455-6677-8899-aabbccddeeff\"/>"
    "</conferenceActiveSpeakerList>";
const char GOLDEN_PRESENTERS[] =
    "<conferenceActivePresenterList xmlns=\"urn:x-halyard:wq/management_client\" serverName=\"mgmt.example\">"
    "<conferenceActivePresenter activePresenterGuid=\"00112233-4455-6677-8899-aabbccddeeff\"/>"
    "</conferenceActivePresenterList>";
const char GOLDEN_FOCUSSED[] =
    "<conferenceFocussedParticipantList xmlns=\"urn:x-halyard:wq/management_client\" serverName=\"mgmt.example\">"
    "<participant guid=\"00112233-4455-6677-8899-aabbccddeeff\"/></conferenceFocussedParticipantList>";

// Sets every field the full golden writes; PARTICIPANT_STATE_ON_HOLD is written as "onHold" and
// reads back as 4.
ConferenceParticipantListEntry fullEntry()
{
    ConferenceParticipantListEntry entry;
    std::strcpy(entry.name, "Ann & \"B\"");
    std::strcpy(entry.uri, "sip:ann@example.net");
    std::strcpy(entry.jid, "ann@example.net/x");
    entry.guest = true;
    entry.activeGuid = GUID;
    entry.state = PARTICIPANT_STATE_ON_HOLD;
    entry.audioOnly = entry.audioMuted = entry.audioBad = entry.unencrypted = entry.encrypted = true;
    entry.rxAudioRemoteMute = entry.rxVideoRemoteMute = entry.recording = true;
    return entry;
}

// Reads one entry through the free reader, capturing what it prints.
ConferenceParticipantListEntry readEntry(const ConferenceTest::Attributes &attributes, std::string *printed)
{
    ConferenceParticipantListEntry entry;
    testing::internal::CaptureStdout();
    // Forwards the element straight to the free reader function, so each call fills the entry from
    // a single element.
    struct Sink : Xml::XmlParserClient {
        ConferenceParticipantListEntry *entry;
        void elementStart(const char *, uint32_t, const char *name, uint32_t nameLength,
                          const Xml::XmlAttribute *attributes, uint32_t count) override
        {
            readConferenceParticipantListEntry(entry, name, nameLength, attributes, count);
        }
        void payloadComplete() override {}
        void payloadAborted() override {}
    } sink;
    sink.entry = &entry;
    // An empty uri makes startElement pass a null namespace pointer, so this checks that the free
    // reader accepts an element with no namespace.
    startElement(sink, "", "conferenceParticipantListEntry", attributes);
    *printed = testing::internal::GetCapturedStdout();
    return entry;
}

TEST(ParticipantEntryTest, ReaderTable)
{
    std::string printed;
    // An unrecognised state value leaves state at 0 and prints one diagnostic.
    ConferenceParticipantListEntry entry = readEntry({{"state", "Connected"}}, &printed);
    EXPECT_EQ(0u, entry.state);
    EXPECT_EQ("Unknown attribute value Connected for state in conference participant list entry\n", printed);

    // When state repeats, the last value is kept: "ringing" gives 2.
    entry = readEntry({{"state", "onHold"}, {"state", "ringing"}}, &printed);
    EXPECT_EQ(2u, entry.state);
    EXPECT_EQ("", printed);

    // Boolean values are matched case-sensitively: "TRUE" is rejected and the flag stays false.
    entry = readEntry({{"audioBad", "TRUE"}}, &printed);
    EXPECT_FALSE(entry.audioBad);
    EXPECT_EQ("expecting attribute value true / false for audioBad but got TRUE\n", printed);

    // An invalid guest value prints nothing, unlike audioBad, and the flag stays false.
    entry = readEntry({{"audioOnly", "false"}, {"guest", "yes"}}, &printed);
    EXPECT_FALSE(entry.audioOnly);
    EXPECT_FALSE(entry.guest);
    EXPECT_EQ("", printed);

    // A later invalid value leaves the earlier true in place; the diagnostic spells the name
    // audio_muted, not the attribute name.
    entry = readEntry({{"audioMuted", "true"}, {"audioMuted", "maybe"}}, &printed);
    EXPECT_TRUE(entry.audioMuted);
    EXPECT_EQ("expecting attribute value true / false for audio_muted but got maybe\n", printed);

    // The last valid boolean wins, and an unknown attribute is reported without affecting the
    // others.
    entry = readEntry({{"recording", "true"}, {"recording", "false"}, {"colour", "red"}}, &printed);
    EXPECT_FALSE(entry.recording);
    EXPECT_EQ("Unknown attribute colour in conference participant list entry\n", printed);

    // Over-long values are cut, to 256 characters for jid and 255 for name; an unparsable
    // activeGuid becomes null without any message.
    entry = readEntry({{"jid", std::string(300, 'j')}, {"name", std::string(300, 'n')}, {"activeGuid", "bad"}},
                      &printed);
    EXPECT_EQ(std::string(256, 'j'), entry.jid);
    EXPECT_EQ(std::string(255, 'n'), entry.name);
    EXPECT_TRUE(wq_guid_null(&entry.activeGuid));
    EXPECT_EQ("", printed);
}

TEST(ParticipantEntryTest, GoldenBytesAndRoundTrip)
{
    // Plain construction is enough to produce the minimal golden, so the entry's defaults are
    // empty strings, a null GUID, state 0 and false flags.
    ConferenceParticipantListEntry minimal;
    EXPECT_EQ(GOLDEN_ENTRY_MINIMAL,
              written([&](TextWriter &w) { writeConferenceParticipantListEntry(w, minimal, false); }));
    EXPECT_EQ(GOLDEN_ENTRY_FULL,
              written([&](TextWriter &w) { writeConferenceParticipantListEntry(w, fullEntry(), true); }));

    // An unknown state 7 prints a diagnostic and is written as "unknown", giving exactly the
    // minimal golden.
    ConferenceParticipantListEntry odd;
    odd.state = 7;
    testing::internal::CaptureStdout();
    std::string text = written([&](TextWriter &w) { writeConferenceParticipantListEntry(w, odd, false); });
    EXPECT_EQ("Unknown participant state 7\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ(GOLDEN_ENTRY_MINIMAL, text);

    std::string all = std::string(GOLDEN_ENTRY_FULL) + GOLDEN_ENTRY_MINIMAL +
                      written([](TextWriter &w) {
                          writeConferenceActiveSpeakerListStart(w, "mgmt.example");
                          writeConferenceActiveSpeaker(w, GUID);
                          writeConferenceActiveSpeaker(w, WqGuid{});
                          writeConferenceActiveSpeakerListEnd(w);
                          writeConferenceActivePresenterListStart(w, "mgmt.example");
                          writeConferenceActivePresenter(w, GUID);
                          writeConferenceActivePresenter(w, WqGuid{});
                          writeConferenceActivePresenterListEnd(w);
                          writeConferenceFocussedParticipantListStart(w, "mgmt.example");
                          writeConferenceFocussedParticipant(w, GUID);
                          writeConferenceFocussedParticipant(w, WqGuid{});
                          writeConferenceFocussedParticipantListEnd(w);
                      });
    EXPECT_EQ(std::string(GOLDEN_ENTRY_FULL) + GOLDEN_ENTRY_MINIMAL + GOLDEN_SPEAKERS + GOLDEN_PRESENTERS +
                  GOLDEN_FOCUSSED,
              all);
    // The serverName has its quote, '<' and '&' escaped.
    std::string oddServer = written([](TextWriter &w) { writeConferenceFocussedParticipantListStart(w, "a\"<&"); });
    EXPECT_EQ("<conferenceFocussedParticipantList " + std::string("xmlns=\"") + NS +
                  "\" serverName=\"a&quot;&lt;&amp;\">",
              oddServer);
    // Closes the open list element so the whole concatenation can be checked as well-formed.
    all += oddServer + "</conferenceFocussedParticipantList>";
    std::string diagnostics;
    EXPECT_TRUE(PayloadTest::wellFormed(all, &diagnostics)) << diagnostics;
}

// Three readers share one base class, and each one recognises its own element and GUID attribute.
TEST(ListEntryReaderTest, Table)
{
    ConferenceActiveSpeakerReader speaker;
    ConferenceActivePresenterReader presenter;
    ConferenceFocussedParticipantReader focussed;
    struct Case {
        ParticipantGuidEntryReader *reader;
        const char *element;
        const char *attribute;
    };
    const Case cases[] = {{&speaker, "conferenceActiveSpeaker", "activeSpeakerGuid"},
                          {&presenter, "conferenceActivePresenter", "activePresenterGuid"},
                          {&focussed, "participant", "guid"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.element);
        WqGuid guid;
        // The unknown attribute x is ignored silently.
        startElement(*c.reader, NS, c.element, {{c.attribute, GUID_TEXT}, {"x", "y"}});
        EXPECT_TRUE(c.reader->getGuid(&guid));
        EXPECT_TRUE(wq_guid_equal(&guid, &GUID));
        // An element with no GUID attribute still counts as a match, with a null GUID.
        startElement(*c.reader, NS, c.element, {});
        EXPECT_TRUE(c.reader->getGuid(&guid));
        EXPECT_TRUE(wq_guid_null(&guid));
        // A different namespace makes getGuid fail even though the element and attribute are
        // right, so each elementStart replaces the previous result.
        startElement(*c.reader, NS + "/x", c.element, {{c.attribute, GUID_TEXT}});
        EXPECT_FALSE(c.reader->getGuid(&guid));
        // An unparsable GUID still matches but yields null.
        startElement(*c.reader, NS, c.element, {{c.attribute, "bad"}});
        EXPECT_TRUE(c.reader->getGuid(&guid));
        EXPECT_TRUE(wq_guid_null(&guid));
    }
}

// Records every callback so the test can inspect the delivered entries, retractions and
// completions.
class RecordingParticipantList : public ConferenceParticipantListReceiver {
public:
    RecordingParticipantList() : ConferenceParticipantListReceiver(GUID, nullptr, "pubsub.example.net", true) {}
    void participantReceived(const ConferenceParticipantListEntry &entry) override { m_received.push_back(entry); }
    void participantRetracted(const WqGuid &guid) override { m_retracted.push_back(guid); }
    void participantsComplete() override { ++m_completes; }
    std::vector<ConferenceParticipantListEntry> m_received;
    std::vector<WqGuid> m_retracted;
    int m_completes = 0;
};

TEST(ParticipantListReceiverTest, ItemFlow)
{
    RecordingParticipantList list;
    char node[CONFERENCE_NODE_NAME_SIZE];
    // The node name is built from the conference GUID given to the constructor, into a caller
    // buffer of CONFERENCE_NODE_NAME_SIZE.
    list.nodeName(node, sizeof(node));
    EXPECT_EQ(std::string("urn:x-halyard:wq/management/conferences/") + GUID_TEXT + "/participantList", node);

    // An item has to be started before its payload is delivered to participantReceived.
    list.itemStart(nullptr, "p", 1, GUID_TEXT, 36);
    feed(list, GOLDEN_ENTRY_FULL);
    ASSERT_EQ(1u, list.m_received.size());
    EXPECT_EQ(4u, list.m_received[0].state);
    EXPECT_TRUE(list.m_received[0].rxVideoRemoteMute);
    EXPECT_STREQ("Ann & \"B\"", list.m_received[0].name);

    // An item without an entry does not repeat the previous entry.
    list.itemStart(nullptr, "p", 1, "x", 1);
    feed(list, "<somethingElse/>");
    EXPECT_EQ(1u, list.m_received.size());

    // itemsComplete is passed through once to participantsComplete.
    list.itemsComplete();
    EXPECT_EQ(1, list.m_completes);
    // A retraction is passed on only when its item id parses as a GUID.
    list.itemRetracted(nullptr, "not-a-guid", 10);
    EXPECT_TRUE(list.m_retracted.empty());
    list.itemRetracted(nullptr, OTHER_GUID_TEXT, 36);
    ASSERT_EQ(1u, list.m_retracted.size());
    EXPECT_TRUE(wq_guid_equal(&list.m_retracted[0], &OTHER_GUID));

    // A payload without an item start is not delivered.
    feed(list, GOLDEN_ENTRY_MINIMAL);
    EXPECT_EQ(1u, list.m_received.size());
}

// messageStarted clears m_text, so m_text always holds just the latest message, built up from
// messageText pieces.
class RecordingWall : public ConferenceWallReceiver {
public:
    RecordingWall() : ConferenceWallReceiver(GUID, nullptr, "pubsub.example.net", true) {}
    void messageStarted(const WqGuid &from, const char *itemId, uint64_t timestamp) override
    {
        m_from.push_back(from);
        m_items.push_back(itemId);
        m_timestamps.push_back(timestamp);
        m_text.clear();
    }
    void messageText(const char *data, uint32_t length) override { m_text.append(data, length); }
    void messageComplete() override { ++m_completes; }
    std::vector<WqGuid> m_from;
    std::vector<std::string> m_items;
    std::vector<uint64_t> m_timestamps;
    std::string m_text;
    int m_completes = 0;
};

TEST(WallReceiverTest, MessagesAndSenders)
{
    RecordingWall wall;
    char node[CONFERENCE_NODE_NAME_SIZE];
    wall.nodeName(node, sizeof(node));
    EXPECT_EQ(std::string("urn:x-halyard:wq/management/conferences/") + GUID_TEXT + "/messageBoard", node);

    // A 200-character item id reaches messageStarted cut to 127 characters.
    std::string longId(200, 'i');
    wall.itemStart(nullptr, "p", 1, longId.data(), static_cast<uint32_t>(longId.size()));
    feed(wall, std::string("<message xmlns='") + NS + "' from='" + GUID_TEXT +
                   "' timestamp='18446744073709551615'>Hi &amp; bye</message>", 4);
    ASSERT_EQ(1, wall.m_completes);
    EXPECT_TRUE(wq_guid_equal(&wall.m_from[0], &GUID));
    EXPECT_EQ(std::string(127, 'i'), wall.m_items[0]);
    // The largest uint64 timestamp parses exactly, without overflowing.
    EXPECT_EQ(18446744073709551615ull, wall.m_timestamps[0]);
    EXPECT_EQ("Hi & bye", wall.m_text);

    // Without a valid from the message has no sender, not the previous one.
    wall.itemStart(nullptr, "p", 1, "2", 1);
    // A message with no namespace and an invalid from still completes; the sender is null and the
    // missing timestamp gives 0.
    feed(wall, "<message from='garbage'>x</message>");
    ASSERT_EQ(2u, wall.m_from.size());
    EXPECT_TRUE(wq_guid_null(&wall.m_from[1]));
    EXPECT_EQ(0u, wall.m_timestamps[1]);
    EXPECT_EQ(2, wall.m_completes);

    // Cut inside the message: nothing completes, the next item reads normally.
    wall.itemStart(nullptr, "p", 1, "3", 1);
    // An unterminated message produces no messageComplete.
    feed(wall, "<message timestamp='12'>cut");
    EXPECT_EQ(2, wall.m_completes);
    wall.itemStart(nullptr, "p", 1, "4", 1);
    // An unparsable timestamp gives 0, and a self-closed message completes.
    feed(wall, "<message timestamp='abc'/>");
    EXPECT_EQ(3, wall.m_completes);
    EXPECT_EQ(0u, wall.m_timestamps.back());
}

} // namespace
