#pragma once

#include <cstdint>
#include <string>

#include "client_core/wq_control/lookups/corporate_directory_lookup.h"
#include "protocols/wq_management_client_messages/lookups/branding_resource_messages.h"
#include "protocols/wq_management_client_messages/lookups/uri_lookup_messages.h"
#include "protocols/xmpp/iq_handlers.h"

namespace Xmpp {
class CommonInterface;
}

namespace ClientCore {
namespace WqControl {

// Takes the management server's own IQ requests of the management-client
// namespace: the late results of the client's two-step lookups
// (uriLookupResult, brandingResourceLookupResult, directoryResults). Each
// request is offered to the readers in that order; the first that accepts
// its element reads it. A result is delivered only when it comes from the
// server its lookup was sent to. Answers:
//   - an empty result when a waiting lookup took the request (and for
//     directory results always, unknown sessions included);
//   - item-not-found (9) when no lookup waits under its session;
//   - forbidden (6) when one waits but the request came from elsewhere;
//   - bad-request (3) when the request could not be read;
//   - feature-not-implemented (5) when no reader knows the element.
// Receive thread, one request at a time.
class ManagementMessageHandler : public Xmpp::IqRequestHandler {
public:
    // Answers through xmpp (not owned; outlives the handler).
    explicit ManagementMessageHandler(Xmpp::CommonInterface *xmpp);

    void requestStarted() override;
    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void characters(const char *data, uint32_t length) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    void payloadComplete() override;
    void payloadAborted() override;

private:
    // The answer of one request: 0 result, else a StanzaErrorCondition.
    uint32_t act();
    void readSender();

    Xmpp::CommonInterface *const m_xmpp;
    WqManagementClientMessages::ConferenceUriLookupResultRequestReader m_uriReader;
    WqManagementClientMessages::BrandingResourceLocationLookupResultRequestReader m_brandingReader;
    DirectoryResultReader m_directoryReader;
    Xml::XmlParserClient *m_current; // the reader of this request, or null
    bool m_started;                  // the request's first element has been seen
    std::string m_sender;
};

} // namespace WqControl
} // namespace ClientCore
