#pragma once

#include <cstdint>
#include <string>

#include "common/wq_random/wq_guid.h"

namespace ClientCore {
namespace Models {

class Contact;

enum MessageBoardMessageKind : int32_t {
    MESSAGE_BOARD_MESSAGE = 0,
    MESSAGE_BOARD_DELETED_RANGE = 3, // stands where a deleted range was
};

// One cached message of a board, in a list ordered newest first. Holds one
// reference on its sender's contact (null when the sender is known only by
// name). Changed on the GUI thread; destroyed with the events mutex held.
struct MessageBoardMessage {
    int32_t kind = MESSAGE_BOARD_MESSAGE;
    Contact *contact = nullptr;
    std::string sender;
    std::string text;
    int64_t timestamp = 0; // seconds since 1970
    bool seen = false;
    WqGuid guid = {};      // roomlet-wall messages; nil for conference messages
    uint64_t index = 0;    // the wall's running index; 0 for conference messages
    std::string idString;  // conference messages, and roomlet messages on a call board
    MessageBoardMessage *next = nullptr; // older
    MessageBoardMessage *prev = nullptr; // newer
};

// Releases the contact and frees the record.
void destroyMessageBoardMessage(MessageBoardMessage *message);

// One message of a roomlet wall as the wall delivers it.
struct RoomletWallMessage {
    enum Type : uint32_t { TYPE_NORMAL = 0, TYPE_EDITED = 1, TYPE_DELETED = 2, TYPE_DELETE_RANGE = 3 };
    enum SenderType : uint32_t {
        SENDER_NONE = 0,
        SENDER_MEMBER = 1,
        SENDER_PARTICIPANT = 2,
        SENDER_SIP = 3,
        SENDER_API = 4,
    };
    WqGuid guid = {};
    uint32_t type = TYPE_NORMAL;
    std::string from;        // XMPP address (or SIP address for SENDER_SIP)
    std::string displayName;
    int64_t timestamp = 0;
    uint64_t index = 0;
    uint32_t senderType = SENDER_MEMBER;
    uint64_t rangeStart = 0;
    uint64_t rangeEnd = 0; // 0: to the end
};

class MessageBoardEnumerator {
public:
    virtual ~MessageBoardEnumerator() = default;
    virtual void message(const MessageBoardMessage &message) = 0;
};

} // namespace Models
} // namespace ClientCore
