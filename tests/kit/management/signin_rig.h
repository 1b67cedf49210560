#pragma once

// What the peer tests of the sign-in against the management rig share:
// the rig's server (accounts alice and bob, bob an administrator of the
// publish-subscribe service, the management component on "localhost"),
// the namespace of the component's requests and answers, and the status
// node its hello answers name, created by the administrator.

#include <string>

#include "tests/kit/prosody/prosody_kit.h"
#include "tests/kit/xmpp_session/xmpp_session_kit.h"

namespace ManagementKit {

// The namespace of the management client's requests and of the answers.
std::string clientNamespace();

// The publish-subscribe node the management server posts its status on.
std::string statusNode();

// The rig's server: alice/"alice-secret" and bob/"bob-secret", bob an
// administrator, and componentFor("localhost"). A rig with more components
// appends them.
ProsodyKit::ProsodyServer::Options rigServerOptions();

// Has admin (a signed-in administrator's session) create the status node
// on the server's publish-subscribe service. It may exist already from an
// earlier test, so the answer is not looked at.
void createStatusNode(SessionKit::Session &admin, const ProsodyKit::ProsodyServer &server);

} // namespace ManagementKit
