#pragma once

// The management server's status node, as the hello answer names it
// (publish-subscribe service and node): serverUp and serverDown items,
// taken only from the service the node was subscribed at.

#include <cstdint>
#include <string>

#include "protocols/wq_management_client_messages/server_status_receiver.h"

namespace ClientCore {
namespace WqControl {

// Called on the XMPP receive thread.
class ServerStatusEventHandler {
public:
    virtual ~ServerStatusEventHandler() = default;
    virtual void serverUp() = 0;
    // reason: a WqManagementClientMessages::ServerDownReason.
    virtual void serverDown(uint32_t reason) = 0;
};

// Subscribes at construction, once fully built; the owner calls
// unsubscribe() before deleting it. An item whose publisher is not the
// subscribed service (the own account when the node is on the own
// account's service) is read by nobody: anybody able to get a message
// with such an item delivered could otherwise make the client drop its
// server and start discovery again, as often as he liked.
class ServerStatusMonitor : public WqManagementClientMessages::ServerStatusReceiver {
public:
    // client and handler are not owned and outlive the monitor. service
    // null or empty: the own account's service.
    ServerStatusMonitor(Xmpp::CommonInterface *client, const char *service, const char *node,
                        ServerStatusEventHandler *handler);

    void itemStart(Xmpp::PubSubReceiverRegistration *registration, const char *publisher, uint32_t publisherLength,
                   const char *id, uint32_t idLength) override;
    void serverUp(const WqManagementClientMessages::ServerUp &record) override;
    void serverDown(uint32_t reason) override;

private:
    bool expectedPublisher(const char *publisher, uint32_t length);

    Xmpp::CommonInterface *m_client;
    std::string m_service;
    ServerStatusEventHandler *m_handler;
};

} // namespace WqControl
} // namespace ClientCore
