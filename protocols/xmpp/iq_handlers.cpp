/*
 * Supplies the default behaviour of IqResponseHandler. It records each answer's outcome in
 * m_status, m_errorType and m_errorText. noResponse, payloadAborted and payloadComplete each end
 * in responseComplete.
 */
#include "protocols/xmpp/iq_handlers.h"

namespace Xmpp {

namespace {
// Error texts are capped: they arrive from the network.
constexpr size_t ERROR_TEXT_MAX_BYTES = 65536;
} // namespace

IqResponseHandler::IqResponseHandler() : m_status(STANZA_ERROR_NONE), m_errorType(STANZA_ERROR_TYPE_NONE) {}

IqResponseHandler::~IqResponseHandler() = default;

// Only the status is cleared; the type and text of an earlier error stay until the next error
// overwrites them.
void IqResponseHandler::reset(uint32_t)
{
    m_status = STANZA_ERROR_NONE;
}

// Does not complete the request itself, because payloadComplete follows an error answer.
void IqResponseHandler::errorResponse(uint32_t, uint32_t errorType, uint32_t condition, const char *text)
{
    // An error answer never reads as success, whatever the peer sent.
    m_status = condition == STANZA_ERROR_NONE ? STANZA_ERROR_UNDEFINED_CONDITION : condition;
    m_errorType = errorType;
    m_errorText.assign(text != nullptr ? text : "");
    if (m_errorText.size() > ERROR_TEXT_MAX_BYTES)
        m_errorText.resize(ERROR_TEXT_MAX_BYTES);
}

// Completes at once, because no payload or payloadComplete follows a time-out or a dropped
// connection.
void IqResponseHandler::noResponse(uint32_t)
{
    m_status = STANZA_ERROR_NO_RESPONSE;
    m_errorType = STANZA_ERROR_TYPE_CANCEL;
    m_errorText = "No response to request";
    responseComplete();
}

// Left empty so that plain handlers drop the payload of a result.
void IqResponseHandler::elementStart(const char *, uint32_t, const char *, uint32_t, const Xml::XmlAttribute *,
                                     uint32_t)
{
}

void IqResponseHandler::payloadComplete()
{
    responseComplete();
}

void IqResponseHandler::payloadAborted()
{
    m_status = STANZA_ERROR_STREAM_ABORTED;
    m_errorType = STANZA_ERROR_TYPE_CANCEL;
    m_errorText = "Receive stream aborted";
    responseComplete();
}

} // namespace Xmpp
