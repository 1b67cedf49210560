/*
 * Keeps the cache behind a roomlet or call message board. The wall intake runs on the receive
 * thread, builds records, wraps them in events and queues them under the events mutex. popEvent on
 * the GUI thread then applies each event to a doubly linked cache, where next runs from newest to
 * oldest and prev from oldest to newest: it drops duplicates, trims to MESSAGE_BOARD_CACHE,
 * splices deleted-range placeholders and recomputes seen flags. An event owns its record until it
 * is applied, when m_ownsRecord is cleared and the cache takes it over.
 */
#include "client_core/models/message_board/board.h"

#include "client_core/models/contacts/contact.h"
#include "client_core/models/contacts/contact_records.h"
#include "common/text_utils/wq_printf/text_writer.h"
#include "common/wq_environment/wq_assert.h"

#include <cstdio>

namespace ClientCore {
namespace Models {

namespace {

const std::string MODEL_NAME = "MessageBoard";

// Formats the GUID as 8-4-4-4-12 lowercase hex; call boards store this as idString so the idString
// duplicate check also works for roomlet-wall messages.
std::string guidText(const WqGuid &guid)
{
    char text[WQ_GUID_TEXT_BUFFER_SIZE];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", guid.Data1, guid.Data2,
                  guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4],
                  guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

// Whether cached lies after message in display order (is newer): by the
// wall's index when cached has one, else by time.
bool isNewer(const MessageBoardMessage *cached, const MessageBoardMessage *message)
{
    // Example: cached index 10, message index 7 gives true, so an insertion walk passes cached and
    // puts the message after it.
    if (cached->index != 0)
        return cached->index > message->index;
    return cached->timestamp > message->timestamp;
}

} // namespace

// m_createdAt is taken from the root's clock so a call board can skip wall messages older than
// itself.
MessageBoard::MessageBoard(MessageBoardRootInterface *root, const MessageBoardCreation &creation)
    : Model(root->modelsBase(), false), m_root(root), m_newest(nullptr), m_oldest(nullptr), m_count(0),
      m_lastSeen(0), m_call(creation.call), m_roomlet(creation.roomlet), m_createdAt(root->currentTime()),
      m_followsRoomletWall(false)
{
}

MessageBoard::~MessageBoard()
{
    // The root is told first; then the records are freed by following next from the newest until
    // the list ends.
    m_root->boardDestroyed(this);
    while (m_newest != nullptr) {
        MessageBoardMessage *message = m_newest;
        m_newest = message->next;
        destroyMessageBoardMessage(message);
    }
    m_oldest = nullptr;
    m_count = 0;
}

const std::string &MessageBoard::getModelName() const
{
    return MODEL_NAME;
}

// ---- Intake ----

void MessageBoard::roomletWallMessage(const RoomletWallMessage &message, const char *text)
{
    if (m_roomlet == nullptr && message.timestamp < m_createdAt)
        return; // a call board shows only what was said since it was made
    // Every other wall message type is ignored before any lock is taken.
    if (message.type != RoomletWallMessage::TYPE_NORMAL && message.type != RoomletWallMessage::TYPE_DELETED &&
        message.type != RoomletWallMessage::TYPE_DELETE_RANGE)
        return;
    // The mutex is held across the contact lookup, record creation and queueing.
    lockEvents(__FILE__, __LINE__);
    Contact *contact = nullptr;
    // SIP senders get a SIP contact; API senders and an empty from get none, and the record then
    // keeps the display name, or from when that is empty.
    if (message.senderType == RoomletWallMessage::SENDER_SIP)
        contact = m_root->findOrCreateContact(CONTACT_METHOD_TYPE_SIP, message.from.c_str(),
                                              CONTACT_SOURCE_PARTICIPANT_LIST, message.displayName.c_str());
    else if (message.senderType != RoomletWallMessage::SENDER_API && !message.from.empty())
        contact = m_root->findOrCreateContact(CONTACT_METHOD_TYPE_XMPP, message.from.c_str(),
                                              CONTACT_SOURCE_PARTICIPANT_LIST, message.displayName.c_str());
    // Every record that holds a contact adds its own reference, keyed by the record.
    auto makeRecord = [&](int32_t kind) {
        auto *record = new MessageBoardMessage;
        record->kind = kind;
        record->contact = contact;
        if (contact != nullptr)
            contact->addRef(record, __FILE__, __LINE__);
        else
            record->sender = message.displayName.empty() ? message.from : message.displayName;
        record->timestamp = message.timestamp;
        record->index = message.index;
        return record;
    };
    MessageBoardEvent *event = nullptr;
    // A single deletion carries only the GUID; no record is made.
    if (message.type == RoomletWallMessage::TYPE_DELETED) {
        event = new MessageBoardEvent(MessageBoardEvent::EVENT_TYPE_MESSAGE_DELETED, m_user, nullptr);
        event->m_guid = message.guid;
    } else if (message.type == RoomletWallMessage::TYPE_DELETE_RANGE) {
        MessageBoardMessage *placeholder = makeRecord(MESSAGE_BOARD_DELETED_RANGE);
        // The placeholder takes the place of the range in the cache's index
        // order, so it carries the range's first index, not the (newer)
        // index of the deleteRange message itself: with that one it would
        // stop the walk of every later range at the placeholder.
        placeholder->index = message.rangeStart;
        placeholder->seen = true;
        event = new MessageBoardEvent(MessageBoardEvent::EVENT_TYPE_RANGE_DELETED, m_user, placeholder);
        event->m_rangeStart = message.rangeStart;
        event->m_rangeEnd = message.rangeEnd;
    } else if (m_roomlet != nullptr || (m_call != nullptr && message.senderType == RoomletWallMessage::SENDER_API)) {
        MessageBoardMessage *record = makeRecord(MESSAGE_BOARD_MESSAGE);
        record->text = text != nullptr ? text : "";
        record->guid = message.guid;
        // m_lastSeen is read under the mutex because the GUI thread writes it.
        record->seen = record->timestamp <= m_lastSeen;
        event = new MessageBoardEvent(MessageBoardEvent::EVENT_TYPE_ROOMLET_MESSAGE, m_user, record);
    } else if (m_call != nullptr && contact != nullptr) {
        MessageBoardMessage *record = makeRecord(MESSAGE_BOARD_MESSAGE);
        record->text = text != nullptr ? text : "";
        record->idString = guidText(message.guid);
        record->seen = record->timestamp <= m_lastSeen;
        event = new MessageBoardEvent(MessageBoardEvent::EVENT_TYPE_MESSAGE, m_user, record);
    }
    // Nothing is queued when no branch matched, for example a call-board message without a
    // contact.
    if (event != nullptr)
        queueEvent(event, __FILE__, __LINE__);
    // The records took their own references in makeRecord, so this release, keyed by the board,
    // leaves them intact.
    if (contact != nullptr)
        contact->release(this, __FILE__, __LINE__);
    unlockEvents(__FILE__, __LINE__);
}

void MessageBoard::conferenceWallMessage(const WqGuid &participation, const char *idString, int64_t timestamp,
                                         const char *text)
{
    lockEvents(__FILE__, __LINE__);
    auto *record = new MessageBoardMessage;
    // Only call boards resolve the participant; an empty idString never matches in applyMessage,
    // so such messages are never dropped as duplicates.
    record->contact = m_call != nullptr ? m_root->findParticipantContact(m_call, participation) : nullptr;
    if (record->contact != nullptr)
        record->contact->addRef(record, __FILE__, __LINE__);
    record->idString = idString != nullptr ? idString : "";
    record->timestamp = timestamp;
    record->text = text != nullptr ? text : "";
    record->seen = timestamp <= m_lastSeen;
    queueEvent(new MessageBoardEvent(MessageBoardEvent::EVENT_TYPE_MESSAGE, m_user, record), __FILE__, __LINE__);
    unlockEvents(__FILE__, __LINE__);
}

void MessageBoard::oldMessageRequestComplete()
{
    lockEvents(__FILE__, __LINE__);
    queueEvent(new MessageBoardEvent(MessageBoardEvent::EVENT_TYPE_OLD_MESSAGES_COMPLETE, m_user, nullptr), __FILE__,
               __LINE__);
    unlockEvents(__FILE__, __LINE__);
}

void MessageBoard::queueLastReadChanged(int64_t time)
{
    // Only queues the event; m_lastSeen changes when popEvent applies it.
    assertEventsLocked();
    auto *event = new MessageBoardEvent(MessageBoardEvent::EVENT_TYPE_LAST_READ_CHANGED, m_user, nullptr);
    event->m_lastRead = time;
    queueEvent(event, __FILE__, __LINE__);
}

// ---- Pop ----

void MessageBoard::unlink(MessageBoardMessage *message)
{
    // Repairs the neighbours, or m_newest and m_oldest at the ends, and decrements the count; the
    // caller destroys the record.
    if (message->prev != nullptr)
        message->prev->next = message->next;
    else
        m_newest = message->next;
    if (message->next != nullptr)
        message->next->prev = message->prev;
    else
        m_oldest = message->prev;
    message->next = message->prev = nullptr;
    --m_count;
}

bool MessageBoard::applyMessage(MessageBoardEvent *event)
{
    MessageBoardMessage *record = event->m_record;
    // Roomlet messages are compared by GUID with real messages only, so placeholders never match;
    // the others are compared by non-empty idString.
    bool byGuid = event->getType() == MessageBoardEvent::EVENT_TYPE_ROOMLET_MESSAGE;
    uint32_t compared = 0;
    for (MessageBoardMessage *cached = m_newest; cached != nullptr && compared < MESSAGE_BOARD_DUPLICATE_WINDOW;
         cached = cached->next, ++compared) {
        bool same = byGuid ? (cached->kind == MESSAGE_BOARD_MESSAGE && wq_guid_equal(&cached->guid, &record->guid))
                           : (!cached->idString.empty() && cached->idString == record->idString);
        if (same)
            return false;
    }
    // When full, last is the 52nd record. If it is at least as new as the incoming one, the
    // message goes to the GUI uncached. Otherwise it and everything older are destroyed. Example:
    // 52 cached, 52nd timestamp 100, new one 150: one record is removed and one inserted, so 52
    // remain.
    if (m_count >= MESSAGE_BOARD_CACHE) {
        MessageBoardMessage *last = m_newest;
        for (uint32_t i = 1; i < MESSAGE_BOARD_CACHE; ++i)
            last = last->next;
        if (last->timestamp >= record->timestamp)
            return true; // signalled, not cached: the event keeps its record
        lockEvents(__FILE__, __LINE__);
        while (last != nullptr) {
            MessageBoardMessage *older = last->next;
            unlink(last);
            destroyMessageBoardMessage(last);
            last = older;
        }
        unlockEvents(__FILE__, __LINE__);
    }
    // Skips every record newer than the new one. Example: indexes 9, 7, 4 newest first and a new
    // index 5 goes between 7 and 4.
    MessageBoardMessage *newer = nullptr;
    MessageBoardMessage *cursor = m_newest;
    while (cursor != nullptr && isNewer(cursor, record)) {
        newer = cursor;
        cursor = cursor->next;
    }
    record->prev = newer;
    record->next = cursor;
    if (newer != nullptr)
        newer->next = record;
    else
        m_newest = record;
    if (cursor != nullptr)
        cursor->prev = record;
    else
        m_oldest = record;
    ++m_count;
    // The cache now owns the record, but the returned event still points at it for the GUI.
    event->m_ownsRecord = false;
    lockEvents(__FILE__, __LINE__);
    // A ROOMLET_MESSAGE on a call board notifies neither the roomlet nor the call.
    if (byGuid && m_roomlet != nullptr)
        m_root->roomletActivity(m_roomlet);
    else if (!byGuid && m_call != nullptr)
        m_root->callMessage(m_call);
    unlockEvents(__FILE__, __LINE__);
    return true;
}

void MessageBoard::applyRangeDeleted(MessageBoardEvent *event)
{
    // The range is [start, end); an end of 0 runs to the newest record.
    uint64_t start = event->m_rangeStart;
    uint64_t end = event->m_rangeEnd;
    lockEvents(__FILE__, __LINE__);
    MessageBoardMessage *older = nullptr;
    // Walks from the oldest toward newer records past indexes below start, then destroys records
    // inside the range. Example: oldest first 3, 5, 8, 12 with range 5..10: older is 3, records 5
    // and 8 go, cursor stops at 12.
    MessageBoardMessage *cursor = m_oldest;
    while (cursor != nullptr && cursor->index < start) {
        older = cursor;
        cursor = cursor->prev;
    }
    while (cursor != nullptr && (end == 0 || cursor->index < end)) {
        MessageBoardMessage *newer = cursor->prev;
        unlink(cursor);
        destroyMessageBoardMessage(cursor);
        cursor = newer;
    }
    unlockEvents(__FILE__, __LINE__);
    // The placeholder stands between the record the walk stopped at (newer
    // side) and the last one it passed (older side).
    MessageBoardMessage *placeholder = event->m_record;
    // The placeholder carries index start, so in the example it sits between 12 and 3 and keeps
    // the index order for later ranges.
    placeholder->prev = cursor;
    placeholder->next = older;
    if (cursor != nullptr)
        cursor->next = placeholder;
    else
        m_newest = placeholder;
    if (older != nullptr)
        older->prev = placeholder;
    else
        m_oldest = placeholder;
    ++m_count;
    event->m_ownsRecord = false;
}

void MessageBoard::applyMessageDeleted(const WqGuid &guid)
{
    // A deleted message must not stay on show as the latest message or set
    // the board's activity time.
    for (MessageBoardMessage *cached = m_newest; cached != nullptr; cached = cached->next) {
        // A null GUID matches nothing, and only the first match is removed.
        if (cached->kind == MESSAGE_BOARD_MESSAGE && !wq_guid_null(&guid) && wq_guid_equal(&cached->guid, &guid)) {
            lockEvents(__FILE__, __LINE__);
            unlink(cached);
            destroyMessageBoardMessage(cached);
            unlockEvents(__FILE__, __LINE__);
            return;
        }
    }
}

void MessageBoard::recomputeSeen()
{
    // Reading m_lastSeen here needs no lock because only the GUI thread writes it.
    for (MessageBoardMessage *cached = m_newest; cached != nullptr; cached = cached->next)
        cached->seen = cached->timestamp <= m_lastSeen;
}

MessageBoardEvent *MessageBoard::popEvent()
{
    // Duplicates are deleted and the next event is taken, so the GUI never sees them; every other
    // event type is returned.
    for (;;) {
        lockEvents(__FILE__, __LINE__);
        MessageBoardEvent *event = Model::popEvent<MessageBoardEvent>();
        unlockEvents(__FILE__, __LINE__);
        if (event == nullptr)
            return nullptr;
        switch (event->getType()) {
        case MessageBoardEvent::EVENT_TYPE_MESSAGE:
        case MessageBoardEvent::EVENT_TYPE_ROOMLET_MESSAGE:
            if (!applyMessage(event)) {
                delete event;
                continue;
            }
            break;
        case MessageBoardEvent::EVENT_TYPE_MESSAGE_DELETED:
            applyMessageDeleted(event->m_guid);
            break;
        case MessageBoardEvent::EVENT_TYPE_RANGE_DELETED:
            applyRangeDeleted(event);
            break;
        case MessageBoardEvent::EVENT_TYPE_LAST_READ_CHANGED:
            lockEvents(__FILE__, __LINE__);
            // Written under the mutex because the intake reads m_lastSeen to set seen flags.
            m_lastSeen = event->m_lastRead;
            unlockEvents(__FILE__, __LINE__);
            recomputeSeen();
            break;
        default:
            break;
        }
        return event;
    }
}

// ---- Queries and read marks ----

uint32_t MessageBoard::enumerateMessages(MessageBoardEnumerator *enumerator) const
{
    // The count is returned even with a null enumerator, and it includes placeholders.
    if (enumerator != nullptr) {
        for (const MessageBoardMessage *m = m_newest; m != nullptr; m = m->next)
            enumerator->message(*m);
    }
    return m_count;
}

uint32_t MessageBoard::enumerateMessagesOldestFirst(MessageBoardEnumerator *enumerator) const
{
    if (enumerator != nullptr) {
        for (const MessageBoardMessage *m = m_oldest; m != nullptr; m = m->prev)
            enumerator->message(*m);
    }
    return m_count;
}

bool MessageBoard::getLatestMessage(MessageBoardEnumerator *enumerator) const
{
    for (const MessageBoardMessage *m = m_newest; m != nullptr; m = m->next) {
        if (m->kind == MESSAGE_BOARD_DELETED_RANGE)
            continue;
        if (enumerator != nullptr)
            enumerator->message(*m);
        return true;
    }
    return false;
}

bool MessageBoard::isNewestMessageSeen() const
{
    // An empty board counts as seen; a placeholder at the head is always seen.
    return m_newest == nullptr || m_newest->seen;
}

void MessageBoard::markAllRead()
{
    // Uses the head's timestamp, which for a placeholder is that of the deleteRange message; an
    // empty board changes nothing.
    if (m_newest != nullptr)
        setLastRead(m_newest->timestamp);
}

void MessageBoard::setLastRead(int64_t time)
{
    lockEvents(__FILE__, __LINE__);
    // An unchanged time returns early, so a repeated call neither recomputes nor publishes.
    bool unchanged = time == m_lastSeen;
    if (!unchanged)
        m_lastSeen = time;
    unlockEvents(__FILE__, __LINE__);
    if (unchanged)
        return;
    recomputeSeen();
    // When the board follows a roomlet wall but its roomlet was cleared, popEvent applies the
    // echoed time without publishing; every other board asks the root to publish.
    if (m_followsRoomletWall && m_roomlet == nullptr) {
        // Nothing publishes this board's last-read time: echo it locally.
        lockEvents(__FILE__, __LINE__);
        queueLastReadChanged(time);
        unlockEvents(__FILE__, __LINE__);
    } else {
        m_root->publishMessageBoardHistory();
    }
}

void MessageBoard::writeDebug(TextWriter &writer)
{
    Model::writeDebug(writer);
    writer.printf("  Call %p\n", static_cast<void *>(m_call));
    writer.printf("  Roomlet %p\n", static_cast<void *>(m_roomlet));
    writer.printf("  Last seen timestamp: %L64d\n", m_lastSeen);
    uint32_t unseen = 0;
    for (const MessageBoardMessage *m = m_newest; m != nullptr; m = m->next)
        unseen += m->seen ? 0 : 1;
    writer.printf("  %u messages cached of which %u unseen\n", m_count, unseen);
}

} // namespace Models
} // namespace ClientCore
