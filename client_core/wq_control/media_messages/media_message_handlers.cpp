/*
 * Turns incoming media IQ requests into deliveries to media sessions. At the first element of a
 * request, the subclass's choose picks one XML reader, and every later parse event is forwarded to
 * it; deeper elements are also shown to observe with their depth. On payloadComplete, the
 * subclass's act reads the parsed message and delivers it to the session named in it, together
 * with the IQ's sender. The delivery outcome becomes the stanza error answered on the IQ.
 * MediaMessageHandler serves the first message set and MediaMessageV2Handler the second.
 * Per-request state is reset when a request starts, completes or aborts.
 */
#include "client_core/wq_control/media_messages/media_message_handlers.h"

#include <cstring>

#include "client_core/wq_control/media_session/session_changes.h"
#include "common/session_description/session_description.h"
#include "common/text_utils/wq_printf/wq_printf.h"
#include "protocols/xmpp/client/interface.h"
#include "protocols/xmpp/types.h"

namespace ClientCore {
namespace WqControl {

// m_current stays null until the first element picks a reader, and m_started tells whether that
// first element has been seen.
MediaRequestHandler::MediaRequestHandler(Xmpp::ClientInterface *xmpp)
    : m_xmpp(xmpp), m_current(nullptr), m_started(false), m_depth(0)
{
}

void MediaRequestHandler::requestStarted()
{
    // A request that ended without its completion leaves nothing behind.
    if (m_current != nullptr)
        m_current->payloadAborted();
    m_current = nullptr;
    m_started = false;
    m_depth = 0;
    m_sender.clear();
}

// The base class ignores nested elements; only MediaMessageHandler overrides this to count
// streams.
void MediaRequestHandler::observe(uint32_t, const char *, uint32_t) {}

void MediaRequestHandler::elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                                       const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    if (!m_started) {
        m_started = true;
        const char *from = nullptr;
        uint32_t fromLength = 0;
        // The IQ's from is copied with its given length into m_sender, which every delivery in act
        // compares against the session's server; a missing from gives an empty sender.
        m_xmpp->currentIq(&from, &fromLength, nullptr, nullptr, nullptr, nullptr, nullptr);
        m_sender.assign(from != nullptr ? from : "", from != nullptr ? fromLength : 0);
        m_current = choose(uri, uriLength, name, nameLength);
        if (m_current == nullptr)
            wq_printf("No parser available to handle message\n");
    } else {
        // The depth is taken before the increment: the root element is 0, its children 1, their
        // children 2.
        observe(m_depth, name, nameLength);
    }
    ++m_depth;
    if (m_current != nullptr)
        m_current->elementStart(uri, uriLength, name, nameLength, attributes, attributeCount);
}

void MediaRequestHandler::characters(const char *data, uint32_t length)
{
    if (m_current != nullptr)
        m_current->characters(data, length);
}

void MediaRequestHandler::elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    // The guard keeps an unmatched end from wrapping the unsigned depth.
    if (m_depth != 0)
        --m_depth;
    if (m_current != nullptr)
        m_current->elementEnd(uri, uriLength, name, nameLength);
}

void MediaRequestHandler::payloadAborted()
{
    // No answer: the stream that carried the request is gone.
    if (m_current != nullptr)
        m_current->payloadAborted();
    m_current = nullptr;
    m_started = false;
    m_depth = 0;
}

// Maps a delivery outcome to the IQ answer: taken gives no error, wrong sender gives forbidden,
// and no session or any unknown value gives item-not-found.
uint32_t MediaRequestHandler::deliveryAnswer(uint32_t result)
{
    switch (result) {
    case DELIVERY_TAKEN:
        return Xmpp::STANZA_ERROR_NONE;
    case DELIVERY_WRONG_SENDER:
        return Xmpp::STANZA_ERROR_FORBIDDEN;
    case DELIVERY_NO_SESSION:
    default:
        return Xmpp::STANZA_ERROR_ITEM_NOT_FOUND;
    }
}

void MediaRequestHandler::payloadComplete()
{
    // With no reader chosen, the request is answered feature-not-implemented and act is never
    // called, so act may assume m_current is set. The state is reset before answering.
    uint32_t condition =
        m_current == nullptr ? static_cast<uint32_t>(Xmpp::STANZA_ERROR_FEATURE_NOT_IMPLEMENTED) : act();
    m_current = nullptr;
    m_started = false;
    m_depth = 0;
    m_xmpp->answerCurrentIq(condition);
}

// --- "/media" ----------------------------------------------------------------

MediaMessageHandler::MediaMessageHandler(Xmpp::ClientInterface *xmpp)
    : MediaRequestHandler(xmpp), m_answerReader(&m_descriptionReader), m_selectionReader(&m_configurationReader),
      m_selectionStreams(0)
{
}

Xml::XmlParserClient *MediaMessageHandler::choose(const char *uri, uint32_t uriLength, const char *name,
                                                  uint32_t nameLength)
{
    // The stream count is per request, so it restarts whenever a new root element is chosen.
    m_selectionStreams = 0;
    if (WqMediaMessages::SessionAnswerReader::matches(uri, uriLength, name, nameLength))
        return &m_answerReader;
    if (WqMediaMessages::StreamSelectionReader::matches(uri, uriLength, name, nameLength))
        return &m_selectionReader;
    if (WqMediaMessages::SessionMediaFailureReader::matches(uri, uriLength, name, nameLength))
        return &m_failureReader;
    return nullptr;
}

void MediaMessageHandler::observe(uint32_t depth, const char *name, uint32_t nameLength)
{
    // Counts only stream elements at depth 2 under a stream selection. For example, the selection
    // root is 0, its child 1, and each stream inside that child 2; act compares this count with
    // MEDIA_MAX_SELECTED_STREAMS.
    static const char STREAM[] = "stream";
    if (m_current == &m_selectionReader && depth == 2 && nameLength == sizeof(STREAM) - 1 &&
        std::memcmp(name, STREAM, nameLength) == 0)
        ++m_selectionStreams;
}

uint32_t MediaMessageHandler::act()
{
    if (m_current == &m_answerReader) {
        // The base handler does not forward payloadComplete, so each reader is completed here
        // before its result is read.
        m_answerReader.payloadComplete();
        WqMediaMessages::SessionAnswer answer{};
        if (!m_answerReader.getSessionAnswer(&answer)) {
            // A rejected answer may still carry a partly built description, which is destroyed so
            // it is not leaked.
            SessionDescription::destroy(answer.sessionDescription);
            return Xmpp::STANZA_ERROR_BAD_REQUEST;
        }
        return deliveryAnswer(deliverSessionAnswer(answer.resource, m_xmpp, m_sender.c_str(), answer.sessionDescription));
    }
    if (m_current == &m_selectionReader) {
        m_selectionReader.payloadComplete();
        WqMediaMessages::StreamSelection selection;
        // A selection that parses but names more streams than MEDIA_MAX_SELECTED_STREAMS is
        // refused as bad-request; with a maximum of 4, five streams fail.
        if (!m_selectionReader.getStreamSelection(&selection) ||
            m_selectionStreams > WqMediaMessages::MEDIA_MAX_SELECTED_STREAMS)
            return Xmpp::STANZA_ERROR_BAD_REQUEST;
        return deliveryAnswer(deliverStreamSelectionV1(selection.source, m_xmpp, m_sender.c_str(), selection));
    }
    // Since m_current is non-null and neither of the readers above, it can only be the failure
    // reader here.
    m_failureReader.payloadComplete();
    WqMediaMessages::SessionMediaFailure failure{};
    m_failureReader.getSessionMediaFailure(&failure);
    // A failure without a session GUID cannot name a session, so it is answered bad-request.
    if (wq_guid_null(&failure.guid))
        return Xmpp::STANZA_ERROR_BAD_REQUEST;
    return deliveryAnswer(deliverSessionMediaFailure(failure.guid, m_xmpp, m_sender.c_str()));
}

// --- "/mediav2" --------------------------------------------------------------

MediaMessageV2Handler::MediaMessageV2Handler(Xmpp::ClientInterface *xmpp)
    : MediaRequestHandler(xmpp), m_answerReader(&m_descriptionReader)
{
}

Xml::XmlParserClient *MediaMessageV2Handler::choose(const char *uri, uint32_t uriLength, const char *name,
                                                    uint32_t nameLength)
{
    if (WqMediaMessagesV2::StreamSelectionReader::matches(uri, uriLength, name, nameLength))
        return &m_selectionReader;
    if (WqMediaMessagesV2::StreamAdvertisementReader::matches(uri, uriLength, name, nameLength))
        return &m_advertisementReader;
    if (WqMediaMessagesV2::BackChannelStreamSelectionReader::matches(uri, uriLength, name, nameLength))
        return &m_backChannelReader;
    if (WqMediaMessagesV2::SessionAnswerReader::matches(uri, uriLength, name, nameLength))
        return &m_answerReader;
    return nullptr;
}

uint32_t MediaMessageV2Handler::act()
{
    // Unlike the first message set, every reader is completed up front before its type is tested.
    m_current->payloadComplete();
    if (m_current == &m_selectionReader) {
        WqMediaMessagesV2::StreamSelection selection;
        if (!m_selectionReader.getStreamSelection(&selection))
            return Xmpp::STANZA_ERROR_BAD_REQUEST;
        return deliveryAnswer(deliverStreamSelection(selection.call, m_xmpp, m_sender.c_str(), selection));
    }
    if (m_current == &m_advertisementReader) {
        WqMediaMessagesV2::StreamAdvertisement advertisement;
        if (!m_advertisementReader.getStreamAdvertisement(&advertisement))
            return Xmpp::STANZA_ERROR_BAD_REQUEST;
        return deliveryAnswer(
            deliverStreamAdvertisement(advertisement.call, m_xmpp, m_sender.c_str(), advertisement));
    }
    if (m_current == &m_backChannelReader) {
        WqMediaMessagesV2::BackChannelStreamSelection selection;
        if (!m_backChannelReader.getBackChannelStreamSelection(&selection))
            return Xmpp::STANZA_ERROR_BAD_REQUEST;
        return deliveryAnswer(
            deliverBackChannelStreamSelection(selection.call, m_xmpp, m_sender.c_str(), selection));
    }
    // Only the session answer reader remains at this point; a failed parse destroys any partial
    // description, as in the first message set.
    WqMediaMessages::SessionAnswer answer{};
    if (!m_answerReader.getSessionAnswer(&answer)) {
        SessionDescription::destroy(answer.sessionDescription);
        return Xmpp::STANZA_ERROR_BAD_REQUEST;
    }
    return deliveryAnswer(deliverSessionAnswer(answer.resource, m_xmpp, m_sender.c_str(), answer.sessionDescription));
}

} // namespace WqControl
} // namespace ClientCore
