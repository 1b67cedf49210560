/*
 * Writes the media session messages (offer, answer, media failure) and reads them back. A
 * description is written through the Jingle writer inside a sessionDescription element. On
 * reading, EmbeddedSessionDescription forwards that subtree to a Jingle description reader and
 * holds the finished description. The offer and answer readers count levels outside the
 * description and move the finished description into their record. The record owns it until the
 * getter hands it to the caller. The error flag is set at each top element and cleared only by a
 * good resource attribute.
 */
#include "protocols/wq_control_messages/wq_media_messages_session.h"

#include "common/session_description/session_description.h"
#include "common/text_utils/wq_printf.h"
#include "protocols/jingle/writer.h"
#include "protocols/control_payload_values/control_payload_values.h"

namespace WqMediaMessages {

namespace {

const char SESSION_OFFER[] = "sessionOffer";
const char SESSION_ANSWER[] = "sessionAnswer";
const char SESSION_MEDIA_FAILURE[] = "sessionMediaFailure";
const char SESSION_DESCRIPTION[] = "sessionDescription";

// A null namespace selects the default media namespace.
const char *mediaNamespace(const char *ns)
{
    return ns != nullptr ? ns : wq_namespace(WQ_NAMESPACE_MEDIA);
}

void writeDescription(TextWriter &writer, const SessionDescription *description)
{
    // With no description, no sessionDescription element is written at all, not even an empty one.
    if (description == nullptr)
        return;
    writer.writeString("<sessionDescription>");
    Xmpp::Jingle::writeSessionDescription(writer, description);
    writer.writeString("</sessionDescription>");
}

// The offer and answer readers differ only in the children of their top
// element. What they share: the resource attribute, a sessionDescription
// subtree handed to the embedded reader, levels counted outside it, and a
// record (SessionOffer or SessionAnswer) that owns the description it holds.

template <typename Record>
void replaceDescription(Record *record, SessionDescription *description)
{
    // Frees the description the record held before storing the new one. Passing null only frees.
    if (record->sessionDescription != nullptr)
        SessionDescription::destroy(record->sessionDescription);
    record->sessionDescription = description;
}

// Every message needs its own good resource, also on a reused reader: the
// last resource attribute decides the error flag.
void readResource(WqGuid *resource, const Xml::XmlAttribute *attributes, uint32_t attributeCount, bool *error)
{
    // Without any resource attribute the flag keeps its value. The readers set it to true at the
    // top element, so a missing resource counts as an error.
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &a = attributes[i];
        if (wq_payload_name_is(a.name, a.nameLength, "resource"))
            *error = !wq_payload_read_guid(resource, a.value, a.valueLength);
    }
}

// Outside a description an end closes one level; the end of the description
// itself puts the finished description into the record.
template <typename Record>
void endElement(EmbeddedSessionDescription *description, uint32_t *depth, Record *record, const char *uri,
                uint32_t uriLength, const char *name, uint32_t nameLength)
{
    // The sessionDescription start did not raise the depth, so its end is not counted here either.
    // While a description is in progress, every end goes to it.
    if (!description->inProgress()) {
        if (*depth > 0)
            --*depth;
        return;
    }
    description->elementEnd(uri, uriLength, name, nameLength);
    // Once this end has closed the description, the record takes it and frees any description it
    // held.
    if (!description->inProgress())
        replaceDescription(record, description->take());
}

// A payload that ends inside the message or its description is refused.
void endPayload(EmbeddedSessionDescription *description, uint32_t *depth, bool *error)
{
    // A normal end leaves the error flag as it was.
    if (description->inProgress() || *depth != 0) {
        description->abort();
        *error = true;
    }
    *depth = 0;
}

void abortPayload(EmbeddedSessionDescription *description, uint32_t *depth, bool *error)
{
    // An abort fails the message whether or not anything was open.
    description->abort();
    *error = true;
    *depth = 0;
}

// Copies the record and hands its description over to the copy.
template <typename Record>
bool handOver(Record *copy, Record *record, bool error)
{
    *copy = *record;
    // The pointer now belongs to the copy. Clearing it stops the reader's destructor or next
    // message from destroying it. The copy gets the description even when false is returned. A
    // second call gives the same result with no description.
    record->sessionDescription = nullptr;
    return !error;
}

} // namespace

void writeSessionOffer(TextWriter &writer, const SessionOffer &offer, const char *ns)
{
    writer.printf("<sessionOffer xmlns=\"%s\"", mediaNamespace(ns));
    if (!wq_guid_null(&offer.resource))
        writer.printf(" resource=\"%G\"", &offer.resource);
    // The client and turn elements are always written, even when they have no attributes.
    writer.writeString("><client");
    wq_payload_write_text_attribute(writer, "name", offer.clientName);
    wq_payload_write_text_attribute(writer, "version", offer.clientVersion);
    if (offer.latchVideoStreams)
        writer.writeString(" latchVideoStreams=\"true\"");
    if (offer.disableDtlsAes)
        writer.writeString(" disableDtlsAes=\"true\"");
    writer.writeString(" /><turn");
    if (!wq_guid_null(&offer.turnId))
        writer.printf(" id=\"%G\"", &offer.turnId);
    if (ipAddressIsValid(&offer.turnAddress))
        writer.printf(" ip=\"%I\"", &offer.turnAddress);
    writer.writeString(" />");
    writeDescription(writer, offer.sessionDescription);
    writer.writeString("</sessionOffer>");
}

void writeSessionAnswer(TextWriter &writer, const SessionAnswer &answer, const char *ns)
{
    writer.printf("<sessionAnswer xmlns=\"%s\"", mediaNamespace(ns));
    if (!wq_guid_null(&answer.resource))
        writer.printf(" resource=\"%G\"", &answer.resource);
    writer.writeChar('>');
    writeDescription(writer, answer.sessionDescription);
    writer.writeString("</sessionAnswer>");
}

// Both responses have an empty body, so nothing is written.
void writeSessionOfferResponse(TextWriter &, const char *) {}

void writeSessionAnswerResponse(TextWriter &, const char *) {}

void writeSessionMediaFailure(TextWriter &writer, const SessionMediaFailure &failure)
{
    // Unlike the offer and the answer, this message always uses the default media namespace.
    writer.printf("<sessionMediaFailure xmlns=\"%s\"", wq_namespace(WQ_NAMESPACE_MEDIA));
    if (!wq_guid_null(&failure.guid))
        writer.printf(" guid=\"%G\"", &failure.guid);
    writer.writeString(" />");
}

// The description reader is used here but never destroyed.
EmbeddedSessionDescription::EmbeddedSessionDescription(Xmpp::Jingle::SessionDescriptionReader *reader)
    : m_reader(reader), m_inProgress(false), m_depth(0), m_description(nullptr)
{
}

EmbeddedSessionDescription::~EmbeddedSessionDescription()
{
    // A finished description that was never taken is freed.
    discard();
}

void EmbeddedSessionDescription::start(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                                       const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    // Drops an untaken description left by an earlier message.
    discard();
    // Anything a broken earlier payload left in the description reader goes.
    SessionDescription *stale = m_reader->takeSessionDescription();
    if (stale != nullptr)
        SessionDescription::destroy(stale);
    m_inProgress = true;
    // The sessionDescription element itself is depth 0, and its children count from 1.
    m_depth = 0;
    m_reader->elementStart(uri, uriLength, name, nameLength, attributes, attributeCount);
}

void EmbeddedSessionDescription::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                              uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                              uint32_t attributeCount)
{
    // Nested levels are counted so that the end of the sessionDescription element itself can be
    // recognised.
    ++m_depth;
    m_reader->elementStart(uri, uriLength, name, nameLength, attributes, attributeCount);
}

void EmbeddedSessionDescription::characters(const char *data, uint32_t length)
{
    m_reader->characters(data, length);
}

void EmbeddedSessionDescription::elementEnd(const char *uri, uint32_t uriLength, const char *name,
                                            uint32_t nameLength)
{
    // Each end goes to the reader first. Trace for <sessionDescription><a/></sessionDescription>:
    // the start of a raises the depth to 1, and its end lowers it to 0 and returns. The next end,
    // at depth 0, completes the reader and takes its description.
    m_reader->elementEnd(uri, uriLength, name, nameLength);
    if (m_depth > 0) {
        --m_depth;
        return;
    }
    m_reader->payloadComplete();
    m_description = m_reader->takeSessionDescription();
    m_inProgress = false;
}

void EmbeddedSessionDescription::abort()
{
    // Outside a description there is nothing to abort, and a finished description is kept.
    if (!m_inProgress)
        return;
    m_reader->payloadAborted();
    SessionDescription *partial = m_reader->takeSessionDescription();
    if (partial != nullptr)
        SessionDescription::destroy(partial);
    m_inProgress = false;
}

SessionDescription *EmbeddedSessionDescription::take()
{
    // Ownership passes to the caller, so a second take returns null.
    SessionDescription *description = m_description;
    m_description = nullptr;
    return description;
}

void EmbeddedSessionDescription::discard()
{
    if (m_description != nullptr)
        SessionDescription::destroy(m_description);
    m_description = nullptr;
}

// The error flag starts set, so the getter is false until an offer has been read.
SessionOfferReader::SessionOfferReader(Xmpp::Jingle::SessionDescriptionReader *descriptionReader)
    : m_description(descriptionReader), m_error(true), m_depth(0)
{
    clearSessionOffer(&m_offer);
}

// A description nobody took is freed with the reader.
SessionOfferReader::~SessionOfferReader()
{
    replaceDescription(&m_offer, nullptr);
}

// Both the namespace and the name must match.
bool SessionOfferReader::matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    return wq_payload_element_is(WQ_NAMESPACE_MEDIA, uri, uriLength, name, nameLength, SESSION_OFFER);
}

void SessionOfferReader::elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                                      const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    // Inside a description every start goes to it, whatever its name.
    if (m_description.inProgress()) {
        m_description.elementStart(uri, uriLength, name, nameLength, attributes, attributeCount);
        return;
    }
    if (m_depth == 0) {
        // The top element starts afresh; anything but an offer is refused.
        m_description.discard();
        replaceDescription(&m_offer, nullptr);
        clearSessionOffer(&m_offer);
        m_error = true;
    }
    // A top element of another name keeps the error set. Its depth is still counted, so client,
    // turn or sessionDescription below it are read into the cleared record.
    if (m_depth == 0 && matches(uri, uriLength, name, nameLength)) {
        readResource(&m_offer.resource, attributes, attributeCount, &m_error);
    } else if (m_depth != 0 && wq_payload_name_is(name, nameLength, "client")) {
        for (uint32_t i = 0; i < attributeCount; ++i) {
            const Xml::XmlAttribute &a = attributes[i];
            if (wq_payload_name_is(a.name, a.nameLength, "name"))
                wq_payload_copy_text(m_offer.clientName, sizeof(m_offer.clientName), a.value, a.valueLength);
            else if (wq_payload_name_is(a.name, a.nameLength, "version"))
                wq_payload_copy_text(m_offer.clientVersion, sizeof(m_offer.clientVersion), a.value, a.valueLength);
            else if (wq_payload_name_is(a.name, a.nameLength, "latchVideoStreams")) {
                // latchVideoStreams is accepted in any letter case and can only turn the flag on.
                // disableDtlsAes needs an exact value, and the last one wins.
                if (wq_payload_bool_nocase(a.value, a.valueLength))
                    m_offer.latchVideoStreams = true;
            } else if (wq_payload_name_is(a.name, a.nameLength, "disableDtlsAes"))
                m_offer.disableDtlsAes = wq_payload_bool_exact(a.value, a.valueLength);
        }
    } else if (m_depth != 0 && wq_payload_name_is(name, nameLength, "turn")) {
        for (uint32_t i = 0; i < attributeCount; ++i) {
            const Xml::XmlAttribute &a = attributes[i];
            if (wq_payload_name_is(a.name, a.nameLength, "id")) {
                // A bad turn id fails the whole offer.
                if (!wq_payload_read_guid(&m_offer.turnId, a.value, a.valueLength))
                    m_error = true;
            } else if (wq_payload_name_is(a.name, a.nameLength, "ip")) {
                // A bad address is set back to absent, and the offer fails.
                if (!ipAddressParse(&m_offer.turnAddress, a.value, a.valueLength)) {
                    ipAddressInvalidate(&m_offer.turnAddress);
                    m_error = true;
                }
            }
        }
    } else if (m_depth != 0 && wq_payload_name_is(name, nameLength, SESSION_DESCRIPTION)) {
        // The description consumes its own end.
        m_description.start(uri, uriLength, name, nameLength, attributes, attributeCount);
        return;
    }
    // The top element and every child outside a description raise the depth. A description start
    // has already returned above.
    ++m_depth;
}

void SessionOfferReader::characters(const char *data, uint32_t length)
{
    // Text outside a description is dropped.
    if (m_description.inProgress())
        m_description.characters(data, length);
}

void SessionOfferReader::elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    endElement(&m_description, &m_depth, &m_offer, uri, uriLength, name, nameLength);
}

void SessionOfferReader::payloadComplete()
{
    endPayload(&m_description, &m_depth, &m_error);
}

void SessionOfferReader::payloadAborted()
{
    abortPayload(&m_description, &m_depth, &m_error);
}

// Not const, because the description moves out of the reader.
bool SessionOfferReader::getSessionOffer(SessionOffer *offer)
{
    return handOver(offer, &m_offer, m_error);
}

SessionAnswerReader::SessionAnswerReader(Xmpp::Jingle::SessionDescriptionReader *descriptionReader)
    : m_description(descriptionReader), m_error(true), m_depth(0), m_answer{}
{
}

SessionAnswerReader::~SessionAnswerReader()
{
    replaceDescription(&m_answer, nullptr);
}

bool SessionAnswerReader::matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    return wq_payload_element_is(WQ_NAMESPACE_MEDIA, uri, uriLength, name, nameLength, SESSION_ANSWER);
}

void SessionAnswerReader::elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                                       const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    if (m_description.inProgress()) {
        m_description.elementStart(uri, uriLength, name, nameLength, attributes, attributeCount);
        return;
    }
    if (m_depth == 0) {
        m_description.discard();
        replaceDescription(&m_answer, nullptr);
        // An answer has no client or turn children, so only the resource and a sessionDescription
        // are read.
        m_answer = SessionAnswer{};
        m_error = true;
    }
    if (m_depth == 0 && matches(uri, uriLength, name, nameLength)) {
        readResource(&m_answer.resource, attributes, attributeCount, &m_error);
    } else if (m_depth != 0 && wq_payload_name_is(name, nameLength, SESSION_DESCRIPTION)) {
        m_description.start(uri, uriLength, name, nameLength, attributes, attributeCount);
        return;
    }
    ++m_depth;
}

void SessionAnswerReader::characters(const char *data, uint32_t length)
{
    if (m_description.inProgress())
        m_description.characters(data, length);
}

void SessionAnswerReader::elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    endElement(&m_description, &m_depth, &m_answer, uri, uriLength, name, nameLength);
}

void SessionAnswerReader::payloadComplete()
{
    endPayload(&m_description, &m_depth, &m_error);
}

void SessionAnswerReader::payloadAborted()
{
    abortPayload(&m_description, &m_depth, &m_error);
}

bool SessionAnswerReader::getSessionAnswer(SessionAnswer *answer)
{
    return handOver(answer, &m_answer, m_error);
}

SessionMediaFailureReader::SessionMediaFailureReader() : m_failure{} {}

bool SessionMediaFailureReader::matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    return wq_payload_element_is(WQ_NAMESPACE_MEDIA, uri, uriLength, name, nameLength, SESSION_MEDIA_FAILURE);
}

void SessionMediaFailureReader::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                             uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                             uint32_t attributeCount)
{
    // Other elements leave the previous failure in place.
    if (!matches(uri, uriLength, name, nameLength))
        return;
    m_failure = SessionMediaFailure{};
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &a = attributes[i];
        // The conversion result is ignored, and a missing guid leaves the field cleared.
        if (wq_payload_name_is(a.name, a.nameLength, "guid"))
            wq_payload_read_guid(&m_failure.guid, a.value, a.valueLength);
    }
}

bool SessionMediaFailureReader::getSessionMediaFailure(SessionMediaFailure *failure) const
{
    *failure = m_failure;
    // The result is always true, because this reader keeps no error state.
    return true;
}

} // namespace WqMediaMessages
