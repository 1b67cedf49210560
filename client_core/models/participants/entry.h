#pragma once

#include <cstdint>

#include "common/wq_random/wq_guid.h"

namespace ClientCore {
namespace Models {

// The published state of a participant: 0 any other or absent value,
// 1 initial, 2 ringing, 3 connected, 4 on hold. 0, 3 and 4 count as in
// the call, 1 and 2 as invited.
enum PARTICIPANT_STATE : uint32_t {
    PARTICIPANT_STATE_UNKNOWN = 0,
    PARTICIPANT_STATE_INITIAL = 1,
    PARTICIPANT_STATE_RINGING = 2,
    PARTICIPANT_STATE_CONNECTED = 3,
    PARTICIPANT_STATE_ON_HOLD = 4,
};

inline bool participantStateInCall(uint32_t state)
{
    return state != PARTICIPANT_STATE_INITIAL && state != PARTICIPANT_STATE_RINGING;
}

// 0 undetermined, 1 unencrypted, 2 encrypted.
enum PARTICIPANT_ENCRYPTION : int32_t {
    PARTICIPANT_ENCRYPTION_UNKNOWN = 0,
    PARTICIPANT_ENCRYPTION_UNENCRYPTED = 1,
    PARTICIPANT_ENCRYPTION_ENCRYPTED = 2,
};

// One entry of a conference's published participant list, as the
// participant list receiver hands it over (valid during the call only).
class ParticipantListEntryInterface {
public:
    virtual ~ParticipantListEntryInterface() = default;
    virtual uint32_t getName(char *buffer, uint32_t size) const = 0;
    virtual void getActiveGuid(WqGuid *guid) const = 0;
    // True when not empty.
    virtual bool getUri(char *buffer, uint32_t size) const = 0;
    virtual bool getXmppAddress(char *buffer, uint32_t size) const = 0;
    virtual bool isGuest() const = 0;
    virtual bool isSpeaking() const = 0;
    virtual bool isPresenting() const = 0;
    virtual bool isFocused() const = 0;
    virtual bool isAudioMuted() const = 0;
    virtual bool isAudioBlocked() const = 0; // rxAudioRemoteMute
    virtual bool isVideoBlocked() const = 0; // rxVideoRemoteMute
    virtual bool hasBadAudio() const = 0;
    virtual bool isRecording() const = 0;
    virtual bool isAudioOnly() const = 0;
    virtual uint32_t getState() const = 0;           // PARTICIPANT_STATE
    virtual int32_t getEncryptionState() const = 0;  // PARTICIPANT_ENCRYPTION
};

// Called by the subscription on the XMPP receive thread: an entry with a
// new active GUID, a known one changed, one gone.
class ParticipantListEntryHandler {
public:
    virtual ~ParticipantListEntryHandler() = default;
    virtual void participantAdded(const ParticipantListEntryInterface *entry) = 0;
    virtual void participantRemoved(const ParticipantListEntryInterface *entry) = 0;
    virtual void participantModified(const ParticipantListEntryInterface *entry) = 0;
};

// The subscription to one conference instance's participant list.
class ParticipantListSubscription {
public:
    virtual ~ParticipantListSubscription() = default;
    // Unsubscribes while suspended and subscribes again afterwards.
    virtual void setSuspended(bool suspended) = 0;
    // Follows the speaker, presenter and focus lists too.
    virtual void setExtrasEnabled(bool enabled) = 0;
};

} // namespace Models
} // namespace ClientCore
