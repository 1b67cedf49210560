#pragma once

#include <cstdint>

#include "protocols/wq_control_messages/connection_parameters.h"
#include "protocols/wq_control_messages/records.h"
#include "protocols/xmpp/xml/parser_client.h"

class TextWriter;

namespace WqControlMessages {

// <resources xmlns=".." serverName="..">; the entries follow, then
// writeResourcesEnd writes </resources>.
void writeResourcesStart(TextWriter &writer, const char *serverName);
void writeResourcesEnd(TextWriter &writer);

// <resource guid=".." type="sip|rdp|conferenceParticipation" [name]
// [mediaDescriptionGuid]>parameters</resource>. An RDP password is never
// written here.
void writeResourceListEntry(TextWriter &writer, const ResourceListEntry &entry);

// Reads one resource element (an item of the resource list node) and hands
// its parameters element to the reader of its type.
class ResourceListEntryReader : public Xml::XmlParserClient {
public:
    // The parameter readers are not owned and must outlive this reader.
    ResourceListEntryReader(RdpConnectParametersReader *rdpReader, SipConnectionParametersReader *sipReader,
                            ConferenceParticipationParametersReader *conferenceReader);

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void characters(const char *data, uint32_t length) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    void payloadComplete() override;
    void payloadAborted() override;

    // Copies the entry; true when its parameters were read without error.
    // An entry of unknown type (RESOURCE_TYPE_UNKNOWN) or without a
    // parameters element has cleared parameters and reads as false.
    bool getResourceListEntry(ResourceListEntry *entry) const;

private:
    Xml::XmlParserClient *parameterReader() const;

    RdpConnectParametersReader *m_rdpReader;
    SipConnectionParametersReader *m_sipReader;
    ConferenceParticipationParametersReader *m_conferenceReader;
    uint32_t m_depth;
    bool m_parametersSeen;
    bool m_ok;
    ResourceListEntry m_entry;
};

} // namespace WqControlMessages
