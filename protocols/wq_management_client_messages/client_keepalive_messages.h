#pragma once

#include <cstdint>

#include "protocols/xmpp/iq_handlers.h"

class TextWriter;

namespace WqManagementClientMessages {

// <clientKeepalive xmlns=".." nextKeepalive=".."/>: the client is still
// there and sends its next keepalive within nextKeepalive seconds.
void writeClientKeepalive(TextWriter &writer, uint32_t nextKeepalive);

// The keepalive answer: only its status counts, its payload is not read.
// The requester implements responseComplete.
class KeepaliveResponseHandler : public Xmpp::IqResponseHandler {
public:
    void elementStart(const char *, uint32_t, const char *, uint32_t, const Xml::XmlAttribute *, uint32_t) override
    {
    }
};

} // namespace WqManagementClientMessages
