#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "client_core/models/base/model.h"
#include "client_core/models/base/model_event_base.h"
#include "client_core/models/contacts/conversation_records.h"
#include "client_core/models/recent_calls/root.h"
#include "common/wq_random/wq_guid.h"
#include "protocols/wq_management_client_messages/lists/recent_invitation_list.h"

class TextWriter;

namespace ClientCore {
namespace Models {

class ActivityListItem;
class CallInterface;
class Contact;
class Roomlet;

// Who a one-to-one or small call was with: an outgoing state and up to
// three remote contacts (null where there are fewer). No references: the
// record's owner holds them.
struct PointToPointRecord {
    int32_t outgoingState = 0;
    Contact *contacts[3] = {nullptr, nullptr, nullptr};
};

// One participant of a recent call other than the user.
struct RecentCallParticipant {
    Contact *contact; // one reference
    std::string name;
    bool everConnected;
};

class RecentCallParticipantEnumerator {
public:
    virtual ~RecentCallParticipantEnumerator() = default;
    virtual void participant(const RecentCallParticipant &participant) = 0;
};

class RecentCallEvent : public ModelEventBase {
public:
    enum EVENT_TYPE : int32_t { EVENT_TYPE_INFO_CHANGED = 0 };
    explicit RecentCallEvent(EVENT_TYPE type) : ModelEventBase(type) {}
    int32_t getType() const { return type; }
};

// One entry of the user's call history as the recent-calls list publishes
// it: name, conference, dialled address, direction, times and the people
// who took part. Never changes after construction but for the activity
// items that hold it.
//
// Threads: made under the events mutex on the XMPP receive thread; read on
// the GUI thread. m_activityListItems changes under the mutex.
class RecentCall : public Model, public RecentCallInterface {
public:
    // The caller holds the events mutex.
    RecentCall(RecentCallRootInterface *root, const char *itemId,
               const WqManagementClientMessages::RecentInvitationListEntry &entry);
    ~RecentCall() override;

    const std::string &getModelName() const override;
    void writeDebug(TextWriter &writer) override;

    // ---- RecentCallInterface ----
    uint32_t getDirection() const override { return m_direction; }
    bool wasAnswered() const override { return m_answered; }
    bool anyParticipantConnected() const override { return wasConnected(); }
    int64_t getStartTime() const override { return m_startTime; }
    int64_t getEndTime() const override { return m_endTime; }

    bool isAnswered() const { return m_answered; }
    bool wasConnected() const;
    const std::string &getItemId() const { return m_itemId; }
    const WqGuid &getConferenceGuid() const { return m_conferenceGuid; }
    // The name; else the first participant's name with " + N" for the
    // others; else "Empty conference".
    std::string getDisplayName() const;
    uint32_t getDisplayName(char *buffer, uint32_t size) const;
    uint32_t enumerateParticipants(RecentCallParticipantEnumerator *enumerator) const;
    uint32_t participantCount() const { return m_numParticipants; }
    // The conference GUID and dialled URI; false when the GUID is nil.
    bool getRejoinDetails(WqGuid *guid, char *uri, uint32_t size) const;
    // The live call of the conference, or null; its roomlet, or null.
    CallInterface *findCall() const;
    Roomlet *getRoomlet() const;
    Contact *getSoleParticipantContact() const;
    // By conference GUID when this one has one; else by the same
    // participants' contacts.
    bool matches(const RecentCall *other) const;
    bool matchesSearchString(const char *text) const;
    const PointToPointRecord *getPointToPointRecord() const { return &m_pointToPoint; }

    // Events mutex: the activity items that hold this recent call.
    void addActivityListItem(ActivityListItem *item);
    void removeActivityListItem(ActivityListItem *item);
    bool hasActivityListItems() const { return !m_activityListItems.empty(); }
    const std::set<ActivityListItem *> &activityListItems() const { return m_activityListItems; }

    // Events mutex: the live call of the conference appeared.
    void queueInfoChanged();
    RecentCallEvent *popEvent();

private:
    RecentCallRootInterface *const m_root;
    std::set<ActivityListItem *> m_activityListItems; // no references
    std::string m_itemId;
    WqGuid m_conferenceGuid;
    std::string m_dialledUri;
    std::string m_name;
    bool m_answered;
    uint32_t m_direction;
    PointToPointRecord m_pointToPoint;
    int64_t m_startTime;
    int64_t m_endTime;
    std::vector<RecentCallParticipant> m_participants;
    uint32_t m_numParticipants;
};

} // namespace Models
} // namespace ClientCore
