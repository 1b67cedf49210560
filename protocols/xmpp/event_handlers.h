#pragma once

#include <cstdint>

#include "protocols/xmpp/types.h"

namespace Xmpp {

// Presence show values, in the order PresenceInfo carries them.
enum PresenceShow : uint32_t {
    PRESENCE_SHOW_UNAVAILABLE = 0,
    PRESENCE_SHOW_XA = 1,
    PRESENCE_SHOW_AWAY = 2,
    PRESENCE_SHOW_DND = 3,
    PRESENCE_SHOW_AVAILABLE = 4,
    PRESENCE_SHOW_CHAT = 5,
};

constexpr uint32_t PRESENCE_STATUS_BYTES = 256;
constexpr uint32_t CAPS_NODE_BYTES = 128;
constexpr uint32_t CAPS_VER_BYTES = 64;

struct PresenceInfo {
    uint32_t show;                       // PresenceShow
    int8_t priority;
    char status[PRESENCE_STATUS_BYTES];  // terminated, may be empty
};

// Entity capabilities of a presence (XEP-0115); both texts empty when the
// presence had no caps element.
struct CapsInfo {
    uint32_t hashIsSha1;                 // 1 when hash is exactly "sha-1"
    char node[CAPS_NODE_BYTES];
    char ver[CAPS_VER_BYTES];
};

// Chat states of XEP-0085.
enum ChatState : uint32_t {
    CHAT_STATE_NONE = 0,
    CHAT_STATE_ACTIVE = 1,
    CHAT_STATE_INACTIVE = 2,
    CHAT_STATE_GONE = 3,
    CHAT_STATE_COMPOSING = 4,
    CHAT_STATE_PAUSED = 5,
};

// Connection events of one engine, implemented by the application shell.
// Called on the connection's receive thread (or the thread that reports a
// drop); must not block for long.
class CommonEventHandler {
public:
    virtual ~CommonEventHandler() = default;
    // The session is live (bound).
    virtual void connected() = 0;
    // The connection or its negotiation ended.
    virtual void disconnected(uint32_t reason) = 0;
    // The server certificate failed a check; answer with
    // CommonInterface::certificateDecision (from any thread).
    virtual void certificateFailure(int32_t hostnameResult, int32_t certificateStatus) = 0;
    // The optional check of outgoing text found text it cannot parse.
    virtual void invalidOutgoingXml(const char *text) {}
};

// Presence events, implemented by the data model; receive thread.
class PresenceEventHandler {
public:
    virtual ~PresenceEventHandler() = default;
    virtual void subscriptionRequest(const char *from, uint32_t fromLength, const char *id, uint32_t idLength) = 0;
    // resource is null (length 0) when the sender had none.
    virtual void presence(const char *bareJid, uint32_t bareLength, const char *resource, uint32_t resourceLength,
                          const PresenceInfo &info, const CapsInfo &caps) = 0;
};

// Message events, implemented by the data model; receive thread.
class MessageEventHandler {
public:
    virtual ~MessageEventHandler() = default;
    // body and subject are heap buffers (not terminated) that the handler
    // owns from here on and frees with free(); subject may be null.
    // timeStamp: seconds since 1970 UTC (the delay stamp when present).
    virtual void message(const char *from, uint32_t fromLength, const char *to, uint32_t toLength, const char *id,
                         uint32_t idLength, bool chat, char *body, uint32_t bodyLength, char *subject,
                         uint32_t subjectLength, const char *thread, uint32_t threadLength, int64_t timeStamp) = 0;
    virtual void chatState(const char *from, uint32_t fromLength, uint32_t state) = 0;
};

} // namespace Xmpp
