#pragma once

#include <cstdint>

#include "protocols/jingle/reader.h"
#include "protocols/wq_control_messages/wq_media_messages_records.h"
#include "protocols/xmpp/xml/parser_client.h"
#include "protocols/xmpp/iq_handlers.h"

class TextWriter;

namespace WqMediaMessages {

// <sessionOffer xmlns=NS resource=".."><client name version [latchVideoStreams]
// [disableDtlsAes] /><turn [id] [ip] />[<sessionDescription>..</sessionDescription>]
// </sessionOffer>. ns null means the "/media" namespace. The description
// holds keys: callers must not log the text.
void writeSessionOffer(TextWriter &writer, const SessionOffer &offer, const char *ns = nullptr);

// <sessionAnswer xmlns=NS resource="..">[<sessionDescription>..</sessionDescription>]</sessionAnswer>
void writeSessionAnswer(TextWriter &writer, const SessionAnswer &answer, const char *ns = nullptr);

// The answers to offers and answers are empty IQ results: these write nothing.
void writeSessionOfferResponse(TextWriter &writer, const char *ns = nullptr);
void writeSessionAnswerResponse(TextWriter &writer, const char *ns = nullptr);

// <sessionMediaFailure xmlns=".." guid=".." />
void writeSessionMediaFailure(TextWriter &writer, const SessionMediaFailure &failure);

// Forwards one sessionDescription subtree to the Jingle description reader
// and takes the description when the subtree ends. Shared by the offer and
// answer readers.
class EmbeddedSessionDescription {
public:
    explicit EmbeddedSessionDescription(Xmpp::Jingle::SessionDescriptionReader *reader);
    ~EmbeddedSessionDescription();
    EmbeddedSessionDescription(const EmbeddedSessionDescription &) = delete;
    EmbeddedSessionDescription &operator=(const EmbeddedSessionDescription &) = delete;

    bool inProgress() const { return m_inProgress; }

    // Starts a description with the sessionDescription element itself.
    void start(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
               const Xml::XmlAttribute *attributes, uint32_t attributeCount);
    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount);
    void characters(const char *data, uint32_t length);
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);
    // Ends a description cut off by the end or abort of the payload; what
    // was read is discarded.
    void abort();

    // Hands over the finished description (null when none); the caller owns
    // it and frees it with SessionDescription::destroy.
    SessionDescription *take();
    // Frees a finished description nobody took.
    void discard();

private:
    Xmpp::Jingle::SessionDescriptionReader *m_reader;
    bool m_inProgress;
    uint32_t m_depth;
    SessionDescription *m_description;
};

// Reads a sessionOffer in the "/media" namespace (the bridge's side). Any
// other top element is refused (getter false, record cleared).
class SessionOfferReader : public Xml::XmlParserClient {
public:
    // descriptionReader is not owned and must outlive this reader.
    explicit SessionOfferReader(Xmpp::Jingle::SessionDescriptionReader *descriptionReader);
    ~SessionOfferReader() override;
    SessionOfferReader(const SessionOfferReader &) = delete;
    SessionOfferReader &operator=(const SessionOfferReader &) = delete;

    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void characters(const char *data, uint32_t length) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    void payloadComplete() override;
    void payloadAborted() override;

    // Copies the offer and hands over its description (the caller frees it;
    // a second call gets null). True when read without error: a good
    // resource, readable turn values and a complete payload.
    bool getSessionOffer(SessionOffer *offer);

private:
    EmbeddedSessionDescription m_description;
    bool m_error;
    uint32_t m_depth;  // open elements outside the description
    SessionOffer m_offer;
};

// Reads a sessionAnswer in the "/media" namespace (the client's side).
class SessionAnswerReader : public Xml::XmlParserClient {
public:
    explicit SessionAnswerReader(Xmpp::Jingle::SessionDescriptionReader *descriptionReader);
    ~SessionAnswerReader() override;
    SessionAnswerReader(const SessionAnswerReader &) = delete;
    SessionAnswerReader &operator=(const SessionAnswerReader &) = delete;

    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void characters(const char *data, uint32_t length) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    void payloadComplete() override;
    void payloadAborted() override;

    // As getSessionOffer.
    bool getSessionAnswer(SessionAnswer *answer);

private:
    EmbeddedSessionDescription m_description;
    bool m_error;
    uint32_t m_depth;  // open elements outside the description
    SessionAnswer m_answer;
};

// Reads sessionMediaFailure; records no errors.
class SessionMediaFailureReader : public Xml::XmlParserClient {
public:
    SessionMediaFailureReader();

    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void payloadComplete() override {}
    void payloadAborted() override {}

    // Copies the record; always true.
    bool getSessionMediaFailure(SessionMediaFailure *failure) const;

private:
    SessionMediaFailure m_failure;
};

// Response handlers of requests answered by an empty IQ result: they read
// nothing; getResponse returns the status. The requester implements
// responseComplete.
class SessionOfferResponseHandler : public Xmpp::IqResponseHandler {
public:
    uint32_t getResponse() const { return m_status; }
};

class ClientStreamAdvertisementResponseHandler : public Xmpp::IqResponseHandler {
public:
    uint32_t getResponse() const { return m_status; }
};

class StreamSelectionResponseHandler : public Xmpp::IqResponseHandler {
public:
    uint32_t getResponse() const { return m_status; }
};

class StreamConfigurationResponseHandler : public Xmpp::IqResponseHandler {
public:
    uint32_t getResponse() const { return m_status; }
};

} // namespace WqMediaMessages
