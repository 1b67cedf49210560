#pragma once

// The root's handlers of the connection sequence's reports. They are small
// members rather than bases of the root because the pre-hello, hello, TURN
// and keepalive reports share operation names (failed) with different
// meanings; each forwards to the root's own step.

#include "client_core/models/user_models/user_models.h"

namespace ClientCore {
namespace Models {

class UserModels::PreHelloEvents : public WqControl::PreHelloResponseEventHandler {
public:
    explicit PreHelloEvents(UserModels *root) : m_root(root) {}
    void serverChosen(const char *jid) override { m_root->discoveryChose(jid); }
    void failed(uint32_t reason) override { m_root->discoveryFailed(reason); }

private:
    UserModels *m_root;
};

class UserModels::HelloEvents : public WqControl::HelloResponseEventHandler {
public:
    explicit HelloEvents(UserModels *root) : m_root(root) {}
    void response(const char *jid, uint32_t length,
                  const WqManagementClientMessages::ClientHelloResponse &answer) override
    {
        m_root->helloAnswered(jid, length, answer);
    }
    void failed(uint32_t reason) override { m_root->helloFailed(reason); }
    void helloRunEnded() override { m_root->m_helloRuns.fetch_sub(1); }

private:
    UserModels *m_root;
};

class UserModels::KeepaliveEvents : public WqControl::KeepaliveEventHandler {
public:
    explicit KeepaliveEvents(UserModels *root) : m_root(root) {}
    void failed() override { m_root->keepaliveFailed(); }

private:
    UserModels *m_root;
};

// One TURN server request's answer: hands the servers to the root (and the
// media bridge) and deletes itself.
class UserModels::TurnServerGetter : public WqControl::TurnServerResponseHandler {
public:
    explicit TurnServerGetter(UserModels *root) : m_root(root) {}
    void succeeded(const WqManagementClientMessages::TurnServerResponse &servers) override
    {
        m_root->turnAnswered(servers.serverCount != 0 ? &servers : nullptr);
        delete this;
    }
    void failed(uint32_t) override
    {
        m_root->turnAnswered(nullptr);
        delete this;
    }

private:
    UserModels *m_root;
};

} // namespace Models
} // namespace ClientCore
