// xmpp-signin: one sign-in to an XMPP server, printing what it learned.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <fcntl.h>

#include "common/dns_resolver/async.h"
#include "common/network_socket/network_socket.h"
#include "common/wq_environment/wq_environment.h"
#include "common/wq_random/wq_random.h"
#include "common/wq_ssl/wq_ssl.h"
#include "platform/netif/platform_dns_servers.h"
#include "protocols/xmpp/client/sasl_client.h"
#include "tools/xmpp_signin/signin_options.h"
#include "tools/xmpp_signin/signin_session.h"

namespace {

// The libraries print diagnostics (banner, certificate checks) on standard
// output; the tool's standard output carries only facts. So standard output
// is moved to standard error for the libraries, and the facts go to a
// stream over the original standard output.
FILE *separateFacts()
{
    std::fflush(stdout);
    int facts = ::dup(STDOUT_FILENO);
    if (facts < 0)
        return stdout;
    FILE *out = ::fdopen(facts, "w");
    if (out == nullptr) {
        ::close(facts);
        return stdout;
    }
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    return out;
}

bool initialise(const SigninOptions &options)
{
    wq_environment_initialise_multithreading(nullptr);
    wq_environment_winsock_startup();
    wq_time_initialise();
    wq_random_initialise();
    network_socket_initialise(nullptr, nullptr);
    if (!options.resolverConfig.empty() && !platform_dns_set_config_file(options.resolverConfig.c_str()))
        return false;
    if (options.dnsPort != 0)
        platform_dns_set_port(options.dnsPort);
    // The transport finds the server by SRV lookup through the process-wide
    // resolver; without it every lookup fails at once as "no network".
    if (!Dns::createResolver())
        return false;
    return wq_ssl_initialise(true);
}

} // namespace

int main(int argc, char **argv)
{
    SigninOptions options;
    std::string error;
    if (!signinParseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "xmpp-signin: %s\n%s", error.c_str(), signinUsage());
        return SIGNIN_EXIT_USAGE;
    }
    if (options.help) {
        std::fputs(signinUsage(), stdout);
        return 0;
    }
    FILE *facts = separateFacts();
    std::string password;
    if (!signinReadPassword(options.passwordFile, password, error)) {
        std::fprintf(facts, "failed: %s\n", error.c_str());
        std::fflush(facts);
        return SIGNIN_EXIT_USAGE;
    }
    if (!initialise(options)) {
        AuthClient::wipeSecret(password);
        std::fprintf(facts, "failed: TLS or DNS set-up failed\n");
        std::fflush(facts);
        return SIGNIN_EXIT_CERTIFICATE_REFUSED;
    }
    int code;
    {
        SigninSession session(options, facts);
        code = session.run(password);
    }
    AuthClient::wipeSecret(password);
    // The connection threads may still be finishing; leave without running
    // static destructors under them.
    std::fflush(facts);
    std::fflush(stdout);
    std::_Exit(code);
}
