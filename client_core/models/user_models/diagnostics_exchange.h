#pragma once

// One diagnostics request to the management server as the shell writes it:
// a TextWriter whose text is masked line by line (secret_filter.h) and
// streamed into the request. Made by UserModels::startDiagnostics, sent
// and freed by UserModels::finishDiagnostics. One thread at a time.

#include "client_core/models/user_models/secret_filter.h"
#include "client_core/wq_control/requests/request_sender.h"

namespace ClientCore {
namespace Models {

class DiagnosticsExchange : public TextWriter {
public:
    DiagnosticsExchange() : m_filter(m_stream) {}
    bool begin(::Xmpp::CommonInterface *xmpp, const char *jid, ::Xmpp::IqResponseHandler *handler)
    {
        return WqControl::beginDiagnostics(m_stream, xmpp, jid, handler);
    }
    void write(const char *data, uint32_t length) override { m_filter.write(data, length); }
    // Passes on the last line and sends the request.
    bool end()
    {
        m_filter.flush();
        return WqControl::endDiagnostics(m_stream);
    }

private:
    WqControl::DiagnosticsStream m_stream;
    SecretFilterWriter m_filter;
};

} // namespace Models
} // namespace ClientCore
