/*
 * Tests the network interface module against synthetic adapter tables installed through
 * platform_adapters_set_synthetic. It checks the address list with its preferred index, the
 * disable-next filter, read failures, the text report and the per-adapter status history. The
 * fixture clears the history before each test, and clears the synthetic table and the disable-next
 * flag after it, so no state carries over. Other tests compare the real adapter list with iproute2
 * and check that the address-change subscription wakes, times out and notices an address added in
 * a private network namespace.
 */
#include "common/network_interface/network_interface.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sched.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/text_utils/wq_printf.h"
#include "common/text_utils/wq_printf/string_writer.h"
#include "common/wq_environment/wq_environment.h"
#include "platform/netif/platform_adapters.h"
#include "platform/netif/platform_address_change.h"
#include "tests/kit/peer/missing.h"

namespace {

std::string text_of(const IpAddress &address)
{
    char text[64];
    uint32_t length = ipAddressToString(text, sizeof text, &address);
    return std::string(text, length);
}

// The same name serves as adapter name and friendly name, and the MTU is 1500.
PlatformAdapter adapter(const char *name, const char *description, uint32_t type, uint32_t status,
                        std::vector<const char *> addresses)
{
    PlatformAdapter result;
    platform_adapter_init(&result, name, name, description, type, status, 1500);
    for (const char *address : addresses)
        platform_adapter_add_address(&result, address);
    return result;
}

class NetworkInterfaceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { wq_time_initialise(); }
    void SetUp() override { network_interface_reset_status_history(); }
    void TearDown() override
    {
        platform_adapters_clear_synthetic();
        network_interface_set_disable_next(false);
    }

    std::vector<NetworkInterfaceAddress> list(uint32_t *preferred, uint32_t capacity = 30)
    {
        // Sized to capacity for the call, then cut to the count returned. The last two outputs are
        // not wanted.
        std::vector<NetworkInterfaceAddress> records(capacity);
        uint32_t count = network_interface_get_local_addresses(records.data(), capacity, preferred, nullptr, nullptr);
        records.resize(count);
        return records;
    }

    std::string report()
    {
        StringWriter writer;
        network_interface_report(&writer);
        return writer.text;
    }
};

TEST_F(NetworkInterfaceTest, PreferredAddressSkipsTunnelsLoopbackAndIpv6)
{
    struct Case {
        const char *what;
        std::vector<PlatformAdapter> table;
        size_t count;
        uint32_t preferred;
    };
    const std::vector<Case> cases = {
        {"TAP VPN before Wi-Fi",
         {adapter("vpn0", "TAP-Windows Adapter V9", PLATFORM_ADAPTER_TYPE_ETHERNET, PLATFORM_ADAPTER_STATUS_UP,
                  {"10.8.0.2"}),
          adapter("wlan0", "Wireless LAN", PLATFORM_ADAPTER_TYPE_WIRELESS, PLATFORM_ADAPTER_STATUS_UP,
                  {"fe80::1", "192.168.1.20"})},
         3, 2},
        {"only IPv6",
         {adapter("eth0", "Ethernet", PLATFORM_ADAPTER_TYPE_ETHERNET, PLATFORM_ADAPTER_STATUS_UP,
                  {"2001:db8::1", "fe80::2"})},
         2, 0},
        {"only loopback and tunnel",
         {adapter("lo", "Loopback", PLATFORM_ADAPTER_TYPE_LOOPBACK, PLATFORM_ADAPTER_STATUS_UP, {"127.0.0.1"}),
          adapter("tun0", "Tunnel", PLATFORM_ADAPTER_TYPE_TUNNEL, PLATFORM_ADAPTER_STATUS_UP, {"10.9.0.1"})},
         2, 0},
        {"down adapter left out",
         {adapter("eth0", "Ethernet", PLATFORM_ADAPTER_TYPE_ETHERNET, PLATFORM_ADAPTER_STATUS_DOWN, {"192.0.2.1"}),
          adapter("eth1", "Ethernet", PLATFORM_ADAPTER_TYPE_ETHERNET, PLATFORM_ADAPTER_STATUS_DORMANT,
                   {"2001:db8::5", "192.0.2.2"})},
         2, 1},
        {"lowercase tap is not a tunnel",
         {adapter("eth0", "tap driver", PLATFORM_ADAPTER_TYPE_ETHERNET, PLATFORM_ADAPTER_STATUS_UP, {"192.0.2.3"})},
         1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        platform_adapters_set_synthetic(c.table.data(), static_cast<uint32_t>(c.table.size()));
        // 99 lies outside every case's range, so a preferred value that was never written shows as
        // a mismatch.
        uint32_t preferred = 99;
        std::vector<NetworkInterfaceAddress> records = list(&preferred);
        EXPECT_EQ(records.size(), c.count);
        EXPECT_EQ(preferred, c.preferred);
    }
}

TEST_F(NetworkInterfaceTest, RecordsCarryNameAndFlags)
{
    std::vector<PlatformAdapter> table = {
        adapter("vpn0", "TAP-Windows Adapter V9", PLATFORM_ADAPTER_TYPE_ETHERNET, PLATFORM_ADAPTER_STATUS_UP,
                {"10.8.0.2"}),
        adapter("wlan0", "Wireless LAN", PLATFORM_ADAPTER_TYPE_WIRELESS, PLATFORM_ADAPTER_STATUS_UP,
                {"192.168.1.20"}),
    };
    platform_adapters_set_synthetic(table.data(), 2);
    uint32_t preferred = 0;
    std::vector<NetworkInterfaceAddress> records = list(&preferred);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_STREQ(records[0].friendlyName, "vpn0");
    EXPECT_EQ(text_of(records[0].address), "10.8.0.2");
    // vpn0 is Ethernet by type but a tunnel by its description, which makes wlan0 at index 1 the
    // preferred one.
    EXPECT_EQ(records[0].isTunnel, 1);
    EXPECT_EQ(records[0].isEthernet, 1);
    EXPECT_EQ(records[1].isWireless, 1);
    EXPECT_EQ(records[1].isTunnel, 0);
    EXPECT_EQ(preferred, 1u);
    // Capacity bounds the list.
    EXPECT_EQ(list(nullptr, 1).size(), 1u);
}

TEST_F(NetworkInterfaceTest, DisableNextLeavesOutTenNetAddresses)
{
    std::vector<PlatformAdapter> table = {adapter("eth0", "Ethernet", PLATFORM_ADAPTER_TYPE_ETHERNET,
                                                  PLATFORM_ADAPTER_STATUS_UP, {"10.1.2.3", "192.0.2.8"})};
    platform_adapters_set_synthetic(table.data(), 1);
    network_interface_set_disable_next(true);
    testing::internal::CaptureStdout();
    uint32_t preferred = 5;
    std::vector<NetworkInterfaceAddress> records = list(&preferred);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "network_interface_disable_next; ignoring 10.1.2.3...\n");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(text_of(records[0].address), "192.0.2.8");
    EXPECT_EQ(preferred, 0u);
}

TEST_F(NetworkInterfaceTest, FailedAdapterReadGivesAnEmptyListAndReport)
{
    // list and report each read the adapter table, so each prints the failure line once. preferred
    // falls back to 0.
    platform_adapters_set_synthetic_failure();
    testing::internal::CaptureStdout();
    uint32_t preferred = 7;
    EXPECT_TRUE(list(&preferred).empty());
    EXPECT_EQ(preferred, 0u);
    EXPECT_EQ(report(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "unable to get local addresses (numIterations:1)\nunable to get local addresses (numIterations:1)\n");
}

TEST_F(NetworkInterfaceTest, ManyAdaptersNeedASecondAsk)
{
    std::vector<PlatformAdapter> table;
    for (int i = 0; i < 40; i++) {
        std::string address = "192.0.2." + std::to_string(i + 1);
        table.push_back(adapter(("eth" + std::to_string(i)).c_str(), "Ethernet", PLATFORM_ADAPTER_TYPE_ETHERNET,
                                PLATFORM_ADAPTER_STATUS_UP, {address.c_str()}));
    }
    platform_adapters_set_synthetic(table.data(), static_cast<uint32_t>(table.size()));
    EXPECT_EQ(list(nullptr, 64).size(), 40u);
}

TEST_F(NetworkInterfaceTest, ReportListsTheStatusHistoryNewestFirst)
{
    PlatformAdapter eth = adapter("{guid-eth}", "Intel Ethernet", PLATFORM_ADAPTER_TYPE_ETHERNET,
                                  PLATFORM_ADAPTER_STATUS_UP, {"192.0.2.1", "2001:db8::1"});
    std::snprintf(eth.friendlyName, sizeof eth.friendlyName, "%s", "Ethernet 1");
    // Four updates (Up, Up, Down, Up) give three history entries, because the repeated Up adds
    // none. They are listed newest first, each "0 seconds ago" since the updates run back to back.
    for (uint32_t status : {PLATFORM_ADAPTER_STATUS_UP, PLATFORM_ADAPTER_STATUS_UP, PLATFORM_ADAPTER_STATUS_DOWN,
                            PLATFORM_ADAPTER_STATUS_UP}) {
        eth.operStatus = status;
        platform_adapters_set_synthetic(&eth, 1);
        network_interface_update_status_history();
    }
    EXPECT_EQ(report(), "Adapter Ethernet 1 ({guid-eth})\n"
                        "\tIntel Ethernet\n"
                        "\tType: Ethernet\n"
                        "\tStatus: Up\n"
                        "\t\t0 seconds ago: Up\n"
                        "\t\t0 seconds ago: Down\n"
                        "\t\t0 seconds ago: Up\n"
                        "\t192.0.2.1\n"
                        "\t2001:db8::1\n"
                        "\tMTU: 1500\n"
                        "\n");
}

TEST_F(NetworkInterfaceTest, HistoryRingKeepsTheNewestEight)
{
    PlatformAdapter eth = adapter("eth0", "Ethernet", PLATFORM_ADAPTER_TYPE_ETHERNET, PLATFORM_ADAPTER_STATUS_UP, {});
    // Ten changes overflow the eight kept. The oldest two, 1 and 2, drop out, which leaves 3 2 1 7
    // 6 5 4 3 newest first, and the current status is 3.
    const uint32_t statuses[] = {1, 2, 3, 4, 5, 6, 7, 1, 2, 3};
    for (uint32_t status : statuses) {
        eth.operStatus = status;
        platform_adapters_set_synthetic(&eth, 1);
        network_interface_update_status_history();
    }
    std::string text = report();
    std::string expected_history = "\t\t0 seconds ago: Testing\n\t\t0 seconds ago: Down\n\t\t0 seconds ago: Up\n"
                                   "\t\t0 seconds ago: Lower layer down\n\t\t0 seconds ago: Not present\n"
                                   "\t\t0 seconds ago: Dormant\n\t\t0 seconds ago: Unknown\n"
                                   "\t\t0 seconds ago: Testing\n";
    EXPECT_NE(text.find("\tStatus: Testing\n" + expected_history + "\tMTU"), std::string::npos) << text;
}

TEST_F(NetworkInterfaceTest, SeventeenthAdapterHasNoHistory)
{
    std::vector<PlatformAdapter> table;
    for (int i = 0; i < 17; i++)
        table.push_back(adapter(("eth" + std::to_string(i)).c_str(), "Ethernet", 144, PLATFORM_ADAPTER_STATUS_UP, {}));
    table[16].type = 5;
    platform_adapters_set_synthetic(table.data(), 17);
    network_interface_update_status_history();
    std::string text = report();
    size_t last = text.find("Adapter eth16 (eth16)");
    ASSERT_NE(last, std::string::npos);
    EXPECT_EQ(text.substr(last), "Adapter eth16 (eth16)\n\tEthernet\n\tType: Unknown type 5\n\n\tStatus: Up\n"
                                 "\tMTU: 1500\n\n");
    size_t previous = text.find("Adapter eth15 (eth15)");
    EXPECT_NE(text.substr(previous, last - previous).find("\tType: IEEE 1394\n\tStatus: Up\n\t\t0 seconds ago: Up\n"),
              std::string::npos);
}

TEST_F(NetworkInterfaceTest, StatusNames)
{
    // Only 1 to 7 have names; 0 and 8 print nothing.
    const std::vector<std::pair<uint32_t, std::string>> names = {
        {0, ""},         {1, "Up"},      {2, "Down"},        {3, "Testing"},          {4, "Unknown"},
        {5, "Dormant"}, {6, "Not present"}, {7, "Lower layer down"}, {8, ""}};
    for (const auto &name : names) {
        StringWriter writer;
        network_interface_oper_status_name(&writer, name.first);
        EXPECT_EQ(writer.text, name.second) << name.first;
    }
}

// The real adapter table agrees with iproute2 on the addresses of the
// adapters that are not down.
std::set<std::string> iproute_addresses()
{
    // ip -j prints JSON, and the Python filter prints every local address of each interface whose
    // operstate is not DOWN, one per line.
    FILE *pipe = popen("ip -j addr show | python3 -c 'import json,sys\n"
                       "for i in json.load(sys.stdin):\n"
                       "  if i.get(\"operstate\") != \"DOWN\":\n"
                       "    for a in i.get(\"addr_info\", []): print(a[\"local\"])'",
                       "r");
    std::set<std::string> addresses;
    if (pipe == nullptr)
        return addresses;
    char line[128];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        // Each address is stripped of its line ending, parsed and printed again through text_of,
        // so both sets use the same text form. Lines that do not parse are skipped.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        IpAddress address;
        if (ipAddressParse(&address, text.c_str(), static_cast<uint32_t>(text.size())))
            addresses.insert(text_of(address));
    }
    pclose(pipe);
    return addresses;
}

// The real adapter table agrees with iproute2 on the addresses of the
// adapters that are not down. Addresses may change between the two reads
// (other tests add one briefly), so a mismatch is read again.
TEST_F(NetworkInterfaceTest, RealListMatchesIproute)
{
    std::set<std::string> expected;
    std::set<std::string> seen;
    for (int attempt = 0; attempt < 3; attempt++) {
        expected = iproute_addresses();
        seen.clear();
        for (const NetworkInterfaceAddress &record : list(nullptr, 256))
            seen.insert(text_of(record.address));
        if (seen == expected)
            break;
    }
    // An empty iproute2 set, for example after popen failed, fails the test instead of matching an
    // empty list.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(seen, expected);
    // Loopback is listed and reported.
    EXPECT_NE(report().find("\t127.0.0.1\n"), std::string::npos);
}

TEST(PlatformAddressChangeTest, WakeAndTimeout)
{
    PlatformAddressChange *subscription = platform_address_change_open();
    ASSERT_NE(subscription, nullptr);
    // With the wake posted before the wait, the first wait returns WOKEN without running the full
    // second.
    platform_address_change_wake(subscription);
    EXPECT_EQ(platform_address_change_wait(subscription, 1000), PLATFORM_ADDRESS_CHANGE_WOKEN);
    // Other processes may add and remove addresses meanwhile: those are
    // real changes and reported as such, but the wake is used up and a quiet
    // wait ends by its time-out.
    int result;
    int changes = 0;
    // Each wait lasts up to 10 ms, and at most 100 changes are drained, so a busy host cannot keep
    // the loop running.
    while ((result = platform_address_change_wait(subscription, 10)) == PLATFORM_ADDRESS_CHANGE_CHANGED &&
           ++changes < 100) {
    }
    EXPECT_EQ(result, PLATFORM_ADDRESS_CHANGE_TIMED_OUT);
    platform_address_change_close(subscription);
}

// Enters a network namespace of the process's own, as unshare -n does: as
// root directly, otherwise inside a user namespace in which the caller is
// root, so that ip(8) run from here may change that namespace's addresses.
bool enterOwnNetworkNamespace()
{
    if (unshare(CLONE_NEWNET) == 0)
        return true;
    // Read before unsharing, because in a new user namespace the ids read as the overflow id until
    // they are mapped.
    const std::string uid = std::to_string(getuid());
    const std::string gid = std::to_string(getgid());
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
        return false;
    // The file is closed even if fputs failed. fclose must succeed too, since it flushes the text,
    // and a rejected map write may show only there.
    auto write = [](const char *path, const std::string &text) {
        std::FILE *file = std::fopen(path, "w");
        bool ok = file != nullptr && std::fputs(text.c_str(), file) >= 0;
        return file != nullptr && std::fclose(file) == 0 && ok;
    };
    // setgroups must be denied before an unprivileged process may write gid_map. Each map makes id
    // 0 inside stand for the caller's id outside, for a range of one.
    return write("/proc/self/setgroups", "deny") && write("/proc/self/uid_map", "0 " + uid + " 1") &&
           write("/proc/self/gid_map", "0 " + gid + " 1");
}

// The child's exit status when it could not make its network namespace.
constexpr int NO_NAMESPACE = 77;

// Adding and removing an address on the loopback of a network namespace of
// the test's own (never the host's) is reported as a change each time.
TEST(PlatformAddressChangeTest, AddingAnAddressIsNoticed)
{
    // Flushed before fork so that no buffered output is written twice, once by each process.
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child leaves through _exit, so gtest and static destructors do not run in it. It
        // reports failures on stderr and through its exit status.
        if (!enterOwnNetworkNamespace())
            _exit(NO_NAMESPACE);
        int failures = 0;
        auto check = [&failures](bool ok, const char *what) {
            if (!ok) {
                std::fprintf(stderr, "failed: %s\n", what);
                ++failures;
            }
        };
        // Opened before the address is added, so the change happens while the subscription is
        // listening.
        PlatformAddressChange *subscription = platform_address_change_open();
        check(subscription != nullptr, "platform_address_change_open");
        if (subscription != nullptr) {
            check(std::system("ip addr add 127.0.0.77/32 dev lo") == 0, "ip addr add 127.0.0.77/32 dev lo");
            check(platform_address_change_wait(subscription, 2000) == PLATFORM_ADDRESS_CHANGE_CHANGED,
                  "the added address is reported");
            check(std::system("ip addr del 127.0.0.77/32 dev lo") == 0, "ip addr del 127.0.0.77/32 dev lo");
            check(platform_address_change_wait(subscription, 2000) == PLATFORM_ADDRESS_CHANGE_CHANGED,
                  "the removed address is reported");
            platform_address_change_close(subscription);
        }
        std::fflush(nullptr);
        _exit(failures == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    // Status 77 becomes a skip, or a failure when missingPeerFails says a missing namespace must
    // fail.
    if (WEXITSTATUS(status) == NO_NAMESPACE) {
        const char *why = "cannot make a network namespace (needs root or unprivileged user namespaces)";
        if (PeerKit::missingPeerFails())
            GTEST_FAIL() << why << " (CI=true)";
        GTEST_SKIP() << why;
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's messages are above";
}

} // namespace
