/*
 * Builds contact events through static factories. Each factory allocates a ContactEvent of one
 * type and fills only the fields that type uses, so every other field keeps its default of zero,
 * empty or null. The getters hand fields back through optional out-pointers, and callers pass null
 * for the parts they do not need.
 */
#include "client_core/models/contacts/contact_event.h"

#include "common/text_utils/wq_string_utils.h"

namespace ClientCore {
namespace Models {

ContactEvent::ContactEvent(EVENT_TYPE type) : ModelEventBase(type)
{
    // The record starts cleared, so getGuid reports the cleared GUID on every event except those
    // from favouriteReceived and infoRemoved.
    clearFavouriteRecord(&m_record);
}

ContactEvent *ContactEvent::presenceChanged(uint32_t presence, uint32_t clientType)
{
    auto *event = new ContactEvent(EVENT_TYPE_PRESENCE_CHANGED);
    event->m_presence = presence;
    event->m_clientType = clientType;
    return event;
}

ContactEvent *ContactEvent::favouriteReceived(const FavouriteRecord &record)
{
    auto *event = new ContactEvent(EVENT_TYPE_INFO_CHANGED);
    // The flag is what makes getInfo return the record instead of null.
    event->m_hasRecord = true;
    event->m_record = record;
    return event;
}

ContactEvent *ContactEvent::infoRemoved(const WqGuid &guid, const char *address)
{
    auto *event = new ContactEvent(EVENT_TYPE_INFO_CHANGED);
    // Only the GUID is set and m_hasRecord stays false, so getInfo returns null and the event
    // reads as a removal; a null address leaves m_address empty.
    event->m_record.guid = guid;
    if (address != nullptr)
        wq_string_copy(event->m_address, sizeof event->m_address, address);
    return event;
}

ContactEvent *ContactEvent::displayNameChanged(const char *name)
{
    auto *event = new ContactEvent(EVENT_TYPE_DISPLAY_NAME_CHANGED);
    if (name != nullptr)
        wq_string_copy(event->m_name, sizeof event->m_name, name);
    return event;
}

ContactEvent *ContactEvent::messageReceived(int64_t time, uint32_t messageType, std::string body,
                                            std::string subject, ConversationThreadPtr thread)
{
    auto *event = new ContactEvent(EVENT_TYPE_MESSAGE_RECEIVED);
    event->m_time = time;
    event->m_messageType = messageType;
    // The texts and the thread arrive by value and are moved in, so no further copy is made here.
    event->m_body = std::move(body);
    event->m_subject = std::move(subject);
    event->m_thread = std::move(thread);
    return event;
}

ContactEvent *ContactEvent::chatStateReceived(int64_t time, uint32_t state)
{
    auto *event = new ContactEvent(EVENT_TYPE_CHAT_STATE_RECEIVED);
    event->m_time = time;
    event->m_chatState = state;
    return event;
}

ContactEvent *ContactEvent::subscriptionRequest()
{
    return new ContactEvent(EVENT_TYPE_SUBSCRIPTION_REQUEST);
}

ContactEvent *ContactEvent::recentCall(RecentCallInterface *call, bool addToConversation)
{
    auto *event = new ContactEvent(EVENT_TYPE_RECENT_CALL);
    event->m_recentCall = call;
    event->m_addToConversation = addToConversation;
    return event;
}

ContactEvent *ContactEvent::lastReadChanged(int64_t time)
{
    auto *event = new ContactEvent(EVENT_TYPE_LAST_READ_CHANGED);
    event->m_time = time;
    return event;
}

const ConversationThreadPtr &ContactEvent::getMessage(int64_t *time, const std::string **body,
                                                      const std::string **subject, uint32_t *messageType) const
{
    // Each out-pointer may be null; body and subject receive pointers into this event, so they
    // stay valid only while the event lives.
    if (time != nullptr)
        *time = m_time;
    if (body != nullptr)
        *body = &m_body;
    if (subject != nullptr)
        *subject = &m_subject;
    if (messageType != nullptr)
        *messageType = m_messageType;
    // The thread comes back as a reference to the member, so it too lives only as long as the
    // event.
    return m_thread;
}

uint32_t ContactEvent::getChatState(int64_t *time) const
{
    if (time != nullptr)
        *time = m_time;
    return m_chatState;
}

RecentCallInterface *ContactEvent::getRecentCall(bool *addToConversation) const
{
    if (addToConversation != nullptr)
        *addToConversation = m_addToConversation;
    return m_recentCall;
}

} // namespace Models
} // namespace ClientCore
