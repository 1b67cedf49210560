#pragma once

// Who may publish the items a receiver reads. The XMPP client's routing
// already picks a registration only for events from its service (or, for
// the own account's nodes, from the account or its server); receivers
// check again with the publisher the item came with, so that a node name
// shared with another registration or a routing change cannot hand them a
// stranger's items.

#include <cstdint>

namespace Xmpp {
class CommonInterface;
}

namespace ClientCore {
namespace WqControl {

// True when publisher is the own account's bare JID, letter case aside.
// With acceptEmpty an empty publisher counts too: the items an items
// request fetched from the own account arrive without one (the account's
// own server answers for it).
bool publishedByOwnAccount(Xmpp::CommonInterface *xmpp, const char *publisher, uint32_t length, bool acceptEmpty);

// True when publisher is service, as a bare or full JID, letter case
// aside. An empty service accepts nobody.
bool publishedByService(const char *service, const char *publisher, uint32_t length);

} // namespace WqControl
} // namespace ClientCore
