/*
 * Keeps the participant list of one call. On the XMPP receive thread, the subscription's entry
 * callbacks take the events mutex, find or create a call participation for each entry's active
 * GUID, and queue list events. On the GUI thread, popEvent applies each event to the active and
 * invited sets and then hands it out. Those two sets each hold one reference per participation,
 * while m_participants records every participation registered through participationCreated and
 * participationDestroyed. The subscription is deleted, and told of suspension or extras, only
 * through runAfterUnlock. Recorder entries never become participations; they only switch the
 * recording flag.
 */
#include "client_core/models/participants/list.h"

#include <cstring>

#include "client_core/models/contacts/contact.h"
#include "client_core/models/participants/call_interface.h"
#include "client_core/models/participants/participation.h"
#include "common/text_utils/wq_printf/text_writer.h"
#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/wq_environment/wq_assert.h"

namespace ClientCore {
namespace Models {

namespace {

const std::string MODEL_NAME = "ParticipantList";
// Size of the stack buffers that entry XMPP addresses and URIs are read into.
constexpr uint32_t ADDRESS_SIZE = 257;

// A URI's scheme as a contact method type; *rest gets what follows it.
uint32_t splitUriScheme(const char *uri, const char **rest)
{
    // Prefixes are tried in table order and the first match wins.
    static const struct {
        const char *scheme;
        uint32_t type;
    } schemes[] = {{"sip:", CONTACT_METHOD_TYPE_SIP},
                   {"xmpp:", CONTACT_METHOD_TYPE_XMPP},
                   {"phone:", CONTACT_METHOD_TYPE_PHONE},
                   {"mailto:", CONTACT_METHOD_TYPE_MAILTO}};
    // Example: "sip:user@host" returns the SIP type, and *rest points at "user@host".
    for (const auto &s : schemes) {
        size_t length = std::strlen(s.scheme);
        if (std::strncmp(uri, s.scheme, length) == 0) {
            *rest = uri + length;
            return s.type;
        }
    }
    *rest = uri;
    // With no known prefix the whole URI is the address, so "user@host" comes back untyped and
    // unchanged.
    return CONTACT_METHOD_TYPE_UNTYPED;
}

std::string guidKey(const WqGuid &guid)
{
    // The GUID's raw bytes, with their length given explicitly so that zero bytes are kept, make a
    // std::string key for the recording set.
    return std::string(reinterpret_cast<const char *>(&guid), sizeof guid);
}

} // namespace

ParticipantListEvent::ParticipantListEvent(EVENT_TYPE type, CallParticipation *participation,
                                           CallParticipation *other)
    : ModelEventBase(type), m_participation(participation), m_other(other)
{
    // Each event keeps its participations alive until it is deleted; the destructor releases them
    // in reverse order.
    referenceModel(m_participation, __FILE__, __LINE__);
    referenceModel(m_other, __FILE__, __LINE__);
}

ParticipantListEvent::~ParticipantListEvent()
{
    releaseModel(m_other, __FILE__, __LINE__);
    releaseModel(m_participation, __FILE__, __LINE__);
}

// The suspended flag starts from the root's, so the first subscription is created in the right
// mode.
ParticipantList::ParticipantList(ParticipantsRootInterface *root, CallInterface *call)
    : Model(root->modelsBase(), false), m_root(root), m_participantList(nullptr), m_suspended(root->isSuspended()),
      m_extrasEnabled(false), m_instanceGuid(), m_call(call), m_recording(false)
{
}

ParticipantList::~ParticipantList()
{
    // Every participation must have been destroyed before its list is.
    WQ_ASSERT(m_participants.empty());
    // The sets hold references, so they are empty once no participation
    // is left. The subscription goes once the mutex is released: closing it
    // takes the receive side's locks.
    ParticipantListSubscription *subscription = m_participantList;
    m_participantList = nullptr;
    if (subscription != nullptr)
        m_user->runAfterUnlock([subscription] { delete subscription; });
}

const std::string &ParticipantList::getModelName() const
{
    return MODEL_NAME;
}

// ---- The call's operations ----

bool ParticipantList::setInstance(const WqGuid *instance, const char *serverName)
{
    // A null instance becomes the zero GUID, which means no subscription.
    WqGuid guid = {};
    if (instance != nullptr)
        guid = *instance;
    // The server name is cut to 255 characters, both for storage and for the comparison below.
    std::string name = serverName != nullptr ? std::string(serverName).substr(0, 255) : std::string();
    lockEvents(__FILE__, __LINE__);
    // The same instance and server again changes nothing and returns false.
    bool same = wq_guid_equal(&guid, &m_instanceGuid) && name == m_serverName;
    // The result is true only when an earlier instance is replaced or cleared. Example: none to G
    // gives false, G to H gives true, and G to none gives true.
    bool hadInstance = !wq_guid_null(&m_instanceGuid);
    ParticipantListSubscription *old = nullptr;
    // Copied under the mutex for use after it is released.
    bool suspended = m_suspended;
    bool extras = m_extrasEnabled;
    if (!same) {
        old = m_participantList;
        m_participantList = nullptr;
        m_instanceGuid = guid;
        m_serverName = name;
        // Deleted without the mutex (its receive thread may wait for it),
        // also when the caller holds it (the call's destructor).
        if (old != nullptr)
            m_user->runAfterUnlock([old] { delete old; });
    }
    unlockEvents(__FILE__, __LINE__);
    if (same)
        return false;
    // The new subscription is created without the mutex and stored under it afterwards. Callbacks
    // that arrive before then already find this list.
    if (!wq_guid_null(&guid)) {
        WQ_ASSERT(!isDestroyed());
        ParticipantListSubscription *subscription =
            m_root->createParticipantListSubscription(this, guid, name.c_str(), suspended);
        if (subscription != nullptr)
            subscription->setExtrasEnabled(extras);
        lockEvents(__FILE__, __LINE__);
        m_participantList = subscription;
        unlockEvents(__FILE__, __LINE__);
    }
    return hadInstance;
}

// The removal type follows the participant's last in-call state, so apply looks for it in the set
// it was last put in: active for removed, invited for invited-removed.
void ParticipantList::queueRemoved(CallParticipation *participation)
{
    queueListEvent(participation->m_lastWasInCall ? ParticipantListEvent::EVENT_TYPE_REMOVED
                                                  : ParticipantListEvent::EVENT_TYPE_INVITED_REMOVED,
                   participation);
}

// Participations already removed or already destroyed are skipped, so none gets a second removal
// event.
void ParticipantList::markAllRemoved()
{
    assertEventsLocked();
    for (CallParticipation *participation : m_participants) {
        if (participation->m_removed || participation->isDestroyed())
            continue;
        participation->m_removed = true;
        queueRemoved(participation);
    }
}

// Expects the subscription to be gone already. After this no notification reaches the call or the
// activity list, because m_call is null.
void ParticipantList::detachFromCall()
{
    assertEventsLocked();
    WQ_ASSERT(m_participantList == 0);
    markAllRemoved();
    m_call = nullptr;
}

// A locally invited contact gets a participation with no participation GUID, so
// findParticipationByGuid can never revive it.
CallParticipation *ParticipantList::addLocalInvitee(Contact *contact, ContactMethod *method)
{
    assertEventsLocked();
    WQ_ASSERT(contact);
    CallParticipation *participation = m_root->newCallParticipation(m_call, this, contact, method, nullptr);
    WQ_ASSERT(participation);
    queueListEvent(ParticipantListEvent::EVENT_TYPE_INVITED_ADDED, participation);
    // Marked not in call, so a later removal queues invited-removed and matches the invited set.
    participation->m_lastWasInCall = false;
    // The event and then the invited set hold it; the creation reference
    // is the caller's.
    return participation;
}

void ParticipantList::markInvitedLocally(CallParticipation *participation)
{
    assertEventsLocked();
    participation->m_invitedLocally = true;
}

void ParticipantList::markGone(CallParticipation *participation)
{
    assertEventsLocked();
    participation->m_removed = true;
}

void ParticipantList::queueParticipationRemoved(CallParticipation *participation)
{
    assertEventsLocked();
    queueRemoved(participation);
}

// The caller holds the events mutex; the event takes its own references on the participations.
void ParticipantList::queueListEvent(ParticipantListEvent::EVENT_TYPE type, CallParticipation *participation,
                                     CallParticipation *other)
{
    assertEventsLocked();
    Model::queueEvent(new ParticipantListEvent(type, participation, other), __FILE__, __LINE__);
}

// Only the flag changes under the mutex; the subscription call is deferred like its deletion, so
// it runs before any later deletion.
void ParticipantList::setSuspended(bool suspended)
{
    lockEvents(__FILE__, __LINE__);
    m_suspended = suspended;
    // The receiver is told once the mutex is released; its deletion is
    // handed over the same way, so it comes after.
    if (ParticipantListSubscription *subscription = m_participantList)
        m_user->runAfterUnlock([subscription, suspended] { subscription->setSuspended(suspended); });
    unlockEvents(__FILE__, __LINE__);
}

void ParticipantList::setExtrasEnabled(bool enabled)
{
    lockEvents(__FILE__, __LINE__);
    m_extrasEnabled = enabled;
    if (ParticipantListSubscription *subscription = m_participantList)
        m_user->runAfterUnlock([subscription, enabled] { subscription->setExtrasEnabled(enabled); });
    unlockEvents(__FILE__, __LINE__);
}

// m_participants is the registry that the GUID and JID lookups and popEvent's known check rely on.
void ParticipantList::participationCreated(CallParticipation *participation)
{
    assertEventsLocked();
    m_participants.insert(participation);
}

void ParticipantList::participationDestroyed(CallParticipation *participation)
{
    assertEventsLocked();
    m_participants.erase(participation);
}

// ---- Queries ----

uint32_t ParticipantList::enumerateActiveParticipants(ParticipantListEnumerator *enumerator) const
{
    // A null enumerator only counts; the sets are the GUI thread's, filled by apply.
    if (enumerator != nullptr) {
        for (CallParticipation *p : m_activeParticipants)
            enumerator->participant(p);
    }
    return static_cast<uint32_t>(m_activeParticipants.size());
}

uint32_t ParticipantList::enumerateInvitedParticipants(ParticipantListEnumerator *enumerator) const
{
    if (enumerator != nullptr) {
        for (CallParticipation *p : m_invitedParticipants)
            enumerator->participant(p);
    }
    return static_cast<uint32_t>(m_invitedParticipants.size());
}

// Counts over every registered participation that has the local-invite flag, whichever set it is
// in.
uint32_t ParticipantList::enumerateLocallyInvitedParticipants(ParticipantListEnumerator *enumerator) const
{
    uint32_t count = 0;
    for (CallParticipation *p : m_participants) {
        if (!p->m_invitedLocally)
            continue;
        ++count;
        if (enumerator != nullptr)
            enumerator->participant(p);
    }
    return count;
}

bool ParticipantList::isActive(const CallParticipation *participation) const
{
    // const_cast only so that the set of non-const pointers can be searched.
    return m_activeParticipants.count(const_cast<CallParticipation *>(participation)) != 0;
}

bool ParticipantList::isContactActive(const Contact *contact) const
{
    for (CallParticipation *p : m_activeParticipants) {
        if (p->getContact() == contact)
            return true;
    }
    return false;
}

CallParticipation *ParticipantList::findParticipantByUid(uint32_t uid) const
{
    // Only active participants can be found by uid.
    for (CallParticipation *p : m_activeParticipants) {
        if (p->getUid() == uid)
            return p;
    }
    return nullptr;
}

// A participation whose last reference went stays in m_participants until
// the shell deletes it; it must not be found, or it would be revived.
CallParticipation *ParticipantList::findParticipationByGuid(const WqGuid &guid) const
{
    for (CallParticipation *p : m_participants) {
        if (!p->isDestroyed() && wq_guid_equal(&p->m_participationGuid, &guid))
            return p;
    }
    return nullptr;
}

CallParticipation *ParticipantList::findParticipationByJid(const char *uri) const
{
    // uri is matched as an XMPP address against each contact's methods; destroyed participations
    // are skipped as in the GUID lookup.
    for (CallParticipation *p : m_participants) {
        if (!p->isDestroyed() && p->getContact() != nullptr &&
            p->getContact()->matchesContactMethod(CONTACT_METHOD_TYPE_XMPP, uri, 0, nullptr))
            return p;
    }
    return nullptr;
}

CallParticipation *ParticipantList::getFocusedParticipant() const
{
    // The first focused participant in set order, or null.
    for (CallParticipation *p : m_activeParticipants) {
        if (p->isFocused())
            return p;
    }
    return nullptr;
}

bool ParticipantList::isRecording() const
{
    return m_recording;
}

// ---- Entry handlers ----

Contact *ParticipantList::findEntryContact(const ParticipantListEntryInterface *entry, uint32_t sourceFlags,
                                           const char *name, ContactMethod **method)
{
    // The XMPP address wins over the URI. Guests found by address are marked participant-only. The
    // contact comes back with a reference that the caller releases.
    char address[ADDRESS_SIZE] = "";
    if (entry->getXmppAddress(address, sizeof address) && address[0] != '\0') {
        Contact *contact = m_root->findOrCreateContact(CONTACT_METHOD_TYPE_XMPP, address, sourceFlags, name, method);
        if (contact != nullptr && entry->isGuest())
            contact->setParticipantOnly(true);
        return contact;
    }
    char uri[ADDRESS_SIZE] = "";
    // A URI that is only a scheme, such as "sip:", leaves an empty rest and gives no contact.
    if (entry->getUri(uri, sizeof uri) && uri[0] != '\0') {
        const char *rest = uri;
        uint32_t type = splitUriScheme(uri, &rest);
        if (rest[0] != '\0')
            return m_root->findOrCreateContact(type, rest, sourceFlags, name, method);
    }
    return nullptr;
}

// Recorders are counted by their active GUIDs.
void ParticipantList::recordingEntry(const ParticipantListEntryInterface *entry, bool present)
{
    // The recorder is no participant, but users must see that the call is
    // being recorded.
    WqGuid guid = {};
    entry->getActiveGuid(&guid);
    bool before = !m_recordingGuids.empty();
    if (present)
        m_recordingGuids.insert(guidKey(guid));
    else
        m_recordingGuids.erase(guidKey(guid));
    // An event is queued only when the set goes between empty and not empty. Example: recorders A
    // and B are added, then removed. Adding A queues one event, adding B queues none, removing A
    // queues none, and removing B queues one.
    if (before != !m_recordingGuids.empty())
        queueListEvent(ParticipantListEvent::EVENT_TYPE_RECORDING_CHANGED, nullptr);
}

// Any info change is sent as an event on the participation itself, so the participation applies it
// on its own pop. The list then queues focus, joined and left events from the entry's state.
void ParticipantList::modifyParticipation(CallParticipation *participation,
                                          const ParticipantListEntryInterface *entry)
{
    ContactMethod *method = nullptr;
    Contact *contact = findEntryContact(entry, CONTACT_SOURCE_FAVOURITES, nullptr, &method);
    auto *event = new CallParticipationEvent(CallParticipationEvent::EVENT_TYPE_INFO_CHANGED, contact);
    readParticipationInfo(*entry, &event->info);
    participation->queueEvent(event, __FILE__, __LINE__);
    if (contact != nullptr)
        contact->release(m_root, __FILE__, __LINE__);
    // Focus is queued only when the entry is focused and the participation is not yet; losing
    // focus queues nothing here.
    if (entry->isFocused() && !participation->isFocused())
        queueListEvent(ParticipantListEvent::EVENT_TYPE_FOCUS_CHANGED, participation);
    // Example: a participation last in call whose entry now reports ringing (2) gets a left event,
    // which moves it to the invited set when popped.
    if (participantStateInCall(entry->getState())) {
        if (!participation->m_lastWasInCall)
            queueListEvent(ParticipantListEvent::EVENT_TYPE_JOINED, participation);
        participation->m_lastWasInCall = true;
    } else {
        if (participation->m_lastWasInCall)
            queueListEvent(ParticipantListEvent::EVENT_TYPE_LEFT, participation);
        participation->m_lastWasInCall = false;
    }
}

// Recorder entries stop here and never become participations.
void ParticipantList::participantAdded(const ParticipantListEntryInterface *entry)
{
    lockEvents(__FILE__, __LINE__);
    if (entry->isRecording()) {
        recordingEntry(entry, true);
        unlockEvents(__FILE__, __LINE__);
        return;
    }
    WqGuid guid = {};
    entry->getActiveGuid(&guid);
    bool inCall = participantStateInCall(entry->getState());
    CallParticipation *participation = findParticipationByGuid(guid);
    // A GUID that is still listed is treated as a modify, so the subscription may report the same
    // entry twice.
    if (participation != nullptr && !participation->m_removed) {
        // Added again while listed (the subscription re-reported it): a
        // modify, never a broken invariant.
        modifyParticipation(participation, entry);
        unlockEvents(__FILE__, __LINE__);
        return;
    }
    // A removed participation with this GUID is brought back as the same object, so its removal
    // and re-adding events apply in order.
    if (participation != nullptr) {
        // It had gone and comes back: revived in place.
        participation->m_removed = false;
        queueListEvent(inCall ? ParticipantListEvent::EVENT_TYPE_ADDED : ParticipantListEvent::EVENT_TYPE_INVITED_ADDED,
                       participation);
        participation->m_lastWasInCall = inCall;
    } else {
        char name[CALL_PARTICIPATION_NAME_SIZE] = "";
        entry->getName(name, sizeof name);
        Contact *contact = nullptr;
        ContactMethod *method = nullptr;
        // A non-guest entry carrying one of this client's own active GUIDs is the local user; the
        // reference taken here balances the release below.
        if (!entry->isGuest() && m_call != nullptr && m_call->isOwnActiveGuid(guid)) {
            contact = m_root->localContact();
            if (contact != nullptr)
                contact->addRef(m_root, __FILE__, __LINE__);
        } else {
            contact = findEntryContact(entry, CONTACT_SOURCE_PARTICIPANT_LIST, name, &method);
        }
        // The participation gets this entry's GUID, so later modify and remove calls find it.
        participation = m_root->newCallParticipation(m_call, this, contact, method, &guid);
        WQ_ASSERT(participation);
        queueListEvent(inCall ? ParticipantListEvent::EVENT_TYPE_ADDED : ParticipantListEvent::EVENT_TYPE_INVITED_ADDED,
                       participation);
        participation->m_lastWasInCall = inCall;
        if (contact != nullptr)
            contact->release(m_root, __FILE__, __LINE__);
        // The creation reference is given back because the queued event now keeps the
        // participation alive until apply gives it a set reference.
        participation->release(m_root, __FILE__, __LINE__);
    }
    // New and revived participations take the entry's info directly, without an info-changed
    // event.
    readParticipationInfo(*entry, &participation->m_info);
    if (entry->isFocused())
        queueListEvent(ParticipantListEvent::EVENT_TYPE_FOCUS_CHANGED, participation);
    // A call named after its participants must redraw its name on every addition and removal.
    if (m_call != nullptr && !m_call->hasOwnName())
        m_call->queueInfoChanged();
    unlockEvents(__FILE__, __LINE__);
}

void ParticipantList::participantModified(const ParticipantListEntryInterface *entry)
{
    lockEvents(__FILE__, __LINE__);
    if (!entry->isRecording()) {
        WqGuid guid = {};
        entry->getActiveGuid(&guid);
        // Iterates over a copy of the registry. Unlike participantAdded, it touches every live
        // participation with the GUID, removed ones included.
        for (CallParticipation *participation : Set(m_participants)) {
            if (!participation->isDestroyed() && wq_guid_equal(&participation->m_participationGuid, &guid))
                modifyParticipation(participation, entry);
        }
    }
    unlockEvents(__FILE__, __LINE__);
}

void ParticipantList::participantRemoved(const ParticipantListEntryInterface *entry)
{
    lockEvents(__FILE__, __LINE__);
    if (entry->isRecording()) {
        recordingEntry(entry, false);
        unlockEvents(__FILE__, __LINE__);
        return;
    }
    WqGuid guid = {};
    entry->getActiveGuid(&guid);
    // An unknown GUID queues no removal, but the call's name is still refreshed.
    CallParticipation *participation = findParticipationByGuid(guid);
    if (participation != nullptr) {
        participation->m_removed = true;
        queueRemoved(participation);
    }
    if (m_call != nullptr && !m_call->hasOwnName())
        m_call->queueInfoChanged();
    unlockEvents(__FILE__, __LINE__);
}

// ---- Pop ----

void ParticipantList::reportParticipantsChanged()
{
    lockEvents(__FILE__, __LINE__);
    // The activity list is told only for calls that are not held in a roomlet, and never once the
    // call has gone.
    bool roomletCall = m_call == nullptr || m_call->hasRoomletGuid();
    CallInterface *call = m_call;
    unlockEvents(__FILE__, __LINE__);
    if (!roomletCall)
        m_root->activityCallParticipantsChanged(call);
}

void ParticipantList::updatePointToPoint()
{
    // The first three non-local active participants, in set order; slots beyond the count stay
    // null.
    Contact *contacts[3] = {nullptr, nullptr, nullptr};
    uint32_t n = 0;
    for (CallParticipation *p : m_activeParticipants) {
        if (n == 3)
            break;
        if (p->isLocal())
            continue;
        contacts[n++] = p->getContact();
    }
    lockEvents(__FILE__, __LINE__);
    if (m_call != nullptr)
        m_call->setPointToPointInfo(contacts[0], contacts[1], contacts[2]);
    unlockEvents(__FILE__, __LINE__);
}

// Runs on the GUI thread. The sets are changed without the mutex, and the call's state is read
// once under it.
bool ParticipantList::apply(ParticipantListEvent *event)
{
    CallParticipation *p = event->getParticipation();
    bool active = m_activeParticipants.count(p) != 0;
    bool invited = m_invitedParticipants.count(p) != 0;
    // A list whose call has gone tells the activity list nothing.
    auto notify = [this](void (ParticipantsRootInterface::*what)(CallInterface *), CallInterface *c) {
        if (c != nullptr)
            (m_root->*what)(c);
    };
    auto total = [this]() { return m_activeParticipants.size() + m_invitedParticipants.size(); };
    auto refuse = [event](const char *what) {
        wq_printf("$YELLOW$ParticipantList: event %d dropped, %s\n", static_cast<int>(event->getType()), what);
        return false;
    };
    lockEvents(__FILE__, __LINE__);
    int32_t callState = m_call != nullptr ? m_call->getState() : 0;
    bool callHasActiveGuid = m_call != nullptr && m_call->hasActiveGuid();
    CallInterface *call = m_call;
    unlockEvents(__FILE__, __LINE__);

    switch (event->getType()) {
    // An added participant that is still in the invited set moves over and keeps its reference;
    // otherwise it gets the set's reference. Activity starts with the first active participant
    // unless the call is already invited, in call or on hold.
    case ParticipantListEvent::EVENT_TYPE_ADDED:
        if (active)
            return refuse("already active");
        if (invited) {
            // Revived before its invited remove was popped: it moves.
            m_invitedParticipants.erase(p);
        } else {
            lockEvents(__FILE__, __LINE__);
            p->addRef(this, __FILE__, __LINE__);
            unlockEvents(__FILE__, __LINE__);
        }
        p->m_invitedLocally = false;
        p->m_everInCall = true;
        m_activeParticipants.insert(p);
        if (m_activeParticipants.size() == 1 && callState != CALL_STATE_INVITED && callState != CALL_STATE_IN_CALL &&
            callState != CALL_STATE_ON_HOLD)
            notify(&ParticipantsRootInterface::activityCallStarted, call);
        // Totals 2 and 3 are the sizes at which the participants are reported again to the
        // activity list.
        if (total() == 2 || total() == 3)
            reportParticipantsChanged();
        break;
    // Removing the last active participant ends the activity only when the call has no active GUID
    // of its own.
    case ParticipantListEvent::EVENT_TYPE_REMOVED:
        if (!active)
            return refuse("not active");
        m_activeParticipants.erase(p);
        lockEvents(__FILE__, __LINE__);
        p->release(this, __FILE__, __LINE__);
        unlockEvents(__FILE__, __LINE__);
        if (m_activeParticipants.empty() && !callHasActiveGuid)
            notify(&ParticipantsRootInterface::activityCallEnded, call);
        if (total() == 2)
            reportParticipantsChanged();
        break;
    // A participation revived as invited before its active removal was popped moves from the
    // active set and keeps its reference.
    case ParticipantListEvent::EVENT_TYPE_INVITED_ADDED:
        if (invited)
            return refuse("already invited");
        if (active) {
            m_activeParticipants.erase(p); // revived as invited before the remove was popped
        } else {
            lockEvents(__FILE__, __LINE__);
            p->addRef(this, __FILE__, __LINE__);
            unlockEvents(__FILE__, __LINE__);
        }
        m_invitedParticipants.insert(p);
        if (total() == 3)
            reportParticipantsChanged();
        break;
    // A duplicate drops the invited entry and moves the local-invite flag to the other
    // participation.
    case ParticipantListEvent::EVENT_TYPE_INVITED_REMOVED:
    case ParticipantListEvent::EVENT_TYPE_DUPLICATE:
        if (!invited)
            return refuse("not invited");
        m_invitedParticipants.erase(p);
        if (event->getType() == ParticipantListEvent::EVENT_TYPE_DUPLICATE && event->getOther() != nullptr)
            event->getOther()->m_invitedLocally = true;
        lockEvents(__FILE__, __LINE__);
        p->release(this, __FILE__, __LINE__);
        unlockEvents(__FILE__, __LINE__);
        if (event->getType() == ParticipantListEvent::EVENT_TYPE_INVITED_REMOVED && total() == 2)
            reportParticipantsChanged();
        break;
    // Moves the participation from the invited to the active set; its reference moves with it.
    case ParticipantListEvent::EVENT_TYPE_JOINED:
        if (!invited || active)
            return refuse("not invited");
        p->m_invitedLocally = false;
        p->m_everInCall = true;
        m_invitedParticipants.erase(p);
        m_activeParticipants.insert(p);
        if (m_activeParticipants.size() == 1 && callState != CALL_STATE_INVITED && callState != CALL_STATE_IN_CALL &&
            callState != CALL_STATE_ON_HOLD)
            notify(&ParticipantsRootInterface::activityCallStarted, call);
        break;
    // Moves the participation from the active back to the invited set.
    case ParticipantListEvent::EVENT_TYPE_LEFT:
        if (!active || invited)
            return refuse("not active");
        m_activeParticipants.erase(p);
        m_invitedParticipants.insert(p);
        if (m_activeParticipants.empty() && !callHasActiveGuid)
            notify(&ParticipantsRootInterface::activityCallEnded, call);
        break;
    // Other types, such as focus changed, pass through unchanged.
    default:
        return true;
    }
    int32_t type = event->getType();
    // Only changes to the active set refresh the point-to-point record.
    if (type == ParticipantListEvent::EVENT_TYPE_ADDED || type == ParticipantListEvent::EVENT_TYPE_REMOVED ||
        type == ParticipantListEvent::EVENT_TYPE_JOINED || type == ParticipantListEvent::EVENT_TYPE_LEFT)
        updatePointToPoint();
    return true;
}

// Loops until it finds an event worth handing out; events that are dropped are deleted here.
ParticipantListEvent *ParticipantList::popEvent()
{
    for (;;) {
        lockEvents(__FILE__, __LINE__);
        ParticipantListEvent *event = Model::popEvent<ParticipantListEvent>();
        if (event == nullptr) {
            unlockEvents(__FILE__, __LINE__);
            return nullptr;
        }
        // Recording events are compared with the state last handed out. Example: a recorder comes
        // and goes before a pop. Both events see an empty set that matches m_recording false, so
        // both are dropped.
        if (event->getType() == ParticipantListEvent::EVENT_TYPE_RECORDING_CHANGED) {
            bool recording = !m_recordingGuids.empty();
            unlockEvents(__FILE__, __LINE__);
            if (recording == m_recording) {
                delete event;
                continue;
            }
            m_recording = recording;
            return event;
        }
        // Events for participations no longer registered are dropped, and so are events that apply
        // refuses.
        bool known = m_participants.count(event->getParticipation()) != 0;
        unlockEvents(__FILE__, __LINE__);
        if (!known || !apply(event)) {
            delete event;
            continue;
        }
        // Each applied list event may change the call's outgoing state, so that event is queued
        // too.
        lockEvents(__FILE__, __LINE__);
        if (m_call != nullptr)
            m_call->queueOutgoingCallStateChanged();
        unlockEvents(__FILE__, __LINE__);
        return event;
    }
}

// Lists both sets with display names, and gives the registry only as a count.
void ParticipantList::writeDebug(TextWriter &writer)
{
    Model::writeDebug(writer);
    writer.printf("Instance GUID %G\n", &m_instanceGuid);
    writer.printf("  Active participants %u\n", static_cast<uint32_t>(m_activeParticipants.size()));
    for (CallParticipation *p : m_activeParticipants)
        writer.printf("    %p: %s\n", static_cast<void *>(p), p->getDisplayName().c_str());
    writer.printf("  Invited participants %u\n", static_cast<uint32_t>(m_invitedParticipants.size()));
    for (CallParticipation *p : m_invitedParticipants)
        writer.printf("    %p: %s\n", static_cast<void *>(p), p->getDisplayName().c_str());
    writer.printf("  Known participants %u\n", static_cast<uint32_t>(m_participants.size()));
    writer.printf("  Call %p\n", m_call != nullptr ? static_cast<void *>(m_call->callModel()) : nullptr);
}

} // namespace Models
} // namespace ClientCore
