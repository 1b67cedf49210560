/*
 * Reads the system's adapter table afresh on each public call into one C-heap buffer, growing the
 * buffer when the platform reports an overflow, and builds three things from it: the local address
 * list with a preferred index, a ring of operational-status changes per adapter, and a text
 * report. The status history lives in fixed global arrays behind a mutex that is created once, on
 * first use. Update writes the history, reset clears it and report reads it, each under that
 * mutex. An atomic switch drops 10.x.x.x IPv4 addresses from the address list.
 */
#include "common/network_interface/network_interface.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/text_utils/wq_printf.h"
#include "common/wq_environment/wq_environment.h"
#include "platform/netif/platform_adapters.h"

namespace {

// Adapters read with the first ask; a system with more says how many.
constexpr uint32_t INITIAL_ADAPTER_CAPACITY = 16;
// Read attempts before giving up; each attempt after an overflow uses the size the platform asked
// for.
constexpr uint32_t READ_ASKS_MAX = 3;
constexpr uint8_t DISABLED_FIRST_BYTE = 10; // 10.0.0.0/8

// Checked for every address in network_interface_get_local_addresses and settable from any thread,
// hence atomic.
std::atomic<bool> g_disable_next{false};

// The table as one allocation of the C heap, so that a failed allocation
// is a message and an empty result, not an exception.
struct AdapterTable {
    // Owned by the table and released by the destructor on every return path, including failure.
    PlatformAdapter *adapters = nullptr;
    uint32_t count = 0;
    ~AdapterTable() { std::free(adapters); }
};

// Each attempt frees the previous buffer, allocates capacity entries and reads. A non-negative
// result is the adapter count. An overflow retries with the needed count, and any other negative
// result stops at once. Example: with 20 adapters, the first ask of 16 overflows with needed 20
// and the second ask of 20 succeeds.
bool read_adapters(AdapterTable *table)
{
    uint32_t capacity = INITIAL_ADAPTER_CAPACITY;
    uint32_t asks = 0;
    while (asks < READ_ASKS_MAX) {
        asks++;
        // On the first pass the pointer is still null, so nothing is freed.
        std::free(table->adapters);
        table->adapters = static_cast<PlatformAdapter *>(std::malloc(sizeof(PlatformAdapter) * capacity));
        if (table->adapters == nullptr) {
            wq_printf("unable to get local addresses\n");
            return false;
        }
        uint32_t needed = 0;
        int32_t rc = platform_adapters_read(table->adapters, capacity, &needed);
        if (rc >= 0) {
            table->count = static_cast<uint32_t>(rc);
            return true;
        }
        if (rc != PLATFORM_ADAPTERS_BUFFER_OVERFLOW)
            break;
        capacity = needed;
    }
    // asks is 3 after three overflows, and fewer when another error broke out of the loop.
    wq_printf("unable to get local addresses (numIterations:%u)\n", asks);
    return false;
}

struct HistoryEntry {
    uint32_t status;
    uint64_t timeMs; // 0: empty
};

// ring[0] is written when the entry is created with counter 0, and each change advances counter
// before writing. So the newest entry is at counter modulo the ring size, and the older ones lie
// behind it.
struct AdapterHistory {
    char name[PLATFORM_ADAPTER_NAME_BYTES];
    uint32_t counter; // the newest entry is at counter % 8
    HistoryEntry ring[NETWORK_INTERFACE_HISTORY_ENTRIES];
};

// The history is written by the address-change handler and read by the
// diagnostics report on another thread, so it is guarded.
std::once_flag g_history_once;
WqMutex *g_history_mutex = nullptr;
AdapterHistory g_history[NETWORK_INTERFACE_HISTORY_ADAPTERS];
// Slots are only appended; reset is the only way to free them.
uint32_t g_history_count = 0;

WqMutex *history_mutex()
{
    // call_once creates the mutex exactly once, even when the first callers race from several
    // threads.
    std::call_once(g_history_once, [] { g_history_mutex = WQ_MUTEX_CREATE("network_interface_history_mutex"); });
    return g_history_mutex;
}

// Linear search over the used slots; callers hold the history mutex.
AdapterHistory *find_history(const char *name)
{
    for (uint32_t i = 0; i < g_history_count; i++)
        if (std::strcmp(g_history[i].name, name) == 0)
            return &g_history[i];
    return nullptr;
}

// Never 0, which marks an empty entry.
uint64_t now_ms()
{
    uint64_t now = wq_time_get_ms();
    return now != 0 ? now : 1;
}

void write_type_name(TextWriter *writer, uint32_t type)
{
    switch (type) {
    case 1: writer->writeString("Other"); break;
    case 6: writer->writeString("Ethernet"); break;
    case 9: writer->writeString("Token Ring"); break;
    case 23: writer->writeString("PPP"); break;
    case 24: writer->writeString("Software loopback"); break;
    case 37: writer->writeString("ATM"); break;
    case 71: writer->writeString("IEEE 802.11"); break;
    case 131: writer->writeString("Tunnel"); break;
    case 144: writer->writeString("IEEE 1394"); break;
    // Any type outside this table prints as "Unknown type N".
    default: writer->printf("Unknown type %u\n", type); break;
    }
}

// Family 4 becomes IPv4; every other value is treated as IPv6.
IpAddress address_of(const PlatformAdapterAddress &address)
{
    IpAddress ip;
    if (address.family == 4)
        ipAddressInitV4(&ip, address.address);
    else
        ipAddressInitV6(&ip, address.address);
    return ip;
}

} // namespace

void network_interface_set_disable_next(bool enabled) { g_disable_next.store(enabled); }
bool network_interface_get_disable_next() { return g_disable_next.load(); }

void network_interface_oper_status_name(TextWriter *writer, uint32_t status)
{
    static const char *const NAMES[] = {"Up", "Down", "Testing", "Unknown", "Dormant", "Not present",
                                        "Lower layer down"};
    // Statuses 1 to 7 index NAMES from 0, so 2 writes "Down". A value of 0 or 8 writes nothing.
    if (status >= 1 && status <= 7)
        writer->writeString(NAMES[status - 1]);
}

uint32_t network_interface_get_local_addresses(NetworkInterfaceAddress *addresses, uint32_t capacity,
                                               uint32_t *preferred, void *reserved, LoggingInterface *logger)
{
    // Set before the read so that it is still 0 when the adapters cannot be read or no address
    // qualifies.
    if (preferred != nullptr)
        *preferred = 0;
    AdapterTable table;
    if (!read_adapters(&table))
        return 0;
    uint32_t filled = 0;
    bool havePreferred = false;
    for (uint32_t a = 0; a < table.count; a++) {
        const PlatformAdapter &adapter = table.adapters[a];
        // Only Down is skipped; adapters that are testing, dormant or in any other state still
        // contribute addresses.
        if (adapter.operStatus == NETWORK_INTERFACE_STATUS_DOWN)
            continue;
        bool ethernet = adapter.type == NETWORK_INTERFACE_TYPE_ETHERNET;
        bool wireless = adapter.type == NETWORK_INTERFACE_TYPE_WIRELESS;
        bool tunnel = adapter.type == NETWORK_INTERFACE_TYPE_TUNNEL || std::strstr(adapter.description, "TAP") != nullptr;
        // Once capacity is reached, this inner loop adds nothing more for any later adapter.
        for (uint32_t i = 0; i < adapter.addressCount && filled < capacity; i++) {
            IpAddress ip = address_of(adapter.addresses[i]);
            if (g_disable_next.load() && ip.type == IpAddress::IP_ADDRESS_V4 && ip.address[0] == DISABLED_FIRST_BYTE) {
                wq_printf("network_interface_disable_next; ignoring %I...\n", &ip);
                continue;
            }
            // Zeroing first leaves the name terminated and the unused bytes at 0; a longer name is
            // truncated to the buffer.
            NetworkInterfaceAddress &record = addresses[filled];
            std::memset(&record, 0, sizeof record);
            wq_snprintf(record.friendlyName, sizeof record.friendlyName, "%s", adapter.friendlyName);
            record.address = ip;
            record.isEthernet = ethernet ? 1 : 0;
            record.isWireless = wireless ? 1 : 0;
            record.isTunnel = tunnel ? 1 : 0;
            // The preferred value is a record index, not an adapter index, and only the first
            // match counts. Example: a loopback address in record 0 and an Ethernet IPv4 address
            // in record 1 give *preferred = 1.
            if (!havePreferred && ip.type == IpAddress::IP_ADDRESS_V4 && !ipAddressIsLoopback(&ip) && !tunnel &&
                (ethernet || wireless)) {
                havePreferred = true;
                if (preferred != nullptr)
                    *preferred = filled;
            }
            filled++;
        }
    }
    return filled;
}

void network_interface_update_status_history()
{
    AdapterTable table;
    if (!read_adapters(&table))
        return;
    // One timestamp serves the whole sweep, and it is taken after the read, outside the lock.
    uint64_t now = now_ms();
    WqMutex *mutex = history_mutex();
    WQ_LOCK(mutex);
    for (uint32_t a = 0; a < table.count; a++) {
        const PlatformAdapter &adapter = table.adapters[a];
        AdapterHistory *history = find_history(adapter.name);
        if (history != nullptr) {
            HistoryEntry &newest = history->ring[history->counter % NETWORK_INTERFACE_HISTORY_ENTRIES];
            // An unchanged status adds nothing, so the ring holds only changes. The ninth change
            // overwrites the oldest entry.
            if (newest.status != adapter.operStatus) {
                history->counter++;
                history->ring[history->counter % NETWORK_INTERFACE_HISTORY_ENTRIES] = {adapter.operStatus, now};
            }
        } else if (g_history_count < NETWORK_INTERFACE_HISTORY_ADAPTERS) {
            AdapterHistory &added = g_history[g_history_count++];
            std::memset(&added, 0, sizeof added);
            wq_snprintf(added.name, sizeof added.name, "%s", adapter.name);
            added.ring[0] = {adapter.operStatus, now};
        }
    }
    WQ_UNLOCK(mutex);
}

void network_interface_reset_status_history()
{
    WqMutex *mutex = history_mutex();
    WQ_LOCK(mutex);
    g_history_count = 0;
    // Also clears names and timestamps, so entries added later start with empty rings.
    std::memset(g_history, 0, sizeof g_history);
    WQ_UNLOCK(mutex);
}

void network_interface_report(TextWriter *writer)
{
    AdapterTable table;
    if (!read_adapters(&table))
        return;
    uint64_t now = now_ms();
    WqMutex *mutex = history_mutex();
    for (uint32_t a = 0; a < table.count; a++) {
        const PlatformAdapter &adapter = table.adapters[a];
        writer->printf("Adapter %s (%s)\n", adapter.friendlyName, adapter.name);
        writer->printf("\t%s\n", adapter.description);
        writer->writeString("\tType: ");
        write_type_name(writer, adapter.type);
        writer->writeChar('\n');
        writer->writeString("\tStatus: ");
        network_interface_oper_status_name(writer, adapter.operStatus);
        writer->writeChar('\n');
        // Locked only around the history lookup for each adapter, so an update can run between
        // adapters of one report.
        WQ_LOCK(mutex);
        const AdapterHistory *history = find_history(adapter.name);
        if (history != nullptr) {
            for (uint32_t back = 0; back < NETWORK_INTERFACE_HISTORY_ENTRIES; back++) {
                // back 0 is the newest entry. With counter 10, the indices visited are 2, 1, 0, 7,
                // 6, 5, 4, 3.
                uint32_t index = (history->counter + NETWORK_INTERFACE_HISTORY_ENTRIES - back) %
                                 NETWORK_INTERFACE_HISTORY_ENTRIES;
                const HistoryEntry &entry = history->ring[index];
                // Slots the ring has not filled yet still have timeMs 0.
                if (entry.timeMs == 0)
                    continue;
                // Whole seconds, truncated: an entry 2999 ms old shows as 2.
                writer->printf("\t\t%u seconds ago: ", static_cast<uint32_t>((now - entry.timeMs) / 1000));
                network_interface_oper_status_name(writer, entry.status);
                writer->writeChar('\n');
            }
        }
        WQ_UNLOCK(mutex);
        for (uint32_t i = 0; i < adapter.addressCount; i++) {
            IpAddress ip = address_of(adapter.addresses[i]);
            writer->printf("\t%I\n", &ip);
        }
        writer->printf("\tMTU: %d\n", static_cast<int32_t>(adapter.mtu));
        writer->writeChar('\n');
    }
}
