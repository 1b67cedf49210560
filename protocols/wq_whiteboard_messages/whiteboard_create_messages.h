#pragma once

#include <cstdint>

#include "common/wq_random/wq_guid.h"
#include "protocols/xmpp/xml/parser_client.h"
#include "protocols/xmpp/iq_handlers.h"

class TextWriter;

namespace WqWhiteboardMessages {

// <whiteboardCreate xmlns=".." roomletGuid=".."/>: create a whiteboard in
// the roomlet.
void writeWhiteboardCreate(TextWriter &writer, const WqGuid &roomletGuid);

// <creating xmlns=".." guid=".."/>: the server's answer with the new
// whiteboard's GUID.
void writeWhiteboardCreateResponse(TextWriter &writer, const WqGuid &guid);

// The server's side of whiteboardCreate.
class WhiteboardCreateRequestReader : public Xml::XmlParserClient {
public:
    WhiteboardCreateRequestReader();

    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void payloadComplete() override {}
    void payloadAborted() override {}

    // Copies the roomlet GUID; true when the last roomletGuid parsed.
    bool getWhiteboardCreate(WqGuid *roomletGuid) const;

private:
    bool m_error;
    WqGuid m_roomletGuid;
};

// Reads the creating answer; a wrong element or a missing guid gives
// status 2.
class WhiteboardCreateResponseHandler : public Xmpp::IqResponseHandler {
public:
    WhiteboardCreateResponseHandler();

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;

    // Copies the whiteboard GUID (nil when none); returns the status.
    uint32_t getWhiteboardCreateResponse(WqGuid *guid) const;

private:
    WqGuid m_guid;
};

} // namespace WqWhiteboardMessages
