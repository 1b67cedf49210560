#pragma once

#include <cstdint>

#include "common/wq_random/wq_guid.h"
#include "protocols/wq_management_client_messages/resources/resource_parameters.h"
#include "protocols/xmpp/iq_handlers.h"

class TextWriter;

namespace WqManagementClientMessages {

struct ConnectionCreate {
    WqGuid sourceGuid;
    WqGuid sinkGuid;
    ConnectionParameters parameters;
};

struct ConnectionConfigure {
    WqGuid connectionGuid;
    ConnectionParameters parameters;
};

// One connection of the list on the connections node.
struct ConnectionListEntry {
    WqGuid guid; // the connection
    WqGuid sourceActiveGuid;
    WqGuid sinkActiveGuid;
    ConnectionParameters parameters;
};

// <connectionCreate xmlns=".." sourceGuid=".." sinkGuid=".." ><connectionParameters>..</connectionCreate>
void writeConnectionCreate(TextWriter &writer, const ConnectionCreate &record);
// <connectionCreating xmlns=".." guid=".." />
void writeConnectionCreating(TextWriter &writer, const WqGuid &guid);
// <connectionDestroy xmlns=".." guid=".." />
void writeConnectionDestroy(TextWriter &writer, const WqGuid &guid);
// <resourceConnectionConfigure xmlns=".." connectionGuid="..">..</resourceConnectionConfigure>
void writeResourceConnectionConfigure(TextWriter &writer, const ConnectionConfigure &record);
// <connections xmlns=".." serverName=".."> (the server name is escaped)
void writeConnectionListStart(TextWriter &writer, const char *serverName);
// <connection guid=".." sourceActiveGuid=".." sinkActiveGuid="..">..</connection>
void writeConnectionListEntry(TextWriter &writer, const ConnectionListEntry &entry);
void writeConnectionListEnd(TextWriter &writer);

// Reads connectionCreate; the parser (not owned) reads the nested
// connectionParameters. Receive thread.
class ResourceConnectionCreateRequestReader : public Xml::XmlParserClient {
public:
    explicit ResourceConnectionCreateRequestReader(ResourceConnectionParametersParser *parser);

    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void payloadComplete() override;
    void payloadAborted() override;

    // Copies the record; true when both GUIDs were readable.
    bool getConnectionCreate(ConnectionCreate *record) const;

private:
    ResourceConnectionParametersParser *m_parser;
    bool m_inParameters;
    bool m_error;
    ConnectionCreate m_record;
};

// Reads resourceConnectionConfigure; as above.
class ResourceConnectionConfigureRequestReader : public Xml::XmlParserClient {
public:
    explicit ResourceConnectionConfigureRequestReader(ResourceConnectionParametersParser *parser);

    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void payloadComplete() override;
    void payloadAborted() override;

    // Copies the record; true when a connectionGuid was readable.
    bool getConnectionConfigure(ConnectionConfigure *record) const;

private:
    ResourceConnectionParametersParser *m_parser;
    bool m_inParameters;
    bool m_error;
    ConnectionConfigure m_record;
};

// Reads connectionDestroy. Receive thread.
class ResourceConnectionDestroyRequestReader : public Xml::XmlParserClient {
public:
    ResourceConnectionDestroyRequestReader();

    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void payloadComplete() override;
    void payloadAborted() override;

    // Copies the GUID (nil when unreadable); always true.
    bool getConnectionDestroy(WqGuid *guid) const;

private:
    WqGuid m_guid;
};

// Reads one connection element of the connections list. Receive thread.
class ConnectionListEntryReader : public Xml::XmlParserClient {
public:
    ConnectionListEntryReader();
    // The parser points into this object.
    ConnectionListEntryReader(const ConnectionListEntryReader &) = delete;
    ConnectionListEntryReader &operator=(const ConnectionListEntryReader &) = delete;

    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void characters(const char *data, uint32_t length) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    void payloadComplete() override;
    void payloadAborted() override;

    // False on error (a missing or unreadable GUID, an unexpected element);
    // otherwise copies the entry and returns true.
    bool getConnectionListEntry(ConnectionListEntry *entry) const;

private:
    ResourceConnectionParametersParser m_parser;
    bool m_inParameters;
    bool m_error;
    ConnectionListEntry m_entry;
};

// Reads <connectionCreating guid=".."/>. Derive and implement responseComplete.
class ResourceConnectionCreateResponseHandler : public Xmpp::IqResponseHandler {
public:
    ResourceConnectionCreateResponseHandler();

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;

    uint32_t getGuid(WqGuid *guid) const;

private:
    WqGuid m_guid;
};

// Answers that are empty IQ results: only the status counts.
class ResourceConnectionDestroyResponseHandler : public Xmpp::IqResponseHandler {
public:
    uint32_t getStatus() const { return m_status; }
};

class ResourceConnectionConfigureResponseHandler : public Xmpp::IqResponseHandler {
public:
    uint32_t getStatus() const { return m_status; }
};

} // namespace WqManagementClientMessages
