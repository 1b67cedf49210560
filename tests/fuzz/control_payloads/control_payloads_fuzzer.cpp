// Every control-protocol payload reader over arbitrary XML. The first byte
// picks the reader and the chunk size; the rest is the document. Each reader
// is driven twice to exercise reuse after a broken payload.
#include <cstddef>
#include <cstdint>
#include <string>

#include "protocols/wq_authp_client_messages/base_domain_messages.h"
#include "protocols/wq_management_client_messages/client_hello_messages.h"
#include "protocols/wq_management_client_messages/client_pre_hello_messages.h"
#include "protocols/wq_management_client_messages/user_profile_messages.h"
#include "protocols/wq_whiteboard_messages/whiteboard_create_messages.h"
#include "protocols/xmpp/xml_parser.h"
#include "tests/fuzz/control_payloads/control_payloads_readers.h"

namespace {

// Completes silently; the fuzzer only looks for memory faults.
template <typename Handler>
class Completing : public Handler {
public:
    void responseComplete() override {}
};

void drive(Xml::XmlParserClient &client, const uint8_t *data, size_t size, size_t chunk)
{
    Xml::XmlParser parser;
    parser.setClient(&client);
    for (int round = 0; round < 2; ++round) {
        size_t offset = 0;
        do {
            size_t length = size - offset < chunk ? size - offset : chunk;
            bool last = offset + length >= size;
            parser.parse(reinterpret_cast<const char *>(data) + offset, static_cast<uint32_t>(length), last, nullptr,
                         nullptr);
            offset += length;
        } while (offset < size);
        parser.reset();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint32_t selector = data[0];
    const size_t chunk = 1 + (selector >> 4) * 7;
    ++data;
    --size;

    switch (selector % 16) {
    case 0: {
        WqManagementClientMessages::HelloRequestReader reader;
        drive(reader, data, size, chunk);
        WqManagementClientMessages::ClientHello out;
        reader.getClientHello(&out);
        break;
    }
    case 1: {
        WqManagementClientMessages::PreHelloRequestReader reader;
        drive(reader, data, size, chunk);
        reader.getClientPreHello();
        break;
    }
    case 2: {
        Completing<WqManagementClientMessages::HelloResponseHandler> handler;
        handler.reset(0);
        drive(handler, data, size, chunk);
        WqManagementClientMessages::ClientHelloResponse out;
        handler.getClientHelloResponse(&out);
        break;
    }
    case 3: {
        Completing<WqManagementClientMessages::PreHelloResponseHandler> handler;
        handler.reset(0);
        drive(handler, data, size, chunk);
        WqManagementClientMessages::ClientPreHelloResponse out;
        handler.getClientPreHelloResponse(&out);
        break;
    }
    case 4: {
        WqManagementClientMessages::UserProfileReader reader;
        drive(reader, data, size, chunk);
        WqManagementClientMessages::UserProfile out;
        reader.getUserProfile(&out);
        break;
    }
    case 5: {
        Completing<AuthpClientMessages::BaseDomainResponseHandler> handler;
        handler.reset(0);
        drive(handler, data, size, chunk);
        std::string out;
        handler.getBaseDomain(&out);
        break;
    }
    case 6: {
        AuthpClientMessages::BaseDomainRequestReader reader;
        drive(reader, data, size, chunk);
        break;
    }
    case 7: {
        WqWhiteboardMessages::WhiteboardCreateRequestReader reader;
        drive(reader, data, size, chunk);
        WqGuid out;
        reader.getWhiteboardCreate(&out);
        break;
    }
    case 8: {
        Completing<WqWhiteboardMessages::WhiteboardCreateResponseHandler> handler;
        handler.reset(0);
        drive(handler, data, size, chunk);
        WqGuid out;
        handler.getWhiteboardCreateResponse(&out);
        break;
    }
    default:
        ControlPayloadsFuzz::driveMore(selector, data, size, chunk);
        break;
    }
    return 0;
}
