#pragma once

#include <cstdint>

#include "protocols/wq_control_messages/wq_media_messages_session.h"

class TextWriter;

namespace WqMediaMessagesV2 {

// The version 1 offer and answer under the "/mediav2" namespace.
void writeSessionOffer(TextWriter &writer, const WqMediaMessages::SessionOffer &offer);
void writeSessionAnswer(TextWriter &writer, const WqMediaMessages::SessionAnswer &answer);
// Empty IQ results: write nothing.
void writeSessionOfferResponse(TextWriter &writer);
void writeSessionAnswerResponse(TextWriter &writer);

class SessionOfferResponseHandler : public WqMediaMessages::SessionOfferResponseHandler {
};

// Wraps a version 1 reader: every callback goes to it, with the namespace
// "/mediav2" (exact match) handed on as "/media" so that it accepts the
// element; other namespaces pass unchanged.
template <typename V1Reader>
class RewritingReader : public Xml::XmlParserClient {
public:
    explicit RewritingReader(Xmpp::Jingle::SessionDescriptionReader *descriptionReader) : m_reader(descriptionReader)
    {
    }

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override
    {
        rewrite(&uri, &uriLength);
        m_reader.elementStart(uri, uriLength, name, nameLength, attributes, attributeCount);
    }
    void characters(const char *data, uint32_t length) override { m_reader.characters(data, length); }
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override
    {
        rewrite(&uri, &uriLength);
        m_reader.elementEnd(uri, uriLength, name, nameLength);
    }
    void payloadComplete() override { m_reader.payloadComplete(); }
    void payloadAborted() override { m_reader.payloadAborted(); }

protected:
    static void rewrite(const char **uri, uint32_t *uriLength);
    V1Reader m_reader;
};

// Reads a sessionOffer in "/mediav2" exactly as the version 1 reader reads
// one in "/media".
class SessionOfferReader : public RewritingReader<WqMediaMessages::SessionOfferReader> {
public:
    using RewritingReader::RewritingReader;
    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);
    // As WqMediaMessages::SessionOfferReader::getSessionOffer.
    bool getSessionOffer(WqMediaMessages::SessionOffer *offer) { return m_reader.getSessionOffer(offer); }
};

class SessionAnswerReader : public RewritingReader<WqMediaMessages::SessionAnswerReader> {
public:
    using RewritingReader::RewritingReader;
    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);
    bool getSessionAnswer(WqMediaMessages::SessionAnswer *answer) { return m_reader.getSessionAnswer(answer); }
};

// The namespace rewrite the version 2 readers apply.
void rewriteMediaV2Namespace(const char **uri, uint32_t *uriLength);

template <typename V1Reader>
void RewritingReader<V1Reader>::rewrite(const char **uri, uint32_t *uriLength)
{
    rewriteMediaV2Namespace(uri, uriLength);
}

} // namespace WqMediaMessagesV2
