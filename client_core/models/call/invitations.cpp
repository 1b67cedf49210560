// Inviting people into a call, and the call's custom invitation text.

#include "client_core/models/call/call.h"

#include "client_core/models/call/invite_retriever.h"
#include "client_core/models/call/invitor.h"
#include "client_core/models/call/requests.h"
#include "client_core/models/contacts/contact.h"
#include "client_core/models/participants/list.h"
#include "client_core/models/participants/participation.h"
#include "common/wq_environment/wq_assert.h"

namespace ClientCore {
namespace Models {

namespace {

// The wire's invitee types; a type with none is sent as unknown.
uint32_t inviteTypeOf(uint32_t methodType)
{
    // XMPP, SIP, phone and mailto map to themselves; every other type, meeting included, is sent
    // as 0.
    switch (methodType) {
    case CONTACT_METHOD_TYPE_XMPP:
    case CONTACT_METHOD_TYPE_SIP:
    case CONTACT_METHOD_TYPE_PHONE:
    case CONTACT_METHOD_TYPE_MAILTO:
        return methodType;
    default:
        return 0;
    }
}

// A method that can carry an invitation: e-mail only announces one and a
// meeting is no address at all.
bool usableForInvitation(const ContactMethod *method)
{
    // A null method counts as unusable.
    return method != nullptr && method->getType() != CONTACT_METHOD_TYPE_MAILTO &&
           method->getType() != CONTACT_METHOD_TYPE_MEETING;
}

} // namespace

// Follows one of two paths. With no instance yet, each invitee is recorded as pending and sent
// once the media session connects. With an instance, each invitee is added and sent immediately.
// When out is given it must hold count entries, and each entry gets a reference held for holder.
void Call::inviteParticipants(const void *holder, const CallInvitee *invitees, CallParticipation **out, uint32_t count)
{
    if (wq_guid_null(&m_instanceGuid)) {
        // Nothing is sent on this path, so the whole batch runs under one hold of the lock.
        lockEvents(__FILE__, __LINE__);
        for (uint32_t i = 0; i < count; ++i) {
            CallParticipation *p = m_participantList->addLocalInvitee(invitees[i].contact, invitees[i].method);
            m_participantList->markInvitedLocally(p);
            // The pending list keeps the creation reference; one more for
            // the caller when it asked for the participations.
            m_pendingInvites.push_back({invitees[i].contact, invitees[i].method, p});
            if (out != nullptr) {
                p->addRef(holder, __FILE__, __LINE__);
                out[i] = p;
            }
            m_participantList->queueListEvent(ParticipantListEvent::EVENT_TYPE_INVITED_LOCALLY, p);
        }
        unlockEvents(__FILE__, __LINE__);
        return;
    }
    // The lock is dropped around sendInvitation, which takes it itself while making the request.
    for (uint32_t i = 0; i < count; ++i) {
        lockEvents(__FILE__, __LINE__);
        CallParticipation *p = m_participantList->addLocalInvitee(invitees[i].contact, invitees[i].method);
        m_participantList->markInvitedLocally(p);
        m_participantList->queueListEvent(ParticipantListEvent::EVENT_TYPE_INVITED_LOCALLY, p);
        unlockEvents(__FILE__, __LINE__);
        sendInvitation(invitees[i], p);
        lockEvents(__FILE__, __LINE__);
        if (out != nullptr) {
            // The creation reference becomes the caller's.
            p->addRef(holder, __FILE__, __LINE__);
            out[i] = p;
        }
        // Released only after the send, so the participation stays alive through sendInvitation
        // even when out is null.
        p->release(this, __FILE__, __LINE__);
        unlockEvents(__FILE__, __LINE__);
    }
}

// Chooses the method to invite by. The user himself is invited only by XMPP. Anyone else is
// invited by the given method if it is usable, otherwise by XMPP, SIP or phone, and finally by the
// preferred method unless that is a meeting. Returns false when nothing was sent, after the
// invitor has reported the failure.
bool Call::sendInvitation(const CallInvitee &invitee, CallParticipation *participation)
{
    lockEvents(__FILE__, __LINE__);
    bool self = invitee.contact == m_callRoot->localContact();
    unlockEvents(__FILE__, __LINE__);
    const ContactMethod *method = invitee.method;
    if (self) {
        // The user himself is invited only to his own XMPP address (to
        // bring this client into the call).
        if (method == nullptr || method->getType() != CONTACT_METHOD_TYPE_XMPP)
            method = nullptr;
    } else if (!usableForInvitation(method)) {
        method = invitee.contact->findMethodOfType(CONTACT_METHOD_TYPE_XMPP);
        if (method == nullptr)
            method = invitee.contact->findMethodOfType(CONTACT_METHOD_TYPE_SIP);
        if (method == nullptr)
            method = invitee.contact->findMethodOfType(CONTACT_METHOD_TYPE_PHONE);
        if (method == nullptr) {
            method = invitee.contact->getPreferredMethod();
            if (method != nullptr && method->getType() == CONTACT_METHOD_TYPE_MEETING)
                method = nullptr;
        }
    }
    // Made before the method check so that both failure paths report through it.
    auto *invitor = new ParticipantInvitor(participation, this);
    // An invitee nobody can reach, or an invitation that could not be
    // sent, fails now rather than ringing for ever.
    if (method == nullptr) {
        invitor->failed(CALL_REQUEST_NOT_SENT);
        return false;
    }
    lockEvents(__FILE__, __LINE__);
    WqGuid instance = m_instanceGuid;
    unlockEvents(__FILE__, __LINE__);
    // The instance is copied under the lock, and the request is made outside it.
    if (!m_callRoot->callRequests()->addConferenceParticipant(instance, inviteTypeOf(method->getType()),
                                                              method->getUri().c_str(), invitor)) {
        invitor->failed(CALL_REQUEST_NOT_SENT);
        return false;
    }
    return true;
}

void Call::invitePendingParticipants()
{
    lockEvents(__FILE__, __LINE__);
    std::vector<PendingInvite> pending;
    // Swapping empties the pending list in one step under the lock, so each invitation can then be
    // sent unlocked.
    pending.swap(m_pendingInvites);
    unlockEvents(__FILE__, __LINE__);
    for (PendingInvite &invite : pending) {
        sendInvitation(CallInvitee{invite.contact, invite.method}, invite.participation);
        lockEvents(__FILE__, __LINE__);
        // Each entry's kept creation reference is released after its send.
        invite.participation->release(this, __FILE__, __LINE__);
        unlockEvents(__FILE__, __LINE__);
    }
}

bool Call::clearPendingInvites()
{
    // Only a call still CREATING drops its pending invites; otherwise the list is left and false
    // is returned.
    if (m_state != CALL_STATE_CREATING)
        return false;
    lockEvents(__FILE__, __LINE__);
    releasePendingInvites();
    unlockEvents(__FILE__, __LINE__);
    return true;
}

bool Call::uninviteParticipant(CallParticipation *participation)
{
    if (participation == nullptr)
        return false;
    lockEvents(__FILE__, __LINE__);
    WqGuid guid = participation->getParticipationGuid();
    unlockEvents(__FILE__, __LINE__);
    // A participation with no GUID yet cannot be withdrawn from the service, so false is returned.
    return !wq_guid_null(&guid) && m_callRoot->callRequests()->removeConferenceParticipant(guid);
}

// Returns true for any non-null contact, whatever the outcome of the send.
bool Call::inviteParticipant(const void *, Contact *contact, ContactMethod *method)
{
    if (contact == nullptr)
        return false;
    CallInvitee invitee{contact, method};
    inviteParticipants(nullptr, &invitee, nullptr, 1);
    return true;
}

std::string Call::getCustomInvite(const char *language, uint64_t *waitMs, bool *final)
{
    // Runs only when CustomInvite decides that a request is due. If the request cannot be made,
    // the retriever is deleted here and the false return makes get schedule a retry.
    auto send = [this, language]() {
        lockEvents(__FILE__, __LINE__);
        WqGuid configured = m_configuredGuid;
        unlockEvents(__FILE__, __LINE__);
        auto *retriever = new ConferenceInviteRetriever(this);
        if (m_callRoot->callRequests()->conferenceInvite(configured, language, retriever))
            return true;
        delete retriever;
        return false;
    };
    return m_customInvite.get(m_callRoot->hasManagementServer(), send, waitMs, final);
}

void Call::customInviteReceived(const std::string &text, int64_t lifetimeSeconds)
{
    // The caller holds the lock. The text reaches CustomInvite only when the queued event is
    // popped.
    assertEventsLocked();
    queueEvent(new ServerObjectEventCustomInviteTextChanged(text, lifetimeSeconds), __FILE__, __LINE__);
}

void Call::customInviteFailed(uint32_t status)
{
    assertEventsLocked();
    queueEvent(new ServerObjectEventCustomInviteFailure(status), __FILE__, __LINE__);
}

} // namespace Models
} // namespace ClientCore
