/*
 * Encodes and decodes the management server's status items: an empty serverUp and a serverDown
 * that carries a reason word. The writers print the XML directly and map a reason number to its
 * word through a table. ServerStatusItemReader runs parser callbacks through a small state
 * machine. Its caller calls itemStart before an item's elements, then payloadComplete or
 * payloadAborted, and reads the result once with takeEvent.
 */
#include "protocols/wq_management_client_messages/server_status_messages.h"

#include "common/text_utils/wq_printf.h"
#include "protocols/control_payload_values/control_payload_values.h"

namespace WqManagementClientMessages {

namespace {
// Indexed by ServerDownReason, so the order must match the enum values, and REASON_COUNT must
// equal the number of entries.
const char *const REASON_WORDS[] = {"unknown", "upgrade", "shutdown"};
constexpr uint32_t REASON_COUNT = 3;
} // namespace

const char *serverDownReasonWord(uint32_t reason)
{
    // Example: 1 gives "upgrade"; 3 or any larger value gives "" instead of reading past the
    // table.
    return reason < REASON_COUNT ? REASON_WORDS[reason] : "";
}

uint32_t serverDownReasonFromWord(const char *word, uint32_t length)
{
    if (wq_payload_name_is(word, length, "upgrade"))
        return SERVER_DOWN_REASON_UPGRADE;
    if (wq_payload_name_is(word, length, "shutdown"))
        return SERVER_DOWN_REASON_SHUTDOWN;
    return SERVER_DOWN_REASON_UNKNOWN;
}

void writeServerUp(TextWriter &writer)
{
    writer.printf("<serverUp xmlns=\"%s\" />", wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT));
}

void writeServerDown(TextWriter &writer, uint32_t reason)
{
    writer.printf("<serverDown xmlns=\"%s\"><reason type=\"%s\"/></serverDown>",
                  wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT), serverDownReasonWord(reason));
}

namespace {
enum ReceiverState : uint32_t {
    RECEIVER_STATE_IDLE = 0,
    RECEIVER_STATE_GOT_ITEM = 1,
    RECEIVER_STATE_IN_SERVER_UP = 2,
    RECEIVER_STATE_IN_SERVER_DOWN = 3,
};
} // namespace

ServerStatusItemReader::ServerStatusItemReader()
    : m_state(RECEIVER_STATE_IDLE), m_reason(SERVER_DOWN_REASON_UNKNOWN), m_event(EVENT_NONE)
{
}

void ServerStatusItemReader::itemStart()
{
    m_state = RECEIVER_STATE_GOT_ITEM;
    m_event = EVENT_NONE;
}

void ServerStatusItemReader::elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                                          const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    // Without itemStart the state stays IDLE and every element is ignored, so no event can come
    // from it.
    if (m_state == RECEIVER_STATE_GOT_ITEM) {
        if (wq_payload_element_is(WQ_NAMESPACE_MANAGEMENT_CLIENT, uri, uriLength, name, nameLength, "serverDown")) {
            m_state = RECEIVER_STATE_IN_SERVER_DOWN;
            // Reset for each serverDown, so one without a reason child reports UNKNOWN rather than
            // an earlier item's reason.
            m_reason = SERVER_DOWN_REASON_UNKNOWN;
        } else if (wq_payload_element_is(WQ_NAMESPACE_MANAGEMENT_CLIENT, uri, uriLength, name, nameLength,
                                         "serverUp")) {
            m_state = RECEIVER_STATE_IN_SERVER_UP;
        }
    } else if (m_state == RECEIVER_STATE_IN_SERVER_DOWN && wq_payload_name_is(name, nameLength, "reason")) {
        for (uint32_t i = 0; i < attributeCount; ++i) {
            const Xml::XmlAttribute &a = attributes[i];
            if (wq_payload_name_is(a.name, a.nameLength, "type"))
                m_reason = serverDownReasonFromWord(a.value, a.valueLength);
        }
    }
}

void ServerStatusItemReader::elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    if (m_state == RECEIVER_STATE_IN_SERVER_DOWN &&
        wq_payload_element_is(WQ_NAMESPACE_MANAGEMENT_CLIENT, uri, uriLength, name, nameLength, "serverDown")) {
        // Example: serverDown, reason type="shutdown", then the end of serverDown gives
        // EVENT_SERVER_DOWN with m_reason 2. A serverDown cut off before its end tag sets no
        // event.
        m_event = EVENT_SERVER_DOWN;
        m_state = RECEIVER_STATE_GOT_ITEM;
    } else if (m_state == RECEIVER_STATE_IN_SERVER_UP &&
               wq_payload_element_is(WQ_NAMESPACE_MANAGEMENT_CLIENT, uri, uriLength, name, nameLength, "serverUp")) {
        m_event = EVENT_SERVER_UP;
        m_state = RECEIVER_STATE_GOT_ITEM;
    }
}

// Remote input decides the state here, so an unexpected one resets the
// reader instead of stopping the process.
void ServerStatusItemReader::payloadComplete()
{
    // Still being inside a status element means the payload broke off, and an event from an
    // earlier element of the same item is dropped too.
    if (m_state != RECEIVER_STATE_GOT_ITEM)
        m_event = EVENT_NONE;
    m_state = RECEIVER_STATE_IDLE;
}

void ServerStatusItemReader::payloadAborted()
{
    m_event = EVENT_NONE;
    m_state = RECEIVER_STATE_IDLE;
}

uint32_t ServerStatusItemReader::takeEvent(uint32_t *reason)
{
    uint32_t event = m_event;
    if (reason != nullptr)
        *reason = event == EVENT_SERVER_DOWN ? m_reason : SERVER_DOWN_REASON_UNKNOWN;
    // Clearing makes a second call return EVENT_NONE, so each item is reported at most once.
    m_event = EVENT_NONE;
    return event;
}

} // namespace WqManagementClientMessages
