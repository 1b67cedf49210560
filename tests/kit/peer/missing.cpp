/*
 * Decides between fail and skip from CI, builds the message both outcomes print, and runs shell
 * commands with their output discarded.
 */
#include "tests/kit/peer/missing.h"

#include <cstdlib>
#include <cstring>
#include <sys/wait.h>

namespace PeerKit {

bool missingPeerFails()
{
    const char *ci = std::getenv("CI");
    // Only the exact value "true" counts; an unset variable or any other value, such as "1", means
    // skip.
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

std::string missingMessage(const std::string &peer, const std::string &package)
{
    return "test peer missing: " + peer + " (Debian package " + package +
           "; bash tools/install-deps.sh test installs every test peer)";
}

bool commandSucceeds(const std::string &command)
{
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    // A status of -1 means no shell could run; a command ended by a signal also counts as failure.
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool commandExists(const std::string &program)
{
    // The name goes to the shell quoted; callers pass fixed program names.
    return commandSucceeds("command -v '" + program + "'");
}

} // namespace PeerKit
