#pragma once

#include <cstdint>
#include <string>

#include "client_core/wq_control/requests/payload_buffer.h"

namespace Xmpp {
class CommonInterface;
class IqResponseHandler;
} // namespace Xmpp

namespace ClientCore {
namespace WqControl {

// Characters of the IQ id of every control-protocol request.
constexpr uint32_t REQUEST_ID_LENGTH = 16;

// Fills id with REQUEST_ID_LENGTH characters of the base64 alphabet
// (unguessable, so that nobody answers a request he never saw) and a
// terminator. Any thread.
void makeRequestId(char (&id)[REQUEST_ID_LENGTH + 1]);

// The send step of every one-shot request: sends payload as an IQ of type
// (Xmpp::IQ_TYPE_GET or IQ_TYPE_SET) to jid with handler as the answer's
// handler, under a new id. True when the XMPP client took the request: from
// then on the handler belongs to the answer road, which may complete it at
// any moment, even before this function returns, so the caller must not
// touch it again. False (nothing sent, handler untouched and never called)
// when xmpp is null, jid is null or empty, the payload is too long, or the
// client refused the stanza (no live session, write failed). The caller's
// thread.
bool sendRequest(Xmpp::CommonInterface *xmpp, const char *jid, uint32_t type, const char *payload, uint32_t length,
                 Xmpp::IqResponseHandler *handler);
template <uint32_t Inline>
bool sendRequest(Xmpp::CommonInterface *xmpp, const char *jid, uint32_t type, const PayloadBuffer<Inline> &payload,
                 Xmpp::IqResponseHandler *handler)
{
    return !payload.tooLong() && sendRequest(xmpp, jid, type, payload.data(), payload.length(), handler);
}

// Fire-and-forget: an IQ "set" without an answer handler (the answer is
// dropped by the XMPP client). True when sent; false as sendRequest.
template <uint32_t Inline>
bool sendNotice(Xmpp::CommonInterface *xmpp, const char *jid, const PayloadBuffer<Inline> &payload)
{
    return sendRequest(xmpp, jid, 1 /* IQ_TYPE_SET */, payload, nullptr);
}

// The streamed diagnostics request: begin opens an IQ "get" to the
// management server jid with the caller's handler and writes the start of
// the diagnostics element and of its character-data section; the caller
// writes its text through this TextWriter, in pieces of any size (a "]]>"
// in the text, also one split between two pieces, is broken up so that it
// cannot end the section); end closes the element and sends the IQ. If
// begin fails nothing was sent and the handler is never called. A write
// the XMPP client refuses makes end return false. One thread at a time.
class DiagnosticsStream : public TextWriter {
public:
    DiagnosticsStream() : m_xmpp(nullptr), m_handle(0), m_ok(false) {}
    DiagnosticsStream(const DiagnosticsStream &) = delete;
    DiagnosticsStream &operator=(const DiagnosticsStream &) = delete;

    bool begin(Xmpp::CommonInterface *xmpp, const char *jid, Xmpp::IqResponseHandler *handler);
    void write(const char *data, uint32_t length) override;
    bool end();

private:
    void emit(const char *data, uint32_t length);

    Xmpp::CommonInterface *m_xmpp;
    uint32_t m_handle;
    bool m_ok;
    std::string m_heldBack; // trailing ']' characters that may start a "]]>"
};

// The same as free functions of the request pattern.
bool beginDiagnostics(DiagnosticsStream &stream, Xmpp::CommonInterface *xmpp, const char *jid,
                      Xmpp::IqResponseHandler *handler);
bool endDiagnostics(DiagnosticsStream &stream);

} // namespace WqControl
} // namespace ClientCore
