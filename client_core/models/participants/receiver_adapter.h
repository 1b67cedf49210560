#pragma once

// The participant list receiver's entries and handler calls seen through
// the model's own participant interfaces: the getters renamed, the state
// and encryption values outside the model's ranges read as unknown.

#include "client_core/models/participants/entry.h"
#include "client_core/wq_control/participants/participant_list.h"

namespace ClientCore {
namespace Models {

// Views one receiver entry; valid as long as that entry is.
class ReceiverEntryAdapter : public ParticipantListEntryInterface {
public:
    explicit ReceiverEntryAdapter(const WqControl::ParticipantListEntryInterface &entry) : m_entry(entry) {}

    // The length of the copied (possibly cut) name; 0 for no buffer.
    uint32_t getName(char *buffer, uint32_t size) const override;
    void getActiveGuid(WqGuid *guid) const override { m_entry.getGuid(guid); }
    bool getUri(char *buffer, uint32_t size) const override { return m_entry.getUri(buffer, size); }
    bool getXmppAddress(char *buffer, uint32_t size) const override { return m_entry.getJid(buffer, size); }
    bool isGuest() const override { return m_entry.isGuest(); }
    bool isSpeaking() const override { return m_entry.isActiveSpeaker(); }
    bool isPresenting() const override { return m_entry.isActivePresenter(); }
    bool isFocused() const override { return m_entry.isFocused(); }
    bool isAudioMuted() const override { return m_entry.isAudioMuted(); }
    bool isAudioBlocked() const override { return m_entry.isRxAudioRemoteMuted(); }
    bool isVideoBlocked() const override { return m_entry.isRxVideoRemoteMuted(); }
    bool hasBadAudio() const override { return m_entry.isAudioBad(); }
    bool isRecording() const override { return m_entry.isRecording(); }
    bool isAudioOnly() const override { return m_entry.isAudioOnly(); }
    uint32_t getState() const override;
    int32_t getEncryptionState() const override;

private:
    const WqControl::ParticipantListEntryInterface &m_entry;
};

// Passes the receiver's calls on to a model handler (not owned, outlives
// the adapter), each entry wrapped for the length of the call.
class ReceiverHandlerAdapter : public WqControl::ParticipantListEventHandler {
public:
    explicit ReceiverHandlerAdapter(ParticipantListEntryHandler *handler) : m_handler(handler) {}

    void participantAdded(WqControl::ParticipantListEntryInterface *entry) override;
    void participantRemoved(WqControl::ParticipantListEntryInterface *entry) override;
    void participantModified(WqControl::ParticipantListEntryInterface *entry) override;

private:
    ParticipantListEntryHandler *const m_handler;
};

} // namespace Models
} // namespace ClientCore
