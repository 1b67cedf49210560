// A contact's conversation: chat messages and call records in time order,
// the (resource, thread) pairs its peer wrote from, read marks and the
// recent-call lists.
#include <algorithm>
#include <cstring>

#include "client_core/models/contacts/contact.h"
#include "client_core/models/contacts/contact_list.h"
#include "client_core/models/contacts/contact_root.h"
#include "common/text_utils/wq_string_utils.h"
#include "common/wq_environment/wq_assert.h"

namespace ClientCore {
namespace Models {

namespace {

// A target "bare/resource" is at most this long.
constexpr size_t TARGET_MAX = 321;

// True when data holds exactly the bytes of text; a length of 0 matches only an empty text and
// never reads data, so a null pointer with length 0 is a valid empty part.
bool sameText(const std::string &text, const char *data, uint32_t length)
{
    return text.size() == length && (length == 0 || std::memcmp(text.data(), data, length) == 0);
}

} // namespace

void Contact::queueMessageReceived(uint32_t messageType, const char *body, uint32_t bodyLength,
                                   const char *subject, uint32_t subjectLength, const char *resource,
                                   uint32_t resourceLength, const char *thread, uint32_t threadLength, int64_t time)
{
    // A null pointer zeroes its length whatever was passed, and each length is then capped, so an
    // over-long part is cut rather than refused.
    assertEventsLocked();
    if (body == nullptr)
        bodyLength = 0;
    if (subject == nullptr)
        subjectLength = 0;
    if (resource == nullptr)
        resourceLength = 0;
    if (thread == nullptr)
        threadLength = 0;
    bodyLength = std::min(bodyLength, CONVERSATION_MAX_BODY);
    subjectLength = std::min(subjectLength, CONVERSATION_MAX_SUBJECT);
    resourceLength = std::min(resourceLength, CONVERSATION_MAX_RESOURCE);
    threadLength = std::min(threadLength, CONVERSATION_MAX_THREAD_ID);
    // A record is reused only when both resource and thread match exactly; a known resource with a
    // new thread gets its own record.
    ConversationThreadPtr record;
    for (const ConversationThreadPtr &known : m_threads) {
        if (sameText(known->resource, resource, resourceLength) && sameText(known->thread, thread, threadLength)) {
            record = known;
            break;
        }
    }
    if (record == nullptr) {
        // At the cap, the oldest record (front of m_threads) is dropped to make room; the event
        // holds its own shared pointer, so a record evicted later stays valid for the queued
        // message.
        if (m_threads.size() >= CONVERSATION_MAX_THREADS)
            m_threads.erase(m_threads.begin());
        auto made = std::make_shared<ConversationThread>();
        made->resource.assign(resource != nullptr ? resource : "", resourceLength);
        made->thread.assign(thread != nullptr ? thread : "", threadLength);
        record = made;
        m_threads.push_back(record);
    }
    queueEvent(ContactEvent::messageReceived(time, messageType, std::string(body != nullptr ? body : "", bodyLength),
                                             std::string(subject != nullptr ? subject : "", subjectLength), record),
               __FILE__, __LINE__);
}

bool Contact::sendMessage(const ConversationThread *thread, const char *text)
{
    ContactMethod *xmpp = findMethodOfType(CONTACT_METHOD_TYPE_XMPP);
    if (xmpp == nullptr || text == nullptr)
        return false;
    // Starts as the bare address; the resource is appended only when the thread record is found.
    std::string target = xmpp->getUri();
    std::string threadId;
    // m_threads is changed by the receive thread, so the lookup runs under the events mutex.
    lockEvents(__FILE__, __LINE__);
    if (thread != nullptr) {
        for (const ConversationThreadPtr &known : m_threads) {
            // Matched by pointer identity: a record evicted or dropped by resourceUnavailable is
            // no longer found, and the message goes to the bare address with an empty thread id.
            if (known.get() != thread)
                continue;
            // A reply goes to the resource the peer wrote from and keeps its
            // thread, so that the peer's client shows one conversation.
            if (!known->resource.empty())
                target += "/" + known->resource;
            threadId = known->thread;
            break;
        }
    }
    unlockEvents(__FILE__, __LINE__);
    // If bare address, "/" and resource exceed 321 characters, the bare address is used instead,
    // but the thread id found above is still sent.
    if (target.size() > TARGET_MAX)
        target = xmpp->getUri();
    // Sent with the mutex released; on failure nothing is added to the conversation.
    if (!m_root->sendChatMessage(target.c_str(), text, threadId.c_str()))
        return false;
    lockEvents(__FILE__, __LINE__);
    insertMessage(new ContactMessage{CONTACT_MESSAGE_CHAT, text, false, m_root->currentTime(), true, 0, nullptr,
                                     nullptr});
    unlockEvents(__FILE__, __LINE__);
    return true;
}

void Contact::insertMessage(ContactMessage *message)
{
    assertEventsLocked();
    addRef(message, __FILE__, __LINE__);
    // Before the first message, counted from the newest, that is not later:
    // among equal times the latest inserted is nearest the head.
    ContactMessage *newer = nullptr;
    // Walks from the newest while entries are strictly later. Example: times 30, 20, 10 from the
    // head and a new 20: it passes 30, stops at the old 20 and lands between them, so it is nearer
    // the head.
    ContactMessage *older = m_messagesHead;
    while (older != nullptr && older->time > message->time) {
        newer = older;
        older = older->older;
    }
    message->newer = newer;
    message->older = older;
    if (newer != nullptr)
        newer->older = message;
    else
        m_messagesHead = message;
    if (older != nullptr)
        older->newer = message;
    else
        m_messagesTail = message;
    ++m_messageCount;
    // Trims from the oldest end; when the list is full and the new message is older than every
    // other, it is the one freed.
    while (m_messageCount > CONVERSATION_MAX_MESSAGES) {
        ContactMessage *oldest = m_messagesTail;
        m_messagesTail = oldest->newer;
        if (m_messagesTail != nullptr)
            m_messagesTail->older = nullptr;
        else
            m_messagesHead = nullptr;
        --m_messageCount;
        freeMessage(oldest);
    }
    m_root->activityContactChanged(this);
}

void Contact::freeMessage(ContactMessage *message)
{
    // Pairs with the addRef in insertMessage before the message is deleted.
    release(message, __FILE__, __LINE__);
    delete message;
}

void Contact::applyRecentCall(RecentCallInterface *call, bool addToConversation)
{
    // Runs when the queued event is popped; a call that removeRecentCall took out of the pending
    // list meanwhile is ignored.
    auto pending = std::find(m_pendingRecentCalls.begin(), m_pendingRecentCalls.end(), call);
    if (pending == m_pendingRecentCalls.end())
        return; // removed while its event was queued
    m_pendingRecentCalls.erase(pending);
    m_recentCalls.push_back(call);
    if (addToConversation) {
        // Direction 0 is taken as incoming: an incoming call counts as connected if it was
        // answered, an outgoing one if any participant connected.
        bool incoming = call->getDirection() == 0;
        bool connected = incoming ? call->wasAnswered() : call->anyParticipantConnected();
        insertMessage(new ContactMessage{connected ? CONTACT_MESSAGE_CALL : CONTACT_MESSAGE_MISSED_CALL, "", incoming,
                                         call->getStartTime(), true, 0, nullptr, nullptr});
        // A connected call gives two entries: one at its start and an ended entry at its end
        // carrying the length, e.g. start 100 and end 160 give 60. An unconnected call gives a
        // single missed-call entry at its start.
        if (connected)
            insertMessage(new ContactMessage{CONTACT_MESSAGE_CALL_ENDED, "", incoming, call->getEndTime(), true,
                                             call->getEndTime() - call->getStartTime(), nullptr, nullptr});
    }
    // Only the first shown call puts the contact on the recent-contacts list; removeRecentCall
    // takes it off when the last one goes.
    if (m_recentCalls.size() == 1 && m_root->recentContactsList() != nullptr)
        m_root->recentContactsList()->add(this);
}

void Contact::applyLastRead(int64_t time)
{
    // Walks from the oldest and stops at the first message later than time, which works because
    // the list is kept in time order.
    for (ContactMessage *message = m_messagesTail; message != nullptr && message->time <= time;
         message = message->newer)
        message->read = true;
}

void Contact::markMessagesRead()
{
    lockEvents(__FILE__, __LINE__);
    // The newest time is read under the mutex, which is released before queueLastReadChanged takes
    // it again; an empty conversation queues nothing.
    bool any = m_messagesHead != nullptr;
    int64_t newest = any ? m_messagesHead->time : 0;
    unlockEvents(__FILE__, __LINE__);
    if (any)
        queueLastReadChanged(newest);
}

void Contact::queueLastReadChanged(int64_t time)
{
    lockEvents(__FILE__, __LINE__);
    queueEvent(ContactEvent::lastReadChanged(time), __FILE__, __LINE__);
    unlockEvents(__FILE__, __LINE__);
}

void Contact::addRecentCall(RecentCallInterface *call, bool addToConversation)
{
    assertEventsLocked();
    // Recorded as pending so that removeRecentCall can cancel it before its event is applied.
    m_pendingRecentCalls.push_back(call);
    queueEvent(ContactEvent::recentCall(call, addToConversation), __FILE__, __LINE__);
}

void Contact::removeRecentCall(RecentCallInterface *call)
{
    assertEventsLocked();
    WQ_ASSERT(!isDestroyed());
    // The call may be either already applied or still pending; at least one of the lists must hold
    // it.
    bool found = false;
    auto shown = std::find(m_recentCalls.begin(), m_recentCalls.end(), call);
    if (shown != m_recentCalls.end()) {
        m_recentCalls.erase(shown);
        found = true;
    }
    auto pending = std::find(m_pendingRecentCalls.begin(), m_pendingRecentCalls.end(), call);
    if (pending != m_pendingRecentCalls.end()) {
        m_pendingRecentCalls.erase(pending);
        found = true;
    }
    WQ_ASSERT(found);
    if (m_recentCalls.empty() && m_root->recentContactsList() != nullptr)
        m_root->recentContactsList()->remove(this);
}

void Contact::resourceUnavailable(const char *resource, uint32_t length)
{
    assertEventsLocked();
    // A null or empty resource drops every record; otherwise only the records from that resource
    // go, and later replies on them fall back to the bare address.
    if (resource == nullptr || length == 0) {
        m_threads.clear();
        return;
    }
    m_threads.erase(std::remove_if(m_threads.begin(), m_threads.end(),
                                   [&](const ConversationThreadPtr &record) {
                                       return sameText(record->resource, resource, length);
                                   }),
                    m_threads.end());
}

void Contact::touch()
{
    lockEvents(__FILE__, __LINE__);
    // The new activity time and both root notifications happen under one lock, so they are seen
    // together.
    m_lastActivity = m_root->currentTime();
    m_root->activityContactChanged(this);
    m_root->activityContactTouched(this);
    unlockEvents(__FILE__, __LINE__);
}

void Contact::clearConversation()
{
    assertEventsLocked();
    // Frees from the oldest towards the newest; thread records and recent calls are left as they
    // are.
    while (m_messagesTail != nullptr) {
        ContactMessage *message = m_messagesTail;
        m_messagesTail = message->newer;
        freeMessage(message);
    }
    m_messagesHead = nullptr;
    m_messageCount = 0;
    m_root->activityConversationCleared(this);
}

uint32_t Contact::enumerateMessages(ContactMessageEnumerator *enumerator) const
{
    uint32_t count = 0;
    // Newest first; a null enumerator only counts.
    for (const ContactMessage *message = m_messagesHead; message != nullptr; message = message->older) {
        ++count;
        if (enumerator != nullptr)
            enumerator->message(*message);
    }
    return count;
}

uint32_t Contact::enumerateChatHistory(ContactMessageEnumerator *enumerator) const
{
    uint32_t count = 0;
    // Oldest first, the order for showing a chat history; a null enumerator only counts.
    for (const ContactMessage *message = m_messagesTail; message != nullptr; message = message->newer) {
        ++count;
        if (enumerator != nullptr)
            enumerator->message(*message);
    }
    return count;
}

bool Contact::getLatestMessage(ContactMessageEnumerator *enumerator) const
{
    // The head is the newest message; false when the conversation is empty.
    if (m_messagesHead == nullptr)
        return false;
    if (enumerator != nullptr)
        enumerator->message(*m_messagesHead);
    return true;
}

uint32_t Contact::enumerateRecentCalls(RecentCallEnumerator *enumerator) const
{
    if (enumerator != nullptr) {
        // In the order the calls were applied; the count is returned even when enumerator is null.
        for (RecentCallInterface *call : m_recentCalls)
            enumerator->recentCall(call);
    }
    return static_cast<uint32_t>(m_recentCalls.size());
}

} // namespace Models
} // namespace ClientCore
