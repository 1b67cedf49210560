/*
 * Parses and writes the answers to the galloon requests. The lookup answer carries a required jid
 * and an optional name. The get and pair answers share parseSession and writeSessionAnswer,
 * because both carry a jid plus the pairing and roomlet GUIDs. Join, leave and destroy answers are
 * empty elements. Each parse first checks the element name in the galloon namespace, then reports
 * and refuses any other element.
 */
#include "protocols/wq_galloon_messages/galloon_responses.h"

#include "common/text_utils/wq_printf.h"
#include "protocols/control_payload_values/control_payload_values.h"

namespace WqGalloonMessages {

namespace {

// The get and pair names feed both parse and writeSessionAnswer, so reader and writer agree; the
// lookup name is used only for the parse check.
const char GALLOON_LOOKUP_RESPONSE[] = "galloonLookupResponse";
const char GET_PAIRING_SESSION_RESPONSE[] = "getPairingSessionResponse";
const char PAIR_GALLOON_RESPONSE[] = "pairGalloonResponse";

// The two session answers share their fields.
bool parseSession(const Xml::XmlAttribute *attributes, uint32_t attributeCount, std::string *jid, WqGuid *pairing,
                  WqGuid *roomlet, const char *words)
{
    // Each GUID flag reflects only the last attribute of that name. A session missing either GUID,
    // or with an empty jid, is refused. jid is not cleared here, so the check relies on the record
    // starting empty, as ResponseHandler ensures by resetting it to T() before parse.
    bool pairingGood = false;
    bool roomletGood = false;
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &a = attributes[i];
        if (wq_payload_name_is(a.name, a.nameLength, "jid"))
            jid->assign(a.value, a.valueLength);
        else if (wq_payload_name_is(a.name, a.nameLength, "pairing"))
            pairingGood = wq_payload_read_guid(pairing, a.value, a.valueLength);
        else if (wq_payload_name_is(a.name, a.nameLength, "roomlet"))
            roomletGood = wq_payload_read_guid(roomlet, a.value, a.valueLength);
        else
            wq_payload_report_attribute(a, words);
    }
    return !jid->empty() && pairingGood && roomletGood;
}

void writeSessionAnswer(TextWriter &writer, const char *element, const std::string &jid, const WqGuid &pairing,
                        const WqGuid &roomlet)
{
    writer.printf("<%s xmlns=\"%s\"", element, wq_namespace(WQ_NAMESPACE_GALLOON));
    wq_payload_write_escaped_attribute(writer, "jid", jid);
    // Both GUIDs are passed by address for %G, and the element closes here after the escaped jid.
    writer.printf(" pairing=\"%G\" roomlet=\"%G\"/>", &pairing, &roomlet);
}

} // namespace

bool UGalloonLookupResponse::parse(const char *uri, uint32_t uriLength, const char *element, uint32_t elementLength,
                                   const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    if (!wq_payload_element_is(WQ_NAMESPACE_GALLOON, uri, uriLength, element, elementLength,
                               GALLOON_LOOKUP_RESPONSE)) {
        wq_payload_report_unexpected_element("GalloonLookupResponse");
        return false;
    }
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &a = attributes[i];
        if (wq_payload_name_is(a.name, a.nameLength, "jid"))
            jid.assign(a.value, a.valueLength);
        else if (wq_payload_name_is(a.name, a.nameLength, "name"))
            name.assign(a.value, a.valueLength);
        else
            wq_payload_report_attribute(a, "galloon lookup response");
    }
    // name is optional; only an empty or missing jid makes the answer bad.
    return !jid.empty();
}

bool UGetPairingSessionResponse::parse(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                                       const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    if (!wq_payload_element_is(WQ_NAMESPACE_GALLOON, uri, uriLength, name, nameLength,
                               GET_PAIRING_SESSION_RESPONSE)) {
        wq_payload_report_unexpected_element("GetPairingSessionResponse");
        return false;
    }
    return parseSession(attributes, attributeCount, &jid, &pairing, &roomlet, "get pairing session response");
}

bool UCreatePairingSessionResponse::parse(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                                          const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    if (!wq_payload_element_is(WQ_NAMESPACE_GALLOON, uri, uriLength, name, nameLength, PAIR_GALLOON_RESPONSE)) {
        wq_payload_report_unexpected_element("CreatePairingSessionResponse");
        return false;
    }
    return parseSession(attributes, attributeCount, &jid, &pairing, &roomlet, nullptr);
}

void writeGalloonLookupResponse(TextWriter &writer, const UGalloonLookupResponse &response)
{
    writer.printf("<galloonLookupResponse xmlns=\"%s\"", wq_namespace(WQ_NAMESPACE_GALLOON));
    wq_payload_write_escaped_attribute(writer, "jid", response.jid);
    // name is left out when empty, so a reader sees no name attribute rather than an empty one;
    // jid is always written, even when empty.
    if (!response.name.empty())
        wq_payload_write_escaped_attribute(writer, "name", response.name);
    writer.writeString("/>");
}

void writeGetPairingSessionResponse(TextWriter &writer, const UGetPairingSessionResponse &response)
{
    // Same layout as the pair answer; only the element name differs.
    writeSessionAnswer(writer, GET_PAIRING_SESSION_RESPONSE, response.jid, response.pairing, response.roomlet);
}

void writePairGalloonResponse(TextWriter &writer, const UCreatePairingSessionResponse &response)
{
    writeSessionAnswer(writer, PAIR_GALLOON_RESPONSE, response.jid, response.pairing, response.roomlet);
}

void writeJoinPairingSessionResponse(TextWriter &writer)
{
    // These answers have no fields, matching the empty records whose parse always returns true.
    writer.printf("<joinPairingSessionResponse xmlns=\"%s\" />", wq_namespace(WQ_NAMESPACE_GALLOON));
}

void writeLeavePairingSessionResponse(TextWriter &writer)
{
    writer.printf("<leavePairingSessionResponse xmlns=\"%s\" />", wq_namespace(WQ_NAMESPACE_GALLOON));
}

void writeDestroyPairingSessionResponse(TextWriter &writer)
{
    writer.printf("<destroyPairingSessionResponse xmlns=\"%s\" />", wq_namespace(WQ_NAMESPACE_GALLOON));
}

} // namespace WqGalloonMessages
