/*
 * Builds the pieces the sign-in peer tests share from the protocol's namespace constants: the
 * client namespace, the status node path, the rig's server options and the request that creates
 * the node.
 */
#include "tests/kit/management/signin_rig.h"

#include "protocols/control_payload_values/namespaces.h"
#include "tests/kit/management/management_kit.h"

namespace ManagementKit {

std::string clientNamespace()
{
    return wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT);
}

std::string statusNode()
{
    // The node lies under the namespace base, so it follows whatever base the protocol headers
    // define.
    return std::string(wq_namespace_base()) + "/management/status";
}

ProsodyKit::ProsodyServer::Options rigServerOptions()
{
    ProsodyKit::ProsodyServer::Options options;
    options.accounts = {{"alice", "alice-secret"}, {"bob", "bob-secret"}};
    options.admins = {"bob@localhost"};
    options.components = {componentFor("localhost")};
    return options;
}

void createStatusNode(SessionKit::Session &admin, const ProsodyKit::ProsodyServer &server)
{
    admin.set("<pubsub xmlns='http://jabber.org/protocol/pubsub'><create node='" + statusNode() + "'/></pubsub>",
              server.pubsubService().c_str());
}

} // namespace ManagementKit
