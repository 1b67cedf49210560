#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "client_core/models/base/model.h"
#include "client_core/models/scheduled_call/events.h"
#include "client_core/models/scheduled_call/records.h"
#include "client_core/models/scheduled_call/root.h"
#include "common/wq_random/wq_guid.h"
#include "protocols/wq_management_client_messages/conference/scheduling.h"

namespace ClientCore {
namespace Models {

class CallScheduler;
class Contact;

// One conference the user scheduled for later. The schedule request gives
// it the conference's GUID; with the GUID known, each invited contact is
// sent one invitation (through its preferred contact method). Contacts
// added before the answer wait as pending and are invited as soon as the
// answer names the conference.
//
// Threads: the schedule answer runs on the XMPP receive thread and writes
// m_guid and the pending list under the events mutex; the operations of
// the user interface (GUI thread) read them under the mutex too and send
// without it.
class ScheduledCall : public Model {
public:
    // The caller (the shell's factory) holds the events mutex. Builds the
    // wire request (texts cut to their fields on a character boundary);
    // sends nothing.
    ScheduledCall(ScheduledCallRootInterface *root, const ScheduleRequest &request);
    // Events mutex held. Drops the references of contacts still pending;
    // sends nothing.
    ~ScheduledCall() override;

    const std::string &getModelName() const override;

    // The root calls it once right after the factory returned (events
    // mutex held or not): sends the schedule request. The request's
    // answer handler keeps one reference on this model until the answer.
    // False when the request was not sent (the GUID then stays nil).
    bool schedule();

    // ---- GUI thread ----
    // GUID known: invites each contact at once, in order. Else keeps them
    // pending, in order, with one reference each.
    void addParticipants(Contact *const *contacts, uint32_t count);
    // GUID known: invites every pending contact and empties the list; else
    // nothing.
    void invitePendingParticipants();
    // Sends one invitation through the contact's preferred method; false
    // when the GUID is unknown or the contact has no method with a protocol
    // type (a meeting), else true.
    bool inviteParticipant(Contact *contact);
    // GUID known: asks the server to destroy the scheduled conference (no
    // answer handler); else nothing.
    void cancel();
    // Both participant sets have the same members (compared by pointer).
    bool sameParticipants(const ScheduledCall &other) const;
    // A scheduled call is never found by the search box.
    bool matchesSearchString(const char *text) const;
    // The oldest queued event (the caller deletes it), null when none.
    // Applies nothing.
    ScheduledCallEvent *popEvent();

    // ---- Queries (any thread; they take the events mutex) ----
    bool hasGuid() const;
    WqGuid getGuid() const;
    std::vector<Contact *> pendingParticipants() const;
    const WqManagementClientMessages::ConferenceSchedule &wireRequest() const { return m_request; }
    size_t participantCount() const { return m_participants.size(); }

private:
    friend class CallScheduler;

    // A contact waiting for the GUID, with the method it is invited
    // through, taken from the contact on the GUI thread when it was added
    // (the method list is the GUI thread's to read).
    struct PendingInvitation {
        Contact *contact; // one reference
        bool usable;
        uint32_t protocolType;
        std::string uri;
    };

    // Reads the preferred method of contact; false when none can be sent.
    static bool invitationAddress(const Contact *contact, uint32_t *protocolType, std::string *uri);
    bool sendInvitation(const WqGuid &guid, uint32_t protocolType, const std::string &uri);
    // XMPP receive thread, without the mutex: the schedule answer (guid
    // null: it failed).
    void scheduleAnswered(const WqGuid *guid);
    // Sends the invitations of list and drops their references.
    void invite(const WqGuid &guid, std::vector<PendingInvitation> *list);

    void lockEvents(const char *file, uint32_t line) const { m_user->lockEvents(file, line); }
    void unlockEvents(const char *file, uint32_t line) const { m_user->unlockEvents(file, line); }

    ScheduledCallRootInterface *const m_root;
    WqManagementClientMessages::ConferenceSchedule m_request;
    bool m_scheduleSent;
    WqGuid m_guid; // nil until the schedule request succeeds
    std::vector<PendingInvitation> m_pendingParticipants;
    std::set<Contact *> m_participants; // compared by sameParticipants; nothing fills it yet
};

} // namespace Models
} // namespace ClientCore
