#pragma once

#include <cstdint>
#include <string>

namespace ClientCore {
namespace Models {

// A device the user can take part in calls through instead of (or beside)
// this client. The endpoint lists of the user interface show, search and
// order all kinds alike through this interface. GUI thread.
class Endpoint {
public:
    virtual ~Endpoint() = default;
    // The device reports a connection to the service.
    virtual bool isConnected() = 0;
    virtual std::string getDisplayName() = 0;
    virtual bool matchesSearchString(const char *text) = 0;
    // Negative when this endpoint sorts before other, positive after, 0 when
    // they are equal in order.
    virtual int32_t compare(Endpoint *other) = 0;
    // Time of last use, as the server's lists report it.
    virtual int64_t lastUsed() = 0;
};

} // namespace Models
} // namespace ClientCore
