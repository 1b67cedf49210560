// The roomlet's members: the member list callbacks, invitations (kept
// while the roomlet is being created), removal and the enumerations.

#include "client_core/models/roomlet/model.h"

#include "client_core/models/contacts/contact.h"
#include "client_core/models/roomlet/answer_handlers.h"
#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/text_utils/wq_string_utils.h"
#include "common/wq_environment/wq_assert.h"

namespace ClientCore {
namespace Models {

namespace {
// A member list address, with its terminator.
constexpr uint32_t MEMBER_JID_SIZE = 257;
}

// ---- RoomletParticipantOwner ----

void Roomlet::participantCreated(RoomletParticipant *participant)
{
    // Each participant the root makes for this roomlet registers here; m_members holds no
    // references.
    assertEventsLocked();
    m_members.insert(participant);
}

void Roomlet::participantDestroyed(RoomletParticipant *participant)
{
    assertEventsLocked();
    // The entry leaves m_members only here, when the participant is actually destroyed.
    m_members.erase(participant);
    // The self member holds no reference: never leave it dangling.
    if (m_selfMember == participant)
        selfMemberGone();
}

bool Roomlet::roomletGuid(WqGuid *guid)
{
    // The GUID is read under the mutex; it stays nil while the roomlet is still being created,
    // which gives false.
    lockEvents(__FILE__, __LINE__);
    *guid = m_guid;
    unlockEvents(__FILE__, __LINE__);
    return !wq_guid_null(guid);
}

void Roomlet::sendRemoveMember(const WqGuid &roomlet, const char *jid)
{
    m_root->sendRemoveMember(roomlet, jid);
}

// ---- Lookups (events mutex held) ----

// A participant whose last reference went stays in m_members until the
// shell deletes it; it must not be found, or it would be taken again.
RoomletParticipant *Roomlet::findParticipantByJid(const char *jid) const
{
    // A linear search that returns the first live member whose contact has this XMPP address.
    for (RoomletParticipant *participant : m_members) {
        if (!participant->isDestroyed() &&
            participant->getContact()->matchesContactMethod(CONTACT_METHOD_TYPE_XMPP, jid, 0, nullptr))
            return participant;
    }
    return nullptr;
}

RoomletParticipant *Roomlet::findParticipantByContact(const Contact *contact) const
{
    for (RoomletParticipant *participant : m_members) {
        if (!participant->isDestroyed() && participant->getContact() == contact)
            return participant;
    }
    return nullptr;
}

void Roomlet::selfMemberGone()
{
    // The user is no longer listed: the state falls back to "exists".
    m_selfMember = nullptr;
    queueStateChanged();
}

// ---- Member list callbacks ----

void Roomlet::memberAdded(WqControl::RoomletMemberListEntryInterface *entry)
{
    // The entry is read before the mutex is taken, so the mutex is not held across these calls
    // into the list.
    char jid[MEMBER_JID_SIZE] = "";
    entry->getJid(jid, sizeof jid);
    if (jid[0] == '\0')
        return; // no address: nothing to tie a contact to
    char name[ROOMLET_PARTICIPANT_NAME_SIZE] = "";
    entry->getName(name, sizeof name);
    bool member = entry->isMember();
    bool administrator = entry->isAdministrator();

    lockEvents(__FILE__, __LINE__);
    RoomletParticipant *participant = findParticipantByJid(jid);
    Contact *contact = nullptr;
    bool made = false;
    // A known member only has its info updated; no new participant is made for the same address.
    if (participant != nullptr) {
        participant->queueInfoChanged(member, administrator, name);
    } else {
        // The contact and the new participant each come back with one reference for this call, and
        // both are released at the end.
        contact = m_root->findOrCreateContact(CONTACT_METHOD_TYPE_XMPP, jid, CONTACT_SOURCE_PARTICIPANT_LIST, name);
        WQ_ASSERT(contact);
        participant = m_root->newRoomletMember(this, contact);
        WQ_ASSERT(participant);
        participant->setFromEntry(member, administrator, name);
        made = true;
    }
    // The event holds the participant until its pop, where the roomlet
    // takes its own reference if the GUI did not know the member yet.
    queueEvent(new RoomletEventAdd(participant), __FILE__, __LINE__);
    // The state changes only when the self member first appears or becomes a different
    // participant; a repeated add queues nothing.
    if (participant->isSelf() && m_selfMember != participant) {
        m_selfMember = participant;
        queueStateChanged();
    }
    // The creation reference is dropped only after the event took its own, so the participant
    // never reaches zero in between.
    if (made)
        participant->release(this, __FILE__, __LINE__);
    if (contact != nullptr)
        contact->release(m_root, __FILE__, __LINE__);
    unlockEvents(__FILE__, __LINE__);
}

void Roomlet::memberRemoved(WqControl::RoomletMemberListEntryInterface *entry)
{
    char jid[MEMBER_JID_SIZE] = "";
    entry->getJid(jid, sizeof jid);
    lockEvents(__FILE__, __LINE__);
    // An empty or unknown address is ignored. The participant stays in m_members; the event holds
    // it until popped.
    RoomletParticipant *participant = jid[0] != '\0' ? findParticipantByJid(jid) : nullptr;
    if (participant != nullptr) {
        queueEvent(new RoomletEventRemove(participant), __FILE__, __LINE__);
        if (participant == m_selfMember)
            selfMemberGone();
    }
    unlockEvents(__FILE__, __LINE__);
}

void Roomlet::memberModified(WqControl::RoomletMemberListEntryInterface *entry)
{
    char jid[MEMBER_JID_SIZE] = "";
    entry->getJid(jid, sizeof jid);
    char name[ROOMLET_PARTICIPANT_NAME_SIZE] = "";
    entry->getName(name, sizeof name);
    lockEvents(__FILE__, __LINE__);
    // Only known members are updated; a modification never adds a member.
    RoomletParticipant *participant = jid[0] != '\0' ? findParticipantByJid(jid) : nullptr;
    if (participant != nullptr)
        participant->queueInfoChanged(entry->isMember(), entry->isAdministrator(), name);
    unlockEvents(__FILE__, __LINE__);
}

void Roomlet::clearMembers()
{
    lockEvents(__FILE__, __LINE__);
    WqControl::RoomletMemberListInterface *list = m_memberList;
    m_memberList = nullptr;
    // Deleted without the mutex: the list's receive thread may be waiting
    // for it inside one of the callbacks above. Handed over rather than
    // deleted here, so that it comes after a suspend handed over before.
    if (list != nullptr) {
        // The list stops its callbacks before it is deleted.
        m_user->runAfterUnlock([list] {
            list->suspend(true);
            delete list;
        });
    }
    unlockEvents(__FILE__, __LINE__);
    lockEvents(__FILE__, __LINE__);
    // Each live member gets a remove event, but m_members is not emptied here: entries leave only
    // through participantDestroyed.
    for (RoomletParticipant *participant : m_members) {
        if (!participant->isDestroyed())
            queueEvent(new RoomletEventRemove(participant), __FILE__, __LINE__);
    }
    if (m_selfMember != nullptr)
        selfMemberGone();
    unlockEvents(__FILE__, __LINE__);
}

// ---- Enumerations ----

uint32_t Roomlet::enumerateMembers(RoomletParticipantsEnumerator *enumerator) const
{
    // Only members already reported to the GUI are listed. The count is returned even with a null
    // enumerator.
    if (enumerator != nullptr) {
        for (RoomletParticipant *participant : m_notifiedMembers)
            enumerator->participant(participant);
    }
    return static_cast<uint32_t>(m_notifiedMembers.size());
}

bool Roomlet::isMember(const Contact *contact) const
{
    // A member whose add event has not been popped yet does not count.
    for (RoomletParticipant *participant : m_notifiedMembers) {
        if (participant->getContact() == contact)
            return true;
    }
    return false;
}

// ---- Invitations ----

void Roomlet::inviteParticipants(const RoomletInvitation *items, RoomletParticipant **out, uint32_t count)
{
    lockEvents(__FILE__, __LINE__);
    // While the roomlet has no GUID, invitations are stored and sent later by
    // sendPendingInvitations.
    bool creating = wq_guid_null(&m_guid);
    if (creating) {
        // If the limit were 10 with 8 pending, inviting 5 leaves room for 2: out[2] to out[4]
        // become null and only the first 2 are kept.
        uint32_t room = ROOMLET_MAX_PENDING_INVITATIONS - m_pendingCount;
        if (count > room) {
            wq_printf("Truncating invited participants\n");
            if (out != nullptr) {
                for (uint32_t i = room; i < count; ++i)
                    out[i] = nullptr;
            }
            count = room;
        }
        for (uint32_t i = 0; i < count; ++i) {
            Contact *contact = items[i].contact;
            uint32_t slot = m_pendingCount + i;
            m_pendingInvitations[slot] = items[i];
            // Each pending slot holds one reference on its contact and one on its participant: an
            // added reference for an existing member, or the creation reference from the root.
            contact->addRef(this, __FILE__, __LINE__);
            RoomletParticipant *participant = findParticipantByContact(contact);
            if (participant != nullptr)
                participant->addRef(this, __FILE__, __LINE__);
            else
                participant = m_root->newRoomletMember(this, contact);
            m_pendingParticipants[slot] = participant;
            if (out != nullptr)
                out[i] = participant;
        }
        m_pendingCount += count;
        unlockEvents(__FILE__, __LINE__);
        return;
    }
    unlockEvents(__FILE__, __LINE__);

    for (uint32_t i = 0; i < count; ++i) {
        Contact *contact = items[i].contact;
        lockEvents(__FILE__, __LINE__);
        // The lookup and creation are done under the mutex, but the send is done without it.
        RoomletParticipant *participant = findParticipantByContact(contact);
        bool existing = participant != nullptr;
        if (!existing)
            participant = m_root->newRoomletMember(this, contact);
        unlockEvents(__FILE__, __LINE__);
        // out receives the participant without any reference for the caller.
        if (out != nullptr)
            out[i] = participant;
        if (existing || participant == nullptr)
            continue; // already a member or invited: nothing to send
        inviteMember(contact, participant);
        // From here the invitor keeps the invitee until the answer.
        lockEvents(__FILE__, __LINE__);
        // The invitor holds its own reference from here, so the creation reference is dropped.
        participant->release(this, __FILE__, __LINE__);
        unlockEvents(__FILE__, __LINE__);
    }
}

bool Roomlet::inviteMember(Contact *contact, RoomletParticipant *participant)
{
    char jid[MEMBER_JID_SIZE];
    lockEvents(__FILE__, __LINE__);
    // The JID and GUID are copied under the mutex so the send below can run without it; a contact
    // with no XMPP method cannot be invited.
    ContactMethod *xmpp = contact->findMethodOfType(CONTACT_METHOD_TYPE_XMPP);
    if (xmpp != nullptr)
        wq_string_copy(jid, sizeof jid, xmpp->getUri().c_str());
    WqGuid guid = m_guid;
    unlockEvents(__FILE__, __LINE__);
    if (xmpp == nullptr)
        return false;
    auto *invitor = new RoomletParticipantInvitor(this, participant);
    lockEvents(__FILE__, __LINE__);
    // The invitor is registered before the send, so an answer that arrives at once finds it in
    // invitorFinished.
    m_invitors.insert(invitor);
    unlockEvents(__FILE__, __LINE__);
    if (!m_root->sendAddMember(guid, jid, invitor)) {
        // Never answered: the invitor and its references go now.
        lockEvents(__FILE__, __LINE__);
        m_invitors.erase(invitor);
        unlockEvents(__FILE__, __LINE__);
        // Deleting the invitor runs its destructor, which releases its roomlet and participant
        // references.
        delete invitor;
        return false;
    }
    return true;
}

void Roomlet::sendPendingInvitations()
{
    RoomletInvitation invitations[ROOMLET_MAX_PENDING_INVITATIONS];
    RoomletParticipant *participants[ROOMLET_MAX_PENDING_INVITATIONS];
    lockEvents(__FILE__, __LINE__);
    // The slots are taken and cleared under the mutex, then each invitation is sent without it.
    uint32_t count = m_pendingCount;
    for (uint32_t i = 0; i < count; ++i) {
        invitations[i] = m_pendingInvitations[i];
        participants[i] = m_pendingParticipants[i];
        m_pendingParticipants[i] = nullptr;
    }
    m_pendingCount = 0;
    unlockEvents(__FILE__, __LINE__);
    for (uint32_t i = 0; i < count; ++i) {
        inviteMember(invitations[i].contact, participants[i]);
        lockEvents(__FILE__, __LINE__);
        // Each slot's two references are released after its invite, because the invitor took its
        // own references.
        invitations[i].contact->release(this, __FILE__, __LINE__);
        participants[i]->release(this, __FILE__, __LINE__);
        unlockEvents(__FILE__, __LINE__);
    }
}

void Roomlet::dropPendingInvitations()
{
    assertEventsLocked();
    // Releases both references of every stored slot; the caller holds the mutex.
    for (uint32_t i = 0; i < m_pendingCount; ++i) {
        m_pendingParticipants[i]->release(this, __FILE__, __LINE__);
        m_pendingInvitations[i].contact->release(this, __FILE__, __LINE__);
        m_pendingParticipants[i] = nullptr;
    }
    m_pendingCount = 0;
}

void Roomlet::invitorFinished(RoomletParticipantInvitor *invitor)
{
    lockEvents(__FILE__, __LINE__);
    auto invitorIt = m_invitors.find(invitor);
    // The invitor must have been registered by inviteMember. Only the set entry is removed here;
    // the handler deletes itself afterwards.
    WQ_ASSERT_TEXT(invitorIt != m_invitors.end(), "invitorIt != m_roomlet->m_invitors.end()");
    m_invitors.erase(invitorIt);
    unlockEvents(__FILE__, __LINE__);
}

} // namespace Models
} // namespace ClientCore
