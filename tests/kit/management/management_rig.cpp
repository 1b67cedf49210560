// Starts the test rig by hand: a prosody on loopback with two accounts, its
// publish-subscribe component and the scripted management component, and
// keeps them running until interrupted. Prints where everything is.
//
//   management_rig [--domain localhost] [--scenario rules.json]
//
// The scenario file is a JSON list of rule commands (see
// management_component.py); without it the component answers every
// request with service-unavailable.

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "tests/kit/management/management_kit.h"
#include "tests/kit/xmpp_session/xmpp_session_kit.h"

namespace {

volatile std::sig_atomic_t s_stop = 0;

void onSignal(int)
{
    s_stop = 1;
}

} // namespace

int main(int argc, char **argv)
{
    std::string domain = "localhost";
    std::string scenario;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--domain") == 0)
            domain = argv[i + 1];
        else if (std::strcmp(argv[i], "--scenario") == 0)
            scenario = argv[i + 1];
    }
    ProsodyKit::ProsodyServer::Options options;
    options.domain = domain;
    options.accounts = {{"alice", "alice-password"}, {"bob", "bob-password"}};
    options.components = {ManagementKit::componentFor(domain)};
    std::string error;
    ProsodyKit::ProsodyServer *server = SessionKit::startServer(options, &error);
    if (server == nullptr) {
        std::fprintf(stderr, "prosody did not start: %s\n", error.c_str());
        return 1;
    }
    ManagementKit::ManagementComponent component;
    if (!component.start(*server, scenario)) {
        std::fprintf(stderr, "the management component did not start: %s\n", component.error().c_str());
        delete server;
        return 1;
    }
    std::printf("XMPP server %s on 127.0.0.1:%u (certificate %s)\n"
                "accounts alice@%s (alice-password), bob@%s (bob-password)\n"
                "management component %s, publish-subscribe %s\n"
                "Ctrl-C stops the rig.\n",
                domain.c_str(), server->clientPort(), server->certificatePath().c_str(), domain.c_str(),
                domain.c_str(), component.jid().c_str(), server->pubsubService().c_str());
    std::fflush(stdout);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    while (!s_stop)
        ::pause();
    component.stop();
    delete server;
    return 0;
}
