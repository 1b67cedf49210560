#pragma once

#include <cstdint>

#include "common/ip_address/ip_address.h"

// One service location found by an SRV lookup, with the target's addresses.
struct DnsSrvResult {
    static constexpr uint32_t ADDRESSES_MAX = 4;
    IpAddress addresses[ADDRESSES_MAX];
    uint32_t addressCount; // at most ADDRESSES_MAX
    uint16_t port;
    uint16_t priority;
    uint16_t weight;
};

namespace Dns {

// The callback interface of asynchronous lookups, implemented by their
// users. Callbacks run on the resolver's receive thread (answers) or its
// retransmit thread (time-outs), with the resolver's mutex held: they must
// not call lookupAddress, lookupSrv, lookupTxt or cancel, and must take their
// own locks in an order consistent with that. A client must outlive its
// lookup (until onLookupComplete or onLookupTimeout, or until cancel).
class DnsClient {
public:
    virtual ~DnsClient() = default;
    // One address of an address lookup. Default: nothing.
    virtual void onAddress(const IpAddress &address) {}
    // One resolved SRV record. Default: nothing.
    virtual void onSrvRecord(const DnsSrvResult &result) {}
    // Never called by this resolver (text records are not delivered).
    virtual void onTxtRecord(const char *text, uint32_t length) {}
    // The lookup has finished; the lookup object is deleted after this.
    virtual void onLookupComplete() = 0;
    // The lookup timed out without a result. Every client overrides it: the
    // default is an assertion failure.
    virtual void onLookupTimeout();
};

} // namespace Dns
