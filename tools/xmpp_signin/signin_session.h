#pragma once

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "protocols/xmpp/client/roster.h"
#include "protocols/xmpp/event_handlers.h"
#include "tools/xmpp_signin/signin_options.h"

namespace Xmpp {
class ClientInterface;
}

// One sign-in run of the tool: connects, answers the certificate question,
// waits for the live stream (or its failure), runs the optional roster and
// discovery queries and prints the facts to out. Events arrive on the
// connection's threads; run() waits on a condition variable.
class SigninSession : public Xmpp::CommonEventHandler, public Xmpp::RosterEventHandler {
public:
    SigninSession(const SigninOptions &options, FILE *out);
    ~SigninSession() override;

    // password is wiped by the caller afterwards. Returns a SigninExit code.
    int run(const std::string &password);

    // CommonEventHandler
    void connected() override;
    void disconnected(uint32_t reason) override;
    void certificateFailure(int32_t hostnameResult, int32_t certificateStatus) override;
    // RosterEventHandler
    void itemUpdated(const char *jid, uint32_t length, uint32_t subscription, const char *const *groups,
                     uint32_t groupCount) override;
    void itemRemoved(const char *jid, uint32_t length) override {}
    void rosterReceived() override;
    void rosterRequested() override {}
    void connectionDown(uint32_t reason) override;

    // Exit code of a DISCONNECT_REASON before the stream went live.
    static int exitForReason(uint32_t reason);

    // What a discovery query collected (filled on the receive thread).
    struct QueryResult {
        bool done = false;
        uint32_t status = 0;
        std::vector<std::string> values;
    };
    void notifyQueryDone();

private:
    template <typename Predicate> bool waitFor(Predicate predicate);
    void printLine(const std::string &line);
    bool runQuery(const char *ns, QueryResult &result);
    // --management: the connection sequence; a SigninExit code.
    int runManagementCheck();
    // --models: the models' root over the session; a SigninExit code.
    int runModels();

    SigninOptions m_options;
    FILE *m_out;
    Xmpp::ClientInterface *m_client;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_live;
    bool m_ended;
    uint32_t m_reason;
    bool m_certificateFailed;
    bool m_certificateRefused;
    int32_t m_hostnameResult;
    int32_t m_certificateStatus;
    bool m_rosterDone;
    std::vector<std::string> m_rosterLines;
};
