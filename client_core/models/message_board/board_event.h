#pragma once

#include <cstdint>

#include "client_core/models/base/model_event_base.h"
#include "client_core/models/message_board/board_records.h"

namespace ClientCore {
namespace Models {

class UserModelsBase;

// One change of a message board for the GUI.
class MessageBoardEvent : public ModelEventBase {
public:
    enum EVENT_TYPE : int32_t {
        EVENT_TYPE_MESSAGE = 0,          // conference message (id string)
        EVENT_TYPE_ROOMLET_MESSAGE = 1,  // roomlet-wall message (GUID and index)
        EVENT_TYPE_MESSAGE_DELETED = 2,
        EVENT_TYPE_RANGE_DELETED = 3,
        EVENT_TYPE_LAST_READ_CHANGED = 4,
        EVENT_TYPE_OLD_MESSAGES_COMPLETE = 5,
    };

    // record (may be null) is owned by the event until the pop caches it.
    MessageBoardEvent(EVENT_TYPE type, UserModelsBase *user, MessageBoardMessage *record);
    // Frees the record when the event still owns it, under the events mutex.
    ~MessageBoardEvent() override;

    int32_t getType() const { return type; }
    const MessageBoardMessage *getRecord() const { return m_record; }
    Contact *getContact() const { return m_record != nullptr ? m_record->contact : nullptr; }
    const std::string &getSender() const;
    const std::string &getText() const;
    // Type 2: the deleted message; otherwise the record's GUID.
    const WqGuid &getMessageId() const;
    uint64_t getIndex() const { return m_record != nullptr ? m_record->index : 0; }
    bool getMessageFlag() const { return m_record != nullptr && m_record->seen; }
    // Type 4: the last-read time; otherwise the record's time.
    int64_t getTimestamp() const;
    uint64_t getRangeStart() const { return m_rangeStart; }
    uint64_t getRangeEnd() const { return m_rangeEnd; }

    WqGuid m_guid = {};
    int64_t m_lastRead = 0;
    uint64_t m_rangeStart = 0;
    uint64_t m_rangeEnd = 0;

private:
    friend class MessageBoard;
    UserModelsBase *const m_user;
    MessageBoardMessage *m_record;
    bool m_ownsRecord;
};

} // namespace Models
} // namespace ClientCore
