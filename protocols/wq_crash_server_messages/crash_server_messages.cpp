/*
 * Builds and reads the crash server lookup: the client sends crashServerFind as an IQ get to its
 * own bare JID and reads a crashServerFindResponse carrying a URL. CrashServerFindRequestSender
 * writes the request into a stack buffer and sends it with itself as the response handler. The
 * inherited CrashServerFindResponseHandler runs a three-state machine over the answer's elements
 * and collects the url text. When the IQ completes, responseComplete turns the status and URL into
 * one callback. CrashServerFindRequestReader is the server's side and only records whether the
 * latest element was the request.
 */
#include "protocols/wq_crash_server_messages/crash_server_messages.h"

#include "common/text_utils/wq_printf.h"
#include "protocols/control_payload_values/control_payload_values.h"
#include "protocols/xmpp/common_interface.h"
#include "protocols/xmpp/jid.h"
#include "protocols/xmpp/types.h"

namespace WqCrashServerMessages {

namespace {
const char CRASH_SERVER_FIND[] = "crashServerFind";
const char CRASH_SERVER_FIND_RESPONSE[] = "crashServerFindResponse";
const char URL[] = "url";
constexpr uint32_t kBareJidBytes = 257; // 256 characters and the terminator

// Waiting for crashServerFindResponse, inside it, or inside its url; each state accepts only the
// next element down.
enum State : uint32_t { STATE_WAITING = 0, STATE_IN_RESPONSE = 1, STATE_IN_URL = 2 };
} // namespace

void writeCrashServerFind(TextWriter &writer)
{
    writer.printf("<crashServerFind xmlns=\"%s\"/>", wq_namespace(WQ_NAMESPACE_CRASH_REPORT));
}

void writeCrashServerFindResponse(TextWriter &writer, const char *url)
{
    writer.printf("<crashServerFindResponse xmlns=\"%s\"><url>", wq_namespace(WQ_NAMESPACE_CRASH_REPORT));
    // A null url writes an empty url element.
    writer.writeXmlEscapedString(url != nullptr ? url : "");
    writer.writeString("</url></crashServerFindResponse>");
}

CrashServerFindRequestReader::CrashServerFindRequestReader() : m_matched(false) {}

bool CrashServerFindRequestReader::matches(const char *uri, uint32_t uriLength, const char *name,
                                           uint32_t nameLength)
{
    return wq_payload_element_is(WQ_NAMESPACE_CRASH_REPORT, uri, uriLength, name, nameLength, CRASH_SERVER_FIND);
}

bool CrashServerFindRequestReader::matchesResponse(const char *uri, uint32_t uriLength, const char *name,
                                                   uint32_t nameLength)
{
    return wq_payload_element_is(WQ_NAMESPACE_CRASH_REPORT, uri, uriLength, name, nameLength,
                                 CRASH_SERVER_FIND_RESPONSE);
}

void CrashServerFindRequestReader::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                                uint32_t nameLength, const Xml::XmlAttribute *, uint32_t)
{
    // Overwritten on every element start, so it reflects only the most recent element, not whether
    // crashServerFind appeared anywhere in the payload.
    m_matched = matches(uri, uriLength, name, nameLength);
}

CrashServerFindResponseHandler::CrashServerFindResponseHandler() : m_state(STATE_WAITING), m_depth(0) {}

// Clears the parse state and URL after the base reset, so a reused handler never reports the
// previous answer.
void CrashServerFindResponseHandler::reset(uint32_t cookie)
{
    IqResponseHandler::reset(cookie);
    m_state = STATE_WAITING;
    m_depth = 0;
    m_url.clear();
}

void CrashServerFindResponseHandler::elementStart(const char *, uint32_t, const char *name, uint32_t nameLength,
                                                  const Xml::XmlAttribute *, uint32_t)
{
    // Inside url, nested elements only deepen m_depth so their text and ends can be skipped.
    if (m_state == STATE_IN_URL) {
        ++m_depth;
        return;
    }
    if (m_state == STATE_WAITING && wq_payload_name_is(name, nameLength, CRASH_SERVER_FIND_RESPONSE)) {
        m_url.clear();
        m_state = STATE_IN_RESPONSE;
    } else if (m_state == STATE_IN_RESPONSE && wq_payload_name_is(name, nameLength, URL)) {
        m_url.clear();
        m_state = STATE_IN_URL;
        m_depth = 0;
    } else {
        // Any other element, including a url outside the response or a second response, sets the
        // status to stream aborted and leaves the state unchanged.
        wq_printf("Unknown tag in crash report find response\n");
        m_status = Xmpp::STANZA_ERROR_STREAM_ABORTED;
    }
}

// Text is appended chunk by chunk, since the parser may split one value across calls; text of
// elements nested in url is dropped because m_depth is then nonzero.
void CrashServerFindResponseHandler::characters(const char *data, uint32_t length)
{
    if (m_state == STATE_IN_URL && m_depth == 0)
        wq_payload_append_capped(m_url, data, length, "crash server url");
}

void CrashServerFindResponseHandler::elementEnd(const char *, uint32_t, const char *name, uint32_t nameLength)
{
    // Nested ends inside url only unwind m_depth. The url end returns to the response state, the
    // response end returns to waiting, and other ends are ignored.
    if (m_state == STATE_IN_URL) {
        if (m_depth > 0)
            --m_depth;
        else if (wq_payload_name_is(name, nameLength, URL))
            m_state = STATE_IN_RESPONSE;
    } else if (m_state == STATE_IN_RESPONSE && wq_payload_name_is(name, nameLength, CRASH_SERVER_FIND_RESPONSE)) {
        m_state = STATE_WAITING;
    }
}

uint32_t CrashServerFindResponseHandler::getCrashServerFindResponse(std::string *url) const
{
    *url = m_url;
    return m_status;
}

CrashServerFindRequestSender::CrashServerFindRequestSender(Xmpp::CommonInterface *client,
                                                           CrashServerFindResponseCallback *callback)
    : m_client(client), m_callback(callback)
{
}

bool CrashServerFindRequestSender::send()
{
    // getJid writes the bare JID into jid and returns its length, and that address sends the IQ to
    // the client's own account.
    char jid[kBareJidBytes];
    const uint32_t jidLength = m_client->getJid(jid, sizeof jid);
    char id[CRASH_SERVER_FIND_ID_CHARACTERS];
    xmppRandomId(id, sizeof id);
    char payload[CRASH_SERVER_FIND_PAYLOAD_BYTES];
    TextBuffer buffer(payload);
    writeCrashServerFind(buffer);
    // this is passed as the response handler, so the answer's elements and responseComplete come
    // back to this object.
    return m_client->sendIqTo(jid, jidLength, id, sizeof id, Xmpp::IQ_TYPE_GET, buffer.text(), buffer.length(), this,
                              0);
}

// Only STANZA_ERROR_NONE counts as found, and the URL may then be empty. Every other status,
// including the one set for unknown tags, reports not found.
void CrashServerFindRequestSender::responseComplete()
{
    std::string url;
    if (getCrashServerFindResponse(&url) == Xmpp::STANZA_ERROR_NONE)
        m_callback->crashServerFound(url);
    else
        m_callback->crashServerNotFound();
}

} // namespace WqCrashServerMessages
