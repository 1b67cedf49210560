#pragma once

#include <cstdint>

#include "common/wq_random/wq_guid.h"
#include "protocols/xmpp/iq_handlers.h"

class TextWriter;

namespace WqManagementClientMessages {

constexpr uint32_t DIRECTORY_TEXT_SIZE = 100;     // bytes with the terminator
constexpr uint32_t DIRECTORY_ID_TEXT_SIZE = 101;  // dirId and dirName
constexpr uint32_t DIRECTORY_MAX_CONFERENCES = 4; // per record; more are dropped

struct DirectorySearchRequest {
    char term[DIRECTORY_TEXT_SIZE];
};

struct DirectoryResultsHeader {
    WqGuid sessionId;
    bool sessionComplete;
    bool moreRecords;
    bool failure;
};

enum DirectoryType : uint32_t {
    DIRECTORY_TYPE_NONE = 0,  // not given or not recognised
    DIRECTORY_TYPE_ZELTO = 1, // "zelto": the service's own directory
    DIRECTORY_TYPE_LDAP = 2,  // "ldap"
};

struct DirectoryConference {
    char name[DIRECTORY_TEXT_SIZE];
    WqGuid guid;
    char uri[DIRECTORY_TEXT_SIZE];
    char number[DIRECTORY_TEXT_SIZE];
};

// One person found in the directory.
struct DirectoryRecord {
    char name[DIRECTORY_TEXT_SIZE];
    char key[DIRECTORY_TEXT_SIZE];
    char jid[DIRECTORY_TEXT_SIZE];
    char first[DIRECTORY_TEXT_SIZE];
    char last[DIRECTORY_TEXT_SIZE];
    char display[DIRECTORY_TEXT_SIZE];
    char jobTitle[DIRECTORY_TEXT_SIZE];
    char organisation[DIRECTORY_TEXT_SIZE];
    char phone[DIRECTORY_TEXT_SIZE];
    char mobile[DIRECTORY_TEXT_SIZE];
    char email[DIRECTORY_TEXT_SIZE];
    char sip[DIRECTORY_TEXT_SIZE];
    char dirId[DIRECTORY_ID_TEXT_SIZE];
    char dirName[DIRECTORY_ID_TEXT_SIZE];
    uint32_t dirType; // DirectoryType
    DirectoryConference conferences[DIRECTORY_MAX_CONFERENCES];
    uint32_t conferenceCount; // 0..DIRECTORY_MAX_CONFERENCES
};

// <directorySearch xmlns="..">term</directorySearch> (the form the client sends)
void writeDirectorySearch(TextWriter &writer, const char *term);
// <directorySearch xmlns=".." term=".."/>
void writeDirectorySearchAttributeForm(TextWriter &writer, const char *term);
// <searching xmlns=".." sessionId=".."/>
void writeSearching(TextWriter &writer, const WqGuid &session);
// The start tag of directoryResults; failure always comes with sessionComplete
// and suppresses moreRecords.
void writeDirectoryResultsStart(TextWriter &writer, const DirectoryResultsHeader &header);
// <record>...</record>: every non-empty field as an escaped child.
void writeDirectoryRecord(TextWriter &writer, const DirectoryRecord &record);
void writeDirectoryResultsEnd(TextWriter &writer);

// Reads directorySearch in both forms; text content replaces a term given
// as attribute. Receive thread.
class DirectoryServiceSearchRequestReader : public Xml::XmlParserClient {
public:
    DirectoryServiceSearchRequestReader();

    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void characters(const char *data, uint32_t length) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    void payloadComplete() override;
    void payloadAborted() override;

    // Once per read: copies the term and returns true when the element ended
    // without error; afterwards false until the next read.
    bool getDirectorySearchRequest(DirectorySearchRequest *request);

private:
    char m_term[DIRECTORY_TEXT_SIZE];
    uint32_t m_textLength; // where character data is written, from 0
    bool m_error;
    bool m_inElement;
    bool m_ended;
};

// Reads the attribute form of directorySearch. Receive thread.
class DirectoryServiceLookupRequestReader : public Xml::XmlParserClient {
public:
    DirectoryServiceLookupRequestReader();

    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void payloadComplete() override;
    void payloadAborted() override;

    // Copies the term; true when a non-empty term was read.
    bool getDirectorySearchRequest(DirectorySearchRequest *request) const;

private:
    bool m_error;
    DirectorySearchRequest m_request;
};

// Reads the immediate answer <searching sessionId=".."/>. Derive and
// implement responseComplete.
class DirectoryServiceSearchResponseHandler : public Xmpp::IqResponseHandler {
public:
    DirectoryServiceSearchResponseHandler();

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;

    // Copies the session (nil when none could be read); returns the status.
    uint32_t getSessionId(WqGuid *session) const;

private:
    WqGuid m_sessionId;
};

// Reads directoryResults requests and hands the header and each record to
// the derived class, which also implements payloadComplete and
// payloadAborted. Receive thread.
class DirectoryServiceSetResultsRequestReader : public Xml::XmlParserClient {
public:
    DirectoryServiceSetResultsRequestReader();

    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void characters(const char *data, uint32_t length) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;

    // As soon as the directoryResults element has started.
    virtual void headerRead(const DirectoryResultsHeader &header) = 0;
    // At the end of each record.
    virtual void recordRead(const DirectoryRecord &record) = 0;

protected:
    // Back to idle; for the derived payloadComplete and payloadAborted.
    void resetParseState();

private:
    uint32_t m_state;
    uint32_t m_field;   // text field being read (index into the field table)
    uint32_t m_ignored; // depth of elements ignored below the current state
    DirectoryResultsHeader m_header;
    DirectoryRecord m_record;
    char m_dirTypeText[8];
};

} // namespace WqManagementClientMessages
