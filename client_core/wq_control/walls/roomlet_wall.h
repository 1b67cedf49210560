#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/wq_random/wq_guid.h"
#include "protocols/wq_roomlet_messages/message_board_messages.h"

namespace Xmpp
{
class CommonInterface;
}

namespace ClientCore
{
namespace WqControl
{

class RoomletHistoryRequest;

// The message wall of one roomlet. New messages arrive as items of the
// roomlet's messageBoard node on its pubsub server; older ones are fetched
// page by page in two steps: getMessages is answered at once with a
// session GUID, and the server later sends the page in a messages request
// of its own (taken by RoomletMessageHandler). Posts and delete-all go to
// the wall's target JID.
//
// Threads: items, answers and messages requests arrive on the XMPP
// client's receive thread; the operations come from the owner's side.
// A small lock of the wall orders close and release against the end of a
// request on the XMPP side, so that exactly one of them frees the wall;
// it is never held while the wall calls out (XMPP client or handler).

// Longest message text, in bytes: a longer post is refused (never cut);
// a received text is kept up to this many bytes.
constexpr uint32_t ROOMLET_WALL_MESSAGE_MAX_BYTES = 64 * 1024;
// Longest target JID kept, in characters.
constexpr uint32_t ROOMLET_WALL_TARGET_MAX_CHARS = 255;
// How long a fetched page may take to arrive after its session was
// announced; past it the request ends as a failed one would.
constexpr uint64_t ROOMLET_HISTORY_TIMEOUT_MS = 30000;

class RoomletWallEventHandler
{
public:
    virtual ~RoomletWallEventHandler() = default;
    // A published or fetched message; text is whole up to the bound.
    virtual void messageReceived(const WqRoomletMessages::RoomletMessage &message, const std::string &text) = 0;
    // Every message of a fetched page has been reported.
    virtual void oldMessageRequestComplete() = 0;
    // The wall has been freed (after close or release, maybe later when a
    // request was still going): no further call reaches the handler, which
    // may go now.
    virtual void wallFreed() {}
};

class RoomletWallInterface
{
public:
    // Subscribes the roomlet's messageBoard node at pubsubServer asking for
    // the last 20 stored messages (none with noHistory), unless
    // deferSubscription (then suspend(false) subscribes). handler and xmpp
    // are not owned; handler stays valid until wallFreed. Null when an
    // argument is missing.
    static RoomletWallInterface *create(RoomletWallEventHandler *handler, const WqGuid &roomlet,
                                        Xmpp::CommonInterface *xmpp, const char *targetJid,
                                        const char *pubsubServer, bool noHistory, bool deferSubscription);

    // Unsubscribes (telling the server), then frees the wall, later when
    // a request is still going. The wall must not be used afterwards.
    virtual void close() = 0;
    // As close, but the server's subscription is left as it is.
    virtual void release() = 0;
    // True unsubscribes as close does, without freeing; false subscribes
    // again when not subscribed.
    virtual void suspend(bool suspended) = 0;
    virtual bool isFirstMessage(const WqGuid *guid) = 0;
    // Asks for up to maxMessages messages older than lastMessage (null:
    // the newest). False, nothing sent, while a request is going or when
    // lastMessage is the wall's first message (nothing older exists).
    virtual bool getMessages(const WqGuid *lastMessage, uint32_t maxMessages) = 0;
    // Posts text whole (escaped); false when it could not be sent, or is
    // null or longer than ROOMLET_WALL_MESSAGE_MAX_BYTES.
    virtual bool postMessage(const char *text) = 0;
    // Not offered by a roomlet wall: always false.
    virtual bool deleteMessage(const WqGuid *message) = 0;
    virtual bool deleteAllMessages() = 0;
    // Replaces the target JID (cut to ROOMLET_WALL_TARGET_MAX_CHARS).
    virtual void setTargetJid(const char *jid) = 0;

protected:
    // Walls end through close or release.
    virtual ~RoomletWallInterface() = default;
};

class RoomletWall;

// The board node's receiver, gathering each published message for the
// wall. Only the pubsub server's items are read (the family's receiver
// checks the publisher).
class RoomletWallReceiver : public WqRoomletMessages::RoomletWallReceiver
{
public:
    RoomletWallReceiver(RoomletWall *wall, const WqGuid &roomlet, Xmpp::CommonInterface *xmpp,
                        const char *pubsubServer, bool noHistory);

    void messageStart(const WqRoomletMessages::RoomletMessage &message) override;
    void messageText(const char *text, uint32_t length) override;
    void itemComplete() override;

private:
    RoomletWall *const m_wall;
    WqRoomletMessages::RoomletMessage m_message;
    std::string m_text;
};

class RoomletWall : public RoomletWallInterface
{
public:
    RoomletWall(RoomletWallEventHandler *handler, const WqGuid &roomlet, Xmpp::CommonInterface *xmpp,
                const char *targetJid, const char *pubsubServer, bool noHistory);
    RoomletWall(const RoomletWall &) = delete;
    RoomletWall &operator=(const RoomletWall &) = delete;

    void close() override;
    void release() override;
    void suspend(bool suspended) override;
    bool isFirstMessage(const WqGuid *guid) override;
    bool getMessages(const WqGuid *lastMessage, uint32_t maxMessages) override;
    bool postMessage(const char *text) override;
    bool deleteMessage(const WqGuid *) override { return false; }
    bool deleteAllMessages() override;
    void setTargetJid(const char *jid) override;

    // Tests: a shorter wait for fetched pages, and the receiver as the XMPP
    // client sees it.
    void setHistoryTimeoutMs(uint64_t ms);
    Xmpp::PubSubReceiverHandler *receiver() { return m_receiver.get(); }

    // --- the XMPP side (receive thread) ---

    // A published or fetched message.
    void messageArrived(const WqRoomletMessages::RoomletMessage &message, const std::string &text);
    // The answer to getMessages (the request's answer handler calls it).
    void historyAnswered(uint32_t status, const WqGuid &session);
    // Finds the wall waiting for session and, when the request comes from
    // its target JID, takes the session out of the waiting list: with
    // failure the request ends (null returned), otherwise the wall is
    // returned held for the delivery, which ends with historyDelivered.
    // Null for an unknown, expired or already delivered session;
    // *wrongSender tells a session that waits for another sender.
    static RoomletWall *takeHistorySession(const WqGuid &session, bool failure, const char *sender,
                                           bool *wrongSender);
    // The end of a delivery: the request ends; oldMessageRequestComplete
    // unless the wall was closed meanwhile, which frees it now.
    void historyDelivered();
    // Tests: whether any wall waits for a page.
    static size_t waitingSessions();

private:
    friend class RoomletHistoryRequest;
    ~RoomletWall() override;

    // Ends the wall's part: destroy pending, and freed now unless a request
    // still needs it.
    void finish(bool tellServer);
    // Under m_mutex: the wall may be freed (closed, no request left).
    bool freeable() const;
    void freeNow();
    bool targetJid(std::string *out);
    void forgetSessionLocked();

    RoomletWallEventHandler *const m_handler;
    const WqGuid m_roomlet;
    Xmpp::CommonInterface *const m_xmpp;
    std::unique_ptr<RoomletWallReceiver> m_receiver;
    std::unique_ptr<RoomletHistoryRequest> m_request;

    // Guarded by m_mutex (a leaf lock: after the sessions' lock, never
    // held while calling out).
    std::mutex m_mutex;
    std::string m_targetJid;
    WqGuid m_firstMessage;
    bool m_destroyPending;
    bool m_inFlight;      // a getMessages has been sent and its page has not ended
    bool m_answerPending; // its IQ answer has not come: the answer road needs the wall
    uint32_t m_deliveries; // messages requests being delivered to the wall
    bool m_waiting;        // the wall waits under m_session for its page
    WqGuid m_session;
    uint64_t m_deadlineMs;
    uint64_t m_historyTimeoutMs;
};

} // namespace WqControl
} // namespace ClientCore
