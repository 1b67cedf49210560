/*
 * Writes and reads the resource commands: set focus, plus cancel, ringing and ignore, which carry
 * only a resource GUID. The three GUID-only commands share one writer, writeGuidCommand, and one
 * reader base, ResourceGuidCommandReader, which is given the element name. Each subclass only adds
 * a static matches on that same name. The readers match by element name alone and ignore the
 * namespace. Their getters copy the last value read and return true when it is usable.
 */
#include "protocols/wq_control_messages/resource_commands.h"

#include "common/text_utils/wq_printf.h"
#include "common/text_utils/wq_string_utils.h"
#include "protocols/control_payload_values/control_payload_values.h"

namespace WqControlMessages {

namespace {

const char RESOURCE_SET_FOCUS[] = "resourceSetFocus";
const char RESOURCE_CANCEL[] = "resourceCancel";
const char RESOURCE_RINGING[] = "resourceRinging";
const char RESOURCE_IGNORE[] = "resourceIgnore";

void writeGuidCommand(TextWriter &writer, const char *element, const WqGuid &resource)
{
    // Produces, for example, <resourceCancel xmlns=".." guid=".." /> with the GUID formatted by
    // %G.
    writer.printf("<%s xmlns=\"%s\" guid=\"%G\" />", element, wq_namespace(WQ_NAMESPACE_CONTROL), &resource);
}

} // namespace

void writeResourceSetFocus(TextWriter &writer, const ResourceSetFocus &focus)
{
    writer.printf("<resourceSetFocus xmlns=\"%s\" guid=\"%G\"", wq_namespace(WQ_NAMESPACE_CONTROL), &focus.guid);
    if (focus.unsetFocus)
        writer.writeString(" unsetFocus=\"true\"");
    // Optional attributes are written only when set, so a plain focus request is just the element
    // and its guid.
    if (focus.hasSetFocusUid)
        writer.printf(" setFocusUid=\"%u\"", focus.setFocusUid);
    if (focus.hasSetFocusParticipantGuid)
        writer.printf(" setFocusParticipantGuid=\"%G\"", &focus.setFocusParticipantGuid);
    writer.writeString(" />");
}

void writeResourceCancel(TextWriter &writer, const WqGuid &resource)
{
    writeGuidCommand(writer, RESOURCE_CANCEL, resource);
}

void writeResourceRinging(TextWriter &writer, const WqGuid &resource)
{
    writeGuidCommand(writer, RESOURCE_RINGING, resource);
}

void writeResourceIgnore(TextWriter &writer, const WqGuid &resource)
{
    writeGuidCommand(writer, RESOURCE_IGNORE, resource);
}

bool readRequestGuid(WqGuid *resource, const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    // Cleared first, so a request without a guid attribute leaves a cleared GUID rather than an
    // earlier value.
    wq_guid_clear(resource);
    bool good = false;
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &a = attributes[i];
        // good becomes true once any guid attribute parses, and a later unreadable duplicate does
        // not reset it.
        if (wq_payload_name_is(a.name, a.nameLength, "guid") && wq_payload_read_guid(resource, a.value, a.valueLength))
            good = true;
    }
    return good;
}

// m_error starts true, so the getter reports failure until a matching element has been read.
ResourceSetFocusReader::ResourceSetFocusReader() : m_error(true), m_focus{} {}

bool ResourceSetFocusReader::matches(const char *, uint32_t, const char *name, uint32_t nameLength)
{
    return wq_payload_name_is(name, nameLength, RESOURCE_SET_FOCUS);
}

void ResourceSetFocusReader::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                          uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                          uint32_t attributeCount)
{
    // Other elements are ignored and leave the previous result in place.
    if (!matches(uri, uriLength, name, nameLength))
        return;
    m_focus = ResourceSetFocus{};
    m_error = false;
    bool guidGood = false;
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &a = attributes[i];
        if (wq_payload_name_is(a.name, a.nameLength, "guid")) {
            guidGood = wq_payload_read_guid(&m_focus.guid, a.value, a.valueLength);
        } else if (wq_payload_name_is(a.name, a.nameLength, "unsetFocus")) {
            // Present means unset, whatever the value.
            m_focus.unsetFocus = true;
        } else if (wq_payload_name_is(a.name, a.nameLength, "setFocusUid")) {
            // parseUint32 decides presence. An unparsable value such as "abc" leaves
            // hasSetFocusUid false, resets setFocusUid to 0 and marks the whole request as an
            // error.
            m_focus.hasSetFocusUid = parseUint32(&m_focus.setFocusUid, a.value, a.valueLength);
            if (!m_focus.hasSetFocusUid) {
                m_focus.setFocusUid = 0;
                m_error = true;
            }
        } else if (wq_payload_name_is(a.name, a.nameLength, "setFocusParticipantGuid")) {
            // An unreadable participant GUID leaves the has flag false and also makes the request
            // an error.
            m_focus.hasSetFocusParticipantGuid =
                wq_payload_read_guid(&m_focus.setFocusParticipantGuid, a.value, a.valueLength);
            if (!m_focus.hasSetFocusParticipantGuid)
                m_error = true;
        }
    }
    // The guid attribute is required. Unknown attributes are passed over without a report here.
    if (!guidGood)
        m_error = true;
}

bool ResourceSetFocusReader::getResourceSetFocus(ResourceSetFocus *focus) const
{
    *focus = m_focus;
    // Returns true when the request is usable.
    return !m_error;
}

// element is kept as a pointer, not copied. The subclasses pass this file's string constants,
// which last for the whole program.
ResourceGuidCommandReader::ResourceGuidCommandReader(const char *element)
    : m_element(element), m_error(true), m_resource{}
{
}

void ResourceGuidCommandReader::elementStart(const char *, uint32_t, const char *name, uint32_t nameLength,
                                             const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    if (!wq_payload_name_is(name, nameLength, m_element))
        return;
    // Each matching element replaces the previous result; a missing or unreadable guid makes
    // getResource return false.
    m_error = !readRequestGuid(&m_resource, attributes, attributeCount);
}

bool ResourceGuidCommandReader::getResource(WqGuid *resource) const
{
    *resource = m_resource;
    return !m_error;
}

// The reader and its matches use the same name constant, so matches agrees with what elementStart
// accepts.
ResourceCancelRequestReader::ResourceCancelRequestReader() : ResourceGuidCommandReader(RESOURCE_CANCEL) {}

bool ResourceCancelRequestReader::matches(const char *, uint32_t, const char *name, uint32_t nameLength)
{
    return wq_payload_name_is(name, nameLength, RESOURCE_CANCEL);
}

ResourceRingingReader::ResourceRingingReader() : ResourceGuidCommandReader(RESOURCE_RINGING) {}

bool ResourceRingingReader::matches(const char *, uint32_t, const char *name, uint32_t nameLength)
{
    return wq_payload_name_is(name, nameLength, RESOURCE_RINGING);
}

ResourceIgnoreReader::ResourceIgnoreReader() : ResourceGuidCommandReader(RESOURCE_IGNORE) {}

bool ResourceIgnoreReader::matches(const char *, uint32_t, const char *name, uint32_t nameLength)
{
    return wq_payload_name_is(name, nameLength, RESOURCE_IGNORE);
}

} // namespace WqControlMessages
