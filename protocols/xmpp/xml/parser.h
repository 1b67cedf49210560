#pragma once

#include <cstdint>

#include "protocols/xmpp/xml/parser_client.h"

struct XML_ParserStruct;

namespace Xml {

// A thin wrapper over a namespace-aware expat parser that turns expat's
// callbacks into calls on one XmlParserClient. Input is fed in chunks of any
// size; a chunk boundary may fall anywhere, even inside a tag.
//
// Safety: expat's entity-amplification limits stay on, and by default a
// document type declaration stops the parse (an XMPP stream must not carry
// one, RFC 6120 section 11.1); doctypeRefused() then tells the caller why
// parse failed. Readers of local files that may carry a DOCTYPE can allow it
// with setDoctypeAllowed(true).
//
// A parser and its client are used by one thread at a time.
class XmlParser {
public:
    // Creates the expat parser (blank as namespace separator, no fixed
    // encoding). The client starts out null. If expat cannot allocate, every
    // parse fails (valid() is false).
    XmlParser();
    ~XmlParser();

    XmlParser(const XmlParser &) = delete;
    XmlParser &operator=(const XmlParser &) = delete;

    // True when the expat parser exists.
    bool valid() const { return m_parser != nullptr; }

    // Sets the sink (not owned); null drops every callback. Any time.
    void setClient(XmlParserClient *client) { m_client = client; }
    XmlParserClient *client() const { return m_client; }

    // Feeds one chunk. isFinal marks the last chunk of the document; the
    // client's payloadComplete is then called whether the chunk parsed or
    // not. On failure *errorCode (when not null) receives expat's
    // XML_Error and *errorOffset (when not null) the byte offset of the
    // failure inside this chunk, or 0 when an earlier chunk had already
    // failed. Returns true when expat accepted the chunk. After a failure
    // every further chunk fails until reset().
    bool parse(const char *data, uint32_t length, bool isFinal, int *errorCode, uint32_t *errorOffset);

    // Makes the parser ready for a new document; the client stays. Called
    // from inside a callback, it takes effect once the current chunk has
    // been parsed to its end.
    void reset();

    // Allows or refuses (the default) a document type declaration.
    void setDoctypeAllowed(bool allowed) { m_doctypeAllowed = allowed; }

    // True when the last failure was a refused document type declaration;
    // cleared by reset().
    bool doctypeRefused() const { return m_doctypeRefused; }

    // True when the last failure was an element with more than
    // XML_MAX_ATTRIBUTES attributes, which is refused; cleared by reset().
    bool tooManyAttributes() const { return m_tooManyAttributes; }

    // Bytes given to parse since creation or the last reset.
    uint32_t bytesFed() const { return m_bytesFed; }

    // True between the start and the end of a CDATA section.
    bool insideCdata() const { return m_insideCdata; }

private:
    void installHandlers();
    void resetNow();

    static void onElementStart(void *user, const char *name, const char **attributes);
    static void onElementEnd(void *user, const char *name);
    static void onCharacters(void *user, const char *data, int length);
    static void onCdataStart(void *user);
    static void onCdataEnd(void *user);
    static void onDoctypeStart(void *user, const char *name, const char *systemId, const char *publicId,
                               int hasInternalSubset);

    XML_ParserStruct *m_parser;
    XmlParserClient *m_client;
    bool m_resetPending;
    bool m_insideParse;
    bool m_errorReported;
    bool m_insideCdata;
    uint32_t m_bytesFed;
    bool m_doctypeAllowed;
    bool m_doctypeRefused;
    bool m_tooManyAttributes;
};

} // namespace Xml
