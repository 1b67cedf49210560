/*
 * Parses and writes the galloon request elements in the galloon namespace. Each parse method sets
 * error first, checks the element through isRequest, then walks the attributes. A repeated
 * attribute keeps its last value, and an unknown attribute is reported but not refused. The return
 * value and the error flag always end up opposite. Join, leave and destroy share parsePairing and
 * writePairingRequest, since each carries only the pairing GUID; each writer emits one
 * self-closing element.
 */
#include "protocols/wq_galloon_messages/galloon_requests.h"

#include "common/text_utils/wq_number_parse.h"
#include "common/text_utils/wq_printf.h"
#include "protocols/control_payload_values/control_payload_values.h"

namespace WqGalloonMessages {

// parse hands these names to isRequest, and the join, leave and destroy writers print them, so
// reader and writer use the same element name.
const char *const GalloonLookupRequest::elementName = "galloonLookup";
const char *const GetPairingSessionRequest::elementName = "getPairingSession";
const char *const CreatePairingSessionRequest::elementName = "pairGalloon";
const char *const JoinPairingSessionRequest::elementName = "joinPairingSession";
const char *const LeavePairingSessionRequest::elementName = "leavePairingSession";
const char *const DestroyPairingSessionRequest::elementName = "destroyPairingSession";

namespace {

// Returns true only when both namespace and local name match. Otherwise it reports the record name
// as an unexpected element, so callers can return at once with error still set.
bool isRequest(const char *expected, const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
               const char *record)
{
    if (wq_payload_element_is(WQ_NAMESPACE_GALLOON, uri, uriLength, name, nameLength, expected))
        return true;
    wq_payload_report_unexpected_element(record);
    return false;
}

// The three requests that carry only a pairing session GUID.
bool parsePairing(WqGuid *pairing, const Xml::XmlAttribute *attributes, uint32_t attributeCount, const char *words)
{
    // Only the last pairing attribute counts. With no pairing attribute this stays false, so such
    // an element is refused.
    bool good = false;
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &a = attributes[i];
        if (wq_payload_name_is(a.name, a.nameLength, "pairing"))
            good = wq_payload_read_guid(pairing, a.value, a.valueLength);
        else
            wq_payload_report_attribute(a, words);
    }
    return good;
}

void writePairingRequest(TextWriter &writer, const char *element, const WqGuid &pairing)
{
    // %G takes the GUID by address; the three pairing-only requests differ here only in element
    // name.
    writer.printf("<%s xmlns=\"%s\" pairing=\"%G\"/>", element, wq_namespace(WQ_NAMESPACE_GALLOON), &pairing);
}

} // namespace

bool GalloonLookupRequest::parse(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                                 const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    // Set before the element check, so a refused element leaves the record marked bad even though
    // parse returns early.
    error = true;
    if (!isRequest(elementName, uri, uriLength, name, nameLength, "GalloonLookupRequest"))
        return false;
    bool good = false;
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &a = attributes[i];
        if (wq_payload_name_is(a.name, a.nameLength, "uid")) {
            // The kind follows whichever key comes last. With uid="7" then jid="a@b", the request
            // ends as a jid lookup, and good reflects only the jid.
            kind = GALLOON_LOOKUP_BY_UID;
            // The uid is read in base 10. A failed read makes good false even though kind is
            // already set to uid.
            good = parseUint32(&uid, a.value, a.valueLength, 10);
        } else if (wq_payload_name_is(a.name, a.nameLength, "jid")) {
            kind = GALLOON_LOOKUP_BY_JID;
            jid.assign(a.value, a.valueLength);
            // An empty jid attribute counts as a failed key.
            good = !jid.empty();
        } else {
            wq_payload_report_attribute(a, "lookup galloon request");
        }
    }
    error = !good;
    return good;
}

bool GetPairingSessionRequest::parse(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                                     const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    error = true;
    if (!isRequest(elementName, uri, uriLength, name, nameLength, "GetPairingSessionRequest"))
        return false;
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &a = attributes[i];
        if (wq_payload_name_is(a.name, a.nameLength, "jid"))
            jid.assign(a.value, a.valueLength);
        else
            wq_payload_report_attribute(a, "get pairing session request");
    }
    // Any other attribute is only reported; a missing or empty jid leaves error true.
    error = jid.empty();
    return !error;
}

bool CreatePairingSessionRequest::parse(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                                        const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    error = true;
    if (!isRequest(elementName, uri, uriLength, name, nameLength, "CreatePairingSessionRequest"))
        return false;
    bool guidGood = false;
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &a = attributes[i];
        if (wq_payload_name_is(a.name, a.nameLength, "guid"))
            guidGood = wq_payload_read_guid(&guid, a.value, a.valueLength);
        else if (wq_payload_name_is(a.name, a.nameLength, "jid"))
            jid.assign(a.value, a.valueLength);
        else
            wq_payload_report_attribute(a, "create pairing session request");
    }
    // Both a well-read guid and a non-empty jid are needed; a malformed guid fails the request
    // even when jid is present.
    error = !(guidGood && !jid.empty());
    return !error;
}

bool JoinPairingSessionRequest::parse(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                                      const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    error = true;
    if (!isRequest(elementName, uri, uriLength, name, nameLength, "JoinPairingSessionRequest"))
        return false;
    // Join, leave and destroy differ only in the record name given to isRequest and the label used
    // when reporting stray attributes.
    error = !parsePairing(&pairing, attributes, attributeCount, "join pairing session request");
    return !error;
}

bool LeavePairingSessionRequest::parse(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                                       const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    error = true;
    if (!isRequest(elementName, uri, uriLength, name, nameLength, "LeavePairingSessionRequest"))
        return false;
    error = !parsePairing(&pairing, attributes, attributeCount, "leave pairing session request");
    return !error;
}

bool DestroyPairingSessionRequest::parse(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                                         const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    error = true;
    if (!isRequest(elementName, uri, uriLength, name, nameLength, "DestroyPairingSessionRequest"))
        return false;
    error = !parsePairing(&pairing, attributes, attributeCount, nullptr);
    return !error;
}

void writeGalloonLookup(TextWriter &writer, const GalloonLookupRequest &request)
{
    writer.printf("<galloonLookup xmlns=\"%s\"", wq_namespace(WQ_NAMESPACE_GALLOON));
    // Another kind sends neither key.
    if (request.kind == GALLOON_LOOKUP_BY_UID)
        writer.printf(" uid=\"%u\"", request.uid);
    else if (request.kind == GALLOON_LOOKUP_BY_JID)
        wq_payload_write_escaped_attribute(writer, "jid", request.jid);
    // The element is closed for every kind, so the output stays one complete element even when no
    // key is written.
    writer.writeString("/>");
}

void writeGetPairingSession(TextWriter &writer, const GetPairingSessionRequest &request)
{
    writer.printf("<getPairingSession xmlns=\"%s\"", wq_namespace(WQ_NAMESPACE_GALLOON));
    // The jid goes out as an escaped attribute, so a quote or & in it cannot break the element.
    wq_payload_write_escaped_attribute(writer, "jid", request.jid);
    writer.writeString("/>");
}

void writePairGalloon(TextWriter &writer, const CreatePairingSessionRequest &request)
{
    // The guid is formatted with %G and the escaped jid follows, giving the order guid then jid.
    writer.printf("<pairGalloon xmlns=\"%s\" guid=\"%G\"", wq_namespace(WQ_NAMESPACE_GALLOON), &request.guid);
    wq_payload_write_escaped_attribute(writer, "jid", request.jid);
    writer.writeString("/>");
}

void writeJoinPairingSession(TextWriter &writer, const JoinPairingSessionRequest &request)
{
    // Uses the record's own elementName, so the written element is the one the matching parse
    // accepts.
    writePairingRequest(writer, JoinPairingSessionRequest::elementName, request.pairing);
}

void writeLeavePairingSession(TextWriter &writer, const LeavePairingSessionRequest &request)
{
    writePairingRequest(writer, LeavePairingSessionRequest::elementName, request.pairing);
}

void writeDestroyPairingSession(TextWriter &writer, const DestroyPairingSessionRequest &request)
{
    writePairingRequest(writer, DestroyPairingSessionRequest::elementName, request.pairing);
}

} // namespace WqGalloonMessages
