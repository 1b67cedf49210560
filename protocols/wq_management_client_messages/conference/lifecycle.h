#pragma once

#include <cstdint>

#include "common/wq_random/wq_guid.h"
#include "protocols/wq_management_client_messages/conference/calls.h"
#include "protocols/wq_management_client_messages/conference/guid_messages.h"
#include "protocols/xmpp/xml/parser_client.h"
#include "protocols/xmpp/iq_handlers.h"

class TextWriter;

namespace ClientCore {
namespace WqControl {

// Why a call was disconnected, as the management server reports it.
enum DisconnectReason : uint32_t {
    DISCONNECT_REASON_NONE = 0,                      // "none"
    DISCONNECT_REASON_REMOTE_TEARDOWN = 1,           // "remote teardown"
    DISCONNECT_REASON_REMOTE_ERROR = 2,              // "remote error"
    DISCONNECT_REASON_BUSY = 3,                      // "busy"
    DISCONNECT_REASON_REJECTED = 4,                  // "rejected"
    DISCONNECT_REASON_NOT_FOUND = 5,                 // "not found"
    DISCONNECT_REASON_TIMEOUT = 6,                   // "timeout"
    DISCONNECT_REASON_EMPTY_SDP_LATE_MEDIA_ACK = 7,  // "empty sdp late media ack"
    DISCONNECT_REASON_CLIENT_REQUEST = 8,            // "client request"
    DISCONNECT_REASON_CONFERENCE_END = 9,            // "conference end"
    DISCONNECT_REASON_INCORRECT_PIN = 10,            // "incorrect pin"
    DISCONNECT_REASON_UNKNOWN_CONFERENCE = 11,       // "unknown conference"
    DISCONNECT_REASON_COUNT = 12,
};

} // namespace WqControl
} // namespace ClientCore

namespace WqManagementClientMessages {

// The client's promise of its next keepalive, in seconds; 0 when absent.
struct Keepalive {
    uint32_t nextKeepalive;
};

// The word of a disconnect reason; "none" for a value outside the table.
const char *disconnectReasonWord(uint32_t reason);

// Writers; every one writes the whole element with the family xmlns first.
// <clientKeepalive xmlns=".." nextKeepalive="%u"/>
void writeClientKeepalive(TextWriter &writer, const Keepalive &record);
// <conferenceCreate xmlns=".."><conference .../></conferenceCreate>
void writeConferenceCreate(TextWriter &writer, const ConferenceParameters &record);
// <creating xmlns=".." configuredGuid="%G"/>
void writeConferenceCreateResponse(TextWriter &writer, const WqGuid &configuredGuid);
// <conferenceDestroy xmlns=".." configuredGuid="%G" />
void writeConferenceDestroy(TextWriter &writer, const WqGuid &configuredGuid);
// <instantiate xmlns=".." configuredGuid="%G" />
void writeInstantiate(TextWriter &writer, const WqGuid &configuredGuid);
// <instantiating xmlns=".." instanceGuid="%G"/>
void writeInstantiateResponse(TextWriter &writer, const WqGuid &instanceGuid);
// <deinstantiate xmlns=".." instanceGuid="%G" />
void writeDeinstantiate(TextWriter &writer, const WqGuid &instanceGuid);
// <activate xmlns=".." configuredGuid="%G" />
void writeActivate(TextWriter &writer, const WqGuid &configuredGuid);
// <activating xmlns=".." activeGuid="%G"/>
void writeActivateResponse(TextWriter &writer, const WqGuid &activeGuid);
// <deactivate xmlns=".." activeGuid="%G" />
void writeDeactivate(TextWriter &writer, const WqGuid &activeGuid);
// <disconnectedCallInfo xmlns=".." callGuid="%G"/>
void writeDisconnectedCallInfo(TextWriter &writer, const WqGuid &callGuid);
// <disconnectedCallInfo xmlns=".."><reason>word</reason></disconnectedCallInfo>
// A reason outside 0..11 is written as "none".
void writeDisconnectedCallInfoResponse(TextWriter &writer, uint32_t reason);

// ---- request readers (server side). Receive thread only.

// clientKeepalive; other elements are ignored silently.
class KeepaliveRequestReader : public Xml::XmlParserClient {
public:
    KeepaliveRequestReader();
    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);
    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void payloadComplete() override {}
    void payloadAborted() override {}
    // Copies the record; true when nextKeepalive was absent or a number.
    bool getKeepalive(Keepalive *out) const;

private:
    Keepalive m_record;
    bool m_error;
};

// conferenceCreate with its nested conference element.
class ConferenceCreateRequestReader : public Xml::XmlParserClient {
public:
    ConferenceCreateRequestReader();
    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);
    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void characters(const char *data, uint32_t length) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    // A payload cut inside the conference element is refused (error flag)
    // and the reader made ready for the next one.
    void payloadComplete() override;
    void payloadAborted() override;
    // Copies the parameters; true when no error was found.
    bool getConferenceParameters(ConferenceParameters *out) const;

private:
    ConferenceParameters m_record;
    ConferenceParametersParser m_parser;
    int32_t m_depth;  // -1 outside the conference element
    bool m_error;
};

#define WQ_GUID_REQUEST_READER(ClassName)                                                                   \
    class ClassName : public GuidRequestReader {                                                            \
    public:                                                                                                 \
        ClassName();                                                                                        \
        static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength); \
    }

// Readers of conferenceDestroy (configuredGuid), instantiate (configuredGuid),
// deinstantiate (instanceGuid), activate (configuredGuid), deactivate
// (activeGuid) and disconnectedCallInfo (callGuid). getGuid is false when
// the GUID was missing or malformed.
WQ_GUID_REQUEST_READER(ConferenceDestroyRequestReader);
WQ_GUID_REQUEST_READER(InstantiateConferenceRequestReader);
WQ_GUID_REQUEST_READER(DeinstantiateConferenceRequestReader);
WQ_GUID_REQUEST_READER(ActivateResourceRequestReader);
WQ_GUID_REQUEST_READER(DeactivateResourceRequestReader);
WQ_GUID_REQUEST_READER(DisconnectedCallInfoRequestReader);

// ---- response handlers. The requester derives, implements responseComplete
// and reads the getter there.

// creating (configuredGuid), instantiating (instanceGuid), activating
// (activeGuid): getGuid returns the status and copies the GUID.
class ConferenceCreateResponseHandler : public GuidResponseHandler {
public:
    ConferenceCreateResponseHandler();
};
class InstantiateConferenceResponseHandler : public GuidResponseHandler {
public:
    InstantiateConferenceResponseHandler();
};
class ActivateResourceResponseHandler : public GuidResponseHandler {
public:
    ActivateResourceResponseHandler();
};

// Empty answers: getStatus only.
class KeepaliveResponseHandler : public EmptyResponseHandler {};
class ConferenceDestroyResponseHandler : public EmptyResponseHandler {};
class DeinstantiateConferenceResponseHandler : public EmptyResponseHandler {};
class DeactivateResourceResponseHandler : public EmptyResponseHandler {};

// The disconnectedCallInfo answer with its reason word.
class DisconnectCallInfoResponseHandler : public Xmpp::IqResponseHandler {
public:
    DisconnectCallInfoResponseHandler();
    void reset(uint32_t cookie) override;
    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void characters(const char *data, uint32_t length) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    // Copies the reason (0 when none was read); returns the status.
    uint32_t getReason(uint32_t *out) const;

private:
    static constexpr uint32_t REASON_TEXT_SIZE = 128;
    uint32_t m_reason;
    char m_reasonText[REASON_TEXT_SIZE];
    uint32_t m_state;  // 0 outside, 1 in disconnectedCallInfo, 2 in reason
};

} // namespace WqManagementClientMessages
