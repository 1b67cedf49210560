/*
 * Writes and reads the conference lifecycle messages: keepalive, create, destroy, instantiate,
 * deinstantiate, activate, deactivate, and the disconnected-call query with its reason answer.
 * Most of these carry a single GUID attribute. Their writers go through writeGuidElement, and
 * their readers and handlers are thin subclasses configured by a GuidMessageTexts entry.
 * ConferenceCreateRequestReader instead tracks nesting depth and forwards every event inside the
 * conference element to a ConferenceParametersParser that fills its record.
 * DisconnectCallInfoResponseHandler walks a three-state machine and turns the reason word back
 * into a number through the same table the writer uses.
 */
#include "protocols/wq_management_client_messages/conference/lifecycle.h"

#include <cstring>

#include "common/text_utils/wq_number_parse.h"
#include "common/text_utils/wq_printf.h"
#include "protocols/wq_management_client_messages/conference/family.h"

namespace WqManagementClientMessages {

namespace {

// Indexed directly by DisconnectReason, so the order must follow the enum values 0 to 11. The same
// table serves both for writing a reason and for recognising one in an answer.
const char *const DISCONNECT_REASON_WORDS[ClientCore::WqControl::DISCONNECT_REASON_COUNT] = {
    "none",     "remote teardown", "remote error",   "busy",          "rejected",      "not found",
    "timeout",  "empty sdp late media ack", "client request", "conference end", "incorrect pin",
    "unknown conference",
};

const char CLIENT_KEEPALIVE[] = "clientKeepalive";
const char CONFERENCE_CREATE[] = "conferenceCreate";
const char CONFERENCE[] = "conference";
const char DISCONNECTED_CALL_INFO[] = "disconnectedCallInfo";
const char REASON[] = "reason";

// The first entry is the element name that the generated matches functions compare. The second is
// the GUID attribute that the writer below emits for the same element. Deactivate and activating
// leave the third entry null.
const GuidMessageTexts DESTROY_TEXTS = {"conferenceDestroy", "configuredGuid", "destroy request",
                                        "conference destroy request"};
const GuidMessageTexts INSTANTIATE_TEXTS = {"instantiate", "configuredGuid", "instantiate request",
                                            "InstantiateConferenceRequest"};
const GuidMessageTexts DEINSTANTIATE_TEXTS = {"deinstantiate", "instanceGuid", "deinstantiate request",
                                              "DeinstantiateConferenceRequest"};
const GuidMessageTexts ACTIVATE_TEXTS = {"activate", "configuredGuid", "activate request",
                                         "ActivateResourceRequest"};
const GuidMessageTexts DEACTIVATE_TEXTS = {"deactivate", "activeGuid", nullptr, "DeactivateResourceRequest"};
const GuidMessageTexts DISCONNECTED_TEXTS = {"disconnectedCallInfo", "callGuid", "disconnected call info request",
                                             "DisconnectedCallInfoRequest"};
const GuidMessageTexts CREATING_TEXTS = {"creating", "configuredGuid", "conference create response",
                                         "ConferenceCreateResponse"};
const GuidMessageTexts INSTANTIATING_TEXTS = {"instantiating", "instanceGuid", "instantiate response",
                                              "InstantiateConferenceResponse"};
const GuidMessageTexts ACTIVATING_TEXTS = {"activating", "activeGuid", nullptr, "ActivateResourceResponse"};

// Empty forms of the GUID elements.
const char CLOSE_TIGHT[] = "/>";
// Request writers close with CLOSE_SPACED, while answers and disconnectedCallInfo close with
// CLOSE_TIGHT, as the header's element forms show.
const char CLOSE_SPACED[] = " />";

} // namespace

const char *disconnectReasonWord(uint32_t reason)
{
    // Any value outside the table falls back to entry 0. For example, 11 gives "unknown
    // conference" and 12 gives "none".
    return reason < ClientCore::WqControl::DISCONNECT_REASON_COUNT ? DISCONNECT_REASON_WORDS[reason]
                                                                     : DISCONNECT_REASON_WORDS[0];
}

void writeClientKeepalive(TextWriter &writer, const Keepalive &record)
{
    // nextKeepalive is always written, so zero appears as "0". KeepaliveRequestReader reads that
    // back as 0 with no error.
    writer.printf("<clientKeepalive xmlns=\"%s\" nextKeepalive=\"%u\"/>", familyNamespace(), record.nextKeepalive);
}

void writeConferenceCreate(TextWriter &writer, const ConferenceParameters &record)
{
    writer.printf("<conferenceCreate xmlns=\"%s\">", familyNamespace());
    // The nested conference element comes from writeConferenceParameters. On the reading side,
    // ConferenceCreateRequestReader hands that element to ConferenceParametersParser.
    writeConferenceParameters(writer, record);
    writer.writeString("</conferenceCreate>");
}

void writeConferenceCreateResponse(TextWriter &writer, const WqGuid &configuredGuid)
{
    writeGuidElement(writer, "creating", "configuredGuid", configuredGuid, CLOSE_TIGHT);
}

void writeConferenceDestroy(TextWriter &writer, const WqGuid &configuredGuid)
{
    writeGuidElement(writer, "conferenceDestroy", "configuredGuid", configuredGuid, CLOSE_SPACED);
}

void writeInstantiate(TextWriter &writer, const WqGuid &configuredGuid)
{
    writeGuidElement(writer, "instantiate", "configuredGuid", configuredGuid, CLOSE_SPACED);
}

void writeInstantiateResponse(TextWriter &writer, const WqGuid &instanceGuid)
{
    writeGuidElement(writer, "instantiating", "instanceGuid", instanceGuid, CLOSE_TIGHT);
}

void writeDeinstantiate(TextWriter &writer, const WqGuid &instanceGuid)
{
    writeGuidElement(writer, "deinstantiate", "instanceGuid", instanceGuid, CLOSE_SPACED);
}

void writeActivate(TextWriter &writer, const WqGuid &configuredGuid)
{
    writeGuidElement(writer, "activate", "configuredGuid", configuredGuid, CLOSE_SPACED);
}

void writeActivateResponse(TextWriter &writer, const WqGuid &activeGuid)
{
    writeGuidElement(writer, "activating", "activeGuid", activeGuid, CLOSE_TIGHT);
}

void writeDeactivate(TextWriter &writer, const WqGuid &activeGuid)
{
    writeGuidElement(writer, "deactivate", "activeGuid", activeGuid, CLOSE_SPACED);
}

void writeDisconnectedCallInfo(TextWriter &writer, const WqGuid &callGuid)
{
    writeGuidElement(writer, "disconnectedCallInfo", "callGuid", callGuid, CLOSE_TIGHT);
}

void writeDisconnectedCallInfoResponse(TextWriter &writer, uint32_t reason)
{
    // The reason passes through disconnectReasonWord. Thus 9 writes "conference end", and an
    // out-of-range 40 writes "none".
    writer.printf("<disconnectedCallInfo xmlns=\"%s\"><reason>%s</reason></disconnectedCallInfo>", familyNamespace(),
                  disconnectReasonWord(reason));
}

// ---- keepalive

KeepaliveRequestReader::KeepaliveRequestReader() : m_record(), m_error(false) {}

bool KeepaliveRequestReader::matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    return isFamilyElement(uri, uriLength, name, nameLength, CLIENT_KEEPALIVE);
}

void KeepaliveRequestReader::elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                                          const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    // Other elements are ignored without a report, as the header states.
    if (!matches(uri, uriLength, name, nameLength))
        return;
    // Reset at each matching element, so a keepalive without the attribute yields 0 instead of an
    // earlier value.
    m_record.nextKeepalive = 0;
    m_error = false;
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &attribute = attributes[i];
        if (!isAttribute(attribute, "nextKeepalive"))
            continue;
        uint32_t seconds = 0;
        // For example, "30" sets 30. A value the parser refuses sets the error flag and keeps the
        // earlier value, which is 0 when this is the only nextKeepalive attribute.
        if (parseUint32(&seconds, attribute.value, attribute.valueLength, 10)) {
            m_record.nextKeepalive = seconds;
        } else {
            m_error = true;
            wq_payload_report_parse_failure(attribute, "seconds to next keepalive");
        }
    }
}

bool KeepaliveRequestReader::getKeepalive(Keepalive *out) const
{
    *out = m_record;
    return !m_error;
}

// ---- conference create

ConferenceCreateRequestReader::ConferenceCreateRequestReader()
    : m_record(), m_parser(&m_record), m_depth(-1), m_error(false)
{
}

bool ConferenceCreateRequestReader::matches(const char *uri, uint32_t uriLength, const char *name,
                                            uint32_t nameLength)
{
    return isFamilyElement(uri, uriLength, name, nameLength, CONFERENCE_CREATE);
}

void ConferenceCreateRequestReader::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                                 uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                                 uint32_t attributeCount)
{
    // Once inside the conference element, every start is forwarded, including one named
    // conferenceCreate. m_depth counts the levels below the conference element.
    if (m_depth >= 0) {
        ++m_depth;
        m_parser.elementStart(uri, uriLength, name, nameLength, attributes, attributeCount);
        return;
    }
    if (matches(uri, uriLength, name, nameLength)) {
        // m_record is the record the nested parser was built on, so clearing it here resets what
        // the parser fills.
        std::memset(&m_record, 0, sizeof(m_record));
        m_error = false;
        return;
    }
    // After an unexpected element, later conference elements are skipped until a new
    // conferenceCreate clears the error.
    if (m_error)
        return;
    if (wq_payload_name_is(name, nameLength, CONFERENCE)) {
        m_depth = 0;
        m_parser.elementStart(uri, uriLength, name, nameLength, attributes, attributeCount);
        return;
    }
    m_error = true;
    wq_payload_report_unexpected_element("ConferenceCreateRequest");
}

void ConferenceCreateRequestReader::characters(const char *data, uint32_t length)
{
    if (m_depth >= 0)
        m_parser.characters(data, length);
}

void ConferenceCreateRequestReader::elementEnd(const char *uri, uint32_t uriLength, const char *name,
                                               uint32_t nameLength)
{
    if (m_depth < 0)
        return;
    m_parser.elementEnd(uri, uriLength, name, nameLength);
    // Post-decrement: depth 0 means this end closes the conference element itself. For example,
    // with depth 1 at </child> it drops to 0, and at </conference> it drops to -1 and the nested
    // parser is told the payload is complete.
    if (m_depth-- == 0)
        m_parser.payloadComplete();
}

void ConferenceCreateRequestReader::payloadComplete()
{
    // A payload that ends while still inside the conference element never closed it. The record is
    // refused and the nested parser aborted, so the next payload starts outside.
    if (m_depth >= 0) {
        m_error = true;
        m_depth = -1;
        m_parser.payloadAborted();
    }
}

void ConferenceCreateRequestReader::payloadAborted()
{
    // The nested parser is aborted only if it had been started, but depth is always reset.
    if (m_depth >= 0)
        m_parser.payloadAborted();
    m_depth = -1;
}

bool ConferenceCreateRequestReader::getConferenceParameters(ConferenceParameters *out) const
{
    *out = m_record;
    return !m_error;
}

// ---- one-GUID readers and handlers

#define WQ_GUID_REQUEST_READER_DEFINE(ClassName, texts)                                                        \
    ClassName::ClassName() : GuidRequestReader(texts) {}                                                       \
    bool ClassName::matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)      \
    {                                                                                                          \
        return isFamilyElement(uri, uriLength, name, nameLength, texts.element);                               \
    }

// Each expansion defines a constructor that hands its GuidMessageTexts entry to GuidRequestReader,
// and a static matches that checks the family namespace and that entry's element name.
WQ_GUID_REQUEST_READER_DEFINE(ConferenceDestroyRequestReader, DESTROY_TEXTS)
WQ_GUID_REQUEST_READER_DEFINE(InstantiateConferenceRequestReader, INSTANTIATE_TEXTS)
WQ_GUID_REQUEST_READER_DEFINE(DeinstantiateConferenceRequestReader, DEINSTANTIATE_TEXTS)
WQ_GUID_REQUEST_READER_DEFINE(ActivateResourceRequestReader, ACTIVATE_TEXTS)
WQ_GUID_REQUEST_READER_DEFINE(DeactivateResourceRequestReader, DEACTIVATE_TEXTS)
WQ_GUID_REQUEST_READER_DEFINE(DisconnectedCallInfoRequestReader, DISCONNECTED_TEXTS)

ConferenceCreateResponseHandler::ConferenceCreateResponseHandler() : GuidResponseHandler(CREATING_TEXTS) {}
// Like the two constructors around it, this only selects the texts entry. Reading the GUID and the
// status is left to GuidResponseHandler.
InstantiateConferenceResponseHandler::InstantiateConferenceResponseHandler()
    : GuidResponseHandler(INSTANTIATING_TEXTS)
{
}
ActivateResourceResponseHandler::ActivateResourceResponseHandler() : GuidResponseHandler(ACTIVATING_TEXTS) {}

// ---- disconnect reason

DisconnectCallInfoResponseHandler::DisconnectCallInfoResponseHandler() : m_reason(0), m_reasonText(), m_state(0) {}

void DisconnectCallInfoResponseHandler::reset(uint32_t cookie)
{
    // Returning to state 0 lets a handler reused for a new cookie start cleanly, even if the
    // previous answer stopped mid-element.
    Xmpp::IqResponseHandler::reset(cookie);
    m_state = 0;
}

void DisconnectCallInfoResponseHandler::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                                     uint32_t nameLength, const Xml::XmlAttribute *, uint32_t)
{
    // The reason is reset only when a new answer element starts, so an answer without a reason
    // element reports DISCONNECT_REASON_NONE.
    if (m_state == 0 && isFamilyElement(uri, uriLength, name, nameLength, DISCONNECTED_CALL_INFO)) {
        m_reason = ClientCore::WqControl::DISCONNECT_REASON_NONE;
        m_state = 1;
    } else if (m_state == 1 && wq_payload_name_is(name, nameLength, REASON)) {
        m_reasonText[0] = '\0';
        m_state = 2;
    }
}

void DisconnectCallInfoResponseHandler::characters(const char *data, uint32_t length)
{
    // Appends whatever text arrives, bounded by the buffer size. Only the content gathered since
    // the reason start is examined when that element closes.
    wq_payload_append_text(m_reasonText, sizeof(m_reasonText), data, length);
}

void DisconnectCallInfoResponseHandler::elementEnd(const char *uri, uint32_t uriLength, const char *name,
                                                   uint32_t nameLength)
{
    if (m_state == 2 && wq_payload_name_is(name, nameLength, REASON)) {
        // strnlen is bounded by the buffer size, so a buffer filled without a terminator still
        // yields a length within it.
        uint32_t length = static_cast<uint32_t>(strnlen(m_reasonText, sizeof(m_reasonText)));
        for (uint32_t reason = 0; reason < ClientCore::WqControl::DISCONNECT_REASON_COUNT; ++reason) {
            // Each table word is tried in turn against the whole text. For example, "conference
            // end" stops at 9, while an unknown word leaves m_reason at none.
            if (wq_payload_name_is(m_reasonText, length, DISCONNECT_REASON_WORDS[reason])) {
                m_reason = reason;
                break;
            }
        }
        m_state = 1;
    } else if (m_state == 1 && isFamilyElement(uri, uriLength, name, nameLength, DISCONNECTED_CALL_INFO)) {
        // The answer element itself must be in the family namespace to return to state 0.
        m_state = 0;
    }
}

uint32_t DisconnectCallInfoResponseHandler::getReason(uint32_t *out) const
{
    *out = m_reason;
    // m_status comes from the IqResponseHandler base. The reason is copied even when that status
    // reports a failure.
    return m_status;
}

} // namespace WqManagementClientMessages
