#pragma once

#include <cstdint>
#include <string>

#include "protocols/xmpp/xml/parser_client.h"
#include "protocols/xmpp/types.h"

namespace Xmpp {

// Base of every handler of an answer to an outgoing IQ request. The engine
// streams the answer into it: a result calls reset(cookie), then the payload
// elements, then payloadComplete; an error calls errorResponse, then
// payloadComplete; an unanswered request calls noResponse (time-out or
// dropped connection); an abandoned answer calls payloadAborted. Each path
// ends in exactly one responseComplete per request. Runs on the receive
// thread (answers, aborts) or the timer thread (time-outs), never while the
// engine holds its pool lock. The handler must outlive its request.
class IqResponseHandler : public virtual Xml::XmlParserClient {
public:
    IqResponseHandler();
    ~IqResponseHandler() override;

    virtual void reset(uint32_t cookie);
    virtual void errorResponse(uint32_t cookie, uint32_t errorType, uint32_t condition, const char *text);
    virtual void noResponse(uint32_t cookie);
    virtual void responseComplete() = 0;

    // Payload elements of a result: ignored unless a derived handler reads them.
    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void payloadComplete() override;
    void payloadAborted() override;

    // StanzaErrorCondition of the last answer: 0 success.
    uint32_t status() const { return m_status; }
    uint32_t errorType() const { return m_errorType; }
    const std::string &errorText() const { return m_errorText; }

protected:
    uint32_t m_status;
    uint32_t m_errorType;
    std::string m_errorText;
};

// Base of the handlers of incoming IQ requests, registered per payload
// namespace. On the receive thread the engine calls requestStarted, then
// streams the payload element and its children through the XmlParserClient
// part and ends with payloadComplete (or payloadAborted). The handler
// answers through CommonInterface::currentIq and the IQ senders.
class IqRequestHandler : public virtual Xml::XmlParserClient {
public:
    // A session became live.
    virtual void connectionUp() {}
    // The connection ended with reason (DISCONNECT_REASON).
    virtual void connectionDown(uint32_t reason) {}
    virtual void requestStarted() = 0;
};

} // namespace Xmpp
