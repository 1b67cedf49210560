#pragma once

#include <cstdint>

#include "common/wq_random/wq_guid.h"
#include "protocols/xmpp/iq_handlers.h"

class TextWriter;

namespace WqRoomletMessages {

constexpr uint32_t URI_QUERY_TEXT_SIZE = 256; // bytes with the terminator
constexpr uint32_t URI_QUERY_MAX_URIS = 2;

enum UriQueryStatus : uint32_t {
    URI_QUERY_STATUS_AVAILABLE = 0,           // "available"
    URI_QUERY_STATUS_INVALID = 1,             // "invalid"
    URI_QUERY_STATUS_CLASH_SAME_ROOMLET = 2,  // "clashSameroomlet"
    URI_QUERY_STATUS_CLASH_OTHER_ROOMLET = 3, // "clashOtherroomlet"
};

// Candidate URIs for a roomlet (nil GUID: a new roomlet).
struct UriQuery {
    WqGuid roomletGuid;
    struct Entry {
        char uri[URI_QUERY_TEXT_SIZE];
        bool uriIsHint;
    } uris[URI_QUERY_MAX_URIS];
    uint32_t count; // 0..URI_QUERY_MAX_URIS
};

struct UriQueryResult {
    struct Entry {
        uint32_t status; // UriQueryStatus
        char snippet[URI_QUERY_TEXT_SIZE];
        char snippetBase[URI_QUERY_TEXT_SIZE];
        char hyperlink[URI_QUERY_TEXT_SIZE];
        char sipAddress[URI_QUERY_TEXT_SIZE];
    } uris[URI_QUERY_MAX_URIS];
    uint32_t count; // 0..URI_QUERY_MAX_URIS
};

// <uriQuery xmlns=".." [roomletGuid=".."]><uri uri=".." uriIsHint=".." />...</uriQuery>
void writeUriQuery(TextWriter &writer, const UriQuery &query);
// <uriQuery xmlns=".."><uri status=".." [hyperlink sipAddress snippet snippetBase] />...</uriQuery>
void writeUriQueryResult(TextWriter &writer, const UriQueryResult &result);

// Reads uriQuery requests. Receive thread.
class UriQueryRequestReader : public Xml::XmlParserClient {
public:
    UriQueryRequestReader();

    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    void payloadComplete() override;
    void payloadAborted() override;

    // Copies the query; true when no error (a third uri is an error).
    bool getUriQuery(UriQuery *query) const;

private:
    UriQuery m_query;
    uint32_t m_depth;
    bool m_error;
};

// Reads the uriQuery answer; malformed answers give status 2. Derive and
// implement responseComplete.
class UriQueryResponseHandler : public Xmpp::IqResponseHandler {
public:
    UriQueryResponseHandler();

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    void payloadComplete() override;
    void payloadAborted() override;

    // Copies the result; returns the handler status.
    uint32_t getUriQueryResult(UriQueryResult *result) const;

private:
    void setParseError();

    UriQueryResult m_result;
    uint32_t m_depth;
};

} // namespace WqRoomletMessages
