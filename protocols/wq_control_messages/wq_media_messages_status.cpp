/*
 * Writes the sessionStatus and dtmfData payloads of the media namespace as XML text, and reads
 * them back through parser callbacks. Each reader keeps one record, resets it when its own element
 * starts and hands out a copy on request. Neither reader reports errors, so bad values are kept as
 * read. The status reader takes its flags from empty child elements, and the DTMF reader collects
 * text only while its element is open.
 */
#include "protocols/wq_control_messages/wq_media_messages_status.h"

#include "common/text_utils/wq_printf.h"
#include "protocols/control_payload_values/control_payload_values.h"

namespace WqMediaMessages {

namespace {
const char SESSION_STATUS[] = "sessionStatus";
const char DTMF_DATA[] = "dtmfData";
} // namespace

void writeSessionStatus(TextWriter &writer, const SessionStatus &status)
{
    // Only the two known types get a name. Any other value is written as an empty type attribute,
    // which the reader below reads back as full.
    const char *type = status.type == SESSION_STATUS_FULL          ? "full"
                       : status.type == SESSION_STATUS_SCREENSHARE ? "screenshare"
                                                                   : "";
    writer.printf("<sessionStatus xmlns=\"%s\"", wq_namespace(WQ_NAMESPACE_MEDIA));
    // A null guid is left out, and the reader then keeps the guid of its reset record.
    if (!wq_guid_null(&status.guid))
        writer.printf(" guid=\"%G\"", &status.guid);
    writer.printf(" type=\"%s\">", type);
    if (status.audioEcho)
        writer.writeString("<audioEcho />");
    if (status.audioMuted)
        writer.writeString("<audioMuted />");
    if (status.videoMuted)
        writer.writeString("<videoMuted />");
    writer.writeString("</sessionStatus>");
}

void writeDtmfData(TextWriter &writer, const DtmfData &dtmf)
{
    writer.printf("<dtmfData xmlns=\"%s\"", wq_namespace(WQ_NAMESPACE_MEDIA));
    if (!wq_guid_null(&dtmf.guid))
        writer.printf(" guid=\"%G\"", &dtmf.guid);
    writer.writeChar('>');
    // The escaping keeps the digits from breaking the XML around them. The length is bounded by
    // the digits buffer size less one.
    writer.writeXmlEscaped(dtmf.digits, MEDIA_DTMF_DIGITS_SIZE - 1);
    writer.writeString("</dtmfData>");
}

MediaSessionStatusReader::MediaSessionStatusReader() : m_status{} {}

bool MediaSessionStatusReader::matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    return wq_payload_element_is(WQ_NAMESPACE_MEDIA, uri, uriLength, name, nameLength, SESSION_STATUS);
}

void MediaSessionStatusReader::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                            uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                            uint32_t attributeCount)
{
    // A new sessionStatus start clears the previous record, so flags from an earlier payload do
    // not carry over. Flag elements are matched by local name alone, at any depth.
    if (matches(uri, uriLength, name, nameLength)) {
        m_status = SessionStatus{};
        for (uint32_t i = 0; i < attributeCount; ++i) {
            const Xml::XmlAttribute &a = attributes[i];
            if (wq_payload_name_is(a.name, a.nameLength, "guid")) {
                // The result of the guid read is ignored, so a guid that can't be read does not
                // stop the status from being read.
                wq_payload_read_guid(&m_status.guid, a.value, a.valueLength);
            } else if (wq_payload_name_is(a.name, a.nameLength, "type")) {
                // Any type value other than screenshare, whether empty or unknown, is taken as
                // full. A missing type attribute leaves the value of the reset record.
                if (wq_payload_name_is(a.value, a.valueLength, "screenshare"))
                    m_status.type = SESSION_STATUS_SCREENSHARE;
                else
                    m_status.type = SESSION_STATUS_FULL;
            }
        }
    } else if (wq_payload_name_is(name, nameLength, "audioEcho")) {
        m_status.audioEcho = true;
    } else if (wq_payload_name_is(name, nameLength, "audioMuted")) {
        m_status.audioMuted = true;
    } else if (wq_payload_name_is(name, nameLength, "videoMuted")) {
        m_status.videoMuted = true;
    }
}

bool MediaSessionStatusReader::getSessionStatus(SessionStatus *status) const
{
    *status = m_status;
    return true;
}

DtmfDataReader::DtmfDataReader() : m_collecting(false), m_dtmf{} {}

bool DtmfDataReader::matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    return wq_payload_element_is(WQ_NAMESPACE_MEDIA, uri, uriLength, name, nameLength, DTMF_DATA);
}

void DtmfDataReader::elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                                  const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    // Other elements are ignored here, but text inside them still reaches characters while
    // collecting is on.
    if (!matches(uri, uriLength, name, nameLength))
        return;
    m_dtmf = DtmfData{};
    m_collecting = true;
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &a = attributes[i];
        if (wq_payload_name_is(a.name, a.nameLength, "guid"))
            wq_payload_read_guid(&m_dtmf.guid, a.value, a.valueLength);
    }
}

void DtmfDataReader::characters(const char *data, uint32_t length)
{
    // Text can arrive in several calls, so each piece is appended, bounded by the size of the
    // digits buffer.
    if (m_collecting)
        wq_payload_append_text(m_dtmf.digits, sizeof(m_dtmf.digits), data, length);
}

void DtmfDataReader::elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    // Only the end of a dtmfData element stops collecting. Ends of child elements leave it on.
    if (matches(uri, uriLength, name, nameLength))
        m_collecting = false;
}

bool DtmfDataReader::getDtmfData(DtmfData *dtmf) const
{
    *dtmf = m_dtmf;
    return true;
}

} // namespace WqMediaMessages
