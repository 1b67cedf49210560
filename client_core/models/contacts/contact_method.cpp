/*
 * Converts between contact-method types, protocol numbers and roster presence values. It also
 * writes a method's address into caller buffers, either bare or with a scheme prefix chosen by its
 * type.
 */
#include "client_core/models/contacts/contact_method.h"

#include "common/text_utils/wq_string_utils.h"

namespace ClientCore {
namespace Models {

namespace {

const char *schemeOf(uint32_t type)
{
    switch (type) {
    case CONTACT_METHOD_TYPE_XMPP:
        return "xmpp:";
    case CONTACT_METHOD_TYPE_SIP:
        return "sip:";
    case CONTACT_METHOD_TYPE_PHONE:
        return "phone:";
    case CONTACT_METHOD_TYPE_MAILTO:
        return "mailto:";
    case CONTACT_METHOD_TYPE_MEETING:
        return "meeting:";
    default:
        return "";
    }
}

} // namespace

// Example: roster value 6 is outside the listed cases and gives CONTACT_PRESENCE_UNKNOWN.
uint32_t mapContactPresence(uint32_t rosterPresence)
{
    switch (rosterPresence) {
    case 0:
        return CONTACT_PRESENCE_UNAVAILABLE;
    case 3:
        return CONTACT_PRESENCE_DO_NOT_DISTURB;
    case 1:
    case 2:
    case 4:
    case 5:
        return CONTACT_PRESENCE_AVAILABLE;
    default:
        return CONTACT_PRESENCE_UNKNOWN;
    }
}

bool contactMethodTypeToProtocol(uint32_t type, uint32_t *protocol)
{
    // Types up to MAILTO use the same numbers as protocols and pass through unchanged; for a
    // larger type the function returns false and leaves *protocol untouched.
    if (type > CONTACT_METHOD_TYPE_MAILTO)
        return false;
    *protocol = type;
    return true;
}

uint32_t contactMethodTypeFromProtocol(uint32_t protocol)
{
    // Protocols 1 to 4 map back to the same type number; 0 and anything above 4 become untyped.
    return protocol >= 1 && protocol <= 4 ? protocol : CONTACT_METHOD_TYPE_UNTYPED;
}

uint32_t ContactMethod::copyUri(char *buffer, uint32_t size) const
{
    return wq_string_copy_n(buffer, size, m_uri.data(), static_cast<uint32_t>(m_uri.size()));
}

std::string ContactMethod::formatUri() const
{
    return std::string(schemeOf(m_type)) + m_uri;
}

uint32_t ContactMethod::formatUri(char *buffer, uint32_t size) const
{
    std::string text = formatUri();
    return wq_string_copy_n(buffer, size, text.data(), static_cast<uint32_t>(text.size()));
}

} // namespace Models
} // namespace ClientCore
