#pragma once

#include <string>

#include "protocols/wq_authp_client_messages/base_domain_messages.h"

namespace Xmpp {
class CommonInterface;
}

namespace ClientCore {
namespace WqControl {

// Where the answer of the base-domain request goes. Called once per
// request, on an XMPP client thread.
class BaseDomainResponseCallback {
public:
    // The service's base domain, as the user's XMPP server named it.
    virtual void baseDomainReceived(const std::string &domain) = 0;
    // No base domain: an error answer, no answer, or an empty one.
    virtual void noBaseDomain() = 0;

protected:
    ~BaseDomainResponseCallback() = default;
};

// Asks the user's own XMPP server for the service's base domain. Reused
// for every request of its owner and never deletes itself; one request at
// a time.
class BaseDomainRequestSender : public AuthpClientMessages::BaseDomainResponseHandler {
public:
    // Neither is owned; both outlive every request sent.
    BaseDomainRequestSender(Xmpp::CommonInterface *xmpp, BaseDomainResponseCallback *callback)
        : m_xmpp(xmpp), m_callback(callback)
    {
    }

    // Sends getBaseDomain as an IQ "get" to the server of the connection
    // (its domain). True when sent; the callback is then called once.
    bool send();

    void responseComplete() override;

private:
    Xmpp::CommonInterface *m_xmpp;
    BaseDomainResponseCallback *m_callback;
};

} // namespace WqControl
} // namespace ClientCore
