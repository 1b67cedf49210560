// The conference and roomlet lists into models: each conference entry
// finds or makes its call, each roomlet entry its roomlet, and the calls
// follow the roomlets they are held in. The references the lists keep are
// the root's (holder: the root).

#include <cstring>
#include <vector>

#include "client_core/models/call/call.h"
#include "client_core/models/message_board/board.h"
#include "client_core/models/participants/list.h"
#include "client_core/models/roomlet/model.h"
#include "client_core/models/user_models/model_records.h"
#include "client_core/models/user_models/user_models.h"
#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/text_utils/wq_string_utils.h"
#include "common/wq_environment/wq_assert.h"

namespace ClientCore {
namespace Models {

namespace {

// The roomlet a call entry names, when it is known.
Roomlet *entryRoomlet(UserModels *root, const WqControl::ConferenceListEntryInterface *entry)
{
    WqGuid guid = {};
    if (!entry->getRoomletGuid(&guid) || wq_guid_null(&guid))
        return nullptr;
    return root->findRoomlet(guid);
}

} // namespace

// Finds a call by a linear walk over m_calls, comparing the configured GUID byte for byte. The
// caller must hold the events lock. A null GUID never matches, so a call whose configured GUID was
// cleared by conferenceRemoved can no longer be found here.
Call *UserModels::callByConfiguredGuid(const WqGuid &guid)
{
    assertEventsLocked();
    if (wq_guid_null(&guid))
        return nullptr;
    for (Call *call : m_calls) {
        if (std::memcmp(&call->getConfiguredGuid(), &guid, sizeof guid) == 0)
            return call;
    }
    return nullptr;
}

// Works like callByConfiguredGuid but matches the instance GUID. Entries of m_calls whose object
// type is not OBJECT_TYPE_CALL are skipped, even when their instance GUID matches.
Call *UserModels::callByInstanceGuid(const WqGuid &guid)
{
    assertEventsLocked();
    if (wq_guid_null(&guid))
        return nullptr;
    for (Call *call : m_calls) {
        if (call->getObjectType() != ServerObject::OBJECT_TYPE_CALL)
            continue;
        if (std::memcmp(&call->getInstanceGuid(), &guid, sizeof guid) == 0)
            return call;
    }
    return nullptr;
}

// The creation record lives on this stack frame and is handed to the shell's wrapper factory,
// which makes a MODEL_KIND_CALL model held by the root. The result is only cast, so callers must
// check it for null.
Call *UserModels::newCall(const CallSources &sources)
{
    assertEventsLocked();
    CallCreationRecord record{this, sources};
    return static_cast<Call *>(
        m_config.wrapperFactory->newModel(MODEL_KIND_CALL, this, ModelHolder{this, __FILE__, __LINE__}, &record));
}

// ---- Conference list ----

void UserModels::conferenceListServerChanged(const char *serverName)
{
    lock();
    // A list from another server is only logged; the list still counts as received.
    if (std::strcmp(serverName, m_managementServer) != 0)
        wq_printf("Conference list from %s; management server at %s\n", serverName, m_managementServer);
    m_conferenceListReceived = true;
    unlock();
}

void UserModels::conferenceAdded(WqControl::ConferenceListEntryInterface *entry)
{
    // An entry without a readable, non-null configured GUID is ignored before the handler gate is
    // entered.
    WqGuid configured = {};
    if (!entry->getConfiguredGuid(&configured) || wq_guid_null(&configured))
        return;
    WqGuid instance = {};
    const bool hasInstance = entry->getInstanceGuid(&instance) && !wq_guid_null(&instance);
    // When the gate refuses, the entry is dropped and no call is made. conferenceRemoved and
    // conferenceModified then tolerate the missing call only while m_destroying is set.
    if (!enterHandler(__FILE__, __LINE__))
        return;
    // The configured GUID is tried first and the instance GUID second. For example, a call that is
    // known only by its instance GUID (its configured GUID null) is still found and reused.
    Call *call = callByConfiguredGuid(configured);
    if (call == nullptr && hasInstance)
        call = callByInstanceGuid(instance);
    if (call != nullptr) {
        // A reused call gains one more root reference, so each added entry holds one reference and
        // conferenceRemoved's release gives exactly that one back.
        call->addRef(this, __FILE__, __LINE__);
        call->updateFromConferenceList(entry);
        if (Roomlet *roomlet = entryRoomlet(this, entry))
            roomlet->queueCallAdded(call);
    } else {
        CallSources sources;
        sources.conferenceEntry = entry;
        call = newCall(sources);
        if (call != nullptr) {
            addToCallList(call);
            if (Roomlet *roomlet = entryRoomlet(this, entry))
                roomlet->queueCallAdded(call);
            // The state change is queued after the roomlet has been told, in the same order the
            // reuse branch leaves for the roomlet.
            call->queueStateChanged();
        }
    }
    // Runs in both branches, even when the factory returned no call.
    conferenceRecentCallsChanged(configured);
    // Pairs with the successful enterHandler above; every path past the gate reaches it.
    leaveHandler(__FILE__, __LINE__);
}

void UserModels::conferenceRemoved(WqControl::ConferenceListEntryInterface *entry)
{
    WqGuid configured = {};
    if (!entry->getConfiguredGuid(&configured) || wq_guid_null(&configured))
        return;
    // Removal takes the plain events lock, not the handler gate that conferenceAdded uses.
    lock();
    Call *call = callByConfiguredGuid(configured);
    // Only an addition dropped while the root was destroying leaves no call.
    if (call == nullptr) {
        WQ_ASSERT_TEXT(m_destroying, "conference removed without its call");
        unlock();
        return;
    }
    // Clearing both GUIDs takes the call out of both lookups, so a later entry with the same
    // configured GUID makes or finds a different call.
    call->setConfiguredGuid(nullptr);
    call->setInstanceGuid(nullptr);
    call->queueStateChanged();
    // Gives back the reference that conferenceAdded took for this entry.
    call->release(this, __FILE__, __LINE__);
    unlock();
}

void UserModels::conferenceModified(WqControl::ConferenceListEntryInterface *entry)
{
    WqGuid configured = {};
    if (!entry->getConfiguredGuid(&configured) || wq_guid_null(&configured))
        return;
    WqGuid instance = {};
    const bool hasInstance = entry->getInstanceGuid(&instance) && !wq_guid_null(&instance);
    lock();
    Call *call = callByConfiguredGuid(configured);
    if (call == nullptr) {
        WQ_ASSERT_TEXT(m_destroying, "conference modified without its call");
        unlock();
        return;
    }
    // Seen again unchanged: the call's state stays as it is.
    const WqGuid &current = call->getInstanceGuid();
    // An instance change is a differing GUID when the entry has one, or a non-null current GUID
    // when it has none. For example, an entry without an instance while the call holds one clears
    // the call's instance. When both are null, nothing is set.
    const bool changed = hasInstance ? std::memcmp(&current, &instance, sizeof instance) != 0 : !wq_guid_null(&current);
    if (changed)
        call->setInstanceGuid(hasInstance ? &instance : nullptr);
    unlock();
}

// ---- Roomlet list ----

void UserModels::roomletListServerChanged(const char *serverName)
{
    lock();
    if (std::strcmp(serverName, m_managementServer) != 0)
        wq_printf("roomlet list from %s; management server at %s\n", serverName, m_managementServer);
    // Stored (truncated to the buffer) for the pop-time roomletServerChanged that the queued event
    // triggers on the GUI thread.
    wq_string_copy(m_roomletListServer, sizeof m_roomletListServer, serverName);
    m_roomletListReceived = true;
    queueRootEvent(new RoomletServerChangedEvent());
    unlock();
}

void UserModels::roomletAdded(WqControl::RoomletListEntryInterface *entry)
{
    WqGuid guid = {};
    // A failed read leaves a null GUID, so the roomlet is created without being looked up or
    // cached.
    if (!entry->getGuid(&guid))
        wq_guid_clear(&guid);
    if (!enterHandler(__FILE__, __LINE__))
        return;
    // A null GUID never reaches findRoomlet; each such entry makes a new roomlet.
    Roomlet *roomlet = wq_guid_null(&guid) ? nullptr : findRoomlet(guid);
    if (roomlet != nullptr) {
        roomlet->addRef(this, __FILE__, __LINE__);
        roomlet->updateInfo(entry);
    } else {
        // The creation record carries an empty GUID; the roomlet takes its details from updateInfo
        // right after.
        RoomletCreationRecord record{this, RoomletCreation{entry, WqGuid{}}};
        roomlet = static_cast<Roomlet *>(m_config.wrapperFactory->newModel(
            MODEL_KIND_ROOMLET, this, ModelHolder{this, __FILE__, __LINE__}, &record));
        if (roomlet != nullptr)
            roomlet->updateInfo(entry);
    }
    if (roomlet != nullptr) {
        // Only keyed roomlets are cached, which is what roomletModified compares against.
        if (!wq_guid_null(&guid))
            m_roomletInfo[guid] = entryInfo(entry);
        // The list is told only when m_roomletList really is a RoomletList.
        if (auto *list = dynamic_cast<RoomletList *>(m_roomletList))
            list->add(roomlet);
        // The calls that name this roomlet and do not hold it yet.
        for (Call *call : m_calls) {
            // With a null GUID no call is ever re-associated, even a call whose roomlet GUID is
            // also null.
            if (!wq_guid_null(&guid) && std::memcmp(&call->getRoomletGuid(), &guid, sizeof guid) == 0 &&
                call->getRoomlet() != roomlet)
                call->queueRoomletAssociationChanged(roomlet);
        }
    }
    leaveHandler(__FILE__, __LINE__);
}

void UserModels::roomletRemoved(WqControl::RoomletListEntryInterface *entry)
{
    WqGuid guid = {};
    if (!entry->getGuid(&guid) || wq_guid_null(&guid))
        return;
    lock();
    Roomlet *roomlet = findRoomlet(guid);
    if (roomlet != nullptr) {
        // Every call held in the roomlet is detached before the roomlet's reference is released.
        for (Call *call : m_calls) {
            if (call->getRoomlet() == roomlet)
                call->queueRoomletAssociationChanged(nullptr);
        }
        if (auto *list = dynamic_cast<RoomletList *>(m_roomletList))
            list->remove(roomlet);
        m_roomletInfo.erase(guid);
        // Gives back the reference taken when roomletAdded found or created this roomlet.
        roomlet->release(this, __FILE__, __LINE__);
    }
    unlock();
}

void UserModels::roomletModified(WqControl::RoomletListEntryInterface *entry)
{
    WqGuid guid = {};
    if (!entry->getGuid(&guid) || wq_guid_null(&guid))
        return;
    // The list reports every entry it sees again; only a real change
    // reaches the roomlet (and the screens).
    RoomletEntryInfo info = entryInfo(entry);
    // The entry is read into info before the lock is taken; only the comparison and the update run
    // under it.
    lock();
    Roomlet *roomlet = findRoomlet(guid);
    auto known = m_roomletInfo.find(guid);
    // A roomlet that is not known is skipped and its info is not cached. A known roomlet without
    // cached info always gets the update.
    if (roomlet != nullptr && (known == m_roomletInfo.end() || !(known->second == info))) {
        m_roomletInfo[guid] = info;
        roomlet->updateInfo(entry);
    }
    unlock();
}

UserModels::RoomletEntryInfo UserModels::entryInfo(const WqControl::RoomletListEntryInterface *entry)
{
    // Value-initialised so that any field a getter leaves unset compares the same on every call.
    RoomletEntryInfo info{};
    char text[ROOMLET_NAME_SIZE];
    // The names are read into fixed stack buffers of ROOMLET_NAME_SIZE and ROOMLET_SERVER_SIZE
    // bytes before being copied into the strings.
    entry->getName(text, sizeof text);
    info.name = text;
    char server[ROOMLET_SERVER_SIZE];
    entry->getPubSubServer(server, sizeof server);
    info.server = server;
    // Missing branding becomes a null GUID, so two entries without branding compare equal.
    if (!entry->getCallBrandingId(&info.branding))
        wq_guid_clear(&info.branding);
    info.boardEnabled = entry->isMessageBoardEnabled();
    // Zeroed first so that flags the getter does not write compare as false rather than as stack
    // garbage.
    std::memset(&info.permissions, 0, sizeof info.permissions);
    entry->getPermissions(&info.permissions);
    return info;
}

// Two infos are equal when name, server, the branding bytes, the board flag and the nine listed
// permission flags all match.
bool UserModels::RoomletEntryInfo::operator==(const RoomletEntryInfo &other) const
{
    const WqControl::RoomletPermissions &a = permissions;
    const WqControl::RoomletPermissions &b = other.permissions;
    return name == other.name && server == other.server &&
           std::memcmp(&branding, &other.branding, sizeof branding) == 0 && boardEnabled == other.boardEnabled &&
           a.destroy == b.destroy && a.change_name == b.change_name && a.change_uri == b.change_uri &&
           a.change_dial_in_number == b.change_dial_in_number && a.change_passcode == b.change_passcode &&
           a.add_remove_members == b.add_remove_members && a.remove_self == b.remove_self &&
           a.post_messages == b.post_messages && a.delete_all_messages == b.delete_all_messages;
}

void UserModels::suspendListModels(bool suspended)
{
    // Referenced copies under the mutex, the receivers told without it (the
    // receive thread holds their locks while it calls the lists' handlers,
    // which take the mutex), the references given back under it.
    std::vector<Model *> held;
    // Participant lists and roomlets are referenced so they stay alive while they are told outside
    // the mutex. Boards are not referenced, because they are only touched under it.
    std::vector<ParticipantList *> participants;
    std::vector<MessageBoard *> boards;
    std::vector<Roomlet *> roomlets;
    lock();
    for (Call *call : m_calls) {
        if (ParticipantList *list = call->getParticipantList()) {
            list->addRef(this, __FILE__, __LINE__);
            participants.push_back(list);
            held.push_back(list);
        }
        if (MessageBoard *board = call->getMessageBoard())
            boards.push_back(board);
    }
    for (auto &entry : m_roomlets) {
        entry.second->addRef(this, __FILE__, __LINE__);
        roomlets.push_back(entry.second);
        held.push_back(entry.second);
    }
    // The boards only record the flag; their walls follow at the pop.
    for (MessageBoard *board : boards)
        suspendBoard(board, suspended);
    unlock();
    for (ParticipantList *list : participants)
        list->setSuspended(suspended);
    for (Roomlet *roomlet : roomlets)
        roomlet->setSuspended(suspended);
    lock();
    // Every reference taken above is given back under the mutex once all the receivers have been
    // told.
    for (Model *model : held)
        model->release(this, __FILE__, __LINE__);
    unlock();
}

} // namespace Models
} // namespace ClientCore
