/*
 * Checks whether a pubsub item's publisher, given as pointer and length without a terminator, is
 * the own account's JID or a given service, letter case aside. A service also matches the
 * publisher's bare part, the text before the resource slash.
 */
#include "client_core/wq_control/lists/publisher_check.h"

#include <cstring>

#include "common/text_utils/wq_string_utils.h"
#include "protocols/xmpp/common_interface.h"

namespace ClientCore {
namespace WqControl {

namespace {

constexpr uint32_t OWN_JID_BYTES = 257;

} // namespace

bool publishedByOwnAccount(Xmpp::CommonInterface *xmpp, const char *publisher, uint32_t length, bool acceptEmpty)
{
    if (publisher == nullptr || length == 0)
        return acceptEmpty;
    if (xmpp == nullptr)
        return false;
    char own[OWN_JID_BYTES];
    uint32_t ownLength = xmpp->getJid(own, sizeof(own));
    // A zero length, or one that fills the whole buffer, counts as unknown, so a JID that may have
    // been cut short never matches.
    if (ownLength == 0 || ownLength >= sizeof(own))
        return false;
    return length == ownLength && wq_string_compare_nocase_counted(publisher, length, own) == 0;
}

bool publishedByService(const char *service, const char *publisher, uint32_t length)
{
    if (service == nullptr || service[0] == 0 || publisher == nullptr)
        return false;
    const uint32_t serviceLength = static_cast<uint32_t>(std::strlen(service));
    // The bare part: up to the resource's slash.
    const void *slash = std::memchr(publisher, '/', length);
    const uint32_t bare = slash != nullptr ? static_cast<uint32_t>(static_cast<const char *>(slash) - publisher)
                                           : length;
    // Example: with service "pubsub.host" (11 bytes), the publisher "pubsub.host/r1" (14 bytes)
    // fails the first test, but its bare part of 11 bytes matches.
    return (length == serviceLength && wq_string_compare_nocase_counted(publisher, length, service) == 0) ||
           (bare == serviceLength && wq_string_compare_nocase_counted(publisher, bare, service) == 0);
}

} // namespace WqControl
} // namespace ClientCore
