#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/wq_random/wq_guid.h"
#include "protocols/wq_galloon_messages/galloon_pairing_session.h"
#include "protocols/xmpp/pubsub.h"

namespace Xmpp
{
class CommonInterface;
}

namespace ClientCore
{
namespace WqControl
{

// The participants of one pairing session with a room system, published as
// one memberList item on the session's members node of its pubsub server.
// Each publication names every participant: the list turns it into added,
// modified (seen again) and removed (missing) events. Participants are
// keyed by JID, compared exactly (letter case counts).
//
// Threads: items arrive on the XMPP client's receive thread, one call at a
// time, and every handler call is made from there; create, suspend and
// destruction come from the owner.

class PairingParticipantListEntryInterface
{
public:
    virtual ~PairingParticipantListEntryInterface() = default;
    virtual std::string getJid() const = 0;
    virtual std::string getName() const = 0;
};

class PairingParticipantListEventHandler
{
public:
    virtual ~PairingParticipantListEventHandler() = default;
    // Part of the list-handler family; this list never calls it.
    virtual void pairingParticipantListServerChanged(const char *) {}
    virtual void participantAdded(PairingParticipantListEntryInterface *entry) = 0;
    // The entry is freed right after the call.
    virtual void participantRemoved(PairingParticipantListEntryInterface *entry) = 0;
    virtual void participantModified(PairingParticipantListEntryInterface *entry) = 0;
};

class PairingParticipantListInterface
{
public:
    // Subscribes at pubsubServer (up to 255 bytes) unless suspended.
    // handler and xmpp are not owned and outlive the list. Null when an
    // argument is missing.
    static PairingParticipantListInterface *create(PairingParticipantListEventHandler *handler,
                                                   const WqGuid &pairing, Xmpp::CommonInterface *xmpp,
                                                   const char *pubsubServer, bool suspended);
    // The owner suspends the list before destroying it; destruction frees
    // the entries without announcing them.
    virtual ~PairingParticipantListInterface() = default;
    // True: ends the subscription (an unsubscribe request goes to the
    // server). False: subscribes again as at creation. Either is a no-op
    // when already in that state.
    virtual void suspend(bool suspended) = 0;
};

class PairingParticipantListEntry : public PairingParticipantListEntryInterface
{
public:
    explicit PairingParticipantListEntry(const std::string &jid) : m_jid(jid) {}
    std::string getJid() const override { return m_jid; }
    std::string getName() const override { return m_name; }
    void setName(const std::string &name) { m_name = name; }

    bool seen = false;

private:
    const std::string m_jid;
    std::string m_name;
};

// Most participants kept: a publication naming more is read up to this
// many and the rest dropped (logged once), so a runaway item cannot grow
// the client without bound.
constexpr uint32_t PAIRING_PARTICIPANTS_MAX = 1024;
constexpr uint32_t PAIRING_PUBSUB_SERVER_SIZE = 256;

class WqPairingParticipantListReceiver;

class PairingParticipantList : public PairingParticipantListInterface
{
public:
    PairingParticipantList(PairingParticipantListEventHandler *handler, const WqGuid &pairing,
                           Xmpp::CommonInterface *xmpp, const char *pubsubServer);
    ~PairingParticipantList() override;
    PairingParticipantList(const PairingParticipantList &) = delete;
    PairingParticipantList &operator=(const PairingParticipantList &) = delete;

    void suspend(bool suspended) override;

    // Tests: the node, the receiver as the XMPP client sees it, the entries.
    const std::string &node() const;
    Xmpp::PubSubReceiverHandler *receiver();
    const std::vector<std::unique_ptr<PairingParticipantListEntry>> &entries() const { return m_entries; }

private:
    friend class WqPairingParticipantListReceiver;

    void entryRead(const WqGalloonMessages::PairingParticipantListEntry &record);
    void removeUnseen();
    void forgetSeen();
    void writeDebug() const;

    const WqGuid m_pairing;
    PairingParticipantListEventHandler *const m_handler;
    std::vector<std::unique_ptr<PairingParticipantListEntry>> m_entries; // in order of arrival
    std::unique_ptr<WqPairingParticipantListReceiver> m_receiver;
};

} // namespace WqControl
} // namespace ClientCore
