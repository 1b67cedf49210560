/*
 * Writes the sip, rdp and connectionParameters elements of resource messages and reads them back.
 * Each of the two parameter readers handles one element: it resets its record, copies known
 * attributes and reports unknown ones. It leaves an error flag that its getter returns as is, true
 * when the required uri or hostname was absent. ResourceConnectionParametersParser fills a
 * ConnectionParameters record bound through setTarget: the connectionParameters element clears it
 * and the nested video and audio elements set its fields. Until setTarget is called, every element
 * is ignored.
 */
#include "protocols/wq_management_client_messages/resources/resource_parameters.h"

#include <cstring>

#include "common/text_utils/wq_number_parse.h"
#include "common/text_utils/wq_printf.h"
#include "protocols/wq_control_messages/wq_media_layouts.h"
#include "protocols/control_payload_values/control_payload_values.h"

namespace WqManagementClientMessages {

void writeSipParameters(TextWriter &writer, const SipParameters &sip)
{
    // The uri is XML-escaped and numScreens printed as unsigned decimal: uri "room" with 2 screens
    // gives <sip uri="room" numScreens="2" />.
    writer.writeString("<sip uri=\"");
    writer.writeXmlEscapedString(sip.uri);
    writer.printf("\" numScreens=\"%u\" />", sip.numScreens);
}

void writeRdpParameters(TextWriter &writer, const RdpParameters &rdp, bool withPassword)
{
    writer.writeString("<rdp hostname=\"");
    writer.writeXmlEscapedString(rdp.hostname);
    writer.writeString("\" username=\"");
    writer.writeXmlEscapedString(rdp.username);
    writer.writeString("\" ");
    // The password attribute is written only when asked; each written attribute ends with a space,
    // so the element closes as username="u" />.
    if (withPassword) {
        writer.writeString("password=\"");
        writer.writeXmlEscapedString(rdp.password);
        writer.writeString("\" ");
    }
    writer.writeString("/>");
}

void writeConnectionParameters(TextWriter &writer, const ConnectionParameters &parameters)
{
    writer.writeString("<connectionParameters><video");
    writer.printf(" mute=\"%s\"", wq_payload_bool_word(parameters.videoMute));
    writer.printf(" main=\"%s\"", wq_payload_bool_word(parameters.videoMain));
    // layout is written only for main video with a nonzero layout number; a number layoutName does
    // not know is written as layout="". With videoMain false and layout 3 no layout attribute
    // appears.
    if (parameters.videoMain && parameters.layout != 0) {
        const char *name = WqMediaMessages::layoutName(parameters.layout);
        writer.printf(" layout=\"%s\"", name != nullptr ? name : "");
    }
    writer.printf(" presentation=\"%s\"", wq_payload_bool_word(parameters.videoPresentation));
    writer.printf(" alwaysCombineStreams=\"%s\"", wq_payload_bool_word(parameters.alwaysCombineStreams));
    writer.printf("/><audio mute=\"%s\"/></connectionParameters>", wq_payload_bool_word(parameters.audioMute));
}

SipConnectionParametersReader::SipConnectionParametersReader() : m_error(true), m_sip{} {}

void SipConnectionParametersReader::elementStart(const char *, uint32_t, const char *name, uint32_t nameLength,
                                                 const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    // Any element other than sip sets the error and is reported, including a child of sip that the
    // owner forwards here.
    if (!wq_payload_name_is(name, nameLength, "sip")) {
        m_error = true;
        wq_payload_report_unexpected_element("SIP connection parameters");
        return;
    }
    m_sip = SipParameters{};
    // Each sip element starts from defaults, so values from an earlier element never carry over;
    // numScreens is 1 unless given.
    m_sip.numScreens = SIP_DEFAULT_SCREENS;
    bool hasUri = false;
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &a = attributes[i];
        if (wq_payload_name_is(a.name, a.nameLength, "uri")) {
            wq_payload_copy_text(m_sip.uri, sizeof(m_sip.uri), a.value, a.valueLength);
            hasUri = true;
        } else if (wq_payload_name_is(a.name, a.nameLength, "numScreens")) {
            uint32_t screens = 0;
            // A numScreens that does not parse as a base-10 uint32 keeps the default:
            // numScreens="two" gives 1.
            if (parseUint32(&screens, a.value, a.valueLength, 10))
                m_sip.numScreens = screens;
        } else {
            wq_payload_report_unknown_attribute(a, "SIP connection parameters");
        }
    }
    // Only the presence of uri counts, so uri="" still clears the error.
    m_error = !hasUri;
}

void SipConnectionParametersReader::payloadComplete() {}

void SipConnectionParametersReader::payloadAborted() {}

bool SipConnectionParametersReader::getSipParameters(SipParameters *sip) const
{
    *sip = m_sip;
    // Returns the error flag itself, true on failure; finishResource passes it on as the owning
    // reader's error.
    return m_error;
}

RdpConnectParametersReader::RdpConnectParametersReader() : m_error(true), m_rdp{} {}

void RdpConnectParametersReader::elementStart(const char *, uint32_t, const char *name, uint32_t nameLength,
                                              const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    if (!wq_payload_name_is(name, nameLength, "rdp")) {
        m_error = true;
        wq_payload_report_unexpected_element("RDP connection parameters");
        return;
    }
    // username and password are optional and stay empty strings unless given; only hostname is
    // required.
    m_rdp = RdpParameters{};
    bool hasHostname = false;
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &a = attributes[i];
        if (wq_payload_name_is(a.name, a.nameLength, "hostname")) {
            wq_payload_copy_text(m_rdp.hostname, sizeof(m_rdp.hostname), a.value, a.valueLength);
            hasHostname = true;
        } else if (wq_payload_name_is(a.name, a.nameLength, "username")) {
            wq_payload_copy_text(m_rdp.username, sizeof(m_rdp.username), a.value, a.valueLength);
        } else if (wq_payload_name_is(a.name, a.nameLength, "password")) {
            wq_payload_copy_text(m_rdp.password, sizeof(m_rdp.password), a.value, a.valueLength);
        } else {
            wq_payload_report_unknown_attribute(a, "RDP connection parameters");
        }
    }
    m_error = !hasHostname;
}

void RdpConnectParametersReader::payloadComplete() {}

void RdpConnectParametersReader::payloadAborted() {}

bool RdpConnectParametersReader::getRdpParameters(RdpParameters *rdp) const
{
    *rdp = m_rdp;
    // As with SIP, the flag is returned as is, true on failure.
    return m_error;
}

ResourceConnectionParametersParser::ResourceConnectionParametersParser() : m_parameters(nullptr), m_error(nullptr) {}

bool ResourceConnectionParametersParser::matches(const char *, uint32_t, const char *name, uint32_t nameLength)
{
    return wq_payload_name_is(name, nameLength, "connectionParameters");
}

void ResourceConnectionParametersParser::setTarget(ConnectionParameters *parameters, bool *error)
{
    m_parameters = parameters;
    m_error = error;
}

void ResourceConnectionParametersParser::elementStart(const char *, uint32_t, const char *name, uint32_t nameLength,
                                                      const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    // Without a target from setTarget every element is ignored.
    if (m_parameters == nullptr)
        return;
    if (wq_payload_name_is(name, nameLength, "connectionParameters")) {
        // Cleared byte by byte, padding included: records are copied and
        // compared as bytes, so none may carry stray stack bytes.
        std::memset(m_parameters, 0, sizeof(*m_parameters));
        return;
    }
    const bool audio = wq_payload_name_is(name, nameLength, "audio");
    const bool video = wq_payload_name_is(name, nameLength, "video");
    // Unknown elements are only logged; nothing is cleared, and the bound error flag is never
    // written.
    if (!audio && !video) {
        int length = static_cast<int>(nameLength);
        wq_printf("ResourceConnectionParametersParser: failed to handle element %*.*s\n", length, length, name);
        return;
    }
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &a = attributes[i];
        // Parsed for every attribute, including layout, where it goes unused.
        const bool value = wq_payload_bool_nocase(a.value, a.valueLength);
        // mute is the one attribute both elements share; it goes to audioMute or videoMute
        // depending on the element.
        if (wq_payload_name_is(a.name, a.nameLength, "mute")) {
            (audio ? m_parameters->audioMute : m_parameters->videoMute) = value;
        } else if (video && wq_payload_name_is(a.name, a.nameLength, "layout")) {
            // The layout is stored as parseLayoutName returns it; writeConnectionParameters writes
            // it back only when videoMain is set. Audio attributes other than mute and unknown
            // video attributes are silently dropped.
            m_parameters->layout = WqMediaMessages::parseLayoutName(a.value, a.valueLength);
        } else if (video && wq_payload_name_is(a.name, a.nameLength, "main")) {
            m_parameters->videoMain = value;
        } else if (video && wq_payload_name_is(a.name, a.nameLength, "presentation")) {
            m_parameters->videoPresentation = value;
        } else if (video && wq_payload_name_is(a.name, a.nameLength, "alwaysCombineStreams")) {
            m_parameters->alwaysCombineStreams = value;
        }
    }
}

void ResourceConnectionParametersParser::payloadComplete() {}

void ResourceConnectionParametersParser::payloadAborted() {}

} // namespace WqManagementClientMessages
