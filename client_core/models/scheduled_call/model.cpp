/*
 * Holds one conference request. The constructor builds the wire request, schedule sends it once
 * with a CallScheduler as answer handler, and scheduleAnswered stores the GUID. Contacts added
 * before the GUID is known wait in m_pendingParticipants, each with a reference and an address
 * read when it was added; once the GUID is known, contacts are invited directly. m_guid and the
 * pending list are touched only under the events mutex, and sending happens after unlocking: the
 * list is swapped into a local vector first. Every request needs both an XMPP client and a
 * management server address from the root.
 */
#include "client_core/models/scheduled_call/model.h"

#include <cstring>

#include "client_core/models/contacts/contact.h"
#include "client_core/models/roomlet/model.h"
#include "client_core/models/scheduled_call/scheduler.h"
#include "client_core/wq_control/requests/text_field.h"

namespace ClientCore {
namespace Models {

// m_request is value-initialised, so any field not copied below stays zero.
ScheduledCall::ScheduledCall(ScheduledCallRootInterface *root, const ScheduleRequest &request)
    : Model(root->modelsBase(), false), m_root(root), m_request(), m_scheduleSent(false)
{
    wq_guid_clear(&m_guid);
    m_request.startTime = request.startTime;
    m_request.endTime = request.endTime;
    wq_guid_clear(&m_request.roomlet);
    // Without a roomlet, the request's roomlet GUID stays nil.
    if (request.roomlet != nullptr)
        request.roomlet->roomletGuid(&m_request.roomlet);
    // The caller's fields may lack their terminator: bound them first.
    const std::string name(request.name, strnlen(request.name, sizeof request.name));
    // Example: a passcode filling all 16 bytes without a terminator becomes a 16-character string
    // instead of reading past the array.
    const std::string passcode(request.passcode, strnlen(request.passcode, sizeof request.passcode));
    WqControl::copyTextField(m_request.name, name.c_str());
    WqControl::copyTextField(m_request.passcode, passcode.c_str());
}

ScheduledCall::~ScheduledCall()
{
    // Only contacts still pending hold a reference here; invite already released the others.
    for (PendingInvitation &pending : m_pendingParticipants)
        pending.contact->release(this, __FILE__, __LINE__);
}

const std::string &ScheduledCall::getModelName() const
{
    static const std::string name = "ScheduledCall";
    return name;
}

bool ScheduledCall::schedule()
{
    // The flag is set before the checks, so a call that failed for lack of a client or server is
    // never retried: a later schedule returns false.
    if (m_scheduleSent)
        return false;
    m_scheduleSent = true;
    Xmpp::CommonInterface *xmpp = m_root->xmppClient();
    const std::string server = m_root->managementServer();
    if (xmpp == nullptr || server.empty())
        return false;
    // The scheduler's constructor takes a reference on this call.
    auto *scheduler = new CallScheduler(this);
    if (!WqControl::ConferenceScheduler::send(m_request, scheduler, xmpp, server.c_str())) {
        // No answer will come: the scheduler and its reference go now.
        delete scheduler;
        return false;
    }
    // True only means the request went out; the answer comes through the scheduler.
    return true;
}

bool ScheduledCall::invitationAddress(const Contact *contact, uint32_t *protocolType, std::string *uri)
{
    const ContactMethod *method = contact->getPreferredMethod();
    // A method whose type has no protocol counts as unusable, and uri is left untouched.
    if (method == nullptr || !contactMethodTypeToProtocol(method->getType(), protocolType))
        return false;
    *uri = method->getUri();
    return true;
}

bool ScheduledCall::sendInvitation(const WqGuid &guid, uint32_t protocolType, const std::string &uri)
{
    Xmpp::CommonInterface *xmpp = m_root->xmppClient();
    const std::string server = m_root->managementServer();
    if (xmpp == nullptr || server.empty())
        return false;
    return WqControl::ScheduledParticipantInviter::send(guid, protocolType, uri.c_str(), nullptr, xmpp,
                                                        server.c_str());
}

void ScheduledCall::addParticipants(Contact *const *contacts, uint32_t count)
{
    std::vector<Contact *> now;
    lockEvents(__FILE__, __LINE__);
    // Read once under the mutex for the whole batch; the answer cannot change m_guid while the
    // lock is held.
    const bool known = !wq_guid_null(&m_guid);
    for (uint32_t i = 0; i < count; ++i) {
        if (contacts[i] == nullptr)
            continue;
        if (known) {
            now.push_back(contacts[i]);
            continue;
        }
        // An unusable contact is still kept with its reference, so invite can skip it and release
        // it.
        PendingInvitation pending{contacts[i], false, 0, std::string()};
        pending.usable = invitationAddress(contacts[i], &pending.protocolType, &pending.uri);
        contacts[i]->addRef(this, __FILE__, __LINE__);
        m_pendingParticipants.push_back(std::move(pending));
    }
    unlockEvents(__FILE__, __LINE__);
    // Sent after unlocking, since sending is done without the mutex; inviteParticipant reads the
    // GUID again.
    for (Contact *contact : now)
        inviteParticipant(contact);
}

void ScheduledCall::invitePendingParticipants()
{
    std::vector<PendingInvitation> list;
    lockEvents(__FILE__, __LINE__);
    const WqGuid guid = m_guid;
    if (!wq_guid_null(&guid))
        list.swap(m_pendingParticipants);
    unlockEvents(__FILE__, __LINE__);
    if (!list.empty())
        invite(guid, &list);
}

bool ScheduledCall::inviteParticipant(Contact *contact)
{
    const WqGuid guid = getGuid();
    uint32_t protocolType = 0;
    std::string uri;
    // A nil GUID returns false before the contact's address is looked at.
    if (wq_guid_null(&guid) || contact == nullptr || !invitationAddress(contact, &protocolType, &uri))
        return false;
    // The send result is not checked; true means an invitation was attempted.
    sendInvitation(guid, protocolType, uri);
    return true;
}

void ScheduledCall::invite(const WqGuid &guid, std::vector<PendingInvitation> *list)
{
    for (const PendingInvitation &pending : *list) {
        // Unusable entries send nothing but are still released below.
        if (pending.usable)
            sendInvitation(guid, pending.protocolType, pending.uri);
    }
    lockEvents(__FILE__, __LINE__);
    // Released under the mutex, as the destructor does.
    for (PendingInvitation &pending : *list)
        pending.contact->release(this, __FILE__, __LINE__);
    unlockEvents(__FILE__, __LINE__);
    // Emptied so the caller's vector holds no released contacts.
    list->clear();
}

void ScheduledCall::cancel()
{
    const WqGuid guid = getGuid();
    if (wq_guid_null(&guid))
        return;
    Xmpp::CommonInterface *xmpp = m_root->xmppClient();
    const std::string server = m_root->managementServer();
    if (xmpp != nullptr && !server.empty())
        WqControl::ConferenceCanceller::send(guid, nullptr, xmpp, server.c_str());
}

bool ScheduledCall::sameParticipants(const ScheduledCall &other) const
{
    if (m_participants.size() != other.m_participants.size())
        return false;
    // The sizes are equal and sets hold no duplicates, so finding every member of this one in the
    // other proves the sets equal: {A,B} against {B,A} matches, {A,B} against {A,C} fails on B.
    for (Contact *contact : m_participants) {
        if (other.m_participants.count(contact) == 0)
            return false;
    }
    return true;
}

bool ScheduledCall::matchesSearchString(const char *) const
{
    return false;
}

ScheduledCallEvent *ScheduledCall::popEvent()
{
    // The mutex covers only the pop; nothing is applied.
    lockEvents(__FILE__, __LINE__);
    ScheduledCallEvent *event = Model::popEvent<ScheduledCallEvent>();
    unlockEvents(__FILE__, __LINE__);
    return event;
}

bool ScheduledCall::hasGuid() const
{
    const WqGuid guid = getGuid();
    return !wq_guid_null(&guid);
}

WqGuid ScheduledCall::getGuid() const
{
    lockEvents(__FILE__, __LINE__);
    // Copied under the mutex because scheduleAnswered writes it from the answer path.
    const WqGuid guid = m_guid;
    unlockEvents(__FILE__, __LINE__);
    return guid;
}

std::vector<Contact *> ScheduledCall::pendingParticipants() const
{
    std::vector<Contact *> out;
    lockEvents(__FILE__, __LINE__);
    // A snapshot in list order.
    for (const PendingInvitation &pending : m_pendingParticipants)
        out.push_back(pending.contact);
    unlockEvents(__FILE__, __LINE__);
    return out;
}

void ScheduledCall::scheduleAnswered(const WqGuid *guid)
{
    // A failed answer stores nothing: the GUID stays nil and pending contacts keep their
    // references until the destructor.
    if (guid == nullptr)
        return;
    std::vector<PendingInvitation> list;
    lockEvents(__FILE__, __LINE__);
    // The GUID and the list change in one locked step, so addParticipants either appends before
    // the swap or sees the GUID and sends directly.
    m_guid = *guid;
    list.swap(m_pendingParticipants);
    unlockEvents(__FILE__, __LINE__);
    // The contacts added while the answer was on its way are invited now
    // rather than waiting for a caller to remember them.
    if (!list.empty())
        invite(*guid, &list);
}

} // namespace Models
} // namespace ClientCore
