#pragma once

#include <cstdint>
#include <string>

#include "protocols/xmpp/xml/parser_client.h"
#include "protocols/xmpp/iq_handlers.h"

class TextWriter;

namespace Xmpp {
class CommonInterface;
}

// Where the crash server is: the client asks its own account (IQ get to the
// bare JID) with crashServerFind and is answered with crashServerFindResponse
// carrying the URL the crash files go to. Namespace: namespaceBase +
// "/crash_report".
namespace WqCrashServerMessages {

// Bytes of the buffer the request is written into.
constexpr uint32_t CRASH_SERVER_FIND_PAYLOAD_BYTES = 256;
// Characters of the IQ id.
constexpr uint32_t CRASH_SERVER_FIND_ID_CHARACTERS = 16;

// <crashServerFind xmlns=".."/>
void writeCrashServerFind(TextWriter &writer);

// <crashServerFindResponse xmlns=".."><url>URL</url></crashServerFindResponse>;
// the URL is escaped (a URL with "&" in its query stays well-formed; others
// are unchanged).
void writeCrashServerFindResponse(TextWriter &writer, const char *url);

// The server's side: accepts crashServerFind in the family namespace; the
// element has nothing to read.
class CrashServerFindRequestReader : public Xml::XmlParserClient {
public:
    CrashServerFindRequestReader();

    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);
    // The test for the answer, for whoever dispatches answers by element.
    static bool matchesResponse(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void payloadComplete() override {}
    void payloadAborted() override { m_matched = false; }

    // True when the last payload element was crashServerFind.
    bool crashServerFindRequest() const { return m_matched; }

private:
    bool m_matched;
};

// Reads the answer: the text of url, all chunks joined and capped at
// WQ_GROWING_TEXT_MAX_BYTES. Any element other than crashServerFindResponse
// and its url prints "Unknown tag in crash report find response\n" and sets
// the status to 2. Elements inside url are skipped with their text.
class CrashServerFindResponseHandler : public Xmpp::IqResponseHandler {
public:
    CrashServerFindResponseHandler();

    void reset(uint32_t cookie) override;
    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void characters(const char *data, uint32_t length) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;

    // Copies the URL (empty until an answer is read); returns the status.
    uint32_t getCrashServerFindResponse(std::string *url) const;

private:
    uint32_t m_state;
    uint32_t m_depth; // elements open inside url
    std::string m_url;
};

// Told the outcome of a lookup, once per send, on the thread that completes
// the request (receive or timer thread).
class CrashServerFindResponseCallback {
public:
    // The answer, possibly an empty URL (no crash server).
    virtual void crashServerFound(const std::string &url) = 0;
    // An error answer, no answer, an aborted stream or an unexpected element.
    virtual void crashServerNotFound() = 0;

protected:
    ~CrashServerFindResponseCallback() = default;
};

// Sends crashServerFind through client and reports to callback. Neither is
// owned; both and the sender must outlive the request.
class CrashServerFindRequestSender : public CrashServerFindResponseHandler {
public:
    CrashServerFindRequestSender(Xmpp::CommonInterface *client, CrashServerFindResponseCallback *callback);

    // True when the IQ went out. Any thread while the session is live.
    bool send();

    void responseComplete() override;

private:
    Xmpp::CommonInterface *m_client;
    CrashServerFindResponseCallback *m_callback;
};

} // namespace WqCrashServerMessages
