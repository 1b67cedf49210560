/*
 * Records each datagram, stamped with clock's time or 0, before the optional wire sees it; a
 * refusing wire returns false, otherwise sendResult.
 */
#include "tests/protocols/ice/kit/capturing_owner.h"

namespace IceTestKit {

bool CapturingOwner::send(const uint8_t *data, uint32_t length, const IpAddress &baseAddress, uint16_t basePort,
                          const IpAddress &toAddress, uint16_t toPort)
{
    SentDatagram d{clock ? clock() : 0, std::vector<uint8_t>(data, data + length), baseAddress, basePort, toAddress,
                   toPort};
    sent.push_back(d);
    if (wire && !wire(sent.back()))
        return false;
    return sendResult;
}

}  // namespace IceTestKit
