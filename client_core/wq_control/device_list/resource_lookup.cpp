/*
 * Answers a session's resource-info lookup from the device list entry with that GUID.
 */
#include "client_core/wq_control/device_list/resource_lookup.h"

namespace ClientCore {
namespace WqControl {

bool DeviceListResourceLookup::resourceInfo(const WqGuid &guid, WqControlMessages::ResourceInfo *info)
{
    if (m_list == nullptr || info == nullptr)
        return false;
    DeviceListEntry *entry = m_list->findEntry(&guid);
    if (entry == nullptr)
        return false;
    // Reads into a local copy because getResourceInfo writes even when unanswered; the mutex is
    // released before *info is touched.
    WqControlMessages::ResourceInfo copy{};
    bool answered = entry->getResourceInfo(&copy);
    m_list->releaseEntry(entry);
    if (answered)
        *info = copy;
    return answered;
}

} // namespace WqControl
} // namespace ClientCore
