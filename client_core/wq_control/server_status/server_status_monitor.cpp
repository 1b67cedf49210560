/*
 * Accepts server-status publish-subscribe items only from the expected publisher and passes them
 * on to ServerStatusReceiver. The receiver's parsed serverUp and serverDown reports are forwarded
 * to the handler. The expected publisher is the service given at construction or, when none was
 * given, the client's own JID.
 */
#include "client_core/wq_control/server_status/server_status_monitor.h"

#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/text_utils/wq_string_utils.h"
#include "protocols/xmpp/common_interface.h"

namespace ClientCore {
namespace WqControl {

namespace {
constexpr uint32_t OWN_JID_BYTES = 2048;
} // namespace

// A null service is kept as empty, which makes expectedPublisher fall back to the own JID.
ServerStatusMonitor::ServerStatusMonitor(Xmpp::CommonInterface *client, const char *service, const char *node,
                                         ServerStatusEventHandler *handler)
    : ServerStatusReceiver(client, service, node, true), m_client(client), m_service(service != nullptr ? service : ""),
      m_handler(handler)
{
    // Only now: an item may come at once.
    subscribe();
}

bool ServerStatusMonitor::expectedPublisher(const char *publisher, uint32_t length)
{
    if (publisher == nullptr || length == 0)
        return false;
    // Lengths must match before the case-insensitive comparison. A 10-byte publisher differing
    // from a 10-byte service only in letter case is accepted; an 11-byte one never is.
    if (!m_service.empty())
        return length == m_service.size() &&
               wq_string_compare_nocase_counted(publisher, length, m_service.c_str()) == 0;
    char own[OWN_JID_BYTES];
    // The value getJid returns is taken as the JID's length, so a null client or a zero result
    // rejects every publisher.
    const uint32_t ownLength = m_client != nullptr ? m_client->getJid(own, sizeof own) : 0;
    return ownLength != 0 && length == ownLength && wq_string_compare_nocase_counted(publisher, length, own) == 0;
}

void ServerStatusMonitor::itemStart(Xmpp::PubSubReceiverRegistration *registration, const char *publisher,
                                    uint32_t publisherLength, const char *id, uint32_t idLength)
{
    if (expectedPublisher(publisher, publisherLength)) {
        ServerStatusReceiver::itemStart(registration, publisher, publisherLength, id, idLength);
        return;
    }
    // Without the receiver's item start its payload counts as outside an
    // item and reports nothing.
    wq_printf("Server status item from %*.*s ignored: not the status node's service\n", publisherLength,
              publisherLength, publisher != nullptr ? publisher : "");
}

void ServerStatusMonitor::serverUp(const WqManagementClientMessages::ServerUp &)
{
    // Only the event reaches the handler; the record's contents are not passed on.
    m_handler->serverUp();
}

void ServerStatusMonitor::serverDown(uint32_t reason)
{
    m_handler->serverDown(reason);
}

} // namespace WqControl
} // namespace ClientCore
