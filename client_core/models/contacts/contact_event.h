#pragma once

#include <cstdint>
#include <string>

#include "client_core/models/base/model_event_base.h"
#include "client_core/models/contacts/contact_records.h"
#include "client_core/models/contacts/conversation_records.h"

namespace ClientCore {
namespace Models {

// The events of a contact. One class carries the payload of every type;
// the getters name what each type fills.
class ContactEvent : public ModelEventBase {
public:
    enum EVENT_TYPE : int32_t {
        EVENT_TYPE_PRESENCE_CHANGED = 0,
        EVENT_TYPE_INFO_CHANGED = 1,
        EVENT_TYPE_DISPLAY_NAME_CHANGED = 2,
        EVENT_TYPE_MESSAGE_RECEIVED = 3,
        EVENT_TYPE_CHAT_STATE_RECEIVED = 4,
        EVENT_TYPE_SUBSCRIPTION_REQUEST = 5,
        EVENT_TYPE_RECENT_CALL = 6,
        EVENT_TYPE_LAST_READ_CHANGED = 7,
    };

    static ContactEvent *presenceChanged(uint32_t presence, uint32_t clientType);
    // A favourites record arrived.
    static ContactEvent *favouriteReceived(const FavouriteRecord &record);
    // A favourites entry went (guid not nil), or the roster entry of address
    // went (guid nil).
    static ContactEvent *infoRemoved(const WqGuid &guid, const char *address);
    static ContactEvent *displayNameChanged(const char *name);
    static ContactEvent *messageReceived(int64_t time, uint32_t messageType, std::string body, std::string subject,
                                         ConversationThreadPtr thread);
    static ContactEvent *chatStateReceived(int64_t time, uint32_t state);
    static ContactEvent *subscriptionRequest();
    static ContactEvent *recentCall(RecentCallInterface *call, bool addToConversation);
    static ContactEvent *lastReadChanged(int64_t time);

    int32_t getType() const { return type; }
    uint32_t getPresence() const { return m_presence; }
    uint32_t getClientType() const { return m_clientType; }
    // Type 1: the record, or null when the event tells of a removal.
    const FavouriteRecord *getInfo() const { return m_hasRecord ? &m_record : nullptr; }
    const WqGuid &getGuid() const { return m_record.guid; }
    const char *getAddress() const { return m_address; }
    const char *getName() const { return m_name; }
    // Type 3: the thread record and the texts.
    const ConversationThreadPtr &getMessage(int64_t *time, const std::string **body, const std::string **subject,
                                            uint32_t *messageType) const;
    // Type 4.
    uint32_t getChatState(int64_t *time) const;
    // Type 6.
    RecentCallInterface *getRecentCall(bool *addToConversation) const;
    // Type 7: every message not newer than this counts as read.
    int64_t getLastRead() const { return m_time; }

private:
    explicit ContactEvent(EVENT_TYPE type);

    uint32_t m_presence = 0;
    uint32_t m_clientType = 0;
    bool m_hasRecord = false;
    FavouriteRecord m_record;
    char m_address[257] = {};
    char m_name[256] = {};
    int64_t m_time = 0;
    uint32_t m_messageType = 0; // 1 chat, 0 any other type
    uint32_t m_chatState = 0;
    std::string m_body;
    std::string m_subject;
    ConversationThreadPtr m_thread;
    RecentCallInterface *m_recentCall = nullptr;
    bool m_addToConversation = false;
};

} // namespace Models
} // namespace ClientCore
