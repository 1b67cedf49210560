/*
 * Reads nameserver entries from a resolver configuration file and keeps the file path and the DNS
 * port as process-wide settings. platform_dns_servers_read copies the path under g_config_mutex,
 * reads at most CONFIG_FILE_MAX_BYTES and hands the bytes to platform_dns_servers_parse. That
 * function splits each line into words, converts the address after each nameserver keyword, and
 * collects IPv4 and IPv6 servers in separate lists before copying them out, IPv4 first. The port
 * is atomic, so getting and setting it takes no lock.
 */
#include "platform/netif/platform_dns_servers.h"

#include <arpa/inet.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr size_t CONFIG_PATH_MAX = 511;
// resolv.conf is small; anything beyond this is not a resolver configuration.
constexpr size_t CONFIG_FILE_MAX_BYTES = 65536;

std::mutex g_config_mutex;
std::string g_config_file = PLATFORM_DNS_DEFAULT_CONFIG_FILE;
std::atomic<uint16_t> g_port{PLATFORM_DNS_DEFAULT_PORT};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool parse_address(const std::string &word, PlatformDnsServer *server)
{
    // A scope suffix is cut before conversion, so "fe80::1%eth0" parses as "fe80::1". With no '%',
    // find returns npos and substr keeps the whole word.
    std::string text = word.substr(0, word.find('%'));
    if (inet_pton(AF_INET, text.c_str(), server->address) == 1) {
        server->family = 4;
        // The unused 12 bytes are zeroed so an IPv4 entry is fully defined, even though
        // same_server compares only the first 4.
        std::memset(server->address + 4, 0, 12);
        return true;
    }
    if (inet_pton(AF_INET6, text.c_str(), server->address) == 1) {
        server->family = 6;
        return true;
    }
    return false;
}

bool same_server(const PlatformDnsServer &a, const PlatformDnsServer &b)
{
    // Only the bytes the family uses are compared, 4 for IPv4 and 16 for IPv6.
    return a.family == b.family && std::memcmp(a.address, b.address, a.family == 4 ? 4 : 16) == 0;
}

} // namespace

uint32_t platform_dns_servers_parse(const char *text, uint32_t length, PlatformDnsServer *servers,
                                    uint32_t capacity)
{
    std::vector<PlatformDnsServer> v4;
    std::vector<PlatformDnsServer> v6;
    uint32_t position = 0;
    while (position < length) {
        uint32_t end = position;
        while (end < length && text[end] != '\n')
            end++;
        // Split the line into blank-separated words; '#' and ';' start comments.
        std::vector<std::string> words;
        uint32_t i = position;
        while (i < end) {
            while (i < end && is_blank(text[i]))
                i++;
            if (i >= end || text[i] == '#' || text[i] == ';')
                break;
            uint32_t start = i;
            while (i < end && !is_blank(text[i]))
                i++;
            words.emplace_back(text + start, i - start);
        }
        // end + 1 skips the newline. On a last line without one, position becomes length + 1,
        // which also ends the loop.
        position = end + 1;
        if (words.size() < 2 || words[0] != "nameserver")
            continue;
        PlatformDnsServer server;
        if (!parse_address(words[1], &server))
            continue;
        // The first two bytes 0xfe 0xc0 mark the fec0::/16 prefix.
        if (server.family == 6 && server.address[0] == 0xfe && server.address[1] == 0xc0)
            continue;
        std::vector<PlatformDnsServer> &list = server.family == 4 ? v4 : v6;
        bool duplicate = false;
        // Duplicates are looked for only within the server's own family list, which suffices
        // because same_server requires equal families.
        for (const PlatformDnsServer &known : list)
            duplicate = duplicate || same_server(known, server);
        if (!duplicate)
            list.push_back(server);
    }
    // Collection itself is unbounded, and the cap applies only while copying out. For example, 10
    // IPv4 and 2 IPv6 servers with capacity 20 yield the first 8 IPv4 servers and no IPv6 server.
    uint32_t limit = capacity < PLATFORM_DNS_SERVERS_MAX ? capacity : PLATFORM_DNS_SERVERS_MAX;
    uint32_t count = 0;
    for (const std::vector<PlatformDnsServer> *list : {&v4, &v6})
        for (const PlatformDnsServer &server : *list)
            if (count < limit)
                servers[count++] = server;
    return count;
}

uint32_t platform_dns_servers_read(PlatformDnsServer *servers, uint32_t capacity)
{
    std::string path;
    {
        std::lock_guard<std::mutex> lock(g_config_mutex);
        // The path is copied under the lock, so the file is read without holding it while another
        // thread may replace the setting.
        path = g_config_file;
    }
    FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return 0;
    std::vector<char> text(CONFIG_FILE_MAX_BYTES);
    // A longer file is cut at 65536 bytes, possibly mid-line, and the cut line is parsed as it
    // stands.
    size_t length = std::fread(text.data(), 1, text.size(), file);
    std::fclose(file);
    return platform_dns_servers_parse(text.data(), static_cast<uint32_t>(length), servers, capacity);
}

bool platform_dns_set_config_file(const char *path)
{
    if (path != nullptr && std::strlen(path) > CONFIG_PATH_MAX)
        return false;
    std::lock_guard<std::mutex> lock(g_config_mutex);
    g_config_file = path != nullptr ? path : PLATFORM_DNS_DEFAULT_CONFIG_FILE;
    return true;
}

uint16_t platform_dns_get_port() { return g_port.load(); }

void platform_dns_set_port(uint16_t port) { g_port.store(port); }
