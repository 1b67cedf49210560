/*
 * Builds and parses the getBaseDomain request and its baseDomain answer in the authp client
 * namespace. The two write functions emit the XML through a TextWriter. BaseDomainRequestReader
 * records whether the element it last saw was the request. BaseDomainResponseHandler joins the
 * answer's text across characters callbacks, using a two-value state plus a depth counter so that
 * nested elements inside baseDomain don't end it early. The caller feeds parser callbacks in
 * document order and reads the result afterwards with getBaseDomain.
 */
#include "protocols/wq_authp_client_messages/base_domain_messages.h"

#include "common/text_utils/wq_printf.h"
#include "protocols/control_payload_values/control_payload_values.h"

namespace AuthpClientMessages {

namespace {
const char GET_BASE_DOMAIN[] = "getBaseDomain";
const char BASE_DOMAIN[] = "baseDomain";
enum State : uint32_t { STATE_OUTSIDE = 0, STATE_IN_BASE_DOMAIN = 1 };
} // namespace

void writeGetBaseDomain(TextWriter &writer)
{
    writer.printf("<getBaseDomain xmlns=\"%s\"/>", wq_namespace(WQ_NAMESPACE_AUTHP_CLIENT));
}

void writeBaseDomain(TextWriter &writer, const char *domain)
{
    writer.printf("<baseDomain xmlns=\"%s\">", wq_namespace(WQ_NAMESPACE_AUTHP_CLIENT));
    writer.writeXmlEscapedString(domain != nullptr ? domain : "");
    writer.writeString("</baseDomain>");
}

BaseDomainRequestReader::BaseDomainRequestReader() : m_matched(false) {}

bool BaseDomainRequestReader::matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    return wq_payload_element_is(WQ_NAMESPACE_AUTHP_CLIENT, uri, uriLength, name, nameLength, GET_BASE_DOMAIN);
}

void BaseDomainRequestReader::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                           uint32_t nameLength, const Xml::XmlAttribute *, uint32_t)
{
    // Overwritten on every element start, so any element arriving after getBaseDomain leaves the
    // flag false.
    m_matched = matches(uri, uriLength, name, nameLength);
}

BaseDomainResponseHandler::BaseDomainResponseHandler() : m_state(STATE_OUTSIDE), m_depth(0) {}

void BaseDomainResponseHandler::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                             uint32_t nameLength, const Xml::XmlAttribute *, uint32_t)
{
    // Inside baseDomain every further start, whatever its name, only deepens the nesting, and its
    // text still reaches characters and is appended.
    if (m_state == STATE_IN_BASE_DOMAIN) {
        ++m_depth;
        return;
    }
    if (wq_payload_element_is(WQ_NAMESPACE_AUTHP_CLIENT, uri, uriLength, name, nameLength, BASE_DOMAIN)) {
        m_state = STATE_IN_BASE_DOMAIN;
        m_depth = 0;
    }
}

void BaseDomainResponseHandler::characters(const char *data, uint32_t length)
{
    if (m_state == STATE_IN_BASE_DOMAIN)
        wq_payload_append_capped(m_domain, data, length, "base domain");
}

void BaseDomainResponseHandler::elementEnd(const char *, uint32_t, const char *, uint32_t)
{
    if (m_state != STATE_IN_BASE_DOMAIN)
        return;
    // Depth 0 means this end closes baseDomain itself. Example: baseDomain, x, /x, /baseDomain
    // takes depth from 0 to 1 and back to 0, then to OUTSIDE, and the text of x is kept too.
    if (m_depth == 0)
        m_state = STATE_OUTSIDE;
    else
        --m_depth;
}

uint32_t BaseDomainResponseHandler::getBaseDomain(std::string *domain) const
{
    *domain = m_domain;
    return m_status;
}

} // namespace AuthpClientMessages
