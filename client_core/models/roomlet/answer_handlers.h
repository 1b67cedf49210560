#pragma once

#include <cstdint>

#include "client_core/wq_control/operation_requests/roomlet_requests.h"
#include "common/wq_random/wq_guid.h"

namespace ClientCore {
namespace Models {

class Roomlet;
class RoomletParticipant;

// The answer to a roomlet's create request. Holds one reference on the
// roomlet from construction to destruction; deletes itself after either
// answer (XMPP receive thread).
class RoomletCreator : public WqControl::CreateRoomletResponseHandler {
public:
    explicit RoomletCreator(Roomlet *roomlet);
    ~RoomletCreator() override;
    void succeeded(const WqGuid &guid) override;
    void failed(uint32_t status) override;

private:
    Roomlet *const m_roomlet;
};

// The answer to one addMember request. Holds one reference on the roomlet
// and one on the invited participant; deletes itself after either answer.
class RoomletParticipantInvitor : public WqControl::RoomletMemberAddResponseHandler {
public:
    RoomletParticipantInvitor(Roomlet *roomlet, RoomletParticipant *participant);
    ~RoomletParticipantInvitor() override;
    void succeeded() override;
    void failed(uint32_t status) override;

private:
    Roomlet *const m_roomlet;
    RoomletParticipant *const m_participant;
};

} // namespace Models
} // namespace ClientCore
