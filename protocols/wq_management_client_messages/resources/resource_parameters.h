#pragma once

#include <cstdint>

#include "protocols/xmpp/xml/parser_client.h"

class TextWriter;

namespace WqManagementClientMessages {

constexpr uint32_t SIP_URI_SIZE = 256;   // bytes with the terminator
constexpr uint32_t RDP_FIELD_SIZE = 64;  // hostname, username, password
constexpr uint32_t SIP_DEFAULT_SCREENS = 1;

// A SIP endpoint: its URI and how many screens it shows.
struct SipParameters {
    char uri[SIP_URI_SIZE];
    uint32_t numScreens; // SIP_DEFAULT_SCREENS when not given
};

// An RDP target. The password is a secret: written escaped, never logged.
struct RdpParameters {
    char hostname[RDP_FIELD_SIZE];
    char username[RDP_FIELD_SIZE];
    char password[RDP_FIELD_SIZE];
};

// How video and audio flow over a resource connection.
struct ConnectionParameters {
    uint32_t layout; // layout number 1..6, 0 none
    bool videoMain;
    bool videoPresentation;
    bool audioMute;
    bool videoMute;
    bool alwaysCombineStreams;
};

// <sip uri=".." numScreens=".." />
void writeSipParameters(TextWriter &writer, const SipParameters &sip);
// <rdp hostname=".." username=".." [password=".." ]/>
void writeRdpParameters(TextWriter &writer, const RdpParameters &rdp, bool withPassword);
// <connectionParameters><video mute=".." main=".." [layout=".."] presentation=".."
// alwaysCombineStreams=".."/><audio mute=".."/></connectionParameters>
void writeConnectionParameters(TextWriter &writer, const ConnectionParameters &parameters);

// Reads one nested sip element. Receive thread.
class SipConnectionParametersReader : public Xml::XmlParserClient {
public:
    SipConnectionParametersReader();

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void payloadComplete() override;
    void payloadAborted() override;

    // Copies the parameters; returns the error flag (true = failed: no uri).
    bool getSipParameters(SipParameters *sip) const;

private:
    bool m_error;
    SipParameters m_sip;
};

// Reads one nested rdp element. Receive thread.
class RdpConnectParametersReader : public Xml::XmlParserClient {
public:
    RdpConnectParametersReader();

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void payloadComplete() override;
    void payloadAborted() override;

    // Copies the parameters; returns the error flag (true = failed: no hostname).
    bool getRdpParameters(RdpParameters *rdp) const;

private:
    bool m_error;
    RdpParameters m_rdp;
};

// Reads a nested connectionParameters element into a record handed over by
// the owning reader. It never sets the error flag it is given.
class ResourceConnectionParametersParser : public Xml::XmlParserClient {
public:
    ResourceConnectionParametersParser();

    // Accepts the local name connectionParameters in any namespace.
    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);

    // Binds the record (and the owner's error flag) the next elements go to;
    // both must outlive the reading.
    void setTarget(ConnectionParameters *parameters, bool *error);

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void payloadComplete() override;
    void payloadAborted() override;

private:
    ConnectionParameters *m_parameters;
    bool *m_error;
};

} // namespace WqManagementClientMessages
