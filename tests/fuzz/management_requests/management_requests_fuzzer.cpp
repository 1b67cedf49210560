// The management server's result requests and the first answers of the
// control-protocol requesters over arbitrary XML. Byte 0 picks which lookup
// waits (URI, branding, directory) and whether the request comes from the
// server it asked; byte 1 the chunk size; the rest is the payload, fed as
// the server's request to the management handler and as the answer to
// each requester. A fixed session GUID lets seeds reach the delivery.
#include <cstddef>
#include <cstdint>
#include <string>

#include "client_core/wq_control/conference_join/conference_joiner.h"
#include "client_core/wq_control/lookups/branding_uri_lookup.h"
#include "client_core/wq_control/lookups/conference_uri_lookup.h"
#include "client_core/wq_control/lookups/corporate_directory_lookup.h"
#include "client_core/wq_control/server_requests/management_message_handler.h"
#include "client_core/wq_control/turn_request/turn_request.h"
#include "protocols/control_payload_values/namespaces.h"
#include "protocols/xmpp/xml/parser.h"
#include "tests/client_core/wq_control/control_fake.h"

namespace {

using namespace ClientCore::WqControl;

const char SERVER[] = "management.example.net";
const char SESSION[] = "5e55104e-0000-4000-8000-000000000001";

struct Quiet : ClientCore::WqControl::TurnServerResponseHandler,
               JoinConferenceResponseHandler,
               ClientCore::WqControl::ConferenceUriLookupResponseHandler,
               CorporateDirectoryLookupResponseHandler,
               BrandingUriRequestResponseHandler {
    void succeeded(const WqManagementClientMessages::TurnServerResponse &) override {}
    void failed(uint32_t) override {}
    void succeeded(const WqGuid &) override {}
    void found(const WqManagementClientMessages::UriLookupResult &) override {}
    void notFound() override {}
    void record(uint32_t, const WqManagementClientMessages::DirectoryRecord &) override {}
    void searchEnded(uint32_t, bool) override {}
    void searchFailed(uint32_t) override {}
    void found(const char *) override {}
};

void feed(Xml::XmlParserClient *client, const uint8_t *data, size_t size, size_t chunk)
{
    Xml::XmlParser parser;
    parser.setClient(client);
    size_t offset = 0;
    do {
        size_t length = size - offset < chunk ? size - offset : chunk;
        bool last = offset + length >= size;
        parser.parse(reinterpret_cast<const char *>(data) + offset, static_cast<uint32_t>(length), last, nullptr,
                     nullptr);
        offset += length;
    } while (offset < size);
}

// A lookup of the chosen family that waits under SESSION.
void *waitingLookup(uint8_t family, Quiet &quiet, ControlFake::Connection &xmpp)
{
    const std::string ns = wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT);
    void *lookup = nullptr;
    std::string answer;
    switch (family % 3) {
    case 0:
        lookup = ConferenceUriLookup::send("room", 0, &quiet, &xmpp, SERVER);
        answer = "<lookingUp xmlns='" + ns + "' sessionId='" + SESSION + "'/>";
        break;
    case 1:
        lookup = BrandingUriLookup::send(WqGuid{}, &quiet, &xmpp, SERVER);
        answer = "<brandingResourceLookupResponse xmlns='" + ns + "' session='" + SESSION + "'/>";
        break;
    default:
        lookup = CorporateDirectoryLookup::send("smith", 1, &quiet, &xmpp, SERVER);
        answer = "<searching xmlns='" + ns + "' sessionId='" + SESSION + "'/>";
        break;
    }
    if (lookup != nullptr)
        ControlFake::result(xmpp.m_sent.back().handler, answer);
    return lookup;
}

void cancel(uint8_t family, void *lookup)
{
    switch (family % 3) {
    case 0:
        ConferenceUriLookup::cancel(static_cast<ConferenceUriLookup *>(lookup));
        break;
    case 1:
        BrandingUriLookup::cancel(static_cast<BrandingUriLookup *>(lookup));
        break;
    default:
        CorporateDirectoryLookup::cancel(static_cast<CorporateDirectoryLookup *>(lookup));
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t family = data[0];
    const size_t chunk = 1 + data[1] % 64;
    data += 2;
    size -= 2;

    Quiet quiet;
    ControlFake::Connection xmpp;
    if (family & 0x80)
        xmpp.m_from = "mallory@example.net/x";

    // The server's request.
    void *lookup = waitingLookup(family, quiet, xmpp);
    {
        ManagementMessageHandler handler(&xmpp);
        handler.requestStarted();
        feed(&handler, data, size, chunk);
    }
    // Whatever the request did, the lookup is finished or withdrawn now
    // (cancel compares addresses only, so a finished one is harmless).
    cancel(family, lookup);

    // The same bytes as the first answer of each requester.
    requestTurnServer(&quiet, &xmpp, SERVER);
    ConferenceJoiner::send(WqGuid{}, "room", "1234", &quiet, &xmpp, SERVER);
    ConferenceUriLookup *uri = ConferenceUriLookup::send("room", 0, &quiet, &xmpp, SERVER);
    CorporateDirectoryLookup *search = CorporateDirectoryLookup::send("smith", 1, &quiet, &xmpp, SERVER);
    BrandingUriLookup *branding = BrandingUriLookup::send(WqGuid{}, &quiet, &xmpp, SERVER);
    for (size_t i = xmpp.m_sent.size() - 5; i < xmpp.m_sent.size(); ++i) {
        Xmpp::IqResponseHandler *requester = xmpp.m_sent[i].handler;
        requester->reset(0);
        feed(requester, data, size, chunk);
    }
    // A readable first answer leaves its lookup waiting: withdraw it, so
    // that every input starts from empty families.
    ConferenceUriLookup::cancel(uri);
    CorporateDirectoryLookup::cancel(search);
    BrandingUriLookup::cancel(branding);
    return 0;
}
