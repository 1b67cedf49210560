#pragma once

#include <cstdint>
#include <string>

#include "protocols/jingle/reader.h"
#include "protocols/wq_control_messages/wq_media_messages_session.h"
#include "protocols/wq_control_messages/wq_media_messages_streams.h"
#include "protocols/wq_media_messages_v2/back_channel.h"
#include "protocols/wq_media_messages_v2/session.h"
#include "protocols/wq_media_messages_v2/stream_advertisement.h"
#include "protocols/wq_media_messages_v2/stream_selection.h"
#include "protocols/xmpp/iq_handlers.h"

namespace Xmpp {
class ClientInterface;
}

namespace ClientCore {
namespace WqControl {

// The media server's own requests of a media session: each request's first
// element picks the first reader that accepts it; the record read is handed
// to the session's companion for the changes thread (never to the session
// itself). Answers, from the request's recipient to its sender with its id:
//   - an empty result when the session took it;
//   - item-not-found (9) when no session has the request's GUID;
//   - forbidden (6) when the request did not come from the session's media
//     server (a forged answer would redirect the call's media);
//   - bad-request (3) when it could not be read;
//   - feature-not-implemented (5) when no reader knows the element.
// An aborted request is not answered. XMPP receive thread only.
class MediaRequestHandler : public Xmpp::IqRequestHandler {
public:
    void requestStarted() override;
    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void characters(const char *data, uint32_t length) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    void payloadComplete() override;
    void payloadAborted() override;

protected:
    explicit MediaRequestHandler(Xmpp::ClientInterface *xmpp);

    // The reader of a request whose first element this is; null: none.
    virtual Xml::XmlParserClient *choose(const char *uri, uint32_t uriLength, const char *name,
                                         uint32_t nameLength) = 0;
    // Completes the current reader and delivers its record: the answer's
    // condition (0 result).
    virtual uint32_t act() = 0;
    // Every element of the request after its first, with its depth (1 for
    // the first element's children).
    virtual void observe(uint32_t depth, const char *name, uint32_t nameLength);

    // The answer condition of a delivery.
    static uint32_t deliveryAnswer(uint32_t result);

    Xmpp::ClientInterface *const m_xmpp;
    Xml::XmlParserClient *m_current;
    std::string m_sender;

private:

    bool m_started;
    uint32_t m_depth;
};

// "/media": sessionAnswer, streamSelection, sessionMediaFailure.
class MediaMessageHandler : public MediaRequestHandler {
public:
    explicit MediaMessageHandler(Xmpp::ClientInterface *xmpp);

private:
    Xml::XmlParserClient *choose(const char *uri, uint32_t uriLength, const char *name,
                                 uint32_t nameLength) override;
    uint32_t act() override;
    void observe(uint32_t depth, const char *name, uint32_t nameLength) override;

    Xmpp::Jingle::SessionDescriptionReader m_descriptionReader;
    WqMediaMessages::SessionAnswerReader m_answerReader;
    WqMediaMessages::SelectedStreamConfigurationReader m_configurationReader;
    WqMediaMessages::StreamSelectionReader m_selectionReader;
    WqMediaMessages::SessionMediaFailureReader m_failureReader;
    // Streams of a selection, counted here: the reader keeps the first
    // three and a request with more is refused, not silently cut.
    uint32_t m_selectionStreams;
};

// "/mediav2": streamSelection, streamAdvertisement,
// backChannelStreamSelection, sessionAnswer.
class MediaMessageV2Handler : public MediaRequestHandler {
public:
    explicit MediaMessageV2Handler(Xmpp::ClientInterface *xmpp);

private:
    Xml::XmlParserClient *choose(const char *uri, uint32_t uriLength, const char *name,
                                 uint32_t nameLength) override;
    uint32_t act() override;

    Xmpp::Jingle::SessionDescriptionReader m_descriptionReader;
    WqMediaMessagesV2::StreamSelectionReader m_selectionReader;
    WqMediaMessagesV2::StreamAdvertisementReader m_advertisementReader;
    WqMediaMessagesV2::BackChannelStreamSelectionReader m_backChannelReader;
    WqMediaMessagesV2::SessionAnswerReader m_answerReader;
};

} // namespace WqControl
} // namespace ClientCore
