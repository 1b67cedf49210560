#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "client_core/wq_control/lookups/pending_lookups.h"
#include "common/wq_random/wq_guid.h"
#include "protocols/wq_management_client_messages/conference/participants.h"

namespace Xmpp
{
class CommonInterface;
}

namespace ClientCore
{
namespace WqControl
{

// The participants of one running conference, as its management server
// publishes them: one item per participant on the conference's
// "participantList" node (retracted when the participant leaves), and
// three smaller nodes beside it naming the active speakers, the active
// presenters and the focused participants. The list merges all four into
// one set of entries keyed by the participant's active GUID and tells its
// handler about every added, modified and removed participant.
//
// Threads: items of all four nodes arrive on the XMPP client's receive
// thread, one call at a time, and every handler call is made from there,
// synchronously from the parse; the handler serialises with its own lock.
// updateSubscription, setExtrasWanted and close come from the owner, one
// at a time. No lock of the list is ever held while the list calls out.

class ParticipantListEntryInterface
{
public:
    virtual ~ParticipantListEntryInterface() = default;
    // Texts are copied into buffer (length bytes, always terminated).
    virtual void getName(char *buffer, uint32_t length) const = 0;
    virtual void getGuid(WqGuid *out) const = 0; // the active GUID
    virtual bool getUri(char *buffer, uint32_t length) const = 0; // false: no uri
    virtual bool getJid(char *buffer, uint32_t length) const = 0; // false: no jid
    virtual bool isGuest() const = 0;
    virtual bool isActiveSpeaker() const = 0;
    virtual bool isActivePresenter() const = 0;
    virtual bool isFocused() const = 0;
    virtual bool isAudioMuted() const = 0;
    virtual bool isRxAudioRemoteMuted() const = 0;
    virtual bool isRxVideoRemoteMuted() const = 0;
    virtual bool isAudioBad() const = 0;
    virtual bool isRecording() const = 0;
    virtual bool isAudioOnly() const = 0;
    // WqManagementClientMessages::ParticipantState.
    virtual uint32_t getState() const = 0;
    // 0 not told, 1 unencrypted, 2 encrypted.
    virtual uint32_t getEncryption() const = 0;
};

class ParticipantListEventHandler
{
public:
    virtual ~ParticipantListEventHandler() = default;
    virtual void participantAdded(ParticipantListEntryInterface *entry) = 0;
    // The entry is freed right after the call returns.
    virtual void participantRemoved(ParticipantListEntryInterface *entry) = 0;
    virtual void participantModified(ParticipantListEntryInterface *entry) = 0;
};

class ParticipantListInterface
{
public:
    // Unless startUnsubscribed, subscribes the participants node at
    // pubsubServer (up to 255 characters) asking for every stored item.
    // The extras nodes wait for setExtrasWanted(true). handler and xmpp
    // are not owned and outlive the list. Null when an argument is missing.
    static ParticipantListInterface *create(ParticipantListEventHandler *handler, const WqGuid &conference,
                                            Xmpp::CommonInterface *xmpp, const char *pubsubServer,
                                            bool startUnsubscribed);

    // Ends every subscription (telling the server) and deletes the list.
    virtual void close() = 0;
    // True: unsubscribes every node. False: subscribes the participants
    // node again, and the extras nodes when wanted; the participants the
    // server no longer publishes are removed when its stored items have
    // all arrived.
    virtual void updateSubscription(bool unsubscribed) = 0;
    // Whether the extras nodes are read; while the list is unsubscribed
    // this is only remembered for the next updateSubscription(false).
    virtual void setExtrasWanted(bool wanted) = 0;
    // Destruction frees the entries without announcing them; it ends any
    // subscription still open as close does.
    virtual ~ParticipantListInterface() = default;
};

// Indices of the extras nodes.
enum ParticipantExtras : uint32_t {
    EXTRAS_ACTIVE_SPEAKERS = 0,
    EXTRAS_ACTIVE_PRESENTERS = 1,
    EXTRAS_FOCUSSED = 2,
    EXTRAS_NODE_COUNT = 3,
};

class ParticipantListEntry : public ParticipantListEntryInterface
{
public:
    explicit ParticipantListEntry(const WqManagementClientMessages::ConferenceParticipantListEntry &record);

    void getName(char *buffer, uint32_t length) const override;
    void getGuid(WqGuid *out) const override { *out = m_record.activeGuid; }
    bool getUri(char *buffer, uint32_t length) const override;
    bool getJid(char *buffer, uint32_t length) const override;
    bool isGuest() const override { return m_record.guest; }
    bool isActiveSpeaker() const override { return extras[EXTRAS_ACTIVE_SPEAKERS]; }
    bool isActivePresenter() const override { return extras[EXTRAS_ACTIVE_PRESENTERS]; }
    bool isFocused() const override { return extras[EXTRAS_FOCUSSED]; }
    bool isAudioMuted() const override { return m_record.audioMuted; }
    bool isRxAudioRemoteMuted() const override { return m_record.rxAudioRemoteMute; }
    bool isRxVideoRemoteMuted() const override { return m_record.rxVideoRemoteMute; }
    bool isAudioBad() const override { return m_record.audioBad; }
    bool isRecording() const override { return m_record.recording; }
    bool isAudioOnly() const override { return m_record.audioOnly; }
    uint32_t getState() const override { return m_record.state; }
    uint32_t getEncryption() const override;

    const WqManagementClientMessages::ConferenceParticipantListEntry &record() const { return m_record; }
    // Replaces what the participants node said; the extras flags stay.
    void setRecord(const WqManagementClientMessages::ConferenceParticipantListEntry &record) { m_record = record; }
    bool anyExtras() const { return extras[0] || extras[1] || extras[2]; }

    // Per extras node: whether its latest item named the participant
    // (cleared by the pruning at that item's end), and its flag.
    bool extrasSeen[EXTRAS_NODE_COUNT] = {false, false, false};
    bool extras[EXTRAS_NODE_COUNT] = {false, false, false};
    // Whether the participants node has delivered the participant since the
    // latest subscription (an entry made by an extras node counts as seen).
    bool seenInList = true;
    // Whether the participants node has ever delivered the participant.
    bool knownFromList = false;

private:
    WqManagementClientMessages::ConferenceParticipantListEntry m_record;
};

// Walks the entries in key order: modify returns whether the entry changed
// (participantModified follows) and sets remove to drop it
// (participantRemoved follows, then it is freed).
class ParticipantListEnumeratorModifier
{
public:
    virtual ~ParticipantListEnumeratorModifier() = default;
    virtual bool modify(ParticipantListEntry *entry, bool &remove) = 0;
};

// Most participants kept: items naming more new participants are logged
// and dropped, so that a runaway node cannot grow the client without bound.
constexpr uint32_t PARTICIPANT_LIST_MAX_ENTRIES = 4096;

class WqParticipantListExtrasReceiver;
class ParticipantListMainReceiver;

class ParticipantList : public ParticipantListInterface
{
public:
    ParticipantList(ParticipantListEventHandler *handler, const WqGuid &conference, Xmpp::CommonInterface *xmpp,
                    const char *pubsubServer, bool startUnsubscribed);
    ~ParticipantList() override;
    ParticipantList(const ParticipantList &) = delete;
    ParticipantList &operator=(const ParticipantList &) = delete;

    void close() override;
    void updateSubscription(bool unsubscribed) override;
    void setExtrasWanted(bool wanted) override;

    // Receive thread: what the participants node delivered.
    void entryReceived(const WqManagementClientMessages::ConferenceParticipantListEntry &record);
    void entryRetracted(const WqGuid &activeGuid);
    void itemsComplete();
    // Receive thread: an extras node's item named guid.
    void extrasNamed(uint32_t node, const WqGuid &guid);
    // Receive thread: key order; see ParticipantListEnumeratorModifier.
    void enumerate(ParticipantListEnumeratorModifier &modifier);
    void writeDebug() const;

    // Tests: the receivers as the XMPP client sees them, and the entries.
    Xmpp::PubSubReceiverHandler *mainReceiver();
    Xmpp::PubSubReceiverHandler *extrasReceiver();
    size_t size() const { return m_entries.size(); }
    const ParticipantListEntry *find(const WqGuid &guid) const;

private:
    using Entries = std::map<WqGuid, std::unique_ptr<ParticipantListEntry>, GuidBytesLess>;

    // A subscription renewed by the owner clears seenInList of every
    // entry; the entries belong to the receive thread, so the owner only
    // marks it and the receive thread does it before its next change.
    void applyRenewal();
    bool roomForAnother();
    void remove(Entries::iterator entry);

    ParticipantListEventHandler *const m_handler;
    const WqGuid m_conference;
    bool m_unsubscribed;
    std::atomic<bool> m_renewalPending;
    bool m_fullNoted;
    Entries m_entries;
    std::unique_ptr<ParticipantListMainReceiver> m_main;
    std::unique_ptr<WqParticipantListExtrasReceiver> m_extras;
};

} // namespace WqControl
} // namespace ClientCore
