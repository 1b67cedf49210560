// The participant list receiver's entries as the model reads them: every
// getter reaches its own field, texts are cut to the buffer, unknown state
// and encryption values read as unknown, and the handler calls arrive with
// the entry wrapped.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client_core/models/participants/receiver_adapter.h"

using namespace ClientCore;
using Record = WqManagementClientMessages::ConferenceParticipantListEntry;

namespace {

// Parsed into each record's active GUID and again in the test that compares them.
const char ACTIVE[] = "11111111-0000-4000-8000-000000000001";

// A connected record with name, URI, XMPP address and active GUID set; the tests expect all ten
// flags of an entry built from it to read false.
Record record()
{
    Record r;
    std::strcpy(r.name, "Alice Example");
    std::strcpy(r.uri, "sip:alice@example.net");
    std::strcpy(r.jid, "alice@example.net/desk");
    EXPECT_TRUE(wq_guid_from_string(&r.activeGuid, ACTIVE));
    r.state = WqManagementClientMessages::PARTICIPANT_STATE_CONNECTED;
    return r;
}

// The model's flags in one fixed order.
std::vector<bool> flags(const Models::ParticipantListEntryInterface &e)
{
    // Same order as the setters in the flag test, so index i names one getter.
    return {e.isGuest(),      e.isSpeaking(),     e.isPresenting(),  e.isFocused(),
            e.isAudioMuted(), e.isAudioBlocked(), e.isVideoBlocked(), e.hasBadAudio(),
            e.isRecording(),  e.isAudioOnly()};
}

TEST(ReceiverEntryAdapter, TextsAndTheGuidReachTheirGetters)
{
    WqControl::ParticipantListEntry entry(record());
    Models::ReceiverEntryAdapter adapted(entry);
    char text[64];
    // Returns the length copied: "Alice Example" has 13 characters.
    EXPECT_EQ(13u, adapted.getName(text, sizeof text));
    EXPECT_STREQ("Alice Example", text);
    EXPECT_TRUE(adapted.getUri(text, sizeof text));
    EXPECT_STREQ("sip:alice@example.net", text);
    EXPECT_TRUE(adapted.getXmppAddress(text, sizeof text));
    EXPECT_STREQ("alice@example.net/desk", text);
    WqGuid active{}, expected{};
    ASSERT_TRUE(wq_guid_from_string(&expected, ACTIVE));
    adapted.getActiveGuid(&active);
    EXPECT_TRUE(wq_guid_equal(&expected, &active));
    EXPECT_EQ(uint32_t(Models::PARTICIPANT_STATE_CONNECTED), adapted.getState());
    EXPECT_EQ(int32_t(Models::PARTICIPANT_ENCRYPTION_UNKNOWN), adapted.getEncryptionState());
    EXPECT_EQ(std::vector<bool>(10, false), flags(adapted));

    // Cut to the buffer, terminated; no buffer copies nothing.
    char small[6];
    // Six bytes hold five characters and the terminator.
    EXPECT_EQ(5u, adapted.getName(small, sizeof small));
    EXPECT_STREQ("Alice", small);
    // With no buffer nothing is copied and 0 is returned.
    EXPECT_EQ(0u, adapted.getName(nullptr, 0));

    Record empty = record();
    empty.uri[0] = '\0';
    empty.jid[0] = '\0';
    WqControl::ParticipantListEntry bare(empty);
    Models::ReceiverEntryAdapter bareAdapted(bare);
    // Empty texts make both getters report that there is none.
    EXPECT_FALSE(bareAdapted.getUri(text, sizeof text));
    EXPECT_FALSE(bareAdapted.getXmppAddress(text, sizeof text));
}

TEST(ReceiverEntryAdapter, EachFlagReachesItsOwnGetter)
{
    // One flag set per row, so that a getter reading another field fails.
    using Setter = void (*)(WqControl::ParticipantListEntry &, Record &);
    // Each row sets one field, either on the record or in the entry's extras.
    const Setter setters[] = {
        [](WqControl::ParticipantListEntry &, Record &r) { r.guest = true; },
        [](WqControl::ParticipantListEntry &e, Record &) { e.extras[WqControl::EXTRAS_ACTIVE_SPEAKERS] = true; },
        [](WqControl::ParticipantListEntry &e, Record &) { e.extras[WqControl::EXTRAS_ACTIVE_PRESENTERS] = true; },
        [](WqControl::ParticipantListEntry &e, Record &) { e.extras[WqControl::EXTRAS_FOCUSSED] = true; },
        [](WqControl::ParticipantListEntry &, Record &r) { r.audioMuted = true; },
        [](WqControl::ParticipantListEntry &, Record &r) { r.rxAudioRemoteMute = true; },
        [](WqControl::ParticipantListEntry &, Record &r) { r.rxVideoRemoteMute = true; },
        [](WqControl::ParticipantListEntry &, Record &r) { r.audioBad = true; },
        [](WqControl::ParticipantListEntry &, Record &r) { r.recording = true; },
        [](WqControl::ParticipantListEntry &, Record &r) { r.audioOnly = true; },
    };
    for (size_t i = 0; i < sizeof setters / sizeof setters[0]; ++i) {
        Record r = record();
        WqControl::ParticipantListEntry entry(r);
        setters[i](entry, r);
        // The record is put back after the change, so record fields reach the entry, and the
        // extras set directly on it must survive this for their rows to pass.
        entry.setRecord(r);
        std::vector<bool> expected(10, false);
        // The only flag expected true is the one this row set.
        expected[i] = true;
        EXPECT_EQ(expected, flags(Models::ReceiverEntryAdapter(entry))) << "flag " << i;
    }
}

TEST(ReceiverEntryAdapter, StateAndEncryptionKeepTheModelsRanges)
{
    const struct {
        uint32_t state;
        uint32_t modelState;
    } states[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 0}, {0xffffffffu, 0}};
    for (const auto &c : states) {
        Record r = record();
        r.state = c.state;
        WqControl::ParticipantListEntry entry(r);
        EXPECT_EQ(c.modelState, Models::ReceiverEntryAdapter(entry).getState()) << c.state;
    }
    const struct {
        bool unencrypted, encrypted;
        int32_t modelEncryption;
    } encryptions[] = {{false, false, Models::PARTICIPANT_ENCRYPTION_UNKNOWN},
                       {true, false, Models::PARTICIPANT_ENCRYPTION_UNENCRYPTED},
                       {false, true, Models::PARTICIPANT_ENCRYPTION_ENCRYPTED}};
    for (const auto &c : encryptions) {
        Record r = record();
        r.unencrypted = c.unencrypted;
        r.encrypted = c.encrypted;
        WqControl::ParticipantListEntry entry(r);
        EXPECT_EQ(c.modelEncryption, Models::ReceiverEntryAdapter(entry).getEncryptionState());
    }
}

// Logs each call with the entry's name and a marker when it is speaking.
class Events : public Models::ParticipantListEntryHandler {
public:
    void participantAdded(const Models::ParticipantListEntryInterface *entry) override { add("added", entry); }
    void participantRemoved(const Models::ParticipantListEntryInterface *entry) override { add("removed", entry); }
    void participantModified(const Models::ParticipantListEntryInterface *entry) override
    {
        add("modified", entry);
    }
    std::vector<std::string> log;

private:
    void add(const char *what, const Models::ParticipantListEntryInterface *entry)
    {
        char name[64];
        entry->getName(name, sizeof name);
        // The name and speaking state are read during the call, so the log shows the entry as it
        // was then.
        log.push_back(std::string(what) + " " + name + (entry->isSpeaking() ? " speaking" : ""));
    }
};

TEST(ReceiverHandlerAdapter, PassesEachCallOnWithTheEntryWrapped)
{
    Events events;
    Models::ReceiverHandlerAdapter handler(&events);
    WqControl::ParticipantListEntry entry(record());
    handler.participantAdded(&entry);
    // Set between calls, so the later log lines show the wrapper reading the entry's current
    // extras.
    entry.extras[WqControl::EXTRAS_ACTIVE_SPEAKERS] = true;
    handler.participantModified(&entry);
    handler.participantRemoved(&entry);
    // A null entry leaves nothing in the log, since only three lines are expected.
    handler.participantAdded(nullptr);
    EXPECT_EQ(std::vector<std::string>(
                  {"added Alice Example", "modified Alice Example speaking", "removed Alice Example speaking"}),
              events.log);
}

} // namespace
