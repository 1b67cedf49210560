/*
 * Implements the roomlet model that sits between the XMPP receive thread and the GUI. The
 * constructor runs with the events mutex held and builds the roomlet from a list entry or a GUID;
 * it then registers itself in the root's GUID map when it has a GUID. GUI-thread requests (create,
 * edit, destroy) build wire records and send them through the root without the mutex.
 * Receive-thread handlers change shared fields under the mutex and queue events. popEvent, on the
 * GUI thread, applies each event's effect and hands on only the events that change something.
 * Suspending and deleting the member list are deferred until the mutex is released.
 */
#include "client_core/models/roomlet/model.h"

#include <cstring>

#include "client_core/models/message_board/board.h"
#include "client_core/models/roomlet/answer_handlers.h"
#include "common/text_utils/wq_printf/text_writer.h"
#include "common/text_utils/wq_string_utils.h"
#include "common/wq_environment/wq_assert.h"

namespace ClientCore {
namespace Models {

namespace {

const std::string MODEL_NAME = "Roomlet";
// Returned by both getName overloads while m_name is empty; m_name itself stays empty.
const char ANONYMOUS_NAME[] = "Anonymous roomlet";

// Folds only 'A' to 'Z', so bytes of UTF-8 multibyte characters must match exactly in the search.
char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

// State starts as EXISTS only for a roomlet made from a list entry; a GUID-only creation starts as
// CREATING even when the GUID is non-nil, until a state event recomputes it.
Roomlet::Roomlet(RoomletRootInterface *root, const RoomletCreation &creation)
    : Model(root->modelsBase(), false), m_root(root), m_brandingArchiveId(), m_avatar(),
      m_state(creation.entry != nullptr ? ROOMLET_STATE_EXISTS : ROOMLET_STATE_CREATING), m_permissions(),
      m_pendingInvitations(), m_pendingParticipants(), m_pendingCount(0), m_memberList(nullptr), m_guid(),
      m_createFailed(false), m_selfMember(nullptr), m_onList(false), m_creator(nullptr), m_messageBoard(nullptr),
      m_initialising(true)
{
    assertEventsLocked();
    m_name[0] = '\0';
    m_pubsubServer[0] = '\0';
    // A roomlet made without an entry keeps every right false, so canEdit and every can* query
    // return false until applyInfoChanged copies rights in.
    std::memset(&m_permissions, 0, sizeof m_permissions);
    m_messageBoard = m_root->newMessageBoard(this);
    WQ_ASSERT(m_messageBoard != nullptr);
    if (creation.entry != nullptr) {
        creation.entry->getName(m_name, sizeof m_name);
        // An entry without a GUID leaves m_guid nil, so the roomlet is not registered and edit and
        // destroy refuse to send.
        if (!creation.entry->getGuid(&m_guid))
            wq_guid_clear(&m_guid);
        creation.entry->getPubSubServer(m_pubsubServer, sizeof m_pubsubServer);
        creation.entry->getPermissions(&m_permissions);
    } else {
        m_guid = creation.guid;
    }
    // A roomlet being created has a nil GUID here; createFinished registers it once the server
    // supplies one.
    if (!wq_guid_null(&m_guid))
        m_root->registerRoomlet(m_guid, this);
    computeAvatar(&m_avatar, m_name);
    m_initialising = false;
}

Roomlet::~Roomlet()
{
    // Members, invitors, the creator and queued events all hold references,
    // so none can be left when the last one goes.
    WQ_ASSERT(m_notifiedMembers.empty());
    WQ_ASSERT(m_creator == nullptr);
    WQ_ASSERT(m_invitors.empty());
    // unregisterRoomlet erases only this roomlet's entry, so another roomlet registered under the
    // same GUID keeps its own.
    if (!wq_guid_null(&m_guid))
        m_root->unregisterRoomlet(m_guid, this);
    // The member list goes once the mutex is released: its suspend and
    // delete take the receive side's locks.
    if (WqControl::RoomletMemberListInterface *list = m_memberList) {
        m_memberList = nullptr;
        m_user->runAfterUnlock([list] {
            list->suspend(true);
            delete list;
        });
    }
    // clearRoomlet runs while the roomlet's own reference still keeps the board alive; release
    // then drops that reference.
    m_messageBoard->clearRoomlet();
    m_messageBoard->release(this, __FILE__, __LINE__);
    m_messageBoard = nullptr;
    m_members.clear();
    m_calls.clear();
}

const std::string &Roomlet::getModelName() const
{
    return MODEL_NAME;
}

// ---- Requests ----

void Roomlet::create(const RoomletDetails &details)
{
    // The GUID and the creator are read under the mutex because the receive thread writes both in
    // createFinished. A second create, or one after success, sends nothing.
    lockEvents(__FILE__, __LINE__);
    bool hasGuid = !wq_guid_null(&m_guid);
    bool outstanding = m_creator != nullptr;
    unlockEvents(__FILE__, __LINE__);
    if (hasGuid || outstanding)
        return;

    WqRoomletMessages::RoomletCreate record;
    std::memset(&record, 0, sizeof record);
    wq_string_copy(record.name, sizeof record.name, details.name); // empty: not sent
    record.hasUri = true;
    record.uriExact = details.flag != 0;
    wq_string_copy(record.uri, sizeof record.uri, details.uri);
    wq_string_copy(record.passcode, sizeof record.passcode, details.passcode); // empty: not sent
    record.assignDialIn = true;

    // The name and avatar are set before sending so that the GUI can show them while the state is
    // CREATING.
    wq_string_copy(m_name, sizeof m_name, details.name);
    computeAvatar(&m_avatar, m_name);

    auto *creator = new RoomletCreator(this);
    lockEvents(__FILE__, __LINE__);
    // m_creator is set before sendCreate, because the answer can arrive on the receive thread at
    // once and createFinished asserts that m_creator matches.
    m_creator = creator;
    unlockEvents(__FILE__, __LINE__);
    // A request that never left gets no answer: without this the roomlet
    // would stay "creating" and keep the creator's reference for ever.
    if (!m_root->sendCreate(record, creator))
        creator->failed(0);
}

bool Roomlet::edit(const RoomletDetails &details)
{
    WqRoomletMessages::RoomletEdit record;
    std::memset(&record, 0, sizeof record);
    lockEvents(__FILE__, __LINE__);
    record.guid = m_guid;
    unlockEvents(__FILE__, __LINE__);
    // Edits need the server's GUID, so a roomlet still being created, or whose creation failed,
    // returns false.
    if (wq_guid_null(&record.guid))
        return false;
    wq_string_copy(record.name, sizeof record.name, details.name); // empty: unchanged
    // A URI is sent only when flag is set and the text is non-empty. For example, flag 1 with uri
    // "" sends no URI and leaves the roomlet's URI as it is.
    record.hasUri = details.flag != 0 && details.uri[0] != '\0';
    record.uriExact = false;
    if (record.hasUri)
        wq_string_copy(record.uri, sizeof record.uri, details.uri);
    // An empty passcode on the wire clears the roomlet's passcode, so it is
    // sent only when the user changed that field.
    record.hasPasscode = details.passcodeChanged;
    if (record.hasPasscode)
        wq_string_copy(record.passcode, sizeof record.passcode, details.passcode);
    record.assignDialIn = true;
    return m_root->sendEdit(record);
}

bool Roomlet::destroy()
{
    lockEvents(__FILE__, __LINE__);
    WqGuid guid = m_guid;
    unlockEvents(__FILE__, __LINE__);
    // Returns false without sending when there is no GUID; otherwise it returns whether the
    // request went out.
    if (wq_guid_null(&guid))
        return false;
    // The roomlet goes when the list drops it.
    return m_root->sendDestroy(guid);
}

bool Roomlet::lookupBranding(WqControl::BrandingUriRequestResponseHandler *handler)
{
    // The branding archive ID is nil until applyInfoChanged copies one from an info event.
    if (wq_guid_null(&m_brandingArchiveId))
        return false;
    return m_root->lookupBranding(m_brandingArchiveId, handler);
}

void Roomlet::createFinished(RoomletCreator *creator, const WqGuid *guid)
{
    lockEvents(__FILE__, __LINE__);
    WQ_ASSERT_TEXT(m_creator == creator, "m_roomlet->m_creator == this");
    m_creator = nullptr;
    // A null guid means the creation failed. applyStateChanged later turns m_createFailed into
    // CREATE_FAILED, or the new GUID into EXISTS.
    if (guid != nullptr)
        m_guid = *guid;
    else
        m_createFailed = true;
    queueStateChanged();
    if (guid != nullptr)
        m_root->registerRoomlet(m_guid, this);
    unlockEvents(__FILE__, __LINE__);
}

// ---- Queries ----

uint32_t Roomlet::getName(char *buffer, uint32_t size) const
{
    // Returns whatever wq_string_copy returns for the name or the fallback.
    return wq_string_copy(buffer, size, m_name[0] != '\0' ? m_name : ANONYMOUS_NAME);
}

std::string Roomlet::getName() const
{
    return m_name[0] != '\0' ? std::string(m_name) : std::string(ANONYMOUS_NAME);
}

bool Roomlet::getBrandingArchiveId(WqGuid *guid) const
{
    *guid = m_brandingArchiveId;
    return !wq_guid_null(&m_brandingArchiveId);
}

namespace {
class FirstCall : public RoomletCallEnumerator {
public:
    void call(Model *c) override
    {
        // Keeps only the first call enumerated and ignores the rest.
        if (first == nullptr)
            first = c;
    }
    Model *first = nullptr;
};
} // namespace

Model *Roomlet::getCall()
{
    FirstCall first;
    m_root->enumerateRoomletCalls(this, &first);
    // Null when the root enumerates no call for this roomlet.
    return first.first;
}

uint32_t Roomlet::enumerateCalls(RoomletCallEnumerator *enumerator)
{
    return m_root->enumerateRoomletCalls(this, enumerator);
}

bool Roomlet::canEdit() const
{
    const RoomletPermissions &p = m_permissions;
    // The post_messages right is left out. A user who may only post gets false.
    return p.destroy || p.change_name || p.change_uri || p.change_dial_in_number || p.change_passcode ||
           p.add_remove_members || p.remove_self || p.delete_all_messages;
}

// Each blank-separated word of the name is tried as a prefix. Example: name "Team Alpha", text
// "al": "Team" fails at 'T', so the scan moves to "Alpha", matches 'a' and 'l', reaches i == 2 ==
// length and returns true. Empty or null text matches any name with a non-blank character.
bool Roomlet::matchesSearchString(const char *text) const
{
    size_t length = text != nullptr ? std::strlen(text) : 0;
    const char *word = m_name;
    for (;;) {
        while (*word == ' ')
            ++word;
        if (*word == '\0')
            return false;
        size_t i = 0;
        // The loop stops at the end of the name, so a word shorter than text leaves i < length and
        // does not match.
        while (i < length && word[i] != '\0' && lowerAscii(word[i]) == lowerAscii(text[i]))
            ++i;
        if (i == length)
            return true;
        while (*word != '\0' && *word != ' ')
            ++word;
    }
}

// ---- Changes from the root ----

void Roomlet::updateInfo(const WqControl::RoomletListEntryInterface *entry)
{
    assertEventsLocked();
    // Only the pubsub server is copied here on the receive thread; the rest travels in the event
    // and is applied by applyInfoChanged on the GUI thread.
    entry->getPubSubServer(m_pubsubServer, sizeof m_pubsubServer);
    queueEvent(new RoomletEventInfoChanged(*entry), __FILE__, __LINE__);
}

void Roomlet::setSuspended(bool suspended)
{
    lockEvents(__FILE__, __LINE__);
    // The board is suspended under the mutex, while the member list call is deferred until after
    // unlock.
    m_root->suspendBoard(m_messageBoard, suspended);
    // The member list hears of it once the mutex is released (its deletion
    // is handed over the same way, so it comes after).
    if (WqControl::RoomletMemberListInterface *list = m_memberList)
        m_user->runAfterUnlock([list, suspended] { list->suspend(suspended); });
    unlockEvents(__FILE__, __LINE__);
}

void Roomlet::queueStateChanged()
{
    assertEventsLocked();
    queueEvent(new RoomletEventStateChanged(), __FILE__, __LINE__);
}

void Roomlet::queueCallAdded(Model *call)
{
    assertEventsLocked();
    queueEvent(new RoomletEventCall(RoomletEvent::EVENT_TYPE_CALL_ADDED, call), __FILE__, __LINE__);
}

void Roomlet::queueCallRemoved(Model *call)
{
    assertEventsLocked();
    queueEvent(new RoomletEventCall(RoomletEvent::EVENT_TYPE_CALL_REMOVED, call), __FILE__, __LINE__);
}

void Roomlet::setOnList(bool onList)
{
    assertEventsLocked();
    // applyInfoChanged reads this to decide whether to open the member list subscription.
    m_onList = onList;
}

void Roomlet::detachBoardWall()
{
    m_root->attachBoardWall(m_messageBoard, nullptr, nullptr);
}

// ---- Pop ----

void Roomlet::applyInfoChanged(RoomletEventInfoChanged *event)
{
    // What the XMPP thread writes is read under the mutex.
    lockEvents(__FILE__, __LINE__);
    // The subscription is opened at most once, and only when the roomlet is on the user's list.
    // The GUID and server are copied so that they can be used after unlock.
    bool subscribe = m_memberList == nullptr && m_onList;
    WqGuid guid = m_guid;
    char server[ROOMLET_SERVER_SIZE];
    wq_string_copy(server, sizeof server, m_pubsubServer);
    bool suspended = m_root->isSuspended();
    bool referenced = !isDestroyed();
    unlockEvents(__FILE__, __LINE__);

    if (subscribe) {
        // Made without the mutex, as the root requires; it is stored under the mutex because the
        // receive thread and the destructor read m_memberList.
        WqControl::RoomletMemberListInterface *list = m_root->createMemberList(this, guid, server, suspended);
        lockEvents(__FILE__, __LINE__);
        m_memberList = list;
        unlockEvents(__FILE__, __LINE__);
    }
    wq_string_copy(m_name, sizeof m_name, event->name);
    m_brandingArchiveId = event->brandingGuid;
    // The board follows or leaves the roomlet wall only while the roomlet is not destroyed.
    if (referenced) {
        m_messageBoard->setFollowsRoomletWall(event->messageBoardEnabled);
        if (event->messageBoardEnabled)
            m_root->attachBoardWall(m_messageBoard, &guid, server);
        else
            m_root->attachBoardWall(m_messageBoard, nullptr, nullptr);
    }
    // The name, branding ID and rights are written here on the GUI thread only, so that they match
    // the events the GUI has popped.
    m_permissions = event->permissions;
}

bool Roomlet::applyStateChanged(RoomletEventStateChanged *event)
{
    lockEvents(__FILE__, __LINE__);
    ROOMLET_STATE state;
    // Priority order: a self member gives MEMBER, then a GUID gives EXISTS, then a failed creation
    // gives CREATE_FAILED (and drops queued invitations), and otherwise the state is CREATING.
    if (m_selfMember != nullptr) {
        state = ROOMLET_STATE_MEMBER;
    } else if (!wq_guid_null(&m_guid)) {
        state = ROOMLET_STATE_EXISTS;
    } else if (m_createFailed) {
        state = ROOMLET_STATE_CREATE_FAILED;
        dropPendingInvitations();
    } else {
        state = ROOMLET_STATE_CREATING;
    }
    // Relies on the enum order: EXISTS (2) and MEMBER (3) pass, while CREATING and CREATE_FAILED
    // do not.
    bool invite = state >= ROOMLET_STATE_EXISTS && m_pendingCount != 0;
    unlockEvents(__FILE__, __LINE__);
    event->newState = state;
    event->oldState = m_state;
    m_state = state;
    // Invitations made while the roomlet was being created go out once it
    // exists (also when the member list named the user first).
    if (invite)
        sendPendingInvitations();
    // An unchanged state makes popEvent delete the event instead of delivering it.
    return event->newState != event->oldState;
}

bool Roomlet::applyMember(RoomletEventMember *event)
{
    RoomletParticipant *participant = event->getParticipant();
    lockEvents(__FILE__, __LINE__);
    bool deliver = false;
    // Participants no longer in m_members are ignored. An ADD takes one reference, kept in
    // m_notifiedMembers, and a REMOVE releases it only if the add was delivered, so adds and
    // removes reach the GUI in pairs.
    if (m_members.count(participant) != 0) {
        if (event->getType() == RoomletEvent::EVENT_TYPE_ADD) {
            // A member added again is already known to the GUI: no second
            // reference, no second signal.
            if (m_notifiedMembers.insert(participant).second) {
                participant->addRef(this, __FILE__, __LINE__);
                deliver = true;
            }
        } else if (m_notifiedMembers.erase(participant) != 0) {
            participant->release(this, __FILE__, __LINE__);
            deliver = true;
        }
    }
    unlockEvents(__FILE__, __LINE__);
    return deliver;
}

RoomletEvent *Roomlet::popEvent()
{
    // Undelivered events are deleted and the next one is popped, so a caller receives only
    // meaningful events or null when the queue is empty.
    for (;;) {
        lockEvents(__FILE__, __LINE__);
        RoomletEvent *event = Model::popEvent<RoomletEvent>();
        unlockEvents(__FILE__, __LINE__);
        if (event == nullptr)
            return nullptr;
        bool deliver = true;
        switch (event->getType()) {
        case RoomletEvent::EVENT_TYPE_ADD:
        case RoomletEvent::EVENT_TYPE_REMOVE:
            deliver = applyMember(static_cast<RoomletEventMember *>(event));
            break;
        case RoomletEvent::EVENT_TYPE_INFO_CHANGED:
            applyInfoChanged(static_cast<RoomletEventInfoChanged *>(event));
            break;
        case RoomletEvent::EVENT_TYPE_STATE_CHANGED:
            deliver = applyStateChanged(static_cast<RoomletEventStateChanged *>(event));
            break;
        case RoomletEvent::EVENT_TYPE_CALL_ADDED:
            lockEvents(__FILE__, __LINE__);
            // The activity list is told under the mutex, as the root requires; the event is still
            // delivered. CALL_REMOVED and other types are delivered unchanged.
            m_root->queueRoomletCallAdded(this, static_cast<RoomletEventCall *>(event)->getCall());
            unlockEvents(__FILE__, __LINE__);
            break;
        default:
            break;
        }
        if (deliver)
            return event;
        delete event;
    }
}

void Roomlet::writeDebug(TextWriter &writer)
{
    Model::writeDebug(writer);
    // Fields written by the receive thread are printed under the mutex.
    lockEvents(__FILE__, __LINE__);
    writer.printf("  Name: %s\n", m_name);
    writer.printf("  Guid: %G\n", &m_guid);
    if (!wq_guid_null(&m_brandingArchiveId))
        writer.printf("  Branding archive ID: %G\n", &m_brandingArchiveId);
    writer.printf("  State: %d\n", static_cast<int>(m_state));
    writer.printf("  Members: %u (notified %u)\n", static_cast<uint32_t>(m_members.size()),
                  static_cast<uint32_t>(m_notifiedMembers.size()));
    if (m_onList)
        writer.printf("  On list\n");
    writer.printf("    Member list %p\n", static_cast<void *>(m_memberList));
    writer.printf("    Calls %u\n", static_cast<uint32_t>(m_calls.size()));
    writer.printf("  Permissions:\n");
    writer.printf("    Destroy %u\n", m_permissions.destroy ? 1u : 0u);
    writer.printf("    Rename %u\n", m_permissions.change_name ? 1u : 0u);
    writer.printf("    Change URI %u\n", m_permissions.change_uri ? 1u : 0u);
    writer.printf("    Change Number %u\n", m_permissions.change_dial_in_number ? 1u : 0u);
    writer.printf("    Change passcode %u\n", m_permissions.change_passcode ? 1u : 0u);
    writer.printf("    Add/remove %u\n", m_permissions.add_remove_members ? 1u : 0u);
    writer.printf("    Remove self %u\n", m_permissions.remove_self ? 1u : 0u);
    writer.printf("    Post messages %u\n", m_permissions.post_messages ? 1u : 0u);
    unlockEvents(__FILE__, __LINE__);
}

} // namespace Models
} // namespace ClientCore
