/*
 * Turns xmpp-signin's command line into SigninOptions, supplies the usage text and reads the
 * password file. signinParseOptions walks argv once and takes each flag's value from the argument
 * after it. Only after the loop does it check the rules between flags: JID and password file
 * required, --models against --management, --dump needing --models, and a bare JID. Because of
 * that, flags may come in any order. Numeric values go through parseNumber, which bounds them.
 * signinReadPassword takes just a path and works independently of the parser.
 */
#include "tools/xmpp_signin/signin_options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

#include "protocols/xmpp/jid.h"

namespace {

// The largest TCP port. Since parseNumber also refuses zero, every port it accepts lies in
// 1..65535.
constexpr unsigned long PORT_MAX = 65535;
// The upper bound for --timeout and --quiet: one hour.
constexpr unsigned long TIMEOUT_MAX_SECONDS = 3600;
// The longest password accepted, in bytes, counted after the line end is removed. A longer first
// line is refused, not shortened.
constexpr size_t PASSWORD_MAX_BYTES = 1024;

// Parses a whole decimal number in 1..maximum into value. Null or empty text fails before strtoul
// runs. errno is cleared first so that an ERANGE from strtoul is seen. end must reach the
// terminator, so "80x" fails, and zero fails. Example with maximum 65535: "5222" gives true and
// "70000" gives false. value is written even when the result is false.
bool parseNumber(const char *text, unsigned long maximum, unsigned long &value)
{
    if (text == nullptr || *text == 0)
        return false;
    errno = 0;
    char *end = nullptr;
    value = std::strtoul(text, &end, 10);
    return errno == 0 && *end == 0 && value != 0 && value <= maximum;
}

} // namespace

// Returns a string literal, so the pointer stays valid for the whole run and is never freed.
const char *signinUsage()
{
    return "usage: xmpp-signin --jid JID --password-file FILE [--server HOST[:PORT]]\n"
           "                   [--accept-certificate] [--roster] [--disco] [--management]\n"
           "                   [--traffic-log FILE] [--timeout SECONDS] [--verbose]\n"
           "                   [--resolver-config FILE] [--dns-port PORT]\n"
           "                   [--models [--dump] [--quiet SECONDS]]\n"
           "\n"
           "Signs in to the XMPP server of JID (found by SRV lookup unless --server\n"
           "names it) with STARTTLS and SASL PLAIN, binds a resource and prints one\n"
           "line per fact:\n"
           "  bound: <full jid>\n"
           "  feature: <var>            (--disco: the server's disco#info features)\n"
           "  component: <jid>          (--disco: the server's disco#items)\n"
           "  roster: <jid> <subscription>   (--roster)\n"
           "--management then runs the control protocol's connection sequence:\n"
           "discovery of the management servers (base domain, component lookup,\n"
           "pre-hellos, round-trip measurements), the hello to the chosen one, the\n"
           "TURN server request, the server-status subscription, the first keepalive\n"
           "and the user profile, printing:\n"
           "  management: <jid>         (each server that answered the pre-hello)\n"
           "  chosen: <jid> rtt <ms>    (the call bridge; rtt - when not measured)\n"
           "  hello: accepted           (or refused, no answer, no management component)\n"
           "  turn: <host>:<port>       (each assigned TURN server; never credentials)\n"
           "  status: <service> <node>  (the server-status node subscribed)\n"
           "  keepalive: <s>            (the first keepalive was answered; or unsupported)\n"
           "  profile: <permission>=<value>  (when the server announces a profile)\n"
           "--models instead runs the client's data model over the session (it makes\n"
           "the same connection sequence itself) and prints one line per model that\n"
           "appears (+), changes (~) or goes (-):\n"
           "  <kind>+ <id> <name>   <kind>~ <id> <name>   <kind>- <id>\n"
           "with the kinds contact (id: its XMPP address), conference and call,\n"
           "roomlet, recent (id: the recent-call item), sip (SIP endpoints and the\n"
           "devices the device list announces), endpoint, galloon and pairing (ids:\n"
           "their GUIDs; a galloon its address). It ends when nothing changed for\n"
           "--quiet SECONDS (default 5; 0: never) or on SIGINT or SIGTERM; --dump\n"
           "then prints \"dump:\" and the models' debug dump (secrets masked).\n"
           "The password is read from the first line of FILE and never printed.\n"
           "--accept-certificate accepts a server certificate that fails the checks.\n"
           "--resolver-config and --dns-port name the SRV lookup's DNS servers (a file\n"
           "of nameserver lines and their port) instead of the system's.\n"
           "\n"
           "exit codes:\n"
           "  0  the stream went live\n"
           "  2  bad command line or unreadable password file\n"
           "  3  connection failed (DNS, TCP, lost connection)\n"
           "  4  certificate refused, or TLS failed or not offered\n"
           "  5  authentication refused\n"
           "  6  other negotiation failure (stream error, binding, parse error)\n"
           "  7  no result within the time-out\n"
           "  8  --management: no management component answered\n"
           "  9  --management: the management server refused the hello\n";
}

// An unknown argument, or a flag without its value, fails at once with error set. options keeps
// whatever earlier flags already filled in. A repeated flag overwrites the earlier value.
bool signinParseOptions(int argc, char **argv, SigninOptions &options, std::string &error)
{
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        // Returns the next argument and moves i past it, so the loop does not read it as a flag.
        // When the flag is the last argument, it sets error and returns null, and each caller then
        // returns false.
        auto value = [&](const char *name) -> const char * {
            if (i + 1 >= argc) {
                error = std::string(name) + " needs a value";
                return nullptr;
            }
            return argv[++i];
        };
        // Help is only recorded here. When it is set, the required-option checks after the loop
        // are skipped.
        if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (argument == "--jid") {
            const char *text = value("--jid");
            if (text == nullptr)
                return false;
            options.jid = text;
        } else if (argument == "--password-file") {
            const char *text = value("--password-file");
            if (text == nullptr)
                return false;
            options.passwordFile = text;
        } else if (argument == "--server") {
            const char *text = value("--server");
            if (text == nullptr)
                return false;
            std::string server = text;
            // The last colon is taken as the port separator for a plain host, and the branches
            // below correct it for IPv6 forms. Examples: "xmpp.example.org:5223" gives host
            // xmpp.example.org and port 5223. "[::1]:5223" gives host ::1 and port 5223. "fe80::1"
            // has more than one colon, so the whole text becomes the host and the port stays 5222.
            size_t colon = server.rfind(':');
            // A bracketed IPv6 literal, or a host with a port.
            if (!server.empty() && server[0] == '[') {
                // An opening bracket without a closing one is refused.
                size_t close = server.find(']');
                if (close == std::string::npos) {
                    error = "bad --server: " + server;
                    return false;
                }
                options.host = server.substr(1, close - 1);
                // Only a colon directly after the closing bracket starts a port, so "[::1]" keeps
                // the default port.
                colon = server.size() > close + 1 && server[close + 1] == ':' ? close + 1 : std::string::npos;
            } else if (colon != std::string::npos && server.find(':') != colon) {
                options.host = server; // an IPv6 literal without a port
                colon = std::string::npos;
            } else {
                // With no colon, substr with npos takes the whole text.
                options.host = server.substr(0, colon);
            }
            if (colon != std::string::npos) {
                unsigned long port = 0;
                // A trailing colon leaves empty text, which parseNumber refuses, so "host:" fails.
                if (!parseNumber(server.c_str() + colon + 1, PORT_MAX, port)) {
                    error = "bad port in --server: " + server;
                    return false;
                }
                options.port = static_cast<uint16_t>(port);
            }
            // This catches inputs such as "[]" and ":5223", whose host part is empty.
            if (options.host.empty()) {
                error = "bad --server: " + server;
                return false;
            }
        } else if (argument == "--resolver-config") {
            const char *text = value("--resolver-config");
            if (text == nullptr)
                return false;
            options.resolverConfig = text;
        } else if (argument == "--dns-port") {
            const char *text = value("--dns-port");
            unsigned long port = 0;
            if (text == nullptr)
                return false;
            // The DNS port must lie in 1..65535. A dnsPort of 0 stands for the system's resolver
            // port.
            if (!parseNumber(text, PORT_MAX, port) || port == 0) {
                error = std::string("bad --dns-port: ") + text;
                return false;
            }
            options.dnsPort = static_cast<uint16_t>(port);
        } else if (argument == "--traffic-log") {
            const char *text = value("--traffic-log");
            if (text == nullptr)
                return false;
            options.trafficLog = text;
        } else if (argument == "--timeout") {
            const char *text = value("--timeout");
            unsigned long seconds = 0;
            if (text == nullptr)
                return false;
            // The time-out must be 1..3600 seconds; zero is refused.
            if (!parseNumber(text, TIMEOUT_MAX_SECONDS, seconds)) {
                error = std::string("bad --timeout: ") + text;
                return false;
            }
            options.timeoutSeconds = static_cast<uint32_t>(seconds);
        } else if (argument == "--accept-certificate") {
            options.acceptCertificate = true;
        } else if (argument == "--roster") {
            options.roster = true;
        } else if (argument == "--disco") {
            options.disco = true;
        } else if (argument == "--management") {
            options.management = true;
        } else if (argument == "--models") {
            options.models = true;
        } else if (argument == "--dump") {
            options.dump = true;
        } else if (argument == "--quiet") {
            const char *text = value("--quiet");
            unsigned long seconds = 0;
            if (text == nullptr)
                return false;
            // parseNumber refuses zero, so "0" is first accepted by exact comparison. It leaves
            // seconds at 0, which means no quiet end.
            if (std::strcmp(text, "0") != 0 && !parseNumber(text, TIMEOUT_MAX_SECONDS, seconds)) {
                error = std::string("bad --quiet: ") + text;
                return false;
            }
            options.quietSeconds = static_cast<uint32_t>(seconds);
        } else if (argument == "--verbose") {
            options.verbose = true;
        } else {
            error = "unknown argument: " + argument;
            return false;
        }
    }
    // Help needs neither a JID nor a password file.
    if (options.help)
        return true;
    if (options.jid.empty() || options.passwordFile.empty()) {
        error = "--jid and --password-file are required";
        return false;
    }
    // These pairings are checked only after the whole command line is read, so --dump given before
    // --models is accepted.
    if (options.models && options.management) {
        error = "--models and --management exclude each other (--models runs the sequence itself)";
        return false;
    }
    if (options.dump && !options.models) {
        error = "--dump needs --models";
        return false;
    }
    // A JID that the JID module does not classify as bare, such as one with a resource, is
    // refused.
    if (jidValidateString(options.jid.c_str(), true) != JID_VALID_BARE) {
        error = "--jid must be a bare JID (user@domain): " + options.jid;
        return false;
    }
    return true;
}

// On success, password holds the file's first line. On any failure, error is set and password
// holds nothing usable.
bool signinReadPassword(const std::string &path, std::string &password, std::string &error)
{
    struct stat status;
    // stat comes first, so a directory, device or pipe is refused before any open.
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        error = "password file is not a readable regular file: " + path;
        return false;
    }
    // Binary mode leaves a CRLF line end intact, and the carriage return is removed by hand below.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot open password file: " + path;
        return false;
    }
    // Only the first line is read and later lines are ignored. An empty file leaves password
    // empty, which is refused below.
    std::getline(file, password);
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    // password is cleared on this failure so that an over-long secret does not stay in the
    // caller's string.
    if (password.empty() || password.size() > PASSWORD_MAX_BYTES) {
        password.clear();
        error = "password file holds no usable password: " + path;
        return false;
    }
    return true;
}
