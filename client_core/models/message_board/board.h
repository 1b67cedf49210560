#pragma once

#include <cstdint>
#include <string>

#include "client_core/models/base/model.h"
#include "client_core/models/message_board/board_event.h"
#include "client_core/models/message_board/board_records.h"
#include "client_core/models/message_board/board_root.h"

class TextWriter;

namespace ClientCore {
namespace Models {

// Most records a board caches, and how many of the newest a new message is
// compared with to drop a second delivery.
constexpr uint32_t MESSAGE_BOARD_CACHE = 52;
constexpr uint32_t MESSAGE_BOARD_DUPLICATE_WINDOW = 50;

// Who owns a board: a call, a roomlet (either may be null).
struct MessageBoardCreation {
    Model *call = nullptr;
    Model *roomlet = nullptr;
};

// The message board of a roomlet or a call: a bounded cache of the wall's
// recent messages in display order (newest first), the user's last-read
// time with a seen flag per message, and the GUI's events.
//
// Threads: the wall intake (roomletWallMessage, conferenceWallMessage,
// oldMessageRequestComplete) runs on the XMPP receive thread and takes the
// events mutex; the cache, the last-read time and the seen flags change on
// the GUI thread only (pop, setLastRead), which takes the mutex wherever it
// destroys records or reads what the intake writes.
class MessageBoard : public Model {
public:
    MessageBoard(MessageBoardRootInterface *root, const MessageBoardCreation &creation);
    ~MessageBoard() override;

    const std::string &getModelName() const override;
    void writeDebug(TextWriter &writer) override;

    bool isCallBoard() const { return m_call != nullptr; }
    bool isRoomletBoard() const { return m_roomlet != nullptr; }
    Model *getRoomlet() const { return m_roomlet; }
    // The roomlet's destructor lets go of its board.
    void clearRoomlet() { m_roomlet = nullptr; }
    // Whether the board follows a roomlet wall (its owner attaches walls).
    void setFollowsRoomletWall(bool follows) { m_followsRoomletWall = follows; }

    // ---- Wall intake (XMPP receive thread) ----
    void roomletWallMessage(const RoomletWallMessage &message, const char *text);
    void conferenceWallMessage(const WqGuid &participation, const char *idString, int64_t timestamp,
                               const char *text);
    void oldMessageRequestComplete();

    // ---- GUI thread ----
    uint32_t enumerateMessages(MessageBoardEnumerator *enumerator) const;
    uint32_t enumerateMessagesOldestFirst(MessageBoardEnumerator *enumerator) const;
    // The newest message that is not a deleted-range placeholder.
    bool getLatestMessage(MessageBoardEnumerator *enumerator) const;
    bool isNewestMessageSeen() const;
    void markAllRead();
    void setLastRead(int64_t time);
    int64_t getLastSeen() const { return m_lastSeen; }
    uint32_t cachedCount() const { return m_count; }
    // Takes queued events until one is for the GUI and returns it (the
    // caller deletes it); null when none is left.
    MessageBoardEvent *popEvent();

    // Events mutex held: the own-account state's echo of a last-read time.
    void queueLastReadChanged(int64_t time);

private:
    void lockEvents(const char *file, uint32_t line) const { m_user->lockEvents(file, line); }
    void unlockEvents(const char *file, uint32_t line) const { m_user->unlockEvents(file, line); }
    // Applies a new message; true when the event goes to the GUI.
    bool applyMessage(MessageBoardEvent *event);
    void applyRangeDeleted(MessageBoardEvent *event);
    void applyMessageDeleted(const WqGuid &guid);
    void unlink(MessageBoardMessage *message);
    void recomputeSeen();

    MessageBoardRootInterface *const m_root;
    MessageBoardMessage *m_newest;
    MessageBoardMessage *m_oldest;
    uint32_t m_count;
    int64_t m_lastSeen; // written by the GUI thread, read by the intake: under the mutex
    Model *m_call;
    Model *m_roomlet;
    int64_t m_createdAt;
    bool m_followsRoomletWall;
};

} // namespace Models
} // namespace ClientCore
