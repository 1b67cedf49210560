/*
 * Routes each management-client IQ request to one reader, chosen by the request's first element,
 * and forwards every parse event of the request to that reader. On completion it turns the
 * reader's outcome into a stanza error condition and answers it through xmpp. The per-request
 * state is the chosen reader, whether the first element was seen, and the sender's address.
 * requestStarted resets that state, and payloadComplete or payloadAborted clears it again, so
 * events come as requestStarted, then element and character events, then one of those two.
 */
#include "client_core/wq_control/server_requests/management_message_handler.h"

#include "client_core/wq_control/lookups/branding_uri_lookup.h"
#include "client_core/wq_control/lookups/conference_uri_lookup.h"
#include "common/text_utils/wq_printf/wq_printf.h"
#include "protocols/xmpp/common_interface.h"
#include "protocols/xmpp/types.h"

namespace ClientCore {
namespace WqControl {

namespace {

// Unknown sessions and any value not listed both map to item-not-found, so only a completed lookup
// yields an empty result.
uint32_t completionAnswer(LookupCompletion completion)
{
    switch (completion) {
    case LOOKUP_COMPLETED:
        return Xmpp::STANZA_ERROR_NONE;
    case LOOKUP_WRONG_SENDER:
        return Xmpp::STANZA_ERROR_FORBIDDEN;
    case LOOKUP_UNKNOWN_SESSION:
    default:
        return Xmpp::STANZA_ERROR_ITEM_NOT_FOUND;
    }
}

} // namespace

ManagementMessageHandler::ManagementMessageHandler(Xmpp::CommonInterface *xmpp)
    : m_xmpp(xmpp), m_current(nullptr), m_started(false)
{
}

void ManagementMessageHandler::requestStarted()
{
    // A request that ended without its completion leaves nothing behind.
    if (m_current != nullptr)
        m_current->payloadAborted();
    m_current = nullptr;
    m_started = false;
    // Cleared here and filled again by readSender on the first element, so a request never
    // inherits the previous one's sender.
    m_sender.clear();
}

void ManagementMessageHandler::readSender()
{
    const char *from = nullptr;
    uint32_t fromLength = 0;
    m_xmpp->currentIq(&from, &fromLength, nullptr, nullptr, nullptr, nullptr, nullptr);
    // A null address is stored as an empty sender, and its length is ignored.
    m_sender.assign(from != nullptr ? from : "", from != nullptr ? fromLength : 0);
}

void ManagementMessageHandler::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                            uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                            uint32_t attributeCount)
{
    // Only the first element picks the reader; nested elements go straight to forwarding.
    if (!m_started) {
        m_started = true;
        readSender();
        if (WqManagementClientMessages::ConferenceUriLookupResultRequestReader::matches(uri, uriLength, name,
                                                                                       nameLength)) {
            // Reassigned from a fresh reader so nothing read by an earlier request remains in it.
            m_uriReader = WqManagementClientMessages::ConferenceUriLookupResultRequestReader();
            m_current = &m_uriReader;
        } else if (WqManagementClientMessages::BrandingResourceLocationLookupResultRequestReader::matches(
                       uri, uriLength, name, nameLength)) {
            m_brandingReader = WqManagementClientMessages::BrandingResourceLocationLookupResultRequestReader();
            m_current = &m_brandingReader;
        } else if (DirectoryResultReader::matches(uri, uriLength, name, nameLength)) {
            // The directory reader gets the sender before reading, since it delivers results while
            // it reads.
            m_directoryReader.setSender(m_sender.c_str());
            m_current = &m_directoryReader;
        } else {
            // m_current stays null, so the rest of the request is ignored and payloadComplete
            // answers feature-not-implemented.
            wq_printf("No parser available to handle message\n");
        }
    }
    // The root element itself is forwarded too.
    if (m_current != nullptr)
        m_current->elementStart(uri, uriLength, name, nameLength, attributes, attributeCount);
}

void ManagementMessageHandler::characters(const char *data, uint32_t length)
{
    if (m_current != nullptr)
        m_current->characters(data, length);
}

void ManagementMessageHandler::elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    if (m_current != nullptr)
        m_current->elementEnd(uri, uriLength, name, nameLength);
}

void ManagementMessageHandler::payloadAborted()
{
    // No answer: the stream that carried the request is gone.
    if (m_current != nullptr)
        m_current->payloadAborted();
    m_current = nullptr;
    m_started = false;
}

// Chooses by the reader's address. Anything that is neither the URI reader nor the branding reader
// is taken to be the directory reader, which holds because payloadComplete calls this only with a
// reader set.
uint32_t ManagementMessageHandler::act()
{
    if (m_current == &m_uriReader) {
        m_uriReader.payloadComplete();
        WqManagementClientMessages::UriLookupResult result{};
        // A reader that could not produce a result answers bad-request without touching any
        // lookup.
        if (!m_uriReader.getUriLookupResult(&result))
            return Xmpp::STANZA_ERROR_BAD_REQUEST;
        return completionAnswer(completeUriLookup(result, m_sender.c_str()));
    }
    if (m_current == &m_brandingReader) {
        m_brandingReader.payloadComplete();
        WqManagementClientMessages::BrandingResourceLookupResult result{};
        if (!m_brandingReader.getBrandingResourceLookupResult(&result))
            return Xmpp::STANZA_ERROR_BAD_REQUEST;
        return completionAnswer(completeBrandingLookup(result, m_sender.c_str()));
    }
    // Directory results are delivered while they are read.
    m_directoryReader.payloadComplete();
    return m_directoryReader.wrongSender() ? Xmpp::STANZA_ERROR_FORBIDDEN : Xmpp::STANZA_ERROR_NONE;
}

void ManagementMessageHandler::payloadComplete()
{
    // The answer is computed before the state is cleared, because act reads m_current.
    uint32_t condition =
        m_current == nullptr ? static_cast<uint32_t>(Xmpp::STANZA_ERROR_FEATURE_NOT_IMPLEMENTED) : act();
    m_current = nullptr;
    m_started = false;
    m_xmpp->answerCurrentIq(condition);
}

} // namespace WqControl
} // namespace ClientCore
