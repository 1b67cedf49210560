#pragma once

#include <cstdint>

#include "common/wq_random/wq_guid.h"
#include "protocols/xmpp/iq_handlers.h"

class TextWriter;

namespace WqManagementClientMessages {

constexpr uint32_t BRANDING_RESOURCE_TYPE_ROOMLET = 1; // the only type; 0 is not valid
constexpr uint32_t BRANDING_LOCATION_SIZE = 201;       // bytes with the terminator

struct BrandingResourceLookupRequest {
    WqGuid id;     // the roomlet
    uint32_t type; // BRANDING_RESOURCE_TYPE_ROOMLET
};

struct BrandingResourceLookupResult {
    WqGuid session;
    bool found; // a resource element was read
    WqGuid resourceId;
    char location[BRANDING_LOCATION_SIZE];
};

// <brandingResourceLookup xmlns=".." type="roomlet" id=".." />. A type other
// than BRANDING_RESOURCE_TYPE_ROOMLET is a caller error: nothing is written.
void writeBrandingResourceLookup(TextWriter &writer, const BrandingResourceLookupRequest &request);
// <brandingResourceLookupResponse xmlns=".." session=".." />
void writeBrandingResourceLookupResponse(TextWriter &writer, const WqGuid &session);
// <brandingResourceLookupResult xmlns=".." session="..">, then
// <resource id="..">location</resource> when found, else <failure/>.
void writeBrandingResourceLookupResult(TextWriter &writer, const BrandingResourceLookupResult &result);

// Reads brandingResourceLookup requests (the top element only). Receive thread.
class BrandingResourceLocationLookupRequestReader : public Xml::XmlParserClient {
public:
    BrandingResourceLocationLookupRequestReader();

    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    void payloadComplete() override;
    void payloadAborted() override;

    // False on error; otherwise copies id and type and returns true.
    bool getBrandingResourceLookupRequest(BrandingResourceLookupRequest *request) const;

private:
    uint32_t m_depth;
    bool m_error;
    BrandingResourceLookupRequest m_request;
};

// Reads brandingResourceLookupResponse. Derive and implement responseComplete.
class BrandingResourceLocationLookupResponseHandler : public Xmpp::IqResponseHandler {
public:
    BrandingResourceLocationLookupResponseHandler();

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;

    // Copies the session (nil when none could be read); returns the status.
    uint32_t getSession(WqGuid *session) const;

private:
    WqGuid m_session;
};

// Reads brandingResourceLookupResult requests from the server. Receive thread.
class BrandingResourceLocationLookupResultRequestReader : public Xml::XmlParserClient {
public:
    BrandingResourceLocationLookupResultRequestReader();

    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void characters(const char *data, uint32_t length) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    // A payload that broke off inside the result sets the error flag and
    // resets the reader.
    void payloadComplete() override;
    void payloadAborted() override;

    // Copies the result; true when its error flag is clear.
    bool getBrandingResourceLookupResult(BrandingResourceLookupResult *result) const;

private:
    uint32_t m_depth;
    uint32_t m_state;
    bool m_error;
    BrandingResourceLookupResult m_result;
};

} // namespace WqManagementClientMessages
