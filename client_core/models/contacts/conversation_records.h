#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace ClientCore {
namespace Models {

// Most messages one conversation keeps; inserting more frees the oldest.
// Any sender can write to the user, so a conversation must not grow
// without bound.
constexpr uint32_t CONVERSATION_MAX_MESSAGES = 2000;
// Most (resource, thread) records one contact keeps; a new record beyond
// this replaces the oldest.
constexpr uint32_t CONVERSATION_MAX_THREADS = 32;
// Bounds of received texts (the XMPP client keeps to them; cut here too).
constexpr uint32_t CONVERSATION_MAX_BODY = 131072;
constexpr uint32_t CONVERSATION_MAX_SUBJECT = 1024;
constexpr uint32_t CONVERSATION_MAX_THREAD_ID = 127;
constexpr uint32_t CONVERSATION_MAX_RESOURCE = 1023;

enum ContactMessageKind : int32_t {
    CONTACT_MESSAGE_CHAT = 0,
    CONTACT_MESSAGE_CALL = 1,       // answered or connected
    CONTACT_MESSAGE_CALL_ENDED = 2,
    CONTACT_MESSAGE_MISSED_CALL = 3,
};

// One conversation entry, owned by its contact, in a list ordered by time,
// newest first. Changed only on the GUI thread with the events mutex held.
struct ContactMessage {
    int32_t kind;
    std::string text; // the body of a chat message; empty for calls
    bool incoming;
    int64_t time;     // seconds since 1970
    bool read;
    int64_t duration; // seconds, for CONTACT_MESSAGE_CALL_ENDED
    ContactMessage *older;
    ContactMessage *newer;
};

// Where a peer wrote from: its resource and the thread of the message.
// Shared between the contact's record set and the events that name it, so a
// record removed while an event is queued stays readable.
struct ConversationThread {
    std::string resource;
    std::string thread;
};
using ConversationThreadPtr = std::shared_ptr<const ConversationThread>;

// Called once per message by the conversation enumerations (GUI thread).
class ContactMessageEnumerator {
public:
    virtual ~ContactMessageEnumerator() = default;
    virtual void message(const ContactMessage &message) = 0;
};

// What a contact needs of a recent call of the server's recent-calls list.
// The recent-call model implements it and removes itself from its contacts
// (removeRecentCall) before it goes.
class RecentCallInterface {
public:
    virtual ~RecentCallInterface() = default;
    // 0 incoming, 1 outgoing, 2 self.
    virtual uint32_t getDirection() const = 0;
    // Incoming calls: the user answered. Others: some participant connected.
    virtual bool wasAnswered() const = 0;
    virtual bool anyParticipantConnected() const = 0;
    virtual int64_t getStartTime() const = 0; // seconds since 1970
    virtual int64_t getEndTime() const = 0;
};

class RecentCallEnumerator {
public:
    virtual ~RecentCallEnumerator() = default;
    virtual void recentCall(RecentCallInterface *call) = 0;
};

} // namespace Models
} // namespace ClientCore
