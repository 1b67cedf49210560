#pragma once

#include <cstdint>

#include "protocols/wq_control_messages/records.h"
#include "protocols/xmpp/xml/parser_client.h"
#include "protocols/xmpp/iq_handlers.h"

class TextWriter;

namespace WqControlMessages {

// <resourceQuery xmlns=".." guid=".." />
void writeResourceQuery(TextWriter &writer, const WqGuid &resource);

// <resourceInfo xmlns=".." version="..">media (mainVideo, mainAudio,
// extendedVideo, each when its guid is not nil)</resourceInfo>
void writeResourceInfo(TextWriter &writer, const ResourceInfo &info);

// The server's side of resourceQuery (matched by name only).
class ResourceQueryRequestReader : public Xml::XmlParserClient {
public:
    ResourceQueryRequestReader();

    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void payloadComplete() override {}
    void payloadAborted() override {}

    // Copies the resource GUID; true when a good guid was read.
    bool getResourceQuery(WqGuid *resource) const;

private:
    bool m_error;
    WqGuid m_resource;
};

// Reads the resourceInfo answer. A media element selects the slot by its
// type; layout elements add to the selected slot. Media or layout elements
// before any slot was selected are ignored.
class ResourceQueryResponseHandler : public Xmpp::IqResponseHandler {
public:
    ResourceQueryResponseHandler();

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;

    // Copies the information; returns the status.
    uint32_t getResourceInfo(ResourceInfo *info) const;

private:
    WqMediaMessages::MediaEntry *m_slot;
    ResourceInfo m_info;
};

} // namespace WqControlMessages
