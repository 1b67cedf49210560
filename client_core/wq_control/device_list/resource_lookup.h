#pragma once

// The device list as a media session's source of its server object's
// resource information: a copy of the entry's answered resource query,
// taken under the list's mutex, which is always released before the call
// returns.
//
// Locking: the list holds its mutex while it calls its event handler, so a
// session must not look up while holding a lock that the list's handler
// takes.

#include "client_core/wq_control/device_list/device_list.h"
#include "client_core/wq_control/media_session/session_interface.h"

namespace ClientCore {
namespace WqControl {

class DeviceListResourceLookup : public DeviceResourceLookup {
public:
    // list is not owned and outlives the lookup; null finds nothing.
    explicit DeviceListResourceLookup(DeviceList *list) : m_list(list) {}

    // False (*info untouched) for an unknown GUID or an entry whose
    // resource query has not been answered yet.
    bool resourceInfo(const WqGuid &guid, WqControlMessages::ResourceInfo *info) override;

private:
    DeviceList *const m_list;
};

} // namespace WqControl
} // namespace ClientCore
