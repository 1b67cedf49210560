/*
 * Tests resolver configuration. platform_dns_servers_parse turns the nameserver lines of
 * resolv.conf-style text into PlatformDnsServer entries, and platform_dns_servers_read does the
 * same for the file set with platform_dns_set_config_file. The port is a separate global setting.
 * The texts helper prints each entry with inet_ntop, so results compare as strings.
 */
#include "platform/netif/platform_dns_servers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<std::string> texts(const PlatformDnsServer *servers, uint32_t count)
{
    std::vector<std::string> result;
    for (uint32_t i = 0; i < count; i++) {
        char text[INET6_ADDRSTRLEN];
        // Family 4 is printed as IPv4; any other family is printed as IPv6.
        inet_ntop(servers[i].family == 4 ? AF_INET : AF_INET6, servers[i].address, text, sizeof text);
        result.push_back(text);
    }
    return result;
}

TEST(PlatformDnsServersTest, ParsesNameserverLines)
{
    struct Case {
        const char *what;
        std::string config;
        std::vector<std::string> expected;
    };
    // The cases pin down the parser. IPv4 entries come first, and each family keeps file order.
    // fec0 site-local entries and duplicates are dropped, and the %eth0 zone is stripped to
    // fe80::1. Indented lines, trailing comments and CRLF are accepted, while a bare final
    // "nameserver" and non-addresses are ignored. A ninth server is dropped.
    const std::vector<Case> cases = {
        {"IPv4 before IPv6, file order kept",
         "nameserver 2001:db8::53\nnameserver 192.0.2.53\n# comment\nnameserver 198.51.100.53\n",
         {"192.0.2.53", "198.51.100.53", "2001:db8::53"}},
        {"site-local placeholders and duplicates left out",
         "nameserver fec0:0:0:ffff::1\nnameserver 192.0.2.1\nnameserver 192.0.2.1\nnameserver fe80::1%eth0\n",
         {"192.0.2.1", "fe80::1"}},
        {"other keywords, comments and junk ignored",
         "search example.test\noptions ndots:2\n; nameserver 192.0.2.9\nnameserver not-an-address\n"
         "  nameserver\t192.0.2.7  # trailing\r\nnameserver",
         {"192.0.2.7"}},
        {"at most eight",
         "nameserver 10.0.0.1\nnameserver 10.0.0.2\nnameserver 10.0.0.3\nnameserver 10.0.0.4\n"
         "nameserver 10.0.0.5\nnameserver 10.0.0.6\nnameserver 10.0.0.7\nnameserver 10.0.0.8\n"
         "nameserver 10.0.0.9\n",
         {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.0.6", "10.0.0.7", "10.0.0.8"}},
        {"empty", "", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Room for 16 entries is offered, so the limit of eight in the cases comes from the
        // parser, not from the capacity.
        PlatformDnsServer servers[16];
        uint32_t count = platform_dns_servers_parse(c.config.data(), static_cast<uint32_t>(c.config.size()),
                                                    servers, 16);
        EXPECT_EQ(texts(servers, count), c.expected);
    }
}

TEST(PlatformDnsServersTest, ReadsTheConfiguredFileAndPort)
{
    char path[] = "/tmp/halyard-resolv-test-XXXXXX";
    // mkstemp replaces the XXXXXX in path with a unique name and opens the file.
    int handle = mkstemp(path);
    ASSERT_GE(handle, 0);
    const std::string text = "nameserver 127.0.0.9\n";
    ASSERT_EQ(write(handle, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(handle);

    // The port must still be the default here, before any set call.
    EXPECT_EQ(platform_dns_get_port(), PLATFORM_DNS_DEFAULT_PORT);
    ASSERT_TRUE(platform_dns_set_config_file(path));
    platform_dns_set_port(5353);
    PlatformDnsServer servers[PLATFORM_DNS_SERVERS_MAX];
    uint32_t count = platform_dns_servers_read(servers, PLATFORM_DNS_SERVERS_MAX);
    EXPECT_EQ(texts(servers, count), (std::vector<std::string>{"127.0.0.9"}));
    EXPECT_EQ(platform_dns_get_port(), 5353);
    // Capacity bounds the result.
    EXPECT_EQ(platform_dns_servers_read(servers, 0), 0u);
    unlink(path);
    // Once the file is removed, a read finds no servers.
    EXPECT_EQ(platform_dns_servers_read(servers, PLATFORM_DNS_SERVERS_MAX), 0u);
    // A 600-character path is refused.
    EXPECT_FALSE(platform_dns_set_config_file(std::string(600, 'x').c_str()));
    // The path and the port are global settings, so the test sets both back before it ends.
    EXPECT_TRUE(platform_dns_set_config_file(nullptr));
    platform_dns_set_port(PLATFORM_DNS_DEFAULT_PORT);
}

} // namespace
