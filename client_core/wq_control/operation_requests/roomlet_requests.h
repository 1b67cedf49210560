#pragma once

#include <cstdint>

#include "client_core/wq_control/operation_requests/outcome.h"
#include "client_core/wq_control/requests/answer_check.h"
#include "protocols/wq_roomlet_messages/roomlet_admin_messages.h"

namespace ClientCore
{
namespace WqControl
{

// Roomlet operations: create, edit, destroy, add and remove a member. Each
// is an IQ "set" to the management server jid; handler (not owned; null:
// the outcome is only logged) must stay valid until called. send returns
// true when the request went out, false when not (handler never called).
// Records are copied; their texts are escaped on the wire.

class CreateRoomletResponseHandler : public GuidOutcomeHandler
{
};
class RoomletMemberAddResponseHandler : public RequestOutcomeHandler
{
};

class RoomletCreater : public AnswerCheck<WqRoomletMessages::RoomletCreateResponseHandler>
{
public:
    static bool send(const WqRoomletMessages::RoomletCreate &create, CreateRoomletResponseHandler *handler,
                     Xmpp::CommonInterface *xmpp, const char *jid);
    void responseComplete() override;

private:
    explicit RoomletCreater(CreateRoomletResponseHandler *handler);
    CreateRoomletResponseHandler *const m_handler;
};

class RoomletEditor : public EmptyAnswerRequest<WqRoomletMessages::RoomletEditResponseHandler>
{
public:
    static bool send(const WqRoomletMessages::RoomletEdit &edit, RequestOutcomeHandler *handler,
                     Xmpp::CommonInterface *xmpp, const char *jid);

private:
    explicit RoomletEditor(RequestOutcomeHandler *handler);
};

class RoomletDestroyer : public EmptyAnswerRequest<WqRoomletMessages::RoomletDestroyResponseHandler>
{
public:
    static bool send(const WqGuid &roomlet, RequestOutcomeHandler *handler, Xmpp::CommonInterface *xmpp,
                     const char *jid);

private:
    explicit RoomletDestroyer(RequestOutcomeHandler *handler);
};

class RoomletMemberAdder : public EmptyAnswerRequest<WqRoomletMessages::AddRoomletMemberResponseHandler>
{
public:
    // memberJid is cut to 255 bytes on a character boundary.
    static bool send(const WqGuid &roomlet, const char *memberJid, RoomletMemberAddResponseHandler *handler,
                     Xmpp::CommonInterface *xmpp, const char *jid);

private:
    explicit RoomletMemberAdder(RoomletMemberAddResponseHandler *handler);
};

class RoomletMemberRemover : public EmptyAnswerRequest<WqRoomletMessages::RemoveRoomletMemberResponseHandler>
{
public:
    static bool send(const WqGuid &roomlet, const char *memberJid, RequestOutcomeHandler *handler,
                     Xmpp::CommonInterface *xmpp, const char *jid);

private:
    explicit RoomletMemberRemover(RequestOutcomeHandler *handler);
};

} // namespace WqControl
} // namespace ClientCore
