#pragma once

#include <cstdint>

#include "common/wq_random/wq_guid.h"
#include "protocols/wq_management_client_messages/resources/resource_parameters.h"
#include "protocols/xmpp/iq_handlers.h"

class TextWriter;

namespace WqManagementClientMessages {

enum RESOURCE_TYPE : uint32_t {
    RESOURCE_TYPE_SIP = 0, // "sip"
    RESOURCE_TYPE_RDP = 1, // "rdp"
};

constexpr uint32_t RESOURCE_NAME_SIZE = 256; // bytes with the terminator

// The parameters of a resource, chosen by its type.
union ResourceParameters {
    SipParameters sip;
    RdpParameters rdp;
};

struct ResourceCreate {
    uint32_t type; // RESOURCE_TYPE
    char name[RESOURCE_NAME_SIZE];
    ResourceParameters parameters;
};

struct ResourceModify {
    WqGuid guid; // the resource
    uint32_t type;
    char name[RESOURCE_NAME_SIZE];
    ResourceParameters parameters;
};

// <resourceCreate xmlns=".." type=".." [name=".."]><sip../> or <rdp../></resourceCreate>
void writeResourceCreate(TextWriter &writer, const ResourceCreate &record);
// <creating xmlns=".." configuredGuid=".." />
void writeCreating(TextWriter &writer, const WqGuid &configuredGuid);
// <resourceModify xmlns=".." guid=".." type=".." [name=".."]>..</resourceModify>
void writeResourceModify(TextWriter &writer, const ResourceModify &record);
// <resourceDestroy xmlns=".." configuredGuid=".." />
void writeResourceDestroy(TextWriter &writer, const WqGuid &configuredGuid);

// The shared reader of resourceCreate and resourceModify: the top element's
// type selects the parameters reader that gets the nested sip or rdp
// element. The parameter readers are not owned and must outlive this reader.
// Receive thread.
template <typename Record>
class ResourceRecordReader : public Xml::XmlParserClient {
public:
    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void characters(const char *data, uint32_t length) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    void payloadComplete() override;
    void payloadAborted() override;

protected:
    ResourceRecordReader(const char *element, RdpConnectParametersReader *rdpReader,
                         SipConnectionParametersReader *sipReader);

    // Copies the record; true when no error.
    bool getRecord(Record *record) const;

private:
    const char *m_element;
    RdpConnectParametersReader *m_rdpReader;
    SipConnectionParametersReader *m_sipReader;
    Xml::XmlParserClient *m_current;
    uint32_t m_depth;
    bool m_error;
    Record m_record;
};

// Reads resourceCreate.
class ResourceCreateRequestReader : public ResourceRecordReader<ResourceCreate> {
public:
    ResourceCreateRequestReader(RdpConnectParametersReader *rdpReader, SipConnectionParametersReader *sipReader);

    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);

    // Copies the record; true when no error.
    bool getResourceCreate(ResourceCreate *record) const;
};

// Reads resourceModify; as ResourceCreateRequestReader, plus the guid.
class ResourceModifyRequestReader : public ResourceRecordReader<ResourceModify> {
public:
    ResourceModifyRequestReader(RdpConnectParametersReader *rdpReader, SipConnectionParametersReader *sipReader);

    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);

    bool getResourceModify(ResourceModify *record) const;
};

// Reads resourceDestroy. Receive thread.
class ResourceDestroyRequestReader : public Xml::XmlParserClient {
public:
    ResourceDestroyRequestReader();

    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void payloadComplete() override;
    void payloadAborted() override;

    // Copies the GUID (nil when unreadable); always true.
    bool getResourceDestroy(WqGuid *configuredGuid) const;

private:
    WqGuid m_configuredGuid;
};

// Reads <creating configuredGuid=".."/>. Derive and implement responseComplete.
class ResourceCreateResponseHandler : public Xmpp::IqResponseHandler {
public:
    ResourceCreateResponseHandler();

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;

    uint32_t getConfiguredGuid(WqGuid *configuredGuid) const;

private:
    WqGuid m_configuredGuid;
};

// Answers that are empty IQ results: only the status counts.
class ResourceModifyResponseHandler : public Xmpp::IqResponseHandler {
public:
    uint32_t getStatus() const { return m_status; }
};

class ResourceDestroyResponseHandler : public Xmpp::IqResponseHandler {
public:
    uint32_t getStatus() const { return m_status; }
};

} // namespace WqManagementClientMessages
