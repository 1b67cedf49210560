/*
 * Builds and reads the conferenceInvite exchange. A request names a configured conference GUID and
 * may give a preferred language. The answer carries a language, a lifetime and the invitation text
 * as element content, and the caller writes that text between the response start and end writers.
 * ConferenceInviteRequestReader fills a ConferenceInvite from one start event.
 * ConferenceInviteResponseHandler uses a two-value state to take attributes at the answer's start
 * and collect its character data until the answer closes. Each getter copies its record out and
 * returns a success flag or the inherited status.
 */
#include "protocols/wq_management_client_messages/conference/invitation.h"

#include <cstring>

#include "common/text_utils/wq_number_parse.h"
#include "common/text_utils/wq_printf.h"
#include "protocols/wq_management_client_messages/conference/family.h"

namespace WqManagementClientMessages {

namespace {
const char CONFERENCE_INVITE[] = "conferenceInvite";
const char CONFERENCE_INVITE_RESPONSE[] = "conferenceInviteResponse";
} // namespace

ConferenceInviteResponse::ConferenceInviteResponse() : language(), text(), lifetime(0) {}

// Called at each answer start, so a reused handler never mixes an earlier answer's language, text
// or lifetime into the new one. A zero first byte is enough to make the language empty.
void ConferenceInviteResponse::clear()
{
    language[0] = '\0';
    text.clear();
    lifetime = 0;
}

void writeConferenceInvite(TextWriter &writer, const ConferenceInvite &record)
{
    // configuredGuid is always written, even when all zero. The trailing space lets the optional
    // attribute or the closing "/>" follow directly.
    writer.printf("<conferenceInvite xmlns=\"%s\" configuredGuid=\"%G\" ", familyNamespace(), &record.configuredGuid);
    if (record.preferredLanguage[0] != '\0') {
        // A language tag cannot hold markup, but the field is free text when
        // read back; escaping keeps the element intact whatever it holds.
        writer.writeString("preferredLanguage=\"");
        writer.writeXmlEscapedString(record.preferredLanguage);
        writer.writeString("\" ");
    }
    writer.writeString("/>");
}

void writeConferenceInviteResponseStart(TextWriter &writer, const char *language, uint64_t lifetime)
{
    writer.printf("<conferenceInviteResponse xmlns=\"%s\" ", familyNamespace());
    if (language != nullptr && language[0] != '\0') {
        writer.writeString("language=\"");
        writer.writeXmlEscapedString(language);
        writer.writeString("\" ");
    }
    // Zero means not given, so the attribute is left out. This matches the handler, which turns a
    // missing or non-numeric lifetime into zero.
    if (lifetime != 0)
        writer.printf("lifetime=\"%L64d\" ", static_cast<int64_t>(lifetime));
    writer.writeString(">");
}

void writeConferenceInviteResponseEnd(TextWriter &writer)
{
    writer.writeString("</conferenceInviteResponse>");
}

// Starts in error, so getConferenceInvite reports failure until a matching element with a readable
// configuredGuid has been seen.
ConferenceInviteRequestReader::ConferenceInviteRequestReader() : m_record(), m_error(true) {}

bool ConferenceInviteRequestReader::matches(const char *uri, uint32_t uriLength, const char *name,
                                            uint32_t nameLength)
{
    return isFamilyElement(uri, uriLength, name, nameLength, CONFERENCE_INVITE);
}

void ConferenceInviteRequestReader::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                                 uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                                 uint32_t attributeCount)
{
    if (!matches(uri, uriLength, name, nameLength)) {
        m_error = true;
        wq_payload_report_unexpected_element("conference invite request");
        return;
    }
    // Zeroing first empties preferredLanguage, so an absent attribute reads back as no preference
    // rather than as a value from an earlier request.
    std::memset(&m_record, 0, sizeof(m_record));
    bool haveGuid = false;
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &attribute = attributes[i];
        // A repeated configuredGuid overwrites haveGuid, so the last occurrence decides. Unknown
        // attributes are reported but do not make the request fail.
        if (isAttribute(attribute, "configuredGuid"))
            haveGuid = wq_payload_read_guid(&m_record.configuredGuid, attribute.value, attribute.valueLength);
        else if (isAttribute(attribute, "preferredLanguage"))
            wq_payload_copy_text(m_record.preferredLanguage, sizeof(m_record.preferredLanguage), attribute.value,
                                 attribute.valueLength);
        else
            wq_payload_report_attribute_name(attribute);
    }
    m_error = !haveGuid;
}

bool ConferenceInviteRequestReader::getConferenceInvite(ConferenceInvite *out) const
{
    *out = m_record;
    return !m_error;
}

ConferenceInviteResponseHandler::ConferenceInviteResponseHandler() : m_response(), m_state(0) {}

void ConferenceInviteResponseHandler::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                                   uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                                   uint32_t attributeCount)
{
    // Only the first family answer element is taken. While inside it (state 1), a further start of
    // any element is ignored.
    if (m_state != 0 || !isFamilyElement(uri, uriLength, name, nameLength, CONFERENCE_INVITE_RESPONSE))
        return;
    m_response.clear();
    m_state = 1;
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &attribute = attributes[i];
        if (isAttribute(attribute, "language")) {
            wq_payload_copy_text(m_response.language, sizeof(m_response.language), attribute.value,
                                 attribute.valueLength);
        } else if (isAttribute(attribute, "lifetime")) {
            // A value that is not a number counts as not given.
            uint64_t lifetime = 0;
            m_response.lifetime =
                parseUnsignedInteger(&lifetime, attribute.value, attribute.valueLength, 10) ? lifetime : 0;
        }
    }
}

void ConferenceInviteResponseHandler::characters(const char *data, uint32_t length)
{
    // Text outside the answer element, such as whitespace around it, is dropped. Inside it, each
    // piece is appended under the cap the header names.
    if (m_state == 1)
        wq_payload_append_capped(m_response.text, data, length, "conference invitation");
}

void ConferenceInviteResponseHandler::elementEnd(const char *, uint32_t, const char *name, uint32_t nameLength)
{
    // Only the local name is compared on close. State 1 is reached only through the family
    // element, so that is enough to leave it.
    if (m_state == 1 && wq_payload_name_is(name, nameLength, CONFERENCE_INVITE_RESPONSE))
        m_state = 0;
}

uint32_t ConferenceInviteResponseHandler::getResponse(ConferenceInviteResponse *out) const
{
    *out = m_response;
    // m_status belongs to the IqResponseHandler base and is returned alongside the copied
    // response.
    return m_status;
}

} // namespace WqManagementClientMessages
