/*
 * Implements the pairing session model. A session starts unknown or, given an item, becomes known
 * at once: becomeKnown records its GUID, takes its roomlet and galloon references (or looks up a
 * generic endpoint) and enters it in the root's pairing map. Requests copy the GUID under the
 * events mutex and send without it, each with a self-deleting adapter. Answers and
 * participant-list changes arrive on other threads as queued events, which popEvent applies to the
 * session's state before returning them. The destructor undoes the map entry, peer references and
 * participant list.
 */
#include "client_core/models/pairing_session/session.h"

#include "client_core/models/contacts/contact.h"
#include "client_core/models/galloons/galloon.h"
#include "client_core/models/pairing_session/answer_adapters.h"
#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/wq_environment/wq_assert.h"

namespace ClientCore {
namespace Models {

PairingSession::PairingSession(PairingRootInterface *root, const WqGalloonMessages::PairingSession *item)
    : Model(root->modelsBase(), false), m_root(root), m_state(STATE_UNKNOWN), m_participantList(nullptr),
      m_guid(), m_roomlet(nullptr), m_galloon(nullptr), m_genericEndpoint(nullptr)
{
    // The GUID stays cleared until becomeKnown sets it.
    wq_guid_clear(&m_guid);
    if (item)
        becomeKnown(item->pairing, item->roomlet, item->jid);
}

PairingSession::~PairingSession()
{
    assertEventsLocked();
    // Only a known session has a map entry; unregistering leaves a later session's entry for the
    // same GUID in place.
    if (m_state == STATE_KNOWN)
        m_root->unregisterPairingSession(m_guid, this);
    // Drops the roomlet and galloon references taken in becomeKnown.
    dropPeers();
    // No list may outlive its handler.
    stopParticipantList();
    // Destroying participants releases their contact references, so this must run under the events
    // mutex.
    m_participants.clear();
}

const std::string &PairingSession::getModelName() const
{
    static const std::string name = "PairingSession";
    return name;
}

void PairingSession::writeDebug(TextWriter &)
{
    wq_printf("PairingSession::writeDebug\n");
}

void PairingSession::suspend()
{
    wq_printf("PairingSession::suspend\n");
}

void PairingSession::pairingParticipantListServerChanged(const char *)
{
    wq_printf("PairingSession::pairingParticipantListServerChanged\n");
}

void PairingSession::participantModified(WqControl::PairingParticipantListEntryInterface *)
{
    wq_printf("PairingSession::participantModified\n");
}

void PairingSession::dropPeers()
{
    if (m_roomlet)
        m_roomlet->release(this, __FILE__, __LINE__);
    if (m_galloon)
        m_galloon->release(this, __FILE__, __LINE__);
    m_roomlet = nullptr;
    m_galloon = nullptr;
    // The generic endpoint holds no reference, so it is only cleared.
    m_genericEndpoint = nullptr;
}

void PairingSession::becomeKnown(const WqGuid &pairing, const WqGuid &roomlet, const std::string &galloonJid)
{
    assertEventsLocked();
    // A session answered twice takes the later answer's peers.
    if (m_state == STATE_KNOWN)
        m_root->unregisterPairingSession(m_guid, this);
    // Releases the previous peers before taking new ones, so a second answer does not keep the
    // first answer's references.
    dropPeers();
    m_guid = pairing;
    // May be null when no roomlet can be made; dropPeers checks before releasing.
    m_roomlet = m_root->findOrCreateRoomlet(roomlet, this);
    if (m_root->keepsGalloonsAsGenericEndpoints())
        m_genericEndpoint = m_root->findGenericEndpoint(galloonJid);
    else
        m_galloon = m_root->findOrCreateGalloon(galloonJid, this);
    // Registering replaces any entry under this GUID, so this session becomes the one the map
    // finds.
    m_root->registerPairingSession(m_guid, this);
    m_state = STATE_KNOWN;
}

bool PairingSession::createPairing(const std::string &galloonJid, const WqGuid &roomlet)
{
    WqGalloonMessages::CreatePairingSessionRequest request;
    request.jid = galloonJid;
    request.guid = roomlet;
    // The adapter takes a session reference now; deleting it after a failed send gives that back,
    // since the send then calls no handler.
    PairingCreateAdapter *adapter = new PairingCreateAdapter(this);
    if (!m_root->sendCreatePairing(request, adapter)) {
        delete adapter;
        return false;
    }
    return true;
}

bool PairingSession::join()
{
    m_user->lockEvents(__FILE__, __LINE__);
    // The GUID is copied under the mutex because popEvent may change it; the send itself runs
    // without the mutex.
    WqGuid guid = m_guid;
    m_user->unlockEvents(__FILE__, __LINE__);
    PairingJoinAdapter *adapter = new PairingJoinAdapter(this);
    if (!m_root->sendJoinPairing(guid, adapter)) {
        delete adapter;
        return false;
    }
    return true;
}

bool PairingSession::leave()
{
    m_user->lockEvents(__FILE__, __LINE__);
    WqGuid guid = m_guid;
    m_user->unlockEvents(__FILE__, __LINE__);
    PairingLeaveAdapter *adapter = new PairingLeaveAdapter(this);
    if (!m_root->sendLeavePairing(guid, adapter)) {
        delete adapter;
        return false;
    }
    return true;
}

bool PairingSession::destroyPairing()
{
    m_user->lockEvents(__FILE__, __LINE__);
    WqGuid guid = m_guid;
    m_user->unlockEvents(__FILE__, __LINE__);
    // Destroy has no answer handler, so the send's result is the only report.
    return m_root->sendDestroyPairing(guid);
}

void PairingSession::startParticipantList()
{
    // At most one list at a time; a second start does nothing.
    if (m_participantList)
        return;
    m_user->lockEvents(__FILE__, __LINE__);
    WqGuid guid = m_guid;
    // The suspended state is read under the mutex and passed in, so the new list starts matching
    // the models.
    bool suspended = m_root->isSuspended();
    m_user->unlockEvents(__FILE__, __LINE__);
    // May be null when no list can be made; a later start then tries again.
    m_participantList = m_root->createPairingParticipantList(this, guid, m_serviceAddress.c_str(), suspended);
}

void PairingSession::stopParticipantList()
{
    if (!m_participantList)
        return;
    // Without the events mutex (the destructor holds it): the list's
    // suspend and delete take the receive side's locks.
    auto *list = m_participantList;
    // Cleared first so a repeated stop, or the destructor after it, finds nothing to do.
    m_participantList = nullptr;
    m_user->lockEvents(__FILE__, __LINE__);
    // The lambda captures only the list, so the deferred suspend and delete do not depend on the
    // session still existing.
    m_user->runAfterUnlock([list] {
        list->suspend(true);
        delete list;
    });
    m_user->unlockEvents(__FILE__, __LINE__);
}

uint32_t PairingSession::enumerateParticipants(PairingParticipantVisitor *visitor)
{
    // A null visitor only asks for the count.
    if (visitor) {
        for (const auto &entry : m_participants)
            visitor->participant(*entry.second);
    }
    return static_cast<uint32_t>(m_participants.size());
}

void PairingSession::participantAdded(WqControl::PairingParticipantListEntryInterface *entry)
{
    // JID and name are read from the entry before the mutex is taken.
    std::string jid = entry->getJid();
    std::string name = entry->getName();
    m_user->lockEvents(__FILE__, __LINE__);
    // Finds or makes the XMPP contact, marks it a participant source and names it if unnamed; the
    // result may be null.
    Contact *contact = m_root->findOrCreateContact(CONTACT_METHOD_XMPP, jid.c_str(), CONTACT_SOURCE_PARTICIPANT,
                                                   name.c_str());
    WQ_ASSERT(!isDestroyed());
    queueEvent(new PairingSessionEventAdd(jid, name, contact), __FILE__, __LINE__);
    // The event took its own reference, so the reference from the lookup is given back here.
    if (contact)
        contact->release(this, __FILE__, __LINE__);
    m_user->unlockEvents(__FILE__, __LINE__);
}

void PairingSession::participantRemoved(WqControl::PairingParticipantListEntryInterface *entry)
{
    std::string jid = entry->getJid();
    m_user->lockEvents(__FILE__, __LINE__);
    // Removal is only queued; the participant map changes when popEvent reaches it, after any
    // earlier adds.
    queueEvent(new PairingSessionEventRemove(jid), __FILE__, __LINE__);
    m_user->unlockEvents(__FILE__, __LINE__);
}

PairingSessionEvent *PairingSession::popEvent()
{
    m_user->lockEvents(__FILE__, __LINE__);
    // The event is applied under the mutex before the caller sees it, so the session's state
    // matches the events popped so far.
    PairingSessionEvent *event = Model::popEvent<PairingSessionEvent>();
    if (event) {
        switch (event->type) {
        case PairingSessionEvent::EVENT_TYPE_RESPONSE: {
            auto *response = static_cast<PairingSessionEventResponse *>(event);
            // The pairing answer makes the session known, with the answered peers and map entry.
            becomeKnown(response->pairing, response->roomlet, response->galloonJid);
            break;
        }
        case PairingSessionEvent::EVENT_TYPE_ADD: {
            auto *add = static_cast<PairingSessionEventAdd *>(event);
            // A JID already present keeps its first record.
            if (m_participants.find(add->jid) == m_participants.end())
                m_participants.emplace(add->jid, std::make_unique<PairingParticipant>(add->jid, add->name,
                                                                                      add->contact()));
            break;
        }
        case PairingSessionEvent::EVENT_TYPE_REMOVE:
            // Erasing an absent JID does nothing; erasing a present one destroys its participant
            // and releases its contact.
            m_participants.erase(static_cast<PairingSessionEventRemove *>(event)->jid);
            break;
        // Create failures change no session state; the caller reads them from the returned event.
        default:
            break;
        }
    }
    m_user->unlockEvents(__FILE__, __LINE__);
    return event;
}

} // namespace Models
} // namespace ClientCore
