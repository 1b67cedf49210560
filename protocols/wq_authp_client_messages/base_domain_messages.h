#pragma once

#include <cstdint>
#include <string>

#include "protocols/xmpp/xml/parser_client.h"
#include "protocols/xmpp/iq_handlers.h"

class TextWriter;

namespace AuthpClientMessages {

// <getBaseDomain xmlns=".."/>: asks the client's own XMPP server for the
// base domain of the deployment.
void writeGetBaseDomain(TextWriter &writer);

// <baseDomain xmlns="..">domain</baseDomain>; the domain is escaped (a
// domain name holds no markup characters, so normal names are unchanged).
void writeBaseDomain(TextWriter &writer, const char *domain);

// The server's side: accepts getBaseDomain in the family namespace.
class BaseDomainRequestReader : public Xml::XmlParserClient {
public:
    BaseDomainRequestReader();

    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void payloadComplete() override {}
    void payloadAborted() override { m_matched = false; }

    // True when the last payload element was getBaseDomain.
    bool getBaseDomainRequest() const { return m_matched; }

private:
    bool m_matched;
};

// Reads the baseDomain answer: the text of the element, all chunks joined,
// capped at WQ_GROWING_TEXT_MAX_BYTES.
class BaseDomainResponseHandler : public Xmpp::IqResponseHandler {
public:
    BaseDomainResponseHandler();

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void characters(const char *data, uint32_t length) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;

    // Copies the domain (empty when none was read); returns the status.
    uint32_t getBaseDomain(std::string *domain) const;

private:
    uint32_t m_state;
    uint32_t m_depth;
    std::string m_domain;
};

} // namespace AuthpClientMessages
