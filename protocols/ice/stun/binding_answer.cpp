/*
 * Answers a plain STUN Binding request with a success response. The response echoes the request's
 * transaction ID and reports the sender's address and port as XOR-MAPPED-ADDRESS.
 */
#include "protocols/ice/stun/binding_answer.h"

#include "protocols/ice/stun/message.h"

namespace Ice {

bool stunAnswerBindingRequest(const uint8_t *bytes, uint32_t length, const IpAddress &sender, uint16_t senderPort,
                              StunSendFunction send, void *context)
{
    StunMessage request;
    if (!request.parse(bytes, length) || request.getMethod() != STUN_METHOD_BINDING ||
        request.getClass() != STUN_CLASS_REQUEST)
        return false;
    // addXorAddress aborts on any other family, so such senders are refused here first.
    if (sender.type != IpAddress::IP_ADDRESS_V4 && sender.type != IpAddress::IP_ADDRESS_V6)
        return false;
    StunMessage response;
    response.begin(STUN_CLASS_SUCCESS, STUN_METHOD_BINDING, request.getTransactionIdBytes());
    if (!response.addXorAddress(STUN_ATTR_XOR_MAPPED_ADDRESS, sender, senderPort))
        return false;
    // finish writes the length field before the bytes are sent.
    response.finish();
    return send(context, response.getData(), response.getSize());
}

}  // namespace Ice
