#include "protocols/xmpp/xml/parser.h"

#include <dlfcn.h>
#include <expat.h>

#include <climits>
#include <cstring>

namespace Xml {

namespace {

constexpr XML_Char NAMESPACE_SEPARATOR = ' ';
// expat takes the chunk length as an int; longer chunks go in slices.
constexpr uint32_t MAX_SLICE_BYTES = 1u << 30;

// Splits expat's "uri local" form at the first blank; a name without a
// blank has no namespace.
void splitName(const char *qualified, const char **uri, uint32_t *uriLength, const char **name,
               uint32_t *nameLength)
{
    const char *blank = std::strchr(qualified, NAMESPACE_SEPARATOR);
    if (blank == nullptr) {
        *uri = nullptr;
        *uriLength = 0;
        *name = qualified;
        *nameLength = static_cast<uint32_t>(std::strlen(qualified));
        return;
    }
    *uri = qualified;
    *uriLength = static_cast<uint32_t>(blank - qualified);
    *name = blank + 1;
    *nameLength = static_cast<uint32_t>(std::strlen(blank + 1));
}

// Newer expat (2.6.0, and Debian's 2.5.0 security updates whose version
// macros still say 2.5.0) holds back a token split across small reads until
// more data arrives, so a stanza whose end comes in a small read waits for
// the next bytes, on a quiet stream the next keepalive. A stream parser
// wants every complete stanza at once, so the deferral goes off where the
// library has the switch; it is looked up at run time because neither the
// header nor the version tells whether the installed library has it.
using ReparseDeferralSetter = XML_Bool (*)(XML_Parser, XML_Bool);

ReparseDeferralSetter reparseDeferralSetter()
{
    static const ReparseDeferralSetter setter =
        reinterpret_cast<ReparseDeferralSetter>(dlsym(RTLD_DEFAULT, "XML_SetReparseDeferralEnabled"));
    return setter;
}

} // namespace

void XmlParserClient::characters(const char *, uint32_t) {}

void XmlParserClient::elementEnd(const char *, uint32_t, const char *, uint32_t) {}

XmlParser::XmlParser()
    : m_parser(XML_ParserCreateNS(nullptr, NAMESPACE_SEPARATOR)), m_client(nullptr), m_resetPending(false),
      m_insideParse(false), m_errorReported(false), m_insideCdata(false), m_bytesFed(0),
      m_doctypeAllowed(false), m_doctypeRefused(false), m_tooManyAttributes(false)
{
    // The amplification limits of expat are on by default and stay so.
    installHandlers();
}

XmlParser::~XmlParser()
{
    if (m_parser != nullptr)
        XML_ParserFree(m_parser);
}

void XmlParser::installHandlers()
{
    if (m_parser == nullptr)
        return;
    // Called after every create and reset: expat's reset turns the
    // deferral back on.
    if (ReparseDeferralSetter setter = reparseDeferralSetter())
        setter(m_parser, XML_FALSE);
    XML_SetUserData(m_parser, this);
    XML_SetElementHandler(m_parser, &XmlParser::onElementStart, &XmlParser::onElementEnd);
    XML_SetCharacterDataHandler(m_parser, &XmlParser::onCharacters);
    XML_SetCdataSectionHandler(m_parser, &XmlParser::onCdataStart, &XmlParser::onCdataEnd);
    XML_SetStartDoctypeDeclHandler(m_parser, &XmlParser::onDoctypeStart);
}

bool XmlParser::parse(const char *data, uint32_t length, bool isFinal, int *errorCode, uint32_t *errorOffset)
{
    bool accepted = false;
    if (m_parser != nullptr) {
        m_insideParse = true;
        uint32_t done = 0;
        accepted = true;
        do {
            uint32_t slice = length - done;
            if (slice > MAX_SLICE_BYTES)
                slice = MAX_SLICE_BYTES;
            bool last = isFinal && done + slice == length;
            if (XML_Parse(m_parser, data + done, static_cast<int>(slice), last ? 1 : 0) != XML_STATUS_OK) {
                accepted = false;
                break;
            }
            done += slice;
        } while (done < length);
        m_insideParse = false;

        if (!accepted) {
            if (errorCode != nullptr)
                *errorCode = static_cast<int>(XML_GetErrorCode(m_parser));
            if (errorOffset != nullptr) {
                uint32_t offset = 0;
                if (!m_errorReported) {
                    XML_Index index = XML_GetCurrentByteIndex(m_parser) - static_cast<XML_Index>(m_bytesFed);
                    if (index > 0)
                        offset = index > static_cast<XML_Index>(length) ? length : static_cast<uint32_t>(index);
                }
                *errorOffset = offset;
            }
            m_errorReported = true;
        }
    } else {
        if (errorCode != nullptr)
            *errorCode = static_cast<int>(XML_ERROR_NO_MEMORY);
        if (errorOffset != nullptr)
            *errorOffset = 0;
        m_errorReported = true;
    }

    if (isFinal && m_client != nullptr)
        m_client->payloadComplete();

    m_bytesFed += length;

    if (m_resetPending) {
        m_resetPending = false;
        resetNow();
    }
    return accepted;
}

void XmlParser::reset()
{
    if (m_insideParse) {
        m_resetPending = true;
        return;
    }
    resetNow();
}

void XmlParser::resetNow()
{
    if (m_parser != nullptr) {
        XML_ParserReset(m_parser, nullptr);
        // expat's reset forgets the handlers and the user data.
        installHandlers();
    }
    m_errorReported = false;
    m_insideCdata = false;
    m_doctypeRefused = false;
    m_tooManyAttributes = false;
    m_bytesFed = 0;
}

void XmlParser::onElementStart(void *user, const char *qualified, const char **attributes)
{
    XmlParser *self = static_cast<XmlParser *>(user);

    // An element with more attributes than a client can receive is refused
    // whole: passing on only the first ones would let a stanza hide its
    // from, to, id or type behind them, and a stanza without from reads as
    // coming from the own server.
    uint32_t total = 0;
    while (attributes[2 * total] != nullptr)
        ++total;
    if (total > XML_MAX_ATTRIBUTES) {
        self->m_tooManyAttributes = true;
        XML_StopParser(self->m_parser, XML_FALSE);
        return;
    }
    if (self->m_client == nullptr)
        return;

    XmlAttribute records[XML_MAX_ATTRIBUTES];
    uint32_t count = 0;
    for (const char **pair = attributes; pair[0] != nullptr; pair += 2) {
        XmlAttribute &record = records[count++];
        splitName(pair[0], &record.uri, &record.uriLength, &record.name, &record.nameLength);
        record.value = pair[1];
        record.valueLength = static_cast<uint32_t>(std::strlen(pair[1]));
    }

    const char *uri;
    uint32_t uriLength;
    const char *name;
    uint32_t nameLength;
    splitName(qualified, &uri, &uriLength, &name, &nameLength);
    self->m_client->elementStart(uri, uriLength, name, nameLength, records, count);
}

void XmlParser::onElementEnd(void *user, const char *qualified)
{
    XmlParser *self = static_cast<XmlParser *>(user);
    // expat still reports the end of a refused empty element.
    if (self->m_client == nullptr || self->m_tooManyAttributes)
        return;
    const char *uri;
    uint32_t uriLength;
    const char *name;
    uint32_t nameLength;
    splitName(qualified, &uri, &uriLength, &name, &nameLength);
    self->m_client->elementEnd(uri, uriLength, name, nameLength);
}

void XmlParser::onCharacters(void *user, const char *data, int length)
{
    XmlParser *self = static_cast<XmlParser *>(user);
    if (self->m_client != nullptr && length > 0 && !self->m_tooManyAttributes)
        self->m_client->characters(data, static_cast<uint32_t>(length));
}

void XmlParser::onCdataStart(void *user)
{
    static_cast<XmlParser *>(user)->m_insideCdata = true;
}

void XmlParser::onCdataEnd(void *user)
{
    static_cast<XmlParser *>(user)->m_insideCdata = false;
}

void XmlParser::onDoctypeStart(void *user, const char *, const char *, const char *, int)
{
    XmlParser *self = static_cast<XmlParser *>(user);
    if (self->m_doctypeAllowed)
        return;
    self->m_doctypeRefused = true;
    XML_StopParser(self->m_parser, XML_FALSE);
}

} // namespace Xml
