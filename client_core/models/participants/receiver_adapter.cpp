/*
 * Shows a receiver entry through the model's entry interface for the length of one handler call.
 * Null handlers or entries are dropped, names are copied into the caller's buffer, and state or
 * encryption values beyond the model's ranges read as unknown.
 */
#include "client_core/models/participants/receiver_adapter.h"

#include <cstring>

namespace ClientCore {
namespace Models {

uint32_t ReceiverEntryAdapter::getName(char *buffer, uint32_t size) const
{
    // No buffer means nothing is written and 0 is returned.
    if (buffer == nullptr || size == 0)
        return 0;
    // Cleared first so an entry that writes nothing yields length 0; strnlen stops at size even
    // without a terminator.
    buffer[0] = '\0';
    m_entry.getName(buffer, size);
    return static_cast<uint32_t>(strnlen(buffer, size));
}

uint32_t ReceiverEntryAdapter::getState() const
{
    uint32_t state = m_entry.getState();
    // Any state above PARTICIPANT_STATE_ON_HOLD is reported as PARTICIPANT_STATE_UNKNOWN.
    return state <= PARTICIPANT_STATE_ON_HOLD ? state : PARTICIPANT_STATE_UNKNOWN;
}

int32_t ReceiverEntryAdapter::getEncryptionState() const
{
    uint32_t encryption = m_entry.getEncryption();
    return encryption <= PARTICIPANT_ENCRYPTION_ENCRYPTED ? static_cast<int32_t>(encryption)
                                                          : PARTICIPANT_ENCRYPTION_UNKNOWN;
}

void ReceiverHandlerAdapter::participantAdded(WqControl::ParticipantListEntryInterface *entry)
{
    if (m_handler == nullptr || entry == nullptr)
        return;
    // The wrapper lives on the stack only for this call, so the handler must not keep the pointer.
    ReceiverEntryAdapter adapted(*entry);
    m_handler->participantAdded(&adapted);
}

void ReceiverHandlerAdapter::participantRemoved(WqControl::ParticipantListEntryInterface *entry)
{
    if (m_handler == nullptr || entry == nullptr)
        return;
    ReceiverEntryAdapter adapted(*entry);
    m_handler->participantRemoved(&adapted);
}

void ReceiverHandlerAdapter::participantModified(WqControl::ParticipantListEntryInterface *entry)
{
    if (m_handler == nullptr || entry == nullptr)
        return;
    ReceiverEntryAdapter adapted(*entry);
    m_handler->participantModified(&adapted);
}

} // namespace Models
} // namespace ClientCore
