#pragma once

// A GoogleTest fixture over one kit prosody per test suite:
//
//   class MyPeerTest : public SessionKit::PeerSuite<MyPeerTest> {
//   public:
//       static ProsodyKit::ProsodyServer::Options serverOptions() { ... }
//   };
//
// starts the server (after the network set-up) before the suite's first
// test and stops it after its last; each test fails at once with the
// kit's error when the server did not start. Tests reach it as s_server.

#include <gtest/gtest.h>

#include <string>

#include "tests/kit/xmpp_session/xmpp_session_kit.h"

namespace SessionKit {

template <typename Suite> class PeerSuite : public testing::Test {
protected:
    static void SetUpTestSuite() { s_server = startServer(Suite::serverOptions(), &s_error); }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override { ASSERT_NE(nullptr, s_server) << s_error; }

    static ProsodyKit::ProsodyServer *s_server;
    static std::string s_error;
};

template <typename Suite> ProsodyKit::ProsodyServer *PeerSuite<Suite>::s_server = nullptr;
template <typename Suite> std::string PeerSuite<Suite>::s_error;

// The server of a publish-subscribe peer test: the management server's
// account, an admin so that it owns the nodes it creates on the pubsub
// component, and one user account.
inline ProsodyKit::ProsodyServer::Options publisherAndUserOptions(const char *publisher,
                                                                  const char *publisherPassword, const char *user,
                                                                  const char *userPassword)
{
    ProsodyKit::ProsodyServer::Options options;
    options.accounts.push_back({publisher, publisherPassword});
    options.accounts.push_back({user, userPassword});
    options.admins.push_back(std::string(publisher) + "@" + options.domain);
    return options;
}

} // namespace SessionKit
