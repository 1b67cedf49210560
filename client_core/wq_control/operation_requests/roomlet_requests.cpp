/*
 * Sends the roomlet admin IQ requests and reports each answer to the caller's handler. Creation
 * reads the new roomlet's GUID from the "creating" answer and reports it with reportGuidOutcome.
 * Edit, destroy and the member changes use EmptyAnswerRequest and report only the status. Every
 * send writes into a PayloadBuffer on the stack and passes a heap requester to sendOwnedRequest,
 * which owns it from then on.
 */
#include "client_core/wq_control/operation_requests/roomlet_requests.h"

#include "client_core/wq_control/requests/text_field.h"

namespace ClientCore
{
namespace WqControl
{

namespace
{

// Add and remove send the same record shape and differ only in the writer, so both build their
// record here.
WqRoomletMessages::RoomletMemberChange memberChange(const WqGuid &roomlet, const char *memberJid)
{
    // Value-initialised so the fields not set below are zero when the record is written.
    WqRoomletMessages::RoomletMemberChange change{};
    change.roomletGuid = roomlet;
    copyTextField(change.jid, memberJid);
    return change;
}

} // namespace

RoomletCreater::RoomletCreater(CreateRoomletResponseHandler *handler)
    : AnswerCheck(WQ_NAMESPACE_ROOMLET, "creating"), m_handler(handler)
{
}

bool RoomletCreater::send(const WqRoomletMessages::RoomletCreate &create,
                          CreateRoomletResponseHandler *handler, Xmpp::CommonInterface *xmpp, const char *jid)
{
    // Create and edit carry caller records with texts and use the resource-sized buffer; the other
    // sends in this file use the default size.
    PayloadBuffer<PAYLOAD_CAPACITY_RESOURCE> payload;
    WqRoomletMessages::writeRoomletCreate(payload, create);
    return sendOwnedRequest(new RoomletCreater(handler), xmpp, jid, payload);
}

void RoomletCreater::responseComplete()
{
    // Starts nil, so if getRoomletGuid leaves it unwritten, reportGuidOutcome turns a clean status
    // into status 2. For example, status none with a nil GUID reports failed(2) and logs the
    // failed line.
    WqGuid roomlet{};
    uint32_t status = answerStatus(getRoomletGuid(&roomlet));
    reportGuidOutcome(m_handler, status, roomlet, "Create roomlet succeeded with GUID %G\n",
                      "Create roomlet failed\n");
    // Last statement, because reportGuidOutcome above read the members.
    delete this;
}

RoomletEditor::RoomletEditor(RequestOutcomeHandler *handler)
    : EmptyAnswerRequest(handler, "Edit roomlet succeeded\n", "Edit roomlet failed\n")
{
}

bool RoomletEditor::send(const WqRoomletMessages::RoomletEdit &edit, RequestOutcomeHandler *handler,
                         Xmpp::CommonInterface *xmpp, const char *jid)
{
    PayloadBuffer<PAYLOAD_CAPACITY_RESOURCE> payload;
    WqRoomletMessages::writeRoomletEdit(payload, edit);
    return sendOwnedRequest(new RoomletEditor(handler), xmpp, jid, payload);
}

RoomletDestroyer::RoomletDestroyer(RequestOutcomeHandler *handler)
    : EmptyAnswerRequest(handler, "Destroy roomlet succeeded\n", "Destroy roomlet failed\n")
{
}

bool RoomletDestroyer::send(const WqGuid &roomlet, RequestOutcomeHandler *handler,
                            Xmpp::CommonInterface *xmpp, const char *jid)
{
    PayloadBuffer<PAYLOAD_CAPACITY_DEFAULT> payload;
    WqRoomletMessages::writeRoomletDestroy(payload, roomlet);
    return sendOwnedRequest(new RoomletDestroyer(handler), xmpp, jid, payload);
}

RoomletMemberAdder::RoomletMemberAdder(RoomletMemberAddResponseHandler *handler)
    : EmptyAnswerRequest(handler, "Add roomlet member succeeded\n", "Add roomlet member failed\n")
{
}

bool RoomletMemberAdder::send(const WqGuid &roomlet, const char *memberJid,
                              RoomletMemberAddResponseHandler *handler, Xmpp::CommonInterface *xmpp,
                              const char *jid)
{
    PayloadBuffer<PAYLOAD_CAPACITY_DEFAULT> payload;
    // The temporary change record is written into the payload before the requester exists, and
    // only the payload goes on to sendOwnedRequest.
    WqRoomletMessages::writeAddRoomletMember(payload, memberChange(roomlet, memberJid));
    return sendOwnedRequest(new RoomletMemberAdder(handler), xmpp, jid, payload);
}

RoomletMemberRemover::RoomletMemberRemover(RequestOutcomeHandler *handler)
    : EmptyAnswerRequest(handler, "Remove roomlet member succeeded\n", "Remove roomlet member failed\n")
{
}

bool RoomletMemberRemover::send(const WqGuid &roomlet, const char *memberJid, RequestOutcomeHandler *handler,
                                Xmpp::CommonInterface *xmpp, const char *jid)
{
    PayloadBuffer<PAYLOAD_CAPACITY_DEFAULT> payload;
    WqRoomletMessages::writeRemoveRoomletMember(payload, memberChange(roomlet, memberJid));
    return sendOwnedRequest(new RoomletMemberRemover(handler), xmpp, jid, payload);
}

} // namespace WqControl
} // namespace ClientCore
