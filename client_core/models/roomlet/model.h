#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "client_core/models/base/model.h"
#include "client_core/models/roomlet/events.h"
#include "client_core/models/roomlet/records.h"
#include "client_core/models/roomlet/root.h"
#include "client_core/models/roomlet_list/roomlet_list.h"
#include "client_core/models/roomlet_participant/participant.h"
#include "client_core/wq_control/lists/roomlet_member_list.h"

class TextWriter;

namespace ClientCore {
namespace Models {

class Contact;
class MessageBoard;
class RoomletActivityFeed;
class RoomletCreator;
class RoomletParticipantInvitor;

class RoomletParticipantsEnumerator {
public:
    virtual ~RoomletParticipantsEnumerator() = default;
    virtual void participant(RoomletParticipant *participant) = 0;
};

// One roomlet the user can see: identity, name, avatar, rights and state,
// the create, edit and destroy requests, its members and invitations, its
// message board and its member list subscription.
//
// Threads: the member list callbacks, the creator and invitor answers and
// the root's list handlers (updateInfo, setOnList, setSuspended) run on the
// XMPP receive thread with the events mutex held while they touch
// m_members, m_guid, m_createFailed, m_selfMember, m_pubsubServer,
// m_onList, m_creator, m_invitors, the pending invitations, m_memberList or
// the queue. popEvent runs on the GUI thread: it reads those under the
// mutex and applies what the GUI reads (m_notifiedMembers, m_name, the
// branding GUID, the rights, m_state) itself, so that the GUI always sees
// what matches the events it has been given.
class Roomlet : public Model,
                public WqControl::RoomletMemberListEventHandler,
                public RoomletListMember,
                public RoomletParticipantOwner {
public:
    // The caller holds the events mutex (the shell's factory is called so).
    Roomlet(RoomletRootInterface *root, const RoomletCreation &creation);
    ~Roomlet() override;

    const std::string &getModelName() const override;
    void writeDebug(TextWriter &writer) override;

    // ---- GUI thread ----
    // Only for a roomlet made without a GUID: sends the create request.
    void create(const RoomletDetails &details);
    bool edit(const RoomletDetails &details);
    bool destroy();
    // The name, or "Anonymous roomlet" while it has none.
    uint32_t getName(char *buffer, uint32_t size) const;
    std::string getName() const;
    const RoomletAvatar *getInfo() const { return &m_avatar; }
    ROOMLET_STATE getState() const { return m_state; }
    bool getBrandingArchiveId(WqGuid *guid) const;
    bool lookupBranding(WqControl::BrandingUriRequestResponseHandler *handler);
    MessageBoard *getMessageBoard() const { return m_messageBoard; }
    // The feed the roomlet's co-applications post to; null while the
    // roomlet has none (no operation of the client makes one yet).
    RoomletActivityFeed *getActivityFeed() const { return m_activityFeed; }
    // Events mutex held. The roomlet takes no reference: whoever makes the
    // feed keeps it while the roomlet may post to it.
    void setActivityFeed(RoomletActivityFeed *feed) { m_activityFeed = feed; }
    Model *getCall();
    uint32_t enumerateCalls(RoomletCallEnumerator *enumerator);
    bool canDestroy() const { return m_permissions.destroy; }
    bool canRename() const { return m_permissions.change_name; }
    bool canChangeUri() const { return m_permissions.change_uri; }
    bool canChangeNumber() const { return m_permissions.change_dial_in_number; }
    bool canChangePasscode() const { return m_permissions.change_passcode; }
    bool canAddRemoveMembers() const { return m_permissions.add_remove_members; }
    bool canRemoveSelf() const { return m_permissions.remove_self; }
    bool canPostMessages() const { return m_permissions.post_messages; }
    bool canDeleteAllMessages() const { return m_permissions.delete_all_messages; }
    // Any right but posting messages alone.
    bool canEdit() const;
    // Some blank-separated word of the name begins with text (ASCII case
    // ignored).
    bool matchesSearchString(const char *text) const;
    // Members whose add the GUI has seen.
    uint32_t enumerateMembers(RoomletParticipantsEnumerator *enumerator) const;
    bool isMember(const Contact *contact) const;
    // items: count contacts; out (may be null): count slots, each given the
    // participant of its item (no reference), null for one cut off.
    void inviteParticipants(const RoomletInvitation *items, RoomletParticipant **out, uint32_t count);
    // The next event for the GUI (the caller deletes it); null when none.
    RoomletEvent *popEvent();

    // ---- Other models and the root (events mutex held) ----
    void updateInfo(const WqControl::RoomletListEntryInterface *entry);
    void setSuspended(bool suspended);
    void queueStateChanged();
    // The Call model keeps the set of calls held in this roomlet.
    void insertCall(Model *call) { m_calls.insert(call); }
    void eraseCall(Model *call) { m_calls.erase(call); }
    void queueCallAdded(Model *call);
    void queueCallRemoved(Model *call);

    // ---- RoomletListMember ----
    Model *roomletModel() override { return this; }
    void setOnList(bool onList) override;
    MessageBoard *roomletBoard() override { return m_messageBoard; }
    void detachBoardWall() override;
    void clearMembers() override;

    // ---- RoomletParticipantOwner ----
    void participantCreated(RoomletParticipant *participant) override;
    void participantDestroyed(RoomletParticipant *participant) override;
    bool roomletGuid(WqGuid *guid) override;
    void sendRemoveMember(const WqGuid &roomlet, const char *jid) override;

    // ---- Member list (XMPP receive thread) ----
    void memberAdded(WqControl::RoomletMemberListEntryInterface *entry) override;
    void memberRemoved(WqControl::RoomletMemberListEntryInterface *entry) override;
    void memberModified(WqControl::RoomletMemberListEntryInterface *entry) override;

    // For tests and the debug window.
    uint32_t pendingInvitationCount() const { return m_pendingCount; }
    size_t memberCount() const { return m_members.size(); }
    bool hasMemberList() const { return m_memberList != nullptr; }
    bool isOnList() const { return m_onList; }

    // The avatar of a roomlet with that name (terminated UTF-8).
    static void computeAvatar(RoomletAvatar *avatar, const char *name);

private:
    friend class RoomletCreator;
    friend class RoomletParticipantInvitor;

    void lockEvents(const char *file, uint32_t line) const { m_user->lockEvents(file, line); }
    void unlockEvents(const char *file, uint32_t line) const { m_user->unlockEvents(file, line); }
    void applyInfoChanged(RoomletEventInfoChanged *event);
    // False when the event changes nothing and is dropped.
    bool applyStateChanged(RoomletEventStateChanged *event);
    bool applyMember(RoomletEventMember *event);
    // Events mutex held.
    RoomletParticipant *findParticipantByJid(const char *jid) const;
    RoomletParticipant *findParticipantByContact(const Contact *contact) const;
    void dropPendingInvitations();
    void selfMemberGone();
    // GUI thread, without the mutex.
    bool inviteMember(Contact *contact, RoomletParticipant *participant);
    void sendPendingInvitations();
    void createFinished(RoomletCreator *creator, const WqGuid *guid);
    void invitorFinished(RoomletParticipantInvitor *invitor);

    RoomletRootInterface *const m_root;
    std::set<RoomletParticipant *> m_notifiedMembers; // one reference each
    char m_name[ROOMLET_NAME_SIZE];
    WqGuid m_brandingArchiveId;
    RoomletAvatar m_avatar;
    ROOMLET_STATE m_state;
    RoomletPermissions m_permissions;
    RoomletInvitation m_pendingInvitations[ROOMLET_MAX_PENDING_INVITATIONS];
    RoomletParticipant *m_pendingParticipants[ROOMLET_MAX_PENDING_INVITATIONS];
    uint32_t m_pendingCount;
    WqControl::RoomletMemberListInterface *m_memberList;
    WqGuid m_guid;
    bool m_createFailed;
    RoomletParticipant *m_selfMember; // no reference; cleared when it goes
    std::set<RoomletParticipant *> m_members; // no reference
    std::set<Model *> m_calls;
    char m_pubsubServer[ROOMLET_SERVER_SIZE];
    bool m_onList;
    RoomletCreator *m_creator;
    std::set<RoomletParticipantInvitor *> m_invitors;
    MessageBoard *m_messageBoard; // one reference
    RoomletActivityFeed *m_activityFeed = nullptr;
    bool m_initialising;
};

} // namespace Models
} // namespace ClientCore
