/*
 * Serialises the client-state records into the XML payloads the receivers read back, each writer
 * appending to the given TextWriter; the equality of ParticipationRecord is defined here as well.
 */
#include "client_core/wq_control/client_state/payloads.h"

#include "common/text_utils/wq_printf/text_writer.h"
#include "protocols/control_payload_values/namespaces.h"
#include "protocols/wq_control_messages/wq_media_layouts.h"

namespace ClientCore {
namespace Xmpp {

bool ParticipationRecord::operator==(const ParticipationRecord &o) const
{
    // Every field takes part, the two spare flags included, and the conference GUIDs compare
    // through wq_guid_equal.
    return jid == o.jid && phone == o.phone && wq_guid_equal(&conference, &o.conference) &&
           mainAudio == o.mainAudio && mainVideo == o.mainVideo && layout == o.layout &&
           viewingPresentation == o.viewingPresentation && presenting == o.presenting && spareA == o.spareA &&
           spareB == o.spareB;
}

void writeActiveCalls(TextWriter &writer, const char *setBy, const WqGuid *call)
{
    // setBy appears on both the list and the call element. The receiver uses the list's value and
    // falls back to the call's only when the list's value is empty.
    writer.writeString("<activeCalls setBy='");
    writer.writeXmlEscapedString(setBy);
    writer.writeString("'>");
    if (call != nullptr) {
        writer.writeString("<call setBy='");
        writer.writeXmlEscapedString(setBy);
        writer.printf("' guid='%G' />", call);
    }
    writer.writeString("</activeCalls>");
}

void writeActiveEndpoint(TextWriter &writer, const ActiveEndpointRecord &record)
{
    writer.writeString("<activeEndpoint setBy='");
    writer.writeXmlEscapedString(record.setBy.c_str());
    writer.writeString("'>");
    // A nil GUID means no active endpoint. The item then carries only setBy, and the reader sees a
    // nil GUID with both flags false.
    if (!wq_guid_null(&record.guid)) {
        writer.printf("<activeGuid>%G</activeGuid>", &record.guid);
        if (record.audioMuted)
            writer.writeString("<audioMuted/>");
        if (record.videoMuted)
            writer.writeString("<videoMuted/>");
    }
    writer.writeString("</activeEndpoint>");
}

void writeParticipation(TextWriter &writer, const ParticipationRecord &record)
{
    writer.writeString("<participation jid='");
    writer.writeXmlEscapedString(record.jid.c_str());
    // phone is written as exactly true or false; the reader accepts only the four bytes true.
    writer.printf("' conference='%G' phone='%s'>", &record.conference, record.phone ? "true" : "false");
    if (record.mainAudio)
        writer.writeString("<mainAudio/>");
    if (record.mainVideo) {
        writer.writeString("<mainVideo layout='");
        WqMediaMessages::writeLayoutName(writer, record.layout);
        writer.writeString("'/>");
    }
    if (record.viewingPresentation)
        writer.writeString("<viewingPresentation/>");
    if (record.presenting)
        writer.writeString("<presenting/>");
    writer.writeString("</participation>");
}

void writeHistoryStart(TextWriter &writer)
{
    writer.printf("<messageBoardHistory xmlns=\"%s\">", wq_namespace(WQ_NAMESPACE_CLIENT));
}

void writeHistoryEntry(TextWriter &writer, bool roomlet, const WqGuid &guid, uint64_t timestamp)
{
    // Each entry is a self-closing roomlet or conference element, and its timestamp is written
    // through %L64u so all 64 bits survive.
    writer.printf("<%s guid=\"%G\" timestamp=\"%L64u\" />", roomlet ? "roomlet" : "conference", &guid, timestamp);
}

void writeHistoryEnd(TextWriter &writer)
{
    writer.writeString("</messageBoardHistory>");
}

} // namespace Xmpp
} // namespace ClientCore
