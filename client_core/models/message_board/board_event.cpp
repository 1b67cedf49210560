/*
 * Backs the message-board event: the constructor takes ownership of a non-null record, and the
 * destructor frees it under the events mutex unless ownership was cleared. The getters read the
 * record, or for deleted-message and last-read events the event's own fields, and fall back to
 * fixed empty values when there is no record.
 */
#include "client_core/models/message_board/board_event.h"

#include "client_core/models/base/user_models_base.h"
#include "client_core/models/contacts/contact.h"

namespace ClientCore {
namespace Models {

namespace {
// Static so the getters can return a reference that stays valid after the event is gone when there
// is no record.
const std::string EMPTY;
const WqGuid NIL_GUID = {};
} // namespace

// Releases the record's contact reference, with the record as holder, before freeing it; a null
// record is ignored so callers need not check.
void destroyMessageBoardMessage(MessageBoardMessage *message)
{
    if (message == nullptr)
        return;
    if (message->contact != nullptr)
        message->contact->release(message, __FILE__, __LINE__);
    delete message;
}

MessageBoardEvent::MessageBoardEvent(EVENT_TYPE type, UserModelsBase *user, MessageBoardMessage *record)
    : ModelEventBase(type), m_user(user), m_record(record), m_ownsRecord(record != nullptr)
{
}

MessageBoardEvent::~MessageBoardEvent()
{
    // Only a record still owned is destroyed; one handed over (m_ownsRecord cleared) stays alive
    // for its new holder.
    if (m_ownsRecord && m_record != nullptr) {
        // Contact release and record destruction happen under the events mutex, as the record type
        // requires.
        m_user->lockEvents(__FILE__, __LINE__);
        destroyMessageBoardMessage(m_record);
        m_user->unlockEvents(__FILE__, __LINE__);
    }
}

const std::string &MessageBoardEvent::getSender() const
{
    return m_record != nullptr ? m_record->sender : EMPTY;
}

const std::string &MessageBoardEvent::getText() const
{
    return m_record != nullptr ? m_record->text : EMPTY;
}

const WqGuid &MessageBoardEvent::getMessageId() const
{
    // A deletion event carries the deleted message's GUID in m_guid, not in a record.
    if (type == EVENT_TYPE_MESSAGE_DELETED)
        return m_guid;
    return m_record != nullptr ? m_record->guid : NIL_GUID;
}

int64_t MessageBoardEvent::getTimestamp() const
{
    // Last-read changes answer from m_lastRead: with m_lastRead 120 and an attached record stamped
    // 90, the result is 120.
    if (type == EVENT_TYPE_LAST_READ_CHANGED)
        return m_lastRead;
    return m_record != nullptr ? m_record->timestamp : 0;
}

} // namespace Models
} // namespace ClientCore
