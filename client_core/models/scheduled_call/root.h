#pragma once

#include <string>

namespace Xmpp {
class CommonInterface;
}

namespace ClientCore {
namespace Models {

class UserModelsBase;

// What a scheduled call needs of the models' root: the events mutex and
// where its requests go. UserModels implements it; tests use a fake.
class ScheduledCallRootInterface {
public:
    virtual ~ScheduledCallRootInterface() = default;

    virtual UserModelsBase *modelsBase() = 0;
    // Any thread, with or without the events mutex. The XMPP client (null
    // while there is none) and the management server's address (empty
    // while unknown); nothing is sent without both.
    virtual Xmpp::CommonInterface *xmppClient() = 0;
    virtual std::string managementServer() = 0;
};

} // namespace Models
} // namespace ClientCore
