#pragma once

#include <cstdint>
#include <string>

// Exit codes of xmpp-signin.
enum SigninExit : int {
    SIGNIN_EXIT_LIVE = 0,
    SIGNIN_EXIT_USAGE = 2,
    SIGNIN_EXIT_CONNECTION_FAILED = 3,
    SIGNIN_EXIT_CERTIFICATE_REFUSED = 4,
    SIGNIN_EXIT_AUTHENTICATION_REFUSED = 5,
    SIGNIN_EXIT_NEGOTIATION_FAILED = 6,
    SIGNIN_EXIT_TIMEOUT = 7,
    // --management: no management component answered.
    SIGNIN_EXIT_NO_MANAGEMENT = 8,
    // --management: the management server refused the hello.
    SIGNIN_EXIT_HELLO_REFUSED = 9,
};

struct SigninOptions {
    std::string jid;
    std::string passwordFile;
    std::string host; // empty: SRV lookup of the JID's domain
    uint16_t port = 5222;
    std::string trafficLog;
    bool acceptCertificate = false;
    bool roster = false;
    bool disco = false;
    // After binding, the control protocol's connection sequence.
    bool management = false;
    // After binding, the models' root over the session, one line per model
    // that appears, changes or goes, until quietSeconds pass without a
    // change (0: until a signal); with dump, the root's debug dump last.
    bool models = false;
    bool dump = false;
    uint32_t quietSeconds = 5;
    bool verbose = false;
    bool help = false;
    uint32_t timeoutSeconds = 30;
    // The SRV lookup's name servers: a resolv.conf-style file and their
    // port (empty and 0: the system's).
    std::string resolverConfig;
    uint16_t dnsPort = 0;
};

// The usage text (with the exit codes).
const char *signinUsage();

// Parses argv; false with error set on a bad command line.
bool signinParseOptions(int argc, char **argv, SigninOptions &options, std::string &error);

// Reads the password: the file's first line without its line end. The file
// must be a regular file. False with error set otherwise.
bool signinReadPassword(const std::string &path, std::string &password, std::string &error);
