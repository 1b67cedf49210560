#pragma once

// A test that needs a real peer (tshark, GStreamer, node, PyJWT, softhsm2,
// libnice, ...) reports a missing one through PEER_MISSING: where the
// environment says CI=true the test fails, since a skipped peer test there
// would hide that the set-up is incomplete; elsewhere (a developer's machine
// with only the build packages) it is skipped with the same message.
//
//   if (!PeerKit::commandExists("tshark"))
//       PEER_MISSING("tshark", "tshark");
//
// Like GTEST_SKIP and GTEST_FAIL it returns from the current function, so it
// belongs in the test body or in SetUp.

#include <gtest/gtest.h>
#include <string>

namespace PeerKit {

// True when CI=true is set: a missing peer is then a failure.
bool missingPeerFails();

// The one line both outcomes print: what is missing and how to get it.
std::string missingMessage(const std::string &peer, const std::string &package);

// True when a program of that name is on PATH (or the path is executable).
bool commandExists(const std::string &program);

// True when the shell command exits with status 0 (its output discarded).
bool commandSucceeds(const std::string &command);

} // namespace PeerKit

#define PEER_MISSING(peer, package)                                                                                    \
    do {                                                                                                               \
        if (PeerKit::missingPeerFails())                                                                               \
            GTEST_FAIL() << PeerKit::missingMessage(peer, package) << " (CI=true: a missing peer fails)";              \
        else                                                                                                           \
            GTEST_SKIP() << PeerKit::missingMessage(peer, package);                                                    \
    } while (0)
