// xmpp-signin: one sign-in to an XMPP server, printing what it learned.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <fcntl.h>

#include "common/network_socket/network_socket.h"
#include "common/wq_environment/wq_environment.h"
#include "common/wq_random/wq_random.h"
#include "common/wq_ssl/wq_ssl.h"
#include "protocols/xmpp/client/sasl_client.h"
#include "tools/xmpp_signin/signin_options.h"
#include "tools/xmpp_signin/signin_session.h"

namespace {

// The library set-up prints its banner on standard output; the tool's
// standard output carries only facts, so the banner goes to standard error.
bool initialiseQuietly()
{
    std::fflush(stdout);
    int saved = ::dup(STDOUT_FILENO);
    if (saved >= 0)
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
    wq_environment_initialise_multithreading(nullptr);
    wq_environment_winsock_startup();
    wq_time_initialise();
    wq_random_initialise();
    network_socket_initialise(nullptr, nullptr);
    bool ok = wq_ssl_initialise(true);
    std::fflush(stdout);
    if (saved >= 0) {
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
    }
    return ok;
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
    std::string password;
    if (!signinReadPassword(options.passwordFile, password, error)) {
        std::printf("failed: %s\n", error.c_str());
        return SIGNIN_EXIT_USAGE;
    }
    if (!initialiseQuietly()) {
        AuthClient::wipeSecret(password);
        std::printf("failed: TLS set-up failed\n");
        return SIGNIN_EXIT_CERTIFICATE_REFUSED;
    }
    int code;
    {
        SigninSession session(options, stdout);
        code = session.run(password);
    }
    AuthClient::wipeSecret(password);
    // The connection threads may still be finishing; leave without running
    // static destructors under them.
    std::fflush(stdout);
    std::_Exit(code);
}
