// How a SIP endpoint is named, found by a search, ordered and dumped.

#include <strings.h>

#include <cstring>

#include "client_core/models/sip_endpoint/model.h"
#include "common/text_utils/wq_printf/text_writer.h"
#include "common/text_utils/wq_string_utils.h"

namespace ClientCore {
namespace Models {

namespace {

// Shown in place of an empty URI by both getDisplayName forms, and so by writeDebug.
const char *const kUnnamed = "Unnamed endpoint";

// strncasecmp stops at a terminator, so a text shorter than the prefix fails, and a prefixLength
// of 0 always matches.
bool beginsWith(const char *text, const char *prefix, size_t prefixLength)
{
    return strncasecmp(text, prefix, prefixLength) == 0;
}

} // namespace

void SipEndpoint::getDisplayName(char *buffer, unsigned length)
{
    // A null buffer or a zero length writes nothing.
    if (!buffer || length == 0)
        return;
    wq_string_copy(buffer, length, m_sip.uri[0] != '\0' ? m_sip.uri : kUnnamed);
}

std::string SipEndpoint::getDisplayName()
{
    return m_sip.uri[0] != '\0' ? std::string(m_sip.uri) : std::string(kUnnamed);
}

bool SipEndpoint::matchesSearchString(const char *text)
{
    if (!text)
        return false;
    // strnlen scans at most SEARCH_TEXT_MAX + 1 characters. A 257-character text gives 257 and is
    // refused without reading the rest, while one of 256 is searched.
    size_t length = strnlen(text, SEARCH_TEXT_MAX + 1);
    if (length > SEARCH_TEXT_MAX)
        return false;
    // m_displayName is the resource name taken from info-changed events. An empty text has length
    // 0 and so matches every endpoint.
    return beginsWith(m_displayName, text, length) || beginsWith(m_sip.uri, text, length);
}

int32_t SipEndpoint::compare(Endpoint *other)
{
    // The low 32 bits of each time, subtracted as 32-bit values, so the
    // more recently used sorts first.
    uint32_t mine = static_cast<uint32_t>(m_lastUsed);
    uint32_t theirs = static_cast<uint32_t>(other->lastUsed());
    // The subtraction wraps before the cast. With mine 0xFFFFFFF0 and theirs 0x10 the difference
    // is 32, positive, so the other endpoint counts as more recent and this one sorts after it.
    int32_t difference = static_cast<int32_t>(theirs - mine);
    if (difference != 0)
        return difference;
    // A non-SIP endpoint with an equal time compares as equal.
    auto *sip = dynamic_cast<SipEndpoint *>(other);
    if (!sip)
        return 0;
    int order = strcmp(m_sip.uri, sip->m_sip.uri);
    // strcmp's result is reduced to -1, 0 or 1.
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

void SipEndpoint::getUriAndScreens(char *buffer, uint32_t size, uint32_t *screens) const
{
    // The buffer and screens are filled independently, each only when usable.
    if (buffer && size > 0)
        wq_string_copy(buffer, size, m_sip.uri);
    if (screens)
        *screens = m_sip.numScreens;
}

void SipEndpoint::writeDebug(TextWriter &writer)
{
    // Indexed by m_state, so the order must follow the STATE values 0 to 5.
    static const char *const states[] = {"  Nonexistent\n", "  Creating\n", "  Failure\n",
                                         "  Inactive\n",    "  Active\n",   "  Viewing\n"};
    writer.printf("  %s\n", getDisplayName().c_str());
    writer.printf("  Last used: %L64d\n", m_lastUsed);
    writer.printf("  SIP\n");
    writer.printf("  Num screens: %u\n", m_sip.numScreens);
    writer.printf("  URI: %s\n", m_sip.uri);
    writer.printf("  Connected: %u\n", m_connected ? 1u : 0u);
    // A state outside the enum writes no state line.
    if (m_state >= STATE_NONEXISTENT && m_state <= STATE_VIEWING)
        writer.writeString(states[m_state]);
    // activeEndpoint needs the events mutex, which is released before ServerObject::writeDebug
    // runs.
    m_user->lockEvents(__FILE__, __LINE__);
    bool active = m_root->activeEndpoint() == this;
    m_user->unlockEvents(__FILE__, __LINE__);
    if (active)
        writer.printf("  Active endpoint\n");
    if (m_becomingActive)
        writer.printf("  Becoming active endpoint\n");
    ServerObject::writeDebug(writer);
}

} // namespace Models
} // namespace ClientCore
