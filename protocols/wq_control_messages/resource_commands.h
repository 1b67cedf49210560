#pragma once

#include <cstdint>

#include "protocols/wq_control_messages/records.h"
#include "protocols/xmpp/xml/parser_client.h"
#include "protocols/xmpp/iq_handlers.h"

class TextWriter;

namespace WqControlMessages {

// <resourceSetFocus xmlns=".." guid=".." [unsetFocus="true"] [setFocusUid]
// [setFocusParticipantGuid] />
void writeResourceSetFocus(TextWriter &writer, const ResourceSetFocus &focus);

// <resourceCancel|resourceRinging|resourceIgnore xmlns=".." guid=".." />,
// sent without waiting for an answer.
void writeResourceCancel(TextWriter &writer, const WqGuid &resource);
void writeResourceRinging(TextWriter &writer, const WqGuid &resource);
void writeResourceIgnore(TextWriter &writer, const WqGuid &resource);

// Reads resourceSetFocus (by name). Getter: true when read without error
// (a good guid, and every focus value present converted).
class ResourceSetFocusReader : public Xml::XmlParserClient {
public:
    ResourceSetFocusReader();

    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void payloadComplete() override {}
    void payloadAborted() override {}

    bool getResourceSetFocus(ResourceSetFocus *focus) const;

private:
    bool m_error;
    ResourceSetFocus m_focus;
};

// Reads the guid attribute of a single-GUID request into *resource (cleared
// first); true when a guid attribute converted. Shared with the resource
// query reader.
bool readRequestGuid(WqGuid *resource, const Xml::XmlAttribute *attributes, uint32_t attributeCount);

// Reads one of the single-GUID commands (by name). Getter: true when a good
// guid was read.
class ResourceGuidCommandReader : public Xml::XmlParserClient {
public:
    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void payloadComplete() override {}
    void payloadAborted() override {}

    bool getResource(WqGuid *resource) const;

protected:
    explicit ResourceGuidCommandReader(const char *element);

private:
    const char *m_element;
    bool m_error;
    WqGuid m_resource;
};

class ResourceCancelRequestReader : public ResourceGuidCommandReader {
public:
    ResourceCancelRequestReader();
    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);
};

class ResourceRingingReader : public ResourceGuidCommandReader {
public:
    ResourceRingingReader();
    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);
};

class ResourceIgnoreReader : public ResourceGuidCommandReader {
public:
    ResourceIgnoreReader();
    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);
};

// The answer to resourceSetFocus is an empty IQ result.
class ResourceSetFocusResponseHandler : public Xmpp::IqResponseHandler {
public:
    uint32_t getResponse() const { return m_status; }
};

} // namespace WqControlMessages
