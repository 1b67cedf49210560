/*
 * Runs one participation's life beside its owning participant list. The constructor, with the
 * events mutex held, takes references on the contact and the call model and registers with the
 * list; the destructor undoes each step. The shown flags in m_info change only in popEvent, on the
 * GUI thread, when an INFO_CHANGED event differs from them. The disconnect query is a round trip:
 * requestDisconnectInfo keeps a reference and sends through the root, succeeded or failed queues a
 * DISCONNECT_REASON event on the receive thread, and popEvent stores the reason and drops that
 * reference. The actions forward to the call and return false once it has been released.
 */
#include "client_core/models/participants/participation.h"

#include <cstring>

#include "client_core/models/participants/call_interface.h"
#include "client_core/models/participants/list.h"
#include "common/text_utils/wq_printf/text_writer.h"
#include "common/text_utils/wq_string_utils.h"
#include "common/wq_environment/wq_assert.h"

namespace ClientCore {
namespace Models {

namespace {
const std::string MODEL_NAME = "CallParticipation";
const char UNKNOWN_PARTICIPANT[] = "Unknown participant";

// Folds only 'A' to 'Z'; other bytes, non-ASCII ones included, are compared unchanged, so matching
// ignores case for ASCII letters only.
char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
} // namespace

void readParticipationInfo(const ParticipantListEntryInterface &entry, CallParticipationInfo *info)
{
    info->speaking = entry.isSpeaking();
    info->presenting = entry.isPresenting();
    info->encryptionState = entry.getEncryptionState();
    info->focused = entry.isFocused();
    info->muted = entry.isAudioMuted();
    info->audioBlocked = entry.isAudioBlocked();
    info->videoBlocked = entry.isVideoBlocked();
    info->badAudio = entry.hasBadAudio();
    // Ringing comes from the entry's state alone, not from a flag of its own.
    info->ringing = entry.getState() == PARTICIPANT_STATE_RINGING;
    info->audioOnly = entry.isAudioOnly();
    // Cleared first so the name stays empty when the entry writes nothing.
    info->name[0] = '\0';
    entry.getName(info->name, sizeof info->name);
}

CallParticipationEvent::CallParticipationEvent(EVENT_TYPE type, Contact *contact)
    : ModelEventBase(type), m_contact(contact)
{
    // The event keeps its contact alive while it waits in the queue, even if the participation
    // lets go of that contact first; the destructor releases it.
    referenceModel(m_contact, __FILE__, __LINE__);
}

CallParticipationEvent::~CallParticipationEvent()
{
    releaseModel(m_contact, __FILE__, __LINE__);
}

CallParticipation::CallParticipation(ParticipantsRootInterface *root, CallInterface *call, ParticipantList *list,
                                     Contact *contact, ContactMethod *method, const WqGuid *guid)
    : Model(root->modelsBase(), false), m_root(root), m_invitedLocally(false), m_uid(0), m_disconnectReason(0),
      m_disconnectReasonKnown(false), m_disconnectInfoRequested(false), m_contact(contact), m_contactMethod(method),
      m_call(call), m_removed(false), m_lastWasInCall(false), m_everInCall(false), m_ownerList(list),
      m_participationGuid()
{
    // The mutex is required because participationCreated changes the list's m_participants.
    assertEventsLocked();
    if (guid != nullptr)
        m_participationGuid = *guid;
    // The UID is a hash of the GUID, so participations made without a GUID share one UID until
    // setParticipationGuid replaces it.
    m_uid = wq_guid_string_hash(&m_participationGuid);
    if (m_contact != nullptr) {
        // The reference and the contact's link to this participation are undone by the destructor
        // and by setContact.
        m_contact->addRef(this, __FILE__, __LINE__);
        m_contact->addCallParticipation(this);
    }
    if (m_call != nullptr)
        m_call->callModel()->addRef(this, __FILE__, __LINE__);
    // Registered last, so the list only ever sees a fully built participation.
    m_ownerList->participationCreated(this);
}

CallParticipation::~CallParticipation()
{
    if (m_contact != nullptr) {
        // Teardown follows construction in reverse, ending with the list dropping it from its
        // known set.
        m_contact->removeCallParticipation(this);
        m_contact->release(this, __FILE__, __LINE__);
        m_contact = nullptr;
    }
    if (m_call != nullptr)
        releaseCall();
    m_ownerList->participationDestroyed(this);
}

const std::string &CallParticipation::getModelName() const
{
    return MODEL_NAME;
}

const Model *CallParticipation::linkOwner() const
{
    // Null after releaseCall.
    return m_call != nullptr ? m_call->callModel() : nullptr;
}

bool CallParticipation::isLocal() const
{
    return m_contact != nullptr && m_contact->isLocalContact();
}

bool CallParticipation::isInCall() const
{
    // The active set changes only in the list's popEvent, so this gives what the GUI has been
    // told, not the latest server state.
    return m_ownerList->isActive(this);
}

bool CallParticipation::getDisconnectReason(int32_t *reason) const
{
    if (reason != nullptr)
        *reason = m_disconnectReasonKnown ? m_disconnectReason : 0;
    return m_disconnectReasonKnown;
}

std::string CallParticipation::getDisplayName() const
{
    // A published name wins: with name "Room 3" and a contact named "Ann", the result is "Room 3".
    if (m_info.name[0] != '\0')
        return m_info.name;
    if (m_contact != nullptr)
        return m_contact->getDisplayName();
    return UNKNOWN_PARTICIPANT;
}

uint32_t CallParticipation::getDisplayName(char *buffer, uint32_t size) const
{
    std::string name = getDisplayName();
    return wq_string_copy_n(buffer, size, name.data(), static_cast<uint32_t>(name.size()));
}

bool CallParticipation::matchesSearchString(const char *text) const
{
    // A null or empty text gives length 0, the loop does not run and i == 0 == length, so it
    // matches every participation without asking the contact.
    size_t length = text != nullptr ? std::strlen(text) : 0;
    size_t nameLength = std::strlen(m_info.name);
    // Prefix match on the published name: "ali" matches "Alice Smith" but "smith" does not, and
    // then only the contact's own matcher can match.
    if (nameLength >= length) {
        size_t i = 0;
        while (i < length && lowerAscii(m_info.name[i]) == lowerAscii(text[i]))
            ++i;
        if (i == length)
            return true;
    }
    return m_contact != nullptr && m_contact->matchesSearchString(text);
}

// ---- Actions ----

bool CallParticipation::blockAudio(bool block)
{
    // Each action returns false once releaseCall has cleared m_call.
    return m_call != nullptr && m_call->blockParticipantAudio(this, block);
}

bool CallParticipation::blockVideo(bool block)
{
    return m_call != nullptr && m_call->blockParticipantVideo(this, block);
}

bool CallParticipation::uninvite()
{
    return m_call != nullptr && m_call->uninviteParticipant(this);
}

bool CallParticipation::focus()
{
    return m_call != nullptr && m_call->focusParticipant(this);
}

bool CallParticipation::reinvite(CallInterface *call)
{
    // Uses the given call rather than m_call, so it still works after this participation's call
    // was released; it needs a contact, and the method may be null after setContact.
    return call != nullptr && m_contact != nullptr && call->inviteParticipant(this, m_contact, m_contactMethod);
}

bool CallParticipation::requestDisconnectInfo()
{
    lockEvents(__FILE__, __LINE__);
    // The requested flag is never cleared, so each participation sends at most one query, whatever
    // its outcome.
    bool refused = m_disconnectInfoRequested || wq_guid_null(&m_participationGuid);
    // The GUID is copied under the mutex because setParticipationGuid changes it under the mutex,
    // while the send must run without the mutex.
    WqGuid guid = m_participationGuid;
    if (!refused) {
        m_disconnectInfoRequested = true;
        // Held until the answer is popped; taken before the send, since the
        // answer may come before send returns.
        addRef(this, __FILE__, __LINE__);
    }
    unlockEvents(__FILE__, __LINE__);
    if (refused)
        return false;
    // When the send fails the handler is never called, so the reference taken above is dropped
    // here.
    if (!m_root->sendDisconnectInfo(guid, this)) {
        lockEvents(__FILE__, __LINE__);
        release(this, __FILE__, __LINE__);
        unlockEvents(__FILE__, __LINE__);
        return false; // and not tried again
    }
    return true;
}

void CallParticipation::releaseCall()
{
    if (m_call == nullptr)
        return;
    // m_call is cleared before the release, so actions, linkOwner and popEvent see no call from
    // here on.
    Model *call = m_call->callModel();
    m_call = nullptr;
    call->release(this, __FILE__, __LINE__);
}

void CallParticipation::setParticipationGuid(const WqGuid &guid)
{
    assertEventsLocked();
    m_participationGuid = guid;
    // The UID follows the new GUID.
    m_uid = wq_guid_string_hash(&m_participationGuid);
}

void CallParticipation::setDisconnectReason(int32_t reason, bool known)
{
    assertEventsLocked();
    m_disconnectReason = reason;
    m_disconnectReasonKnown = known;
}

void CallParticipation::queueDisconnectReason(int32_t reason, bool known)
{
    lockEvents(__FILE__, __LINE__);
    // The event carries no contact; the lock is needed because answers arrive on the receive
    // thread.
    auto *event = new CallParticipationEvent(CallParticipationEvent::EVENT_TYPE_DISCONNECT_REASON, nullptr);
    event->disconnectReason = reason;
    event->reasonKnown = known;
    queueEvent(event, __FILE__, __LINE__);
    unlockEvents(__FILE__, __LINE__);
}

void CallParticipation::succeeded(const WqControl::DisconnectReason *reason)
{
    // A null reason is queued as 0 and unknown; otherwise the reason is cast and marked known.
    queueDisconnectReason(reason != nullptr ? static_cast<int32_t>(*reason) : 0, reason != nullptr);
}

void CallParticipation::failed(uint32_t)
{
    // The status is ignored; an unknown reason is still queued so popEvent drops the query's
    // reference.
    queueDisconnectReason(0, false);
}

// ---- Pop ----

void CallParticipation::setContact(Contact *contact)
{
    // Takes the mutex itself; applyInfo calls it from popEvent after the pop's lock has been
    // released.
    lockEvents(__FILE__, __LINE__);
    if (m_contact != nullptr) {
        m_contact->removeCallParticipation(this);
        m_contact->release(this, __FILE__, __LINE__);
    }
    m_contact = contact;
    m_contactMethod = nullptr; // belonged to the old contact
    if (m_contact != nullptr) {
        m_contact->addRef(this, __FILE__, __LINE__);
        m_contact->addCallParticipation(this);
    }
    unlockEvents(__FILE__, __LINE__);
}

bool CallParticipation::applyInfo(CallParticipationEvent *event)
{
    const CallParticipationInfo &in = event->info;
    bool changed = false;
    // Writes a field and sets changed only when the value differs.
    auto copy = [&changed](bool &field, bool value) {
        if (field != value) {
            field = value;
            changed = true;
        }
    };
    copy(m_info.speaking, in.speaking);
    copy(m_info.presenting, in.presenting);
    copy(m_info.focused, in.focused);
    // Contacts are compared by pointer; the event's own reference keeps the new contact alive
    // until setContact takes one.
    if (event->getContact() != m_contact) {
        setContact(event->getContact());
        changed = true;
    }
    copy(m_info.muted, in.muted);
    copy(m_info.audioBlocked, in.audioBlocked);
    copy(m_info.videoBlocked, in.videoBlocked);
    copy(m_info.badAudio, in.badAudio);
    copy(m_info.audioOnly, in.audioOnly);
    copy(m_info.ringing, in.ringing);
    // Bounded by the buffer size.
    if (std::strncmp(m_info.name, in.name, sizeof m_info.name) != 0) {
        wq_string_copy(m_info.name, sizeof m_info.name, in.name);
        changed = true;
    }
    if (m_info.encryptionState != in.encryptionState) {
        m_info.encryptionState = in.encryptionState;
        changed = true;
    }
    return changed;
}

CallParticipationEvent *CallParticipation::popEvent()
{
    // Events of other types, and INFO_CHANGED events that change nothing, are deleted and the next
    // one is popped, so the GUI only receives real changes or disconnect answers.
    for (;;) {
        lockEvents(__FILE__, __LINE__);
        CallParticipationEvent *event = Model::popEvent<CallParticipationEvent>();
        unlockEvents(__FILE__, __LINE__);
        if (event == nullptr)
            return nullptr;
        if (event->getType() == CallParticipationEvent::EVENT_TYPE_DISCONNECT_REASON) {
            lockEvents(__FILE__, __LINE__);
            m_disconnectReason = event->reasonKnown ? event->disconnectReason : 0;
            m_disconnectReasonKnown = event->reasonKnown;
            // This reference was taken in requestDisconnectInfo before the send.
            release(this, __FILE__, __LINE__); // the query's reference
            unlockEvents(__FILE__, __LINE__);
            return event;
        }
        if (event->getType() != CallParticipationEvent::EVENT_TYPE_INFO_CHANGED || !applyInfo(event)) {
            delete event;
            continue;
        }
        lockEvents(__FILE__, __LINE__);
        // Each applied info change tells the call its outgoing state changed, but only while the
        // call is still held.
        if (m_call != nullptr)
            m_call->queueOutgoingCallStateChanged();
        unlockEvents(__FILE__, __LINE__);
        return event;
    }
}

void CallParticipation::writeDebug(TextWriter &writer)
{
    Model::writeDebug(writer);
    writer.printf("  Contact %p\n", static_cast<void *>(m_contact));
    writer.printf("  Call %p\n", m_call != nullptr ? static_cast<void *>(m_call->callModel()) : nullptr);
    writer.printf("  In call %u; ever in call %u\n", isInCall() ? 1u : 0u, m_everInCall ? 1u : 0u);
    // Prints one line for each set flag in this table, in table order.
    const struct {
        bool set;
        const char *line;
    } flags[] = {{m_info.presenting, "  Presenting\n"}, {m_info.speaking, "  Speaking\n"},
                 {m_info.focused, "  Focused\n"},       {m_info.muted, "  Muted\n"},
                 {m_info.badAudio, "  Bad audio\n"},    {m_info.ringing, "  Ringing\n"},
                 {m_info.audioOnly, "  Audio only\n"}};
    for (const auto &flag : flags) {
        if (flag.set)
            writer.printf("%s", flag.line);
    }
    // Any value other than the two named states prints as "Unknown".
    const char *encryption = m_info.encryptionState == PARTICIPANT_ENCRYPTION_ENCRYPTED     ? "Encrypted"
                             : m_info.encryptionState == PARTICIPANT_ENCRYPTION_UNENCRYPTED ? "Unencrypted"
                                                                                             : "Unknown";
    writer.printf("  Encryption state: %s\n", encryption);
    writer.printf("  Participation guid %G\n", &m_participationGuid);
    writer.printf("  UID %u\n", m_uid);
}

} // namespace Models
} // namespace ClientCore
