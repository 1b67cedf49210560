#pragma once

#include <cstdint>

#include "protocols/xmpp/xml/parser_client.h"

class TextWriter;

namespace WqManagementClientMessages {

// Why the management server is going down (the reason type word).
enum ServerDownReason : uint32_t {
    SERVER_DOWN_REASON_UNKNOWN = 0,   // "unknown"
    SERVER_DOWN_REASON_UPGRADE = 1,   // "upgrade"
    SERVER_DOWN_REASON_SHUTDOWN = 2,  // "shutdown"
};

// The serverUp item carries nothing.
struct ServerUp {
};

// The word of a reason; "" for a number outside the table.
const char *serverDownReasonWord(uint32_t reason);

// Reads a reason word (exact comparison); anything else is UNKNOWN.
uint32_t serverDownReasonFromWord(const char *word, uint32_t length);

// <serverUp xmlns=".." />
void writeServerUp(TextWriter &writer);

// <serverDown xmlns=".."><reason type=".."/></serverDown>
void writeServerDown(TextWriter &writer, uint32_t reason);

// Reads the items of the server status node: serverUp and serverDown in the
// family namespace. The publish-subscribe receiver of the node forwards each
// item's callbacks here, after calling itemStart, and reports the finished
// event it takes from takeEvent. Receive thread.
class ServerStatusItemReader : public Xml::XmlParserClient {
public:
    enum Event : uint32_t { EVENT_NONE = 0, EVENT_SERVER_UP = 1, EVENT_SERVER_DOWN = 2 };

    ServerStatusItemReader();

    // A new item begins.
    void itemStart();

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    // Ends the item; an item cut off inside serverUp or serverDown reports
    // nothing.
    void payloadComplete() override;
    void payloadAborted() override;

    // The event the last item completed (EVENT_NONE for an item with another
    // payload) and, for EVENT_SERVER_DOWN, its ServerDownReason; clears it.
    uint32_t takeEvent(uint32_t *reason);

private:
    uint32_t m_state;
    uint32_t m_reason;
    uint32_t m_event;
};

} // namespace WqManagementClientMessages
