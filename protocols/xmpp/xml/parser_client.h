#pragma once

#include <cstdint>

namespace Xml {

// One attribute as the parser hands it to a client. Every pointer points
// into the parser's own memory, is not NUL-terminated in general and is valid
// only during the call that received it. An attribute without a namespace
// has a null uri and uriLength 0. Namespace declarations never appear here.
struct XmlAttribute {
    const char *uri;
    uint32_t uriLength;
    const char *name;
    uint32_t nameLength;
    const char *value;
    uint32_t valueLength;
};

// Most attributes one element may carry; the parser refuses an element with
// more (the parse fails), so a client always sees all of an element's
// attributes.
constexpr uint32_t XML_MAX_ATTRIBUTES = 32;

// The sink of Xml::XmlParser: every reader of the program implements it.
// Called on the thread that calls XmlParser::parse. Names arrive split into
// namespace URI (null and 0 when the name has none) and local name; entity
// and character references are already resolved.
class XmlParserClient {
public:
    virtual ~XmlParserClient() = default;

    // An element begins; attributes holds attributeCount records (at most
    // XML_MAX_ATTRIBUTES).
    virtual void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                              const XmlAttribute *attributes, uint32_t attributeCount) = 0;

    // Text, CDATA included; one text node may arrive in several calls.
    // Default: ignored.
    virtual void characters(const char *data, uint32_t length);

    // An element ends. Default: ignored.
    virtual void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);

    // Called after the final chunk was fed, whether it parsed or not.
    virtual void payloadComplete() = 0;

    // The payload was abandoned by its owner (connection dropped, request
    // failed); the client must forget partial state.
    virtual void payloadAborted() = 0;
};

} // namespace Xml
