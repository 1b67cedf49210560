#pragma once

#include <cstdint>

#include "protocols/wq_control_messages/records.h"
#include "protocols/xmpp/xml/parser_client.h"

class TextWriter;

namespace WqControlMessages {

// <rdp [hostname] [username] [password] connected="true|false" />; the
// password only when writePassword is set. Every text is escaped.
void writeRdpConnectParameters(TextWriter &writer, const RdpConnectParameters &rdp, bool writePassword);

// <sip [uri] connected="true|false" />
void writeSipConnectionParameters(TextWriter &writer, const SipConnectionParameters &sip);

// <conferenceParticipation conferenceGuid [roomletGuid] [pubSubServer]
// [inviterJid] [inviterName] [ringing] callType [flags...] />
void writeConferenceParticipationParameters(TextWriter &writer, const ConferenceParticipationParameters &p);

// The three parameter readers read one element (by name only) and its
// attributes. Their getters copy the record and return the error flag:
// true when the element was wrong or a required attribute was missing or
// malformed. Reused by the resource list entry reader; receive thread.
class RdpConnectParametersReader : public Xml::XmlParserClient {
public:
    RdpConnectParametersReader();
    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void payloadComplete() override {}
    void payloadAborted() override {}
    bool getRdpConnectParameters(RdpConnectParameters *rdp) const;

private:
    bool m_error;
    RdpConnectParameters m_rdp;
};

class SipConnectionParametersReader : public Xml::XmlParserClient {
public:
    SipConnectionParametersReader();
    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void payloadComplete() override {}
    void payloadAborted() override {}
    bool getSipConnectionParameters(SipConnectionParameters *sip) const;

private:
    bool m_error;
    SipConnectionParameters m_sip;
};

class ConferenceParticipationParametersReader : public Xml::XmlParserClient {
public:
    ConferenceParticipationParametersReader();
    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void payloadComplete() override {}
    void payloadAborted() override {}
    bool getConferenceParticipationParameters(ConferenceParticipationParameters *p) const;

private:
    bool m_error;
    ConferenceParticipationParameters m_parameters;
};

} // namespace WqControlMessages
