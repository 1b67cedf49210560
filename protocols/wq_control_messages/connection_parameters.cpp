/*
 * Writes and reads the three connection parameter elements: rdp, sip and conferenceParticipation.
 * Each writer emits one self-closing element and adds an optional attribute only when it has a
 * value. Each reader accepts one element by name, rebuilds its record from scratch, copies the
 * known attributes and sets an error when a required attribute is missing or unreadable. The
 * participation writer and reader share the PARTICIPATION_FLAGS table, so a bool member added
 * there is both written and read by name with no further code. A reader keeps its record and error
 * flag until the next element; the getters copy both out.
 */
#include "protocols/wq_control_messages/connection_parameters.h"

#include "common/text_utils/wq_printf.h"
#include "protocols/control_payload_values/control_payload_values.h"

namespace WqControlMessages {

namespace {

// Pairs an attribute name with a pointer to the bool member it stands for, so one loop can write
// or read every flag.
struct Flag {
    const char *name;
    bool ConferenceParticipationParameters::*field;
};

// Written in this order after callType.
const Flag PARTICIPATION_FLAGS[] = {
    {"disconnectWillEndConference", &ConferenceParticipationParameters::disconnectWillEndConference},
    {"canAudioMuteOthers", &ConferenceParticipationParameters::canAudioMuteOthers},
    {"canVideoMuteOthers", &ConferenceParticipationParameters::canVideoMuteOthers},
    {"canAudioMuteSelf", &ConferenceParticipationParameters::canAudioMuteSelf},
    {"canVideoMuteSelf", &ConferenceParticipationParameters::canVideoMuteSelf},
    {"canAddRemoveParticipants", &ConferenceParticipationParameters::canAddRemoveParticipants},
    {"canEndConference", &ConferenceParticipationParameters::canEndConference},
    {"cannotPresent", &ConferenceParticipationParameters::cannotPresent},
    {"canRecordConference", &ConferenceParticipationParameters::canRecordConference},
    {"mutedAudioRx", &ConferenceParticipationParameters::mutedAudioRx},
    {"mutedAudioTx", &ConferenceParticipationParameters::mutedAudioTx},
    {"mutedVideoRx", &ConferenceParticipationParameters::mutedVideoRx},
    {"mutedVideoTx", &ConferenceParticipationParameters::mutedVideoTx},
    {"showEncryption", &ConferenceParticipationParameters::showEncryption},
    {"deactivated", &ConferenceParticipationParameters::deactivated},
};

// Any value other than the first two maps to the persistent word. For example, 7 is written as
// "invitationPersistent" and reads back as CALL_TYPE_INVITATION_PERSISTENT (2).
const char *callTypeWord(uint32_t callType)
{
    switch (callType) {
    case CALL_TYPE_POINT_TO_POINT:
        return "pointToPoint";
    case CALL_TYPE_INVITATION_TRANSIENT:
        return "invitationTransient";
    default:
        return "invitationPersistent";
    }
}

} // namespace

void writeRdpConnectParameters(TextWriter &writer, const RdpConnectParameters &rdp, bool writePassword)
{
    writer.writeString("<rdp");
    wq_payload_write_text_attribute(writer, "hostname", rdp.hostname);
    wq_payload_write_text_attribute(writer, "username", rdp.username);
    // Without writePassword the attribute is left out entirely, and a reader of that output leaves
    // password empty.
    if (writePassword)
        wq_payload_write_text_attribute(writer, "password", rdp.password);
    // connected is always written, as the word wq_payload_bool_word gives, and this also closes
    // the element.
    writer.printf(" connected=\"%s\" />", wq_payload_bool_word(rdp.connected));
}

void writeSipConnectionParameters(TextWriter &writer, const SipConnectionParameters &sip)
{
    writer.writeString("<sip");
    wq_payload_write_text_attribute(writer, "uri", sip.uri);
    writer.printf(" connected=\"%s\" />", wq_payload_bool_word(sip.connected));
}

void writeConferenceParticipationParameters(TextWriter &writer, const ConferenceParticipationParameters &p)
{
    writer.writeString("<conferenceParticipation");
    // A nil GUID is skipped. Because the reader requires conferenceGuid, a record with a nil
    // conference GUID reads back with the error flag set.
    if (!wq_guid_null(&p.conferenceGuid))
        writer.printf(" conferenceGuid=\"%G\"", &p.conferenceGuid);
    if (!wq_guid_null(&p.roomletGuid))
        writer.printf(" roomletGuid=\"%G\"", &p.roomletGuid);
    wq_payload_write_text_attribute(writer, "pubSubServer", p.pubSubServer);
    wq_payload_write_text_attribute(writer, "inviterJid", p.inviterJid);
    wq_payload_write_text_attribute(writer, "inviterName", p.inviterName);
    // Only true is written. The reader turns the absent attribute back into false.
    if (p.ringing)
        writer.writeString(" ringing=\"true\"");
    writer.printf(" callType=\"%s\"", callTypeWord(p.callType));
    // Flags are written in table order and only when true. For example, a record with only
    // canEndConference and mutedAudioTx set gives canEndConference="true" mutedAudioTx="true".
    for (const Flag &flag : PARTICIPATION_FLAGS) {
        if (p.*flag.field)
            writer.printf(" %s=\"true\"", flag.name);
    }
    writer.writeString(" />");
}

// Before any element is read, the getter reports no error and a value-initialized record.
RdpConnectParametersReader::RdpConnectParametersReader() : m_error(false), m_rdp{} {}

void RdpConnectParametersReader::elementStart(const char *, uint32_t, const char *name, uint32_t nameLength,
                                              const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    // Any other element sets the error flag but keeps the record from the previous read.
    if (!wq_payload_name_is(name, nameLength, "rdp")) {
        wq_payload_report_unexpected_element("RDP connection parameters");
        m_error = true;
        return;
    }
    // Reset before the attributes, so fields absent from this element do not carry over from an
    // earlier one.
    m_rdp = RdpConnectParameters{};
    m_error = false;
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
        } else if (wq_payload_name_is(a.name, a.nameLength, "connected")) {
            // Set from wq_payload_bool_exact on the value; an absent attribute leaves connected
            // false.
            m_rdp.connected = wq_payload_bool_exact(a.value, a.valueLength);
        } else {
            wq_payload_report_unknown_attribute(a, "RDP connection parameters");
        }
    }
    // hostname is the only required attribute. An empty value still counts as present, because
    // only the name is checked.
    if (!hasHostname)
        m_error = true;
}

bool RdpConnectParametersReader::getRdpConnectParameters(RdpConnectParameters *rdp) const
{
    *rdp = m_rdp;
    // Returns the error flag, so true means the record is not usable; the record is copied out
    // either way.
    return m_error;
}

SipConnectionParametersReader::SipConnectionParametersReader() : m_error(false), m_sip{} {}

void SipConnectionParametersReader::elementStart(const char *, uint32_t, const char *name, uint32_t nameLength,
                                                 const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    // Follows the same pattern as the RDP reader, with uri as the required attribute.
    if (!wq_payload_name_is(name, nameLength, "sip")) {
        wq_payload_report_unexpected_element("SIP connection parameters");
        m_error = true;
        return;
    }
    m_sip = SipConnectionParameters{};
    m_error = false;
    bool hasUri = false;
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &a = attributes[i];
        if (wq_payload_name_is(a.name, a.nameLength, "uri")) {
            wq_payload_copy_text(m_sip.uri, sizeof(m_sip.uri), a.value, a.valueLength);
            hasUri = true;
        } else if (wq_payload_name_is(a.name, a.nameLength, "connected")) {
            m_sip.connected = wq_payload_bool_exact(a.value, a.valueLength);
        } else {
            wq_payload_report_unknown_attribute(a, "SIP connection parameters");
        }
    }
    // An element without uri is flagged even when connected was read.
    if (!hasUri)
        m_error = true;
}

bool SipConnectionParametersReader::getSipConnectionParameters(SipConnectionParameters *sip) const
{
    *sip = m_sip;
    return m_error;
}

ConferenceParticipationParametersReader::ConferenceParticipationParametersReader() : m_error(false), m_parameters{}
{
}

void ConferenceParticipationParametersReader::elementStart(const char *, uint32_t, const char *name,
                                                           uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                                           uint32_t attributeCount)
{
    if (!wq_payload_name_is(name, nameLength, "conferenceParticipation")) {
        wq_payload_report_unexpected_element("conference participation parameters");
        m_error = true;
        return;
    }
    ConferenceParticipationParameters &p = m_parameters;
    // Value-initialization leaves every flag false and callType 0. An element without a callType
    // attribute therefore reads as pointToPoint, although the writer always writes one.
    p = ConferenceParticipationParameters{};
    m_error = false;
    // conferenceGood starts false, so a missing conferenceGuid is an error. roomletBad starts
    // false, so a missing roomletGuid is accepted.
    bool conferenceGood = false;
    bool roomletBad = false;
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &a = attributes[i];
        if (wq_payload_name_is(a.name, a.nameLength, "conferenceGuid")) {
            // With duplicate attributes the last conferenceGuid decides whether the GUID counts as
            // good.
            conferenceGood = wq_payload_read_guid(&p.conferenceGuid, a.value, a.valueLength);
        } else if (wq_payload_name_is(a.name, a.nameLength, "roomletGuid")) {
            roomletBad = !wq_payload_read_guid(&p.roomletGuid, a.value, a.valueLength);
        } else if (wq_payload_name_is(a.name, a.nameLength, "pubSubServer")) {
            wq_payload_copy_text(p.pubSubServer, sizeof(p.pubSubServer), a.value, a.valueLength);
        } else if (wq_payload_name_is(a.name, a.nameLength, "inviterJid")) {
            wq_payload_copy_text(p.inviterJid, sizeof(p.inviterJid), a.value, a.valueLength);
        } else if (wq_payload_name_is(a.name, a.nameLength, "inviterName")) {
            wq_payload_copy_text(p.inviterName, sizeof(p.inviterName), a.value, a.valueLength);
        } else if (wq_payload_name_is(a.name, a.nameLength, "ringing")) {
            // Present means ringing, whatever the value.
            p.ringing = true;
        } else if (wq_payload_name_is(a.name, a.nameLength, "callType")) {
            // An unknown word reads as persistent, which mirrors callTypeWord on the writing side.
            if (wq_payload_name_is(a.value, a.valueLength, "pointToPoint"))
                p.callType = CALL_TYPE_POINT_TO_POINT;
            else if (wq_payload_name_is(a.value, a.valueLength, "invitationTransient"))
                p.callType = CALL_TYPE_INVITATION_TRANSIENT;
            else
                p.callType = CALL_TYPE_INVITATION_PERSISTENT;
        } else {
            // Any other name is looked up in the shared flag table, and the first match sets its
            // member through the pointer to member.
            bool known = false;
            for (const Flag &flag : PARTICIPATION_FLAGS) {
                if (wq_payload_name_is(a.name, a.nameLength, flag.name)) {
                    p.*flag.field = wq_payload_bool_exact(a.value, a.valueLength);
                    known = true;
                    break;
                }
            }
            if (!known)
                wq_payload_report_unknown_attribute(a, "conference participation parameters");
        }
    }
    // Unknown attributes are only reported. The error is set only by a missing or unreadable
    // conferenceGuid or by an unreadable roomletGuid.
    if (!conferenceGood || roomletBad)
        m_error = true;
}

bool ConferenceParticipationParametersReader::getConferenceParticipationParameters(
    ConferenceParticipationParameters *p) const
{
    *p = m_parameters;
    // As in the other two readers, true means the copied record is not usable.
    return m_error;
}

} // namespace WqControlMessages
