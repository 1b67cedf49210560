/*
 * Sends the base-domain request to the connection's own domain and turns its answer into one of
 * two callbacks: the domain when the answer is error-free and non-empty, noBaseDomain otherwise.
 */
#include "client_core/wq_control/discovery/base_domain_request.h"

#include "client_core/wq_control/requests/payload_buffer.h"
#include "client_core/wq_control/requests/request_sender.h"
#include "protocols/xmpp/common_interface.h"
#include "protocols/xmpp/types.h"

namespace ClientCore {
namespace WqControl {

namespace {
// A domain name of 255 characters, its terminator and one to spare.
constexpr uint32_t SERVER_NAME_BYTES = 257;
} // namespace

bool BaseDomainRequestSender::send()
{
    if (m_xmpp == nullptr)
        return false;
    char server[SERVER_NAME_BYTES];
    // A zero result leaves no server to address, so false is returned and nothing is sent.
    if (m_xmpp->getDomain(server, sizeof server) == 0)
        return false;
    PayloadBuffer<PAYLOAD_CAPACITY_SHORT> payload;
    AuthpClientMessages::writeGetBaseDomain(payload);
    return sendRequest(m_xmpp, server, Xmpp::IQ_TYPE_GET, payload, this);
}

void BaseDomainRequestSender::responseComplete()
{
    std::string domain;
    // An error-free answer with an empty domain also counts as no base domain.
    if (getBaseDomain(&domain) == Xmpp::STANZA_ERROR_NONE && !domain.empty())
        m_callback->baseDomainReceived(domain);
    else
        m_callback->noBaseDomain();
}

} // namespace WqControl
} // namespace ClientCore
