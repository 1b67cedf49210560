/*
 * Builds and parses the roomlet admin messages: create, edit, destroy, add member and remove
 * member requests, plus the creating answer that carries a new roomlet's GUID. Each write function
 * prints one message to a TextWriter from a plain record, leaving out false flags and unset
 * optional attributes. Each reader is an XML parser client fed by elementStart and elementEnd
 * calls. It fills one record and an error flag, and its getter copies the record out and returns
 * true when no error was recorded. Error flags start true, so a reader that never saw its request
 * element reports failure.
 */
#include "protocols/wq_roomlet_messages/roomlet_admin_messages.h"

#include "common/text_utils/wq_printf.h"
#include "protocols/control_payload_values/control_payload_values.h"
#include "protocols/wq_roomlet_messages/family.h"

namespace WqRoomletMessages {

namespace {

const char ROOMLET_CREATE[] = "roomletCreate";
const char ROOMLET_EDIT[] = "roomletEdit";
const char ROOMLET_DESTROY[] = "roomletDestroy";
const char ROOMLET[] = "roomlet";
const char CREATING[] = "creating";

// Each table gives the element name and the words used in the unexpected element and unknown
// attribute reports. The member change readers keep a reference to one of these, which lasts for
// the whole program.
const RoomletMemberChangeRequestReader::Texts ADD_TEXTS = {"addMember", "AddRoomletMemberRequest",
                                                           "add roomlet member request"};
const RoomletMemberChangeRequestReader::Texts REMOVE_TEXTS = {"removeMember", "RemoveRoomletMemberRequest",
                                                              "remove roomlet member request"};

// Written even when empty: an empty passcode or URI is a value of its own.
void copy(char *field, uint32_t size, const Xml::XmlAttribute &attribute)
{
    wq_payload_copy_text(field, size, attribute.value, attribute.valueLength);
}

// Shared by addMember and removeMember: only the element name differs, and the roomletGuid and jid
// attributes are written the same way.
void writeMemberChange(TextWriter &writer, const char *element, const RoomletMemberChange &change)
{
    writer.printf("<%s xmlns=\"%s\" roomletGuid=\"%G\"", element, wq_namespace(WQ_NAMESPACE_ROOMLET),
                  &change.roomletGuid);
    wq_payload_write_escaped_attribute(writer, "jid", change.jid);
    writer.writeString("/>");
}

// roomletCreate and roomletEdit: the request element starts a fresh record
// and the one roomlet element inside it carries the attributes; any other
// element inside is an error. True when the attributes are to be read.
template <typename Record>
bool startsRoomletAttributes(bool isRequest, const char *name, uint32_t nameLength, const char *words,
                             Record *record, bool *error)
{
    // The request element itself clears the record and the error, so each new roomletCreate or
    // roomletEdit starts from an empty record even when the reader is reused.
    if (isRequest) {
        *record = Record{};
        *error = false;
        return false;
    }
    // Once an unexpected element has been met, later elements are ignored and the error stays
    // until the next request element.
    if (*error)
        return false;
    // There is no depth tracking, so any element other than roomlet inside the request, at any
    // depth, sets the error.
    if (!wq_payload_name_is(name, nameLength, ROOMLET)) {
        wq_payload_report_unexpected_element(words);
        *error = true;
        return false;
    }
    return true;
}

// Only an edit tells a given passcode (which may be empty) from none.
void notePasscode(RoomletCreate *) {}

void notePasscode(RoomletEdit *edit)
{
    edit->hasPasscode = true;
}

// The roomlet attributes both requests share; others are skipped.
template <typename Record>
void readRoomletAttribute(const Xml::XmlAttribute &a, Record *record)
{
    if (wq_payload_attribute_is(a, "name")) {
        copy(record->name, sizeof(record->name), a);
    } else if (wq_payload_attribute_is(a, "uri")) {
        // hasUri is set by the attribute's presence, even when its value is empty. The writers
        // print uri and uriExact only when hasUri is true.
        record->hasUri = true;
        copy(record->uri, sizeof(record->uri), a);
    } else if (wq_payload_attribute_is(a, "passcode")) {
        notePasscode(record);
        copy(record->passcode, sizeof(record->passcode), a);
    } else if (wq_payload_attribute_is(a, "uriExact")) {
        // A flag given more than once takes its last value. Attributes not named here are skipped;
        // the edit reader handles guid itself before calling this.
        record->uriExact = wq_payload_bool_exact(a.value, a.valueLength);
    } else if (wq_payload_attribute_is(a, "assignDialIn")) {
        record->assignDialIn = wq_payload_bool_exact(a.value, a.valueLength);
    }
}

} // namespace

void writeRoomletCreate(TextWriter &writer, const RoomletCreate &create)
{
    // name and passcode always go to the text-attribute writer, while uri, uriExact and
    // assignDialIn appear only when set. uriExact is dropped when hasUri is false, so it is never
    // sent without a uri.
    writer.printf("<roomletCreate xmlns=\"%s\"><roomlet", wq_namespace(WQ_NAMESPACE_ROOMLET));
    wq_payload_write_text_attribute(writer, "name", create.name);
    if (create.hasUri) {
        wq_payload_write_escaped_attribute(writer, "uri", create.uri);
        if (create.uriExact)
            writer.writeString(" uriExact=\"true\"");
    }
    wq_payload_write_text_attribute(writer, "passcode", create.passcode);
    if (create.assignDialIn)
        writer.writeString(" assignDialIn=\"true\"");
    writer.writeString(" /></roomletCreate>");
}

void writeRoomletCreating(TextWriter &writer, const WqGuid &guid)
{
    writer.printf("<creating xmlns=\"%s\" guid=\"%G\"/>", wq_namespace(WQ_NAMESPACE_ROOMLET), &guid);
}

void writeRoomletEdit(TextWriter &writer, const RoomletEdit &edit)
{
    writer.printf("<roomletEdit xmlns=\"%s\"><roomlet guid=\"%G\"", wq_namespace(WQ_NAMESPACE_ROOMLET), &edit.guid);
    wq_payload_write_text_attribute(writer, "name", edit.name);
    if (edit.hasUri) {
        wq_payload_write_text_attribute(writer, "uri", edit.uri);
        if (edit.uriExact)
            writer.writeString(" uriExact=\"true\"");
    }
    // With hasPasscode set and an empty passcode, this writes passcode="", which the reader
    // records as a passcode given. With hasPasscode false, no passcode attribute is written at
    // all.
    if (edit.hasPasscode)
        wq_payload_write_escaped_attribute(writer, "passcode", edit.passcode);
    if (edit.assignDialIn)
        writer.writeString(" assignDialIn=\"true\"");
    writer.writeString(" /></roomletEdit>");
}

void writeRoomletDestroy(TextWriter &writer, const WqGuid &guid)
{
    writer.printf("<roomletDestroy xmlns=\"%s\" guid=\"%G\" />", wq_namespace(WQ_NAMESPACE_ROOMLET), &guid);
}

void writeAddRoomletMember(TextWriter &writer, const RoomletMemberChange &change)
{
    writeMemberChange(writer, "addMember", change);
}

void writeRemoveRoomletMember(TextWriter &writer, const RoomletMemberChange &change)
{
    writeMemberChange(writer, "removeMember", change);
}

// m_error starts true, so getRoomletCreate reports failure until a roomletCreate element has been
// seen.
RoomletCreateRequestReader::RoomletCreateRequestReader() : m_create{}, m_error(true) {}

bool RoomletCreateRequestReader::matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    return inRoomletNamespace(uri, uriLength, name, nameLength, ROOMLET_CREATE);
}

void RoomletCreateRequestReader::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                              uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                              uint32_t attributeCount)
{
    // The matches() result decides the element's role. If it matches, it is the request element
    // and the record is reset; otherwise it is the inner element whose attributes are read.
    if (!startsRoomletAttributes(matches(uri, uriLength, name, nameLength), name, nameLength, "RoomletCreateRequest",
                                 &m_create, &m_error))
        return;
    for (uint32_t i = 0; i < attributeCount; ++i)
        readRoomletAttribute(attributes[i], &m_create);
}

bool RoomletCreateRequestReader::getRoomletCreate(RoomletCreate *create) const
{
    *create = m_create;
    return !m_error;
}

RoomletEditRequestReader::RoomletEditRequestReader() : m_edit{}, m_error(true) {}

bool RoomletEditRequestReader::matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    return inRoomletNamespace(uri, uriLength, name, nameLength, ROOMLET_EDIT);
}

void RoomletEditRequestReader::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                            uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                            uint32_t attributeCount)
{
    // Same sequence as the create reader, with guid read here because RoomletCreate has none. A
    // guid that fails to parse sets the error, but the remaining attributes are still read. A
    // missing guid is not an error and leaves the guid as the reset record holds it.
    if (!startsRoomletAttributes(matches(uri, uriLength, name, nameLength), name, nameLength, "RoomletEditRequest",
                                 &m_edit, &m_error))
        return;
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &a = attributes[i];
        if (wq_payload_attribute_is(a, "guid")) {
            if (!wq_payload_read_guid(&m_edit.guid, a.value, a.valueLength))
                m_error = true;
        } else {
            readRoomletAttribute(a, &m_edit);
        }
    }
}

bool RoomletEditRequestReader::getRoomletEdit(RoomletEdit *edit) const
{
    *edit = m_edit;
    return !m_error;
}

RoomletDestroyRequestReader::RoomletDestroyRequestReader() : m_guid(), m_depth(0), m_error(true) {}

void RoomletDestroyRequestReader::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                               uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                               uint32_t attributeCount)
{
    // Only the outermost element is read. Nested elements raise the depth so that their ends can
    // be matched in elementEnd, and payloadComplete or payloadAborted reset the depth for the next
    // payload.
    if (m_depth++ != 0)
        return;
    // Cleared before the name check, so a rejected element never leaves an earlier GUID to be
    // copied out.
    wq_guid_clear(&m_guid);
    if (!inRoomletNamespace(uri, uriLength, name, nameLength, ROOMLET_DESTROY)) {
        wq_payload_report_unexpected_element("roomlet destroy request");
        m_error = true;
        return;
    }
    bool guidRead = false;
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &a = attributes[i];
        // If guid appears twice, the last one decides both the GUID and guidRead. Unknown
        // attributes are reported but do not fail the request.
        if (wq_payload_attribute_is(a, "guid"))
            guidRead = wq_payload_read_guid(&m_guid, a.value, a.valueLength);
        else
            wq_payload_report_unknown_attribute(a, "destroy request");
    }
    m_error = !guidRead;
}

void RoomletDestroyRequestReader::elementEnd(const char *, uint32_t, const char *, uint32_t)
{
    if (m_depth > 0)
        --m_depth;
}

bool RoomletDestroyRequestReader::getRoomletGuid(WqGuid *guid) const
{
    *guid = m_guid;
    return !m_error;
}

RoomletMemberChangeRequestReader::RoomletMemberChangeRequestReader(const Texts &texts)
    : m_texts(texts), m_change{}, m_depth(0), m_error(true)
{
}

void RoomletMemberChangeRequestReader::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                                    uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                                    uint32_t attributeCount)
{
    if (m_depth++ != 0)
        return;
    // Reset before the checks, so a rejected element leaves an empty record rather than the
    // previous request's GUID and jid.
    m_change = RoomletMemberChange{};
    if (!inRoomletNamespace(uri, uriLength, name, nameLength, m_texts.element)) {
        wq_payload_report_unexpected_element(m_texts.elementWords);
        m_error = true;
        return;
    }
    bool guidRead = false;
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &a = attributes[i];
        if (wq_payload_attribute_is(a, "roomletGuid"))
            guidRead = wq_payload_read_guid(&m_change.roomletGuid, a.value, a.valueLength);
        else if (wq_payload_attribute_is(a, "jid"))
            copy(m_change.jid, sizeof(m_change.jid), a);
        else
            wq_payload_report_unknown_attribute(a, m_texts.attributeWords);
    }
    m_error = !guidRead;
}

void RoomletMemberChangeRequestReader::elementEnd(const char *, uint32_t, const char *, uint32_t)
{
    if (m_depth > 0)
        --m_depth;
}

bool RoomletMemberChangeRequestReader::getRoomletMemberChange(RoomletMemberChange *change) const
{
    *change = m_change;
    return !m_error;
}

// Both subclasses only choose the Texts table; all of the parsing is in the shared base.
AddRoomletMemberRequestReader::AddRoomletMemberRequestReader() : RoomletMemberChangeRequestReader(ADD_TEXTS) {}

RemoveRoomletMemberRequestReader::RemoveRoomletMemberRequestReader() : RoomletMemberChangeRequestReader(REMOVE_TEXTS)
{
}

RoomletCreateResponseHandler::RoomletCreateResponseHandler() : m_guid() {}

void RoomletCreateResponseHandler::setParseError()
{
    // These go into the base handler's status, error type and text fields, and getRoomletGuid
    // returns that status.
    m_status = Xmpp::STANZA_ERROR_STREAM_ABORTED;
    m_errorType = Xmpp::STANZA_ERROR_TYPE_CANCEL;
    m_errorText = "Invalid roomlet create response";
}

void RoomletCreateResponseHandler::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                                uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                                uint32_t attributeCount)
{
    // There is no depth tracking, so any element other than creating in the roomlet namespace,
    // including a child of creating, marks the response as a parse error.
    if (!inRoomletNamespace(uri, uriLength, name, nameLength, CREATING)) {
        wq_payload_report_unexpected_element("RoomletCreateResponse");
        setParseError();
        return;
    }
    // Cleared once the element is known to be creating, so a missing guid attribute returns the
    // cleared GUID together with the error status.
    wq_guid_clear(&m_guid);
    bool guidRead = false;
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &a = attributes[i];
        if (wq_payload_attribute_is(a, "guid"))
            guidRead = wq_payload_read_guid(&m_guid, a.value, a.valueLength);
        else
            wq_payload_report_unknown_attribute(a, "roomlet create response");
    }
    if (!guidRead)
        setParseError();
}

// Returns the base handler's status field, which setParseError sets on a malformed answer.
uint32_t RoomletCreateResponseHandler::getRoomletGuid(WqGuid *guid) const
{
    *guid = m_guid;
    return m_status;
}

} // namespace WqRoomletMessages
