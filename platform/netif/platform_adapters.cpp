/*
 * Produces the adapter table from the system, from an installed synthetic copy, or as a forced
 * failure, chosen under a mutex. The system path collects each distinct name from getifaddrs and
 * orders the names by interface index. For each name it ORs the flags of all its entries and keeps
 * up to 32 IPv4/IPv6 addresses. Then sysfs attributes supply the type, description, MTU and
 * operational state. platform_adapters_read copies the result out only when it fits.
 * platform_adapter_init and platform_adapter_add_address build records for synthetic tables.
 */
#include "platform/netif/platform_adapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// System reads live data, Synthetic returns a copy of g_synthetic, and SyntheticFailure makes
// every read fail.
enum class SourceKind { System, Synthetic, SyntheticFailure };

std::mutex g_source_mutex;
SourceKind g_source = SourceKind::System;
std::vector<PlatformAdapter> g_synthetic;

// Flag of tun_flags that marks a layer-2 (tap) device.
constexpr unsigned TUN_FLAG_TAP = 0x0002;
constexpr const char *SYSFS_NET = "/sys/class/net/";

// Copies at most size - 1 bytes and always terminates, so size must be at least 1. A null text
// yields an empty string; "eth0" into size 4 gives "eth".
void copy_text(char *out, size_t size, const char *text)
{
    size_t length = text != nullptr ? std::strlen(text) : 0;
    if (length >= size)
        length = size - 1;
    if (length != 0)
        std::memcpy(out, text, length);
    out[length] = 0;
}

bool read_sysfs(const std::string &ifname, const char *attribute, std::string *value)
{
    std::string path = SYSFS_NET + ifname + "/" + attribute;
    FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    char text[128];
    // Reads at most 127 bytes and trims trailing newlines and spaces: "1500\n" becomes "1500". A
    // missing file returns false so callers can fall back.
    size_t length = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == ' '))
        length--;
    value->assign(text, length);
    return true;
}

bool sysfs_exists(const std::string &ifname, const char *entry)
{
    struct stat st;
    return stat((SYSFS_NET + ifname + "/" + entry).c_str(), &st) == 0;
}

uint32_t oper_status_of(const std::string &ifname, unsigned flags)
{
    std::string state;
    // Without an operstate file, only IFF_RUNNING decides between up and down.
    if (!read_sysfs(ifname, "operstate", &state))
        return (flags & IFF_RUNNING) ? PLATFORM_ADAPTER_STATUS_UP : PLATFORM_ADAPTER_STATUS_DOWN;
    if (state == "up")
        return PLATFORM_ADAPTER_STATUS_UP;
    if (state == "down")
        return PLATFORM_ADAPTER_STATUS_DOWN;
    if (state == "testing")
        return PLATFORM_ADAPTER_STATUS_TESTING;
    if (state == "dormant")
        return PLATFORM_ADAPTER_STATUS_DORMANT;
    if (state == "notpresent")
        return PLATFORM_ADAPTER_STATUS_NOT_PRESENT;
    if (state == "lowerlayerdown")
        return PLATFORM_ADAPTER_STATUS_LOWER_LAYER_DOWN;
    // Drivers without carrier reporting (loopback, tun) stay "unknown" even
    // when they pass traffic; such an interface that is up and running is
    // reported up, as other systems report their loopback adapter.
    if ((flags & IFF_UP) && (flags & IFF_RUNNING))
        return PLATFORM_ADAPTER_STATUS_UP;
    return PLATFORM_ADAPTER_STATUS_UNKNOWN;
}

void describe(const std::string &ifname, PlatformAdapter *adapter)
{
    std::string value;
    // The type attribute holds an ARPHRD number; when it is unreadable, -1 matches no branch below
    // and the type becomes OTHER.
    long arphrd = read_sysfs(ifname, "type", &value) ? std::strtol(value.c_str(), nullptr, 10) : -1;
    std::string tun_flags;
    bool is_tun = read_sysfs(ifname, "tun_flags", &tun_flags);
    // tun_flags is parsed as hexadecimal; its presence alone marks a TUN or TAP device.
    bool is_tap = is_tun && (std::strtoul(tun_flags.c_str(), nullptr, 16) & TUN_FLAG_TAP) != 0;

    std::string description = ifname;
    char target[PATH_MAX];
    std::string driver_link = SYSFS_NET + ifname + "/device/driver";
    // readlink does not terminate, so one byte is reserved. The description becomes the link's
    // last component, e.g. ".../drivers/xyz" gives "xyz"; interfaces without a device link keep
    // their name.
    ssize_t n = readlink(driver_link.c_str(), target, sizeof target - 1);
    if (n > 0) {
        target[n] = 0;
        const char *slash = std::strrchr(target, '/');
        description = slash != nullptr ? slash + 1 : target;
    }

    // Checked before the ARPHRD cases because a TAP device reports an Ethernet type; the driver
    // description is replaced here.
    if (is_tun) {
        adapter->type = PLATFORM_ADAPTER_TYPE_TUNNEL;
        description = is_tap ? "TAP virtual adapter " + ifname : "TUN virtual adapter " + ifname;
    } else if (arphrd == ARPHRD_ETHER) {
        // An Ethernet-framed device with a wireless or phy80211 entry is reported as wireless.
        bool wireless = sysfs_exists(ifname, "wireless") || sysfs_exists(ifname, "phy80211");
        adapter->type = wireless ? PLATFORM_ADAPTER_TYPE_WIRELESS : PLATFORM_ADAPTER_TYPE_ETHERNET;
    } else if (arphrd == ARPHRD_LOOPBACK) {
        adapter->type = PLATFORM_ADAPTER_TYPE_LOOPBACK;
    } else if (arphrd == ARPHRD_PPP) {
        adapter->type = PLATFORM_ADAPTER_TYPE_PPP;
    } else if (arphrd == ARPHRD_NONE || arphrd == ARPHRD_TUNNEL || arphrd == ARPHRD_TUNNEL6 ||
               arphrd == ARPHRD_SIT || arphrd == ARPHRD_IPGRE) {
        adapter->type = PLATFORM_ADAPTER_TYPE_TUNNEL;
    } else {
        adapter->type = PLATFORM_ADAPTER_TYPE_OTHER;
    }
    copy_text(adapter->description, sizeof adapter->description, description.c_str());
    // The MTU is 0 when the attribute cannot be read.
    adapter->mtu = read_sysfs(ifname, "mtu", &value) ? static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10)) : 0;
}

bool read_system(std::vector<PlatformAdapter> *table)
{
    struct ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    // getifaddrs lists every interface (AF_PACKET entries) before the
    // addresses; adapters are kept in interface-index order.
    std::vector<std::pair<unsigned, std::string>> names;
    // Duplicate names are filtered by a linear scan. if_nametoindex gives 0 for a name that has
    // vanished; stable_sort keeps getifaddrs order among equal indexes.
    for (struct ifaddrs *entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_name == nullptr)
            continue;
        bool known = false;
        for (const auto &name : names)
            known = known || name.second == entry->ifa_name;
        if (!known)
            names.emplace_back(if_nametoindex(entry->ifa_name), entry->ifa_name);
    }
    std::stable_sort(names.begin(), names.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &name : names) {
        PlatformAdapter adapter;
        // Zeroing leaves unused address slots and any fields left unset as zeros.
        std::memset(&adapter, 0, sizeof adapter);
        copy_text(adapter.name, sizeof adapter.name, name.second.c_str());
        copy_text(adapter.friendlyName, sizeof adapter.friendlyName, name.second.c_str());
        unsigned flags = 0;
        for (struct ifaddrs *entry = list; entry != nullptr; entry = entry->ifa_next) {
            if (entry->ifa_name == nullptr || name.second != entry->ifa_name)
                continue;
            // Flags are gathered from every entry of the name, including entries without an
            // address or beyond the address limit.
            flags |= entry->ifa_flags;
            if (entry->ifa_addr == nullptr || adapter.addressCount >= PLATFORM_ADAPTER_ADDRESSES_MAX)
                continue;
            PlatformAdapterAddress &address = adapter.addresses[adapter.addressCount];
            std::memset(&address, 0, sizeof address);
            // Families other than IPv4 and IPv6, such as AF_PACKET, do not advance addressCount,
            // so their cleared slot is reused.
            if (entry->ifa_addr->sa_family == AF_INET) {
                address.family = 4;
                std::memcpy(address.address, &reinterpret_cast<struct sockaddr_in *>(entry->ifa_addr)->sin_addr, 4);
                adapter.addressCount++;
            } else if (entry->ifa_addr->sa_family == AF_INET6) {
                address.family = 6;
                std::memcpy(address.address, &reinterpret_cast<struct sockaddr_in6 *>(entry->ifa_addr)->sin6_addr, 16);
                adapter.addressCount++;
            }
        }
        describe(name.second, &adapter);
        adapter.operStatus = oper_status_of(name.second, flags);
        table->push_back(adapter);
    }
    freeifaddrs(list);
    return true;
}

} // namespace

int32_t platform_adapters_read(PlatformAdapter *adapters, uint32_t capacity, uint32_t *needed)
{
    std::vector<PlatformAdapter> table;
    SourceKind source;
    {
        std::lock_guard<std::mutex> lock(g_source_mutex);
        source = g_source;
        // The synthetic table is copied under the lock, so the read works on a snapshot; the
        // system read runs outside the lock.
        if (source == SourceKind::Synthetic)
            table = g_synthetic;
    }
    if (source == SourceKind::SyntheticFailure)
        return PLATFORM_ADAPTERS_FAILED;
    if (source == SourceKind::System && !read_system(&table))
        return PLATFORM_ADAPTERS_FAILED;
    // On overflow the caller's array is left untouched. For example, 3 adapters with capacity 2
    // set *needed to 3; an empty table returns 0 whatever the capacity.
    if (table.size() > capacity) {
        if (needed != nullptr)
            *needed = static_cast<uint32_t>(table.size());
        return PLATFORM_ADAPTERS_BUFFER_OVERFLOW;
    }
    for (size_t i = 0; i < table.size(); i++)
        adapters[i] = table[i];
    return static_cast<int32_t>(table.size());
}

void platform_adapters_set_synthetic(const PlatformAdapter *adapters, uint32_t count)
{
    std::lock_guard<std::mutex> lock(g_source_mutex);
    // Copies count records; a count of 0 installs an empty table, so reads return 0.
    g_synthetic.assign(adapters, adapters + count);
    g_source = SourceKind::Synthetic;
}

void platform_adapters_set_synthetic_failure()
{
    std::lock_guard<std::mutex> lock(g_source_mutex);
    g_source = SourceKind::SyntheticFailure;
}

void platform_adapters_clear_synthetic()
{
    std::lock_guard<std::mutex> lock(g_source_mutex);
    g_synthetic.clear();
    g_source = SourceKind::System;
}

void platform_adapter_init(PlatformAdapter *adapter, const char *name, const char *friendlyName,
                           const char *description, uint32_t type, uint32_t operStatus, uint32_t mtu)
{
    std::memset(adapter, 0, sizeof *adapter);
    copy_text(adapter->name, sizeof adapter->name, name);
    copy_text(adapter->friendlyName, sizeof adapter->friendlyName, friendlyName);
    copy_text(adapter->description, sizeof adapter->description, description);
    adapter->type = type;
    adapter->operStatus = operStatus;
    adapter->mtu = mtu;
}

bool platform_adapter_add_address(PlatformAdapter *adapter, const char *text)
{
    if (adapter->addressCount >= PLATFORM_ADAPTER_ADDRESSES_MAX)
        return false;
    PlatformAdapterAddress &address = adapter->addresses[adapter->addressCount];
    std::memset(&address, 0, sizeof address);
    // IPv4 is tried first, then IPv6. Text that fails both leaves the slot zeroed and the count
    // unchanged.
    if (inet_pton(AF_INET, text, address.address) == 1)
        address.family = 4;
    else if (inet_pton(AF_INET6, text, address.address) == 1)
        address.family = 6;
    else
        return false;
    adapter->addressCount++;
    return true;
}
