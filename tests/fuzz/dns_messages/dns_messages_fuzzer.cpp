// Feeds arbitrary datagrams to the DNS message parser and reads back every
// name it recorded, as the lookups do.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "common/dns_resolver/dns_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The parser reports bad input on standard output; millions of lines
    // would only slow the run down.
    static FILE *const silenced = std::freopen("/dev/null", "w", stdout);
    (void)silenced;
    if (size > 65535)
        return 0;
    // An exact-size copy so that a read past the end is caught.
    std::vector<uint8_t> message(data, data + size);
    uint32_t length = static_cast<uint32_t>(size);
    Dns::DnsMessage parsed;
    if (!Dns::dns_message_parse(message.data(), length, &parsed))
        return 0;
    char text[Dns::DNS_NAME_TEXT_BYTES];
    uint32_t first = Dns::DNS_HEADER_BYTES;
    for (const Dns::DnsQuestion &question : parsed.questions) {
        Dns::dns_message_read_name(message.data(), length, question.nameOffset, text, sizeof text, nullptr);
        first = question.nameOffset;
    }
    for (const std::vector<Dns::DnsResourceRecord> *section : {&parsed.answers, &parsed.authority, &parsed.additional})
        for (const Dns::DnsResourceRecord &record : *section) {
            Dns::dns_message_read_name(message.data(), length, record.ownerOffset, text, sizeof text, nullptr);
            Dns::dns_message_names_equal(message.data(), length, record.ownerOffset, message.data(), length, first);
            if (record.type == Dns::DNS_TYPE_CNAME || record.type == Dns::DNS_TYPE_SRV) {
                Dns::dns_message_read_name(message.data(), length, record.nameOffset, text, sizeof text, nullptr);
                Dns::dns_message_name_equals_text(message.data(), length, record.nameOffset, "example.com");
            }
        }
    return 0;
}
