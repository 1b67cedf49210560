#pragma once

#include <cstdint>

#include "common/wq_random/wq_guid.h"
#include "protocols/wq_management_client_messages/conference/date_time.h"
#include "protocols/xmpp/xml/parser_client.h"
#include "protocols/xmpp/iq_handlers.h"

class TextWriter;

namespace WqManagementClientMessages {

// Field sizes (bytes, terminator included).
constexpr uint32_t CALL_CONFERENCE_TEXT_SIZE = 200;
constexpr uint32_t CONFERENCE_INFO_TEXT_SIZE = 100;
constexpr uint32_t CONFERENCE_INFO_LINK_SIZE = 200;
constexpr uint32_t CONFERENCE_INFO_PASSCODE_SIZE = 201;
constexpr uint32_t CONFERENCE_PARAMETERS_NAME_SIZE = 256;

// A request to join a configured conference.
struct CallConference {
    WqGuid configuredGuid;
    char passcode[CALL_CONFERENCE_TEXT_SIZE];
    char uri[CALL_CONFERENCE_TEXT_SIZE];
    char numericId[CALL_CONFERENCE_TEXT_SIZE];
};

// What a conference's "info" item describes.
struct ConferenceInfo {
    char name[CONFERENCE_INFO_TEXT_SIZE];
    char ownerName[CONFERENCE_INFO_TEXT_SIZE];
    char ownerJid[CONFERENCE_INFO_TEXT_SIZE];
    char uri[CONFERENCE_INFO_TEXT_SIZE];
    char numericId[CONFERENCE_INFO_TEXT_SIZE];
    char dialIn[CONFERENCE_INFO_TEXT_SIZE];
    char webbridgeUrl[CONFERENCE_INFO_LINK_SIZE];
    char hyperlink[CONFERENCE_INFO_LINK_SIZE];
    char passcode[CONFERENCE_INFO_PASSCODE_SIZE];
    bool hasStartTime;
    DateTime startTime;
    bool hasEndTime;
    DateTime endTime;
    bool anyUnencrypted;
    bool recording;
    bool messageBoardEnabled;

    // Empty texts, flags false, messageBoardEnabled true.
    void clear();
};

// The parameters of a conference being created.
struct ConferenceParameters {
    char name[CONFERENCE_PARAMETERS_NAME_SIZE];
    bool uriRequired;
    bool pointToPoint;
    WqGuid roomletGuid;  // nil: none
};

// <callConference xmlns=".." configuredGuid="%G" [passcode=".."] [uri=".."]
//   [numericId=".."]/>   (texts escaped, each only when not empty)
void writeCallConference(TextWriter &writer, const CallConference &record);

// <calling xmlns=".." participantGuid="%G"/>
void writeCalling(TextWriter &writer, const WqGuid &participant);

// <conferenceInfo xmlns=".." serverName="%s">  (start tag of the item)
void writeConferenceInfoListStart(TextWriter &writer, const char *serverName);

// <conferenceInfo name=".." ... startTime=".." endTime=".." [anyUnencrypted="true"]
//   [recording="true"] messageBoardEnabled="true|false"/>
void writeConferenceInfo(TextWriter &writer, const ConferenceInfo &record);

// </conferenceInfo>
void writeConferenceInfoListEnd(TextWriter &writer);

// <conference name=".." uri-required="true|false" point-to-point="true|false" />
// or, with a roomlet:
// <conference name=".." uri-required=".." point-to-point=".."><roomlet guid="%G" /></conference>
void writeConferenceParameters(TextWriter &writer, const ConferenceParameters &record);

// Reads callConference (server side). Receive thread only.
class CallConferenceRequestReader : public Xml::XmlParserClient {
public:
    CallConferenceRequestReader();

    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void payloadComplete() override {}
    void payloadAborted() override {}

    // False on error (no readable configuredGuid, unexpected element);
    // otherwise copies the record into *out and returns true.
    bool getCallConference(CallConference *out) const;

private:
    CallConference m_record;
    bool m_error;
};

// Reads the calling answer. The requester derives from it and implements
// responseComplete.
class CallConferenceResponseHandler : public Xmpp::IqResponseHandler {
public:
    CallConferenceResponseHandler();

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;

    // Copies participantGuid (nil when not read); returns the status.
    uint32_t getParticipantGuid(WqGuid *out) const;

private:
    WqGuid m_participantGuid;
};

// Reads a conferenceInfo item (the wrapper and the entry); the last
// conferenceInfo element of the item wins. Reused for every item.
class ConferenceInfoParser : public Xml::XmlParserClient {
public:
    ConferenceInfoParser();

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void payloadComplete() override {}
    void payloadAborted() override {}

    // False when a start or end time was unreadable (*out untouched);
    // otherwise copies the record and returns true.
    bool getConferenceInfo(ConferenceInfo *out) const;

private:
    ConferenceInfo m_record;
    bool m_error;
};

// Reads a nested conference element straight into the caller's record,
// which must outlive the parser.
class ConferenceParametersParser : public Xml::XmlParserClient {
public:
    explicit ConferenceParametersParser(ConferenceParameters *record);

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    // A payload that ends inside the conference element (cut or malformed
    // input) sets the error flag and returns the parser to idle.
    void payloadComplete() override;
    void payloadAborted() override;

    // True when the last payload ended outside the conference element.
    bool hasError() const { return m_error; }

private:
    enum ParseState : uint32_t {
        PARSE_STATE_IDLE = 0,
        PARSE_STATE_IN_CONFERENCE = 1,
        PARSE_STATE_IN_ROOMLET = 2,
    };
    ConferenceParameters *m_record;
    uint32_t m_state;
    bool m_error;
};

} // namespace WqManagementClientMessages
