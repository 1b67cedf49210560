/*
 * Implements the SIP endpoint list's entry accessors, its factory and its debug listing; adding,
 * modifying and pruning come from WholeList through SipEndpointListTraits. An entry keeps its
 * configured GUID apart from its record, so a later publication can change everything except the
 * key the list files the entry under.
 */
#include "client_core/wq_control/lists/sip_endpoint_list.h"

#include "client_core/wq_control/server_requests/message_handlers.h"

namespace ClientCore {
namespace WqControl {

// WholeList's constructor registers the node's receiver and the feature provider only when xmpp is
// not null.
SipEndpointListInterface *SipEndpointListInterface::create(SipEndpointListEventHandler *handler,
                                                           Xmpp::ClientInterface *xmpp)
{
    return new SipEndpointList(handler, xmpp);
}

SipEndpointListEntry::SipEndpointListEntry(const WqManagementClientMessages::ResourceListEntry &record)
    : m_configuredGuid(record.configuredGuid), m_record(record)
{
}

void SipEndpointListEntry::update(const WqManagementClientMessages::ResourceListEntry &record)
{
    // The configured GUID is put back after the whole-record copy, so the entry always reports the
    // same GUID as the key it is filed under.
    m_record = record;
    m_record.configuredGuid = m_configuredGuid;
}

bool SipEndpointListEntry::getConfiguredGuid(WqGuid *guid) const
{
    *guid = m_configuredGuid;
    // The GUID is copied either way; a nil one only makes the result false.
    return !wq_guid_null(guid);
}

bool SipEndpointListEntry::getSipParameters(WqManagementClientMessages::SipParameters *parameters) const
{
    if (m_record.type != WqManagementClientMessages::RESOURCE_TYPE_SIP)
        return false;
    *parameters = m_record.parameters.sip;
    return true;
}

bool SipEndpointListEntry::getRdpParameters(WqManagementClientMessages::RdpParameters *parameters) const
{
    if (m_record.type != WqManagementClientMessages::RESOURCE_TYPE_RDP)
        return false;
    *parameters = m_record.parameters.rdp;
    return true;
}

uint32_t SipEndpointListEntry::getActiveGuids(std::vector<WqGuid> &guids) const
{
    // The count is clamped to the array's bound: with activeCount 7 and a bound of 4, four GUIDs
    // are appended and 4 is returned.
    uint32_t count = m_record.activeCount < WqManagementClientMessages::RESOURCE_ACTIVE_MAX
                         ? m_record.activeCount
                         : WqManagementClientMessages::RESOURCE_ACTIVE_MAX;
    guids.insert(guids.end(), m_record.active, m_record.active + count);
    return count;
}

void SipEndpointListTraits::writeDebug(const std::map<WqGuid, Entry *, GuidBytesLess> &entries)
{
    // Prints nothing unless control logging is verbose; for each entry only a non-nil configured
    // GUID is printed, never the record's parameters.
    if (!controlVerbose())
        return;
    wq_printf("=== SipEndpoint list ======================\n");
    for (const auto &entry : entries) {
        wq_printf("SipEndpoint\n");
        if (!wq_guid_null(&entry.second->configuredGuid()))
            wq_printf("\tConfigured GUID %G\n", &entry.second->configuredGuid());
    }
    wq_printf("========================================\n");
}

} // namespace WqControl
} // namespace ClientCore
