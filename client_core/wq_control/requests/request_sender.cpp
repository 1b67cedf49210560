/*
 * Sends control requests as IQ stanzas with a fresh id. sendRequest sends a whole payload in one
 * call. DiagnosticsStream writes a get request piece by piece: begin opens the IQ and writes the
 * start, write passes text on while holding back trailing ']' characters, and end flushes them,
 * writes the closing part and closes the IQ. After the first failed write, m_ok stays false and
 * later text is skipped, but end still closes the IQ.
 */
#include "client_core/wq_control/requests/request_sender.h"

#include <cstring>

#include "protocols/wq_control_messages/diagnostics.h"
#include "protocols/xmpp/common_interface.h"
#include "protocols/xmpp/stanza_id.h"
#include "protocols/xmpp/types.h"

namespace ClientCore {
namespace WqControl {

namespace {

// Null and empty JIDs are rejected before strlen is applied to them.
bool usableJid(const char *jid)
{
    return jid != nullptr && jid[0] != 0;
}

// Hands each piece of the diagnostics text straight to the stanza.
class StanzaWriter : public TextWriter {
public:
    StanzaWriter(Xmpp::CommonInterface *xmpp, uint32_t handle) : m_xmpp(xmpp), m_handle(handle), m_ok(true) {}
    void write(const char *data, uint32_t length) override
    {
        // After the first failed write, every later piece is dropped.
        if (m_ok && length != 0)
            m_ok = m_xmpp->writeIq(m_handle, data, length);
    }
    bool ok() const { return m_ok; }

private:
    Xmpp::CommonInterface *m_xmpp;
    uint32_t m_handle;
    bool m_ok;
};

} // namespace

void makeRequestId(char (&id)[REQUEST_ID_LENGTH + 1])
{
    Xmpp::xmppStanzaId(id, REQUEST_ID_LENGTH);
    // The id generator fills exactly REQUEST_ID_LENGTH characters, so the terminator is written
    // here.
    id[REQUEST_ID_LENGTH] = 0;
}

bool sendRequest(Xmpp::CommonInterface *xmpp, const char *jid, uint32_t type, const char *payload, uint32_t length,
                 Xmpp::IqResponseHandler *handler)
{
    if (xmpp == nullptr || !usableJid(jid))
        return false;
    char id[REQUEST_ID_LENGTH + 1];
    makeRequestId(id);
    return xmpp->sendIqTo(jid, static_cast<uint32_t>(std::strlen(jid)), id, REQUEST_ID_LENGTH, type, payload, length,
                          handler, 0);
}

bool DiagnosticsStream::begin(Xmpp::CommonInterface *xmpp, const char *jid, Xmpp::IqResponseHandler *handler)
{
    // A nonzero handle means a stream is already open, so a second begin is refused.
    if (xmpp == nullptr || !usableJid(jid) || m_handle != 0)
        return false;
    char id[REQUEST_ID_LENGTH + 1];
    makeRequestId(id);
    m_handle = xmpp->beginIqTo(jid, static_cast<uint32_t>(std::strlen(jid)), id, REQUEST_ID_LENGTH,
                               Xmpp::IQ_TYPE_GET, handler, 0);
    if (m_handle == 0)
        return false;
    m_xmpp = xmpp;
    m_ok = true;
    // Drops brackets held back by an earlier stream.
    m_heldBack.clear();
    StanzaWriter writer(m_xmpp, m_handle);
    WqControlMessages::writeDiagnosticsStart(writer);
    m_ok = writer.ok();
    // Returns true even when writing the start failed, because the IQ is open and end must still
    // be called to close it.
    return true;
}

void DiagnosticsStream::emit(const char *data, uint32_t length)
{
    if (!m_ok || length == 0)
        return;
    StanzaWriter writer(m_xmpp, m_handle);
    WqControlMessages::writeDiagnosticsText(writer, data, length);
    m_ok = writer.ok();
}

void DiagnosticsStream::write(const char *data, uint32_t length)
{
    if (m_handle == 0 || length == 0)
        return;
    std::string text = m_heldBack;
    text.append(data, length);
    // Keep back up to two trailing ']' so that a "]]>" split between two
    // writes is still seen whole.
    size_t keep = 0;
    // For example, "a]]" keeps "]]" and emits "a", "a]" keeps one bracket, and "]]]" emits "]" and
    // keeps two.
    while (keep < 2 && keep < text.size() && text[text.size() - 1 - keep] == ']')
        ++keep;
    m_heldBack.assign(text, text.size() - keep, keep);
    emit(text.data(), static_cast<uint32_t>(text.size() - keep));
}

bool DiagnosticsStream::end()
{
    if (m_handle == 0)
        return false;
    // Held-back brackets go out before the end, so no text is lost.
    emit(m_heldBack.data(), static_cast<uint32_t>(m_heldBack.size()));
    m_heldBack.clear();
    StanzaWriter writer(m_xmpp, m_handle);
    if (m_ok)
        WqControlMessages::writeDiagnosticsEnd(writer);
    // Ended even after a failed write, so that the client fails the request
    // through its handler instead of leaving it open.
    bool ended = m_xmpp->endIq(m_handle);
    // True only if the IQ closed and every write succeeded.
    bool ok = ended && m_ok && writer.ok();
    // Clearing the handle lets the same stream begin again.
    m_handle = 0;
    m_xmpp = nullptr;
    return ok;
}

bool beginDiagnostics(DiagnosticsStream &stream, Xmpp::CommonInterface *xmpp, const char *jid,
                      Xmpp::IqResponseHandler *handler)
{
    return stream.begin(xmpp, jid, handler);
}

bool endDiagnostics(DiagnosticsStream &stream)
{
    return stream.end();
}

} // namespace WqControl
} // namespace ClientCore
