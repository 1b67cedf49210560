/*
 * Builds one call-history entry from a recent-invitation list entry and answers questions about
 * it. The constructor copies the entry's fixed-size text fields and turns each participant into a
 * contact through the root, holding one reference on each contact and registering with it. It
 * skips the local user and fills the point-to-point record; the destructor undoes those links.
 * Live-call lookups go through the root by conference GUID. Popping an info-changed event makes
 * the root refresh the activity items that hold this call, and that item set changes only under
 * the events mutex.
 */
#include "client_core/models/recent_calls/call.h"

#include <algorithm>
#include <cstring>

#include "client_core/models/contacts/contact.h"
#include "client_core/models/participants/call_interface.h"
#include "common/text_utils/wq_printf/text_writer.h"
#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/text_utils/wq_string_utils.h"
#include "common/wq_environment/wq_assert.h"

namespace ClientCore {
namespace Models {

namespace {

// getModelName returns a reference to this string, so it needs static lifetime rather than a
// temporary.
const std::string MODEL_NAME = "RecentCall";

// The entry's URI types 1 xmpp, 2 sip, 3 phone, 4 email; anything else 0.
uint32_t methodTypeOf(uint32_t uriType)
{
    // The range test relies on the four typed constants being consecutive, so a value between them
    // passes through unchanged.
    return uriType >= CONTACT_METHOD_TYPE_XMPP && uriType <= CONTACT_METHOD_TYPE_MAILTO ? uriType
                                                                                         : CONTACT_METHOD_TYPE_UNTYPED;
}

std::string bounded(const char *text, size_t size)
{
    // strnlen stops at the field's size, so a fixed-size field that fills every byte with no
    // terminator still gives a bounded string; for a 4-byte field holding "abcd", the result is
    // "abcd".
    return std::string(text, strnlen(text, size));
}

bool equalNoCase(const std::string &a, const char *b)
{
    // Only an exact match counts: the lengths must be equal first, so "Tea" against "Team" is
    // false.
    size_t length = std::strlen(b);
    if (a.size() != length)
        return false;
    for (size_t i = 0; i < length; ++i) {
        char x = a[i], y = b[i];
        // Only ASCII letters are folded, so "TEAM" equals "team" but bytes above 0x7F must match
        // exactly.
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

} // namespace

RecentCall::RecentCall(RecentCallRootInterface *root, const char *itemId,
                       const WqManagementClientMessages::RecentInvitationListEntry &entry)
    : Model(root->modelsBase(), false), m_root(root), m_itemId(itemId != nullptr ? itemId : ""),
      m_conferenceGuid(entry.configuredGuid),
      m_dialledUri(bounded(entry.conferenceUri, sizeof entry.conferenceUri)),
      m_name(bounded(entry.name, sizeof entry.name)), m_answered(entry.accepted), m_direction(entry.direction),
      m_startTime(entry.inviteTime.time), m_endTime(entry.leaveTime.time), m_numParticipants(entry.numParticipants)
{
    // The constructor calls into the root and into contacts, which expect the events mutex to be
    // held.
    assertEventsLocked();
    // The entry's participant count is clamped to the array size, so a larger claimed count never
    // reads past the participants array.
    uint32_t count = std::min<uint32_t>(entry.participantCount, WqManagementClientMessages::RECENT_PARTICIPANTS_MAX);
    // The pair flag uses the entry's own count, before the local user is taken off
    // m_numParticipants below.
    bool pair = entry.numParticipants == 2;
    for (uint32_t i = 0; i < count; ++i) {
        const WqManagementClientMessages::RecentInvitationParticipant &p = entry.participants[i];
        std::string uri = bounded(p.uri, sizeof p.uri);
        std::string name = bounded(p.name, sizeof p.name);
        // A participant with an empty URI gets no contact but is still kept with its name;
        // otherwise findOrCreateContact hands back one reference that this call owns.
        Contact *contact = uri.empty() ? nullptr
                                       : m_root->findOrCreateContact(methodTypeOf(p.uriType), uri.c_str(),
                                                                     CONTACT_SOURCE_PARTICIPANT_LIST, name.c_str());
        // The local user is not a participant of their own history entry: its reference is given
        // back at once and it is left out of m_participants.
        if (contact != nullptr && contact->isLocalContact()) {
            contact->release(m_root, __FILE__, __LINE__);
            if (m_numParticipants > 0) // a count below the list's is no reason to wrap
                --m_numParticipants;
            continue;
        }
        // Registers this call on the contact; the destructor's removeRecentCall undoes it.
        if (contact != nullptr)
            contact->addRecentCall(this, pair);
        m_participants.push_back({contact, name, p.everConnected});
    }
    // Slot order: the first participant, the third, the second.
    static const uint32_t SLOT_OF[3] = {0, 2, 1};
    // Only the first three kept participants fill slots; with fewer, the remaining slots stay
    // null. The record takes no references of its own.
    for (uint32_t i = 0; i < m_participants.size() && i < 3; ++i)
        m_pointToPoint.contacts[SLOT_OF[i]] = m_participants[i].contact;
}

RecentCall::~RecentCall()
{
    // Every activity item must have been removed before destruction, because the items point at
    // this call without a reference.
    WQ_ASSERT(m_activityListItems.empty());
    // The root is told first, so it drops this call from its set before the contacts are unlinked.
    m_root->recentCallDestroyed(this);
    for (RecentCallParticipant &p : m_participants) {
        if (p.contact == nullptr)
            continue;
        // Each non-null contact is unregistered and its constructor reference released; clearing
        // the pointer leaves nothing dangling in the vector.
        p.contact->removeRecentCall(this);
        p.contact->release(m_root, __FILE__, __LINE__);
        p.contact = nullptr;
    }
}

const std::string &RecentCall::getModelName() const
{
    return MODEL_NAME;
}

bool RecentCall::wasConnected() const
{
    // True as soon as any participant ever connected; with no participants it is false.
    for (const RecentCallParticipant &p : m_participants) {
        if (p.everConnected)
            return true;
    }
    return false;
}

std::string RecentCall::getDisplayName() const
{
    if (!m_name.empty())
        return m_name;
    // For example, with no name, a first participant "Ann" and m_numParticipants 3, the result is
    // "Ann + 2". If that participant has no name, the contact's display name is used, and with no
    // contact the text can be empty.
    if (!m_participants.empty()) {
        std::string name = m_participants[0].name;
        if (name.empty() && m_participants[0].contact != nullptr)
            name = m_participants[0].contact->getDisplayName();
        if (m_numParticipants >= 2) {
            char more[24];
            std::snprintf(more, sizeof more, " + %u", m_numParticipants - 1);
            name += more;
        }
        return name;
    }
    return "Empty conference";
}

uint32_t RecentCall::getDisplayName(char *buffer, uint32_t size) const
{
    // The same text as the string overload, copied into the caller's buffer by wq_string_copy_n
    // with the buffer size as the bound.
    std::string name = getDisplayName();
    return wq_string_copy_n(buffer, size, name.data(), static_cast<uint32_t>(name.size()));
}

uint32_t RecentCall::enumerateParticipants(RecentCallParticipantEnumerator *enumerator) const
{
    if (enumerator != nullptr) {
        // The enumerator may be null, so a caller can ask for the count alone.
        for (const RecentCallParticipant &p : m_participants)
            enumerator->participant(p);
    }
    return static_cast<uint32_t>(m_participants.size());
}

bool RecentCall::getRejoinDetails(WqGuid *guid, char *uri, uint32_t size) const
{
    *guid = m_conferenceGuid;
    // The GUID is always written, so guid must not be null; the URI is copied only when a buffer
    // with room is given. Both are filled even when the result is false.
    if (uri != nullptr && size != 0)
        wq_string_copy_n(uri, size, m_dialledUri.data(), static_cast<uint32_t>(m_dialledUri.size()));
    return !wq_guid_null(&m_conferenceGuid);
}

CallInterface *RecentCall::findCall() const
{
    // A nil GUID cannot name a live call, so the root is not asked.
    if (wq_guid_null(&m_conferenceGuid))
        return nullptr;
    return m_root->findCallByConfiguredGuid(m_conferenceGuid);
}

Roomlet *RecentCall::getRoomlet() const
{
    CallInterface *call = findCall();
    return call != nullptr ? call->getRoomlet() : nullptr;
}

Contact *RecentCall::getSoleParticipantContact() const
{
    // Exactly one kept participant is needed; that participant's contact can itself be null if it
    // had no URI.
    return m_participants.size() == 1 ? m_participants[0].contact : nullptr;
}

bool RecentCall::matches(const RecentCall *other) const
{
    // When this call has a GUID, the GUID alone decides and participants are not compared.
    if (!wq_guid_null(&m_conferenceGuid))
        return wq_guid_equal(&m_conferenceGuid, &other->m_conferenceGuid);
    // Without a GUID, the two calls must have the same number of participants, and each of this
    // call's contacts must appear among the other's. Null contacts match null contacts.
    if (m_participants.size() != other->m_participants.size())
        return false;
    for (const RecentCallParticipant &mine : m_participants) {
        bool found = false;
        for (const RecentCallParticipant &theirs : other->m_participants)
            found = found || theirs.contact == mine.contact;
        if (!found)
            return false;
    }
    return true;
}

bool RecentCall::matchesSearchString(const char *text) const
{
    // Checked in order: the live call, then each participant's contact, then the whole name
    // compared case-insensitively, which is not a substring test.
    CallInterface *call = findCall();
    if (call != nullptr && call->matchesSearchString(text))
        return true;
    for (const RecentCallParticipant &p : m_participants) {
        if (p.contact != nullptr && p.contact->matchesSearchString(text))
            return true;
    }
    return text != nullptr && equalNoCase(m_name, text);
}

void RecentCall::addActivityListItem(ActivityListItem *item)
{
    assertEventsLocked();
    // The same item must not be added twice; the set holds each item once.
    WQ_ASSERT_TEXT(m_activityListItems.find(item) == m_activityListItems.end(),
                   "m_activityListItems.find(item) == m_activityListItems.end()");
    m_activityListItems.insert(item);
}

void RecentCall::removeActivityListItem(ActivityListItem *item)
{
    assertEventsLocked();
    // Each item must have been added exactly once before it is removed.
    WQ_ASSERT_TEXT(m_activityListItems.erase(item) == 1, "m_activityListItems.erase(item) == 1");
}

void RecentCall::queueInfoChanged()
{
    assertEventsLocked();
    // The event is queued under the mutex; popEvent does the activity-list work later.
    queueEvent(new RecentCallEvent(RecentCallEvent::EVENT_TYPE_INFO_CHANGED), __FILE__, __LINE__);
}

RecentCallEvent *RecentCall::popEvent()
{
    // The pop is done under the mutex, then released before the type is checked.
    m_user->lockEvents(__FILE__, __LINE__);
    RecentCallEvent *event = Model::popEvent<RecentCallEvent>();
    m_user->unlockEvents(__FILE__, __LINE__);
    // Only info-changed events need the activity items refreshed; any other event, or none,
    // returns at once.
    if (event == nullptr || event->getType() != RecentCallEvent::EVENT_TYPE_INFO_CHANGED)
        return event;
    m_user->lockEvents(__FILE__, __LINE__);
    // The root is asked only when some activity item holds this call, and only under the mutex
    // that guards that set.
    if (!m_activityListItems.empty())
        m_root->updateRecentCallItems(this);
    m_user->unlockEvents(__FILE__, __LINE__);
    return event;
}

void RecentCall::writeDebug(TextWriter &writer)
{
    // The base model's lines come first; each field below adds one indented line.
    Model::writeDebug(writer);
    writer.printf("  Conference GUID %G\n", &m_conferenceGuid);
    writer.printf("  Dialled URI: %s\n", m_dialledUri.c_str());
    for (ActivityListItem *item : m_activityListItems)
        writer.printf("  ActivityListItem %p\n", static_cast<void *>(item));
    for (const RecentCallParticipant &p : m_participants)
        writer.printf("  %s: %p %s\n", p.name.c_str(), static_cast<void *>(p.contact),
                      p.everConnected ? "connected" : "never connected");
    writer.printf("  Answered: %u\n", m_answered ? 1u : 0u);
    writer.printf("  Direction: %u\n", m_direction);
    // Times are 64-bit seconds: printed whole.
    writer.printf("  Start time: %L64d\n", m_startTime);
    writer.printf("  End time: %L64d\n", m_endTime);
}

} // namespace Models
} // namespace ClientCore
