#pragma once

#include <cstdint>
#include <string>

#include "client_core/models/base/model.h"
#include "client_core/models/base/model_event_base.h"
#include "client_core/models/contacts/contact.h"
#include "client_core/models/participants/root.h"
#include "client_core/wq_control/operation_requests/conference_requests.h"
#include "common/wq_random/wq_guid.h"

class TextWriter;

namespace ClientCore {
namespace Models {

class CallInterface;
class ParticipantList;

constexpr uint32_t CALL_PARTICIPATION_NAME_SIZE = 256;

// What a participation shows, as an entry publishes it.
struct CallParticipationInfo {
    bool speaking = false;
    bool presenting = false;
    int32_t encryptionState = PARTICIPANT_ENCRYPTION_UNKNOWN;
    bool focused = false;
    bool muted = false;
    bool audioBlocked = false;
    bool videoBlocked = false;
    bool badAudio = false;
    bool ringing = false;
    bool audioOnly = false;
    char name[CALL_PARTICIPATION_NAME_SIZE] = "";
};

// Reads an entry's flags and name.
void readParticipationInfo(const ParticipantListEntryInterface &entry, CallParticipationInfo *info);

class CallParticipationEvent : public ModelEventBase {
public:
    enum EVENT_TYPE : int32_t { EVENT_TYPE_INFO_CHANGED = 0, EVENT_TYPE_DISCONNECT_REASON = 1 };
    // contact (may be null) is referenced for the event's life.
    CallParticipationEvent(EVENT_TYPE type, Contact *contact);
    ~CallParticipationEvent() override;
    int32_t getType() const { return type; }
    Contact *getContact() const { return m_contact; }

    CallParticipationInfo info;
    int32_t disconnectReason = 0;
    bool reasonKnown = false;

private:
    Contact *const m_contact;
};

// One participant's presence in one call: its contact (when one could be
// found), the flags the server publishes, whether it is or ever was in the
// call and why it was disconnected. Made by the call's participant list.
//
// Threads: the participant list writes the bookkeeping flags (m_removed,
// m_lastWasInCall, the invited-locally mark) on the XMPP receive thread
// under the events mutex; the shown flags change at popEvent on the GUI
// thread.
class CallParticipation : public Model,
                          public WqControl::DisconnectInfoResponseHandler,
                          public ContactLinkInterface {
public:
    // The caller holds the events mutex. guid may be null (nil).
    CallParticipation(ParticipantsRootInterface *root, CallInterface *call, ParticipantList *list, Contact *contact,
                      ContactMethod *method, const WqGuid *guid);
    ~CallParticipation() override;

    const std::string &getModelName() const override;
    void writeDebug(TextWriter &writer) override;
    const Model *linkOwner() const override;

    // ---- Queries ----
    bool isInvitedLocally() const { return m_invitedLocally; }
    bool isPresenting() const { return m_info.presenting; }
    bool isSpeaking() const { return m_info.speaking; }
    bool isFocused() const { return m_info.focused; }
    bool isMuted() const { return m_info.muted; }
    bool isAudioBlocked() const { return m_info.audioBlocked; }
    bool isVideoBlocked() const { return m_info.videoBlocked; }
    bool hasBadAudio() const { return m_info.badAudio; }
    bool isAudioOnly() const { return m_info.audioOnly; }
    bool isRinging() const { return m_info.ringing; }
    bool isEncrypted() const { return m_info.encryptionState == PARTICIPANT_ENCRYPTION_ENCRYPTED; }
    int32_t getEncryptionState() const { return m_info.encryptionState; }
    uint32_t getUid() const { return m_uid; }
    Contact *getContact() const { return m_contact; }
    ContactMethod *getContactMethod() const { return m_contactMethod; }
    bool wasEverInCall() const { return m_everInCall; }
    bool isLocal() const;
    bool isInCall() const;
    bool isRemoved() const { return m_removed; }
    const WqGuid &getParticipationGuid() const { return m_participationGuid; }
    CallInterface *getCall() const { return m_call; }
    ParticipantList *getOwnerList() const { return m_ownerList; }
    // Whether a reason is known; *reason (may be null) gets it (0 when not).
    bool getDisconnectReason(int32_t *reason) const;
    // The published name, else the contact's display name, else
    // "Unknown participant".
    std::string getDisplayName() const;
    uint32_t getDisplayName(char *buffer, uint32_t size) const;
    bool matchesSearchString(const char *text) const;

    // ---- Actions (GUI thread) ----
    bool blockAudio(bool block);
    bool blockVideo(bool block);
    bool uninvite();
    bool focus();
    bool reinvite(CallInterface *call);
    // Once only, and only with a GUID: asks why the participant was
    // disconnected; the answer comes as an event.
    bool requestDisconnectInfo();
    // Events mutex: the call lets go of its participations.
    void releaseCall();
    // The call stores the GUID of an invitation that succeeded (events mutex).
    void setParticipationGuid(const WqGuid &guid);
    // The call stores the reason of a failed invitation (events mutex).
    void setDisconnectReason(int32_t reason, bool known);

    // ---- Disconnect query answers (XMPP receive thread) ----
    void succeeded(const WqControl::DisconnectReason *reason) override;
    void failed(uint32_t status) override;

    // The next change for the GUI (the caller deletes it); null when none.
    CallParticipationEvent *popEvent();

private:
    friend class ParticipantList;

    void lockEvents(const char *file, uint32_t line) const { m_user->lockEvents(file, line); }
    void unlockEvents(const char *file, uint32_t line) const { m_user->unlockEvents(file, line); }
    void queueDisconnectReason(int32_t reason, bool known);
    // True when anything changed.
    bool applyInfo(CallParticipationEvent *event);
    void setContact(Contact *contact);

    ParticipantsRootInterface *const m_root;
    bool m_invitedLocally;
    CallParticipationInfo m_info;
    uint32_t m_uid;
    int32_t m_disconnectReason;
    bool m_disconnectReasonKnown;
    bool m_disconnectInfoRequested;
    Contact *m_contact;              // one reference
    ContactMethod *m_contactMethod;
    CallInterface *m_call;           // one reference on its model until releaseCall
    bool m_removed;
    bool m_lastWasInCall;
    bool m_everInCall;
    ParticipantList *const m_ownerList;
    WqGuid m_participationGuid;
};

} // namespace Models
} // namespace ClientCore
