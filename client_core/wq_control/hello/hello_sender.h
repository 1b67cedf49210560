#pragma once

// The hello: registers the signed-in client with its management server
// and tells it when to expect the next keepalive. Sent to one known server
// (the one the discovery chose, or one remembered) or to every component a
// plain component lookup finds.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "protocols/wq_management_client_messages/client_hello_messages.h"
#include "protocols/xmpp/services/component_lookup.h"

namespace Xmpp {
class CommonInterface;
}

namespace ClientCore {
namespace WqControl {

class ComponentFinder;

// The protocol version of this client's hello.
constexpr uint32_t HELLO_PROTOCOL_VERSION = 2;
// Keepalive intervals the owner gives: while running and while suspended.
constexpr uint32_t HELLO_KEEPALIVE_INTERVAL_S = 30;
constexpr uint32_t HELLO_SUSPENDED_KEEPALIVE_INTERVAL_S = 600;

// Failure reasons of HelloResponseEventHandler::failed.
enum HelloFailure : uint32_t {
    HELLO_FAILED_NO_SUCCESS = 0,     // no component, or only errors other than below
    HELLO_FAILED_NOT_ACCEPTABLE = 2, // a server refused this client or protocol
    HELLO_FAILED_NO_ANSWER = 3,      // a server did not answer (or the stream dropped)
};

// What a hello run reports, on XMPP client threads: response once per
// server that accepted, or failed once when none did. Never two calls at
// the same time.
class HelloResponseEventHandler {
public:
    virtual ~HelloResponseEventHandler() = default;
    // jid (length bytes, not terminated): the server that answered.
    virtual void response(const char *jid, uint32_t length,
                          const WqManagementClientMessages::ClientHelloResponse &answer) = 0;
    // reason: a HelloFailure.
    virtual void failed(uint32_t reason) = 0;
    // The run is over (after its last report, also when it reported
    // nothing): from now on the sender calls nothing. For owners that
    // must outlive every run they started.
    virtual void helloRunEnded() {}
};

class HelloRequest;

// One hello run. When send() returns true the sender deletes itself after
// its last report; when it returns false the owner deletes it and nothing
// is reported.
class HelloSender : public Xmpp::ComponentLookupResponseHandler {
public:
    // Known-server mode: one hello to serverJid. Neither pointer is owned;
    // both outlive the run. intervalS: the keepalive interval the client
    // will keep (the hello announces twice that).
    HelloSender(Xmpp::CommonInterface *xmpp, HelloResponseEventHandler *handler, const char *serverJid,
                uint32_t intervalS);
    // Lookup mode: a hello to every component that a lookup of the own
    // domain finds. finder (not owned) outlives the run.
    HelloSender(Xmpp::CommonInterface *xmpp, ComponentFinder *finder, HelloResponseEventHandler *handler,
                uint32_t intervalS);
    ~HelloSender() override;

    // Sends the hello (known-server mode) or starts the lookup. False when
    // it could not; then the owner deletes the sender.
    bool send();
    // Writes and sends one hello to jid; true when sent.
    bool sendHello(const char *jid, uint32_t length);

    // Xmpp::ComponentLookupResponseHandler (lookup mode)
    void found(const char *jid, uint32_t length) override;
    void finished() override;
    void failed() override {}

    // One hello ended (HelloRequest, XMPP client threads).
    void helloAnswered(const std::string &jid, uint32_t status,
                       const WqManagementClientMessages::ClientHelloResponse &answer);

private:
    // Counts one hello less; the caller that ends the run reports the
    // failure (if any) and deletes the sender.
    void endOne(std::unique_lock<std::mutex> &lock);

    Xmpp::CommonInterface *m_xmpp;
    HelloResponseEventHandler *m_handler;
    std::unique_ptr<Xmpp::ComponentLookupInterface> m_lookup;
    uint32_t m_intervalS;
    std::string m_serverJid;

    std::mutex m_mutex;
    uint32_t m_outstanding;
    bool m_lookupFinished;
    bool m_anySuccess;
    bool m_sawNoResponse;
    bool m_sawNotAcceptable;
};

} // namespace WqControl
} // namespace ClientCore
