#pragma once

#include <cstdint>
#include <vector>

#include "common/ip_address/ip_address.h"

// The DNS message format (RFC 1035, SRV of RFC 2782): the query writer and
// the parser of answers. The parser keeps names as offsets into the message
// and reads or compares them on demand. Everything read from the network is
// bounds-checked; nothing here allocates per record beyond the vectors.
namespace Dns {

constexpr uint16_t DNS_TYPE_A = 1;
constexpr uint16_t DNS_TYPE_CNAME = 5;
constexpr uint16_t DNS_TYPE_TXT = 16;
constexpr uint16_t DNS_TYPE_AAAA = 28;
constexpr uint16_t DNS_TYPE_SRV = 33;
constexpr uint16_t DNS_TYPE_ANY = 255;
constexpr uint16_t DNS_CLASS_IN = 1;

constexpr uint16_t DNS_FLAG_RECURSION_DESIRED = 0x0100;
constexpr uint16_t DNS_FLAG_TRUNCATED = 0x0200;
constexpr uint16_t DNS_FLAG_RESPONSE = 0x8000;

constexpr uint32_t DNS_HEADER_BYTES = 12;
// Largest query the resolver writes.
constexpr uint32_t DNS_QUERY_MAX_BYTES = 1024;
// Names as text, terminator included (RFC 1035: 255 bytes on the wire).
constexpr uint32_t DNS_NAME_TEXT_BYTES = 256;
constexpr uint32_t DNS_LABEL_MAX_BYTES = 63;

// Header, six 16-bit fields in this order on the wire.
struct DnsHeader {
    uint16_t id;
    uint16_t flags;
    uint16_t questionCount;
    uint16_t answerCount;
    uint16_t authorityCount;
    uint16_t additionalCount;
};

struct DnsQuestion {
    uint16_t nameOffset;
    uint16_t type;
    uint16_t dnsClass;
};

// One resource record; the fields after ttl are filled by type.
struct DnsResourceRecord {
    uint16_t ownerOffset;
    uint16_t type;
    uint16_t dnsClass;
    uint32_t ttl;
    IpAddress address;   // A (IPv4) and AAAA (IPv6)
    uint16_t nameOffset; // CNAME: the canonical name; SRV: the target
    uint16_t priority;   // SRV
    uint16_t weight;     // SRV
    uint16_t port;       // SRV
};

// A parsed message. The message bytes are not copied: keep them alive while
// the offsets are used.
struct DnsMessage {
    DnsHeader header;
    std::vector<DnsQuestion> questions;
    std::vector<DnsResourceRecord> answers;
    std::vector<DnsResourceRecord> authority;
    std::vector<DnsResourceRecord> additional;
    // Set when a message with the truncation flag ran out of bytes: the
    // records before the cut are kept.
    bool truncated;
};

// Writes a query (id, recursion desired, one question of type and class IN)
// for name, a dotted text (one trailing dot allowed). Returns the length, or
// 0 when the name is empty, has an empty label or a label over 63 bytes, is
// longer than 255 bytes on the wire, or does not fit capacity.
//
//   offset  size  field
//   0       2     id
//   2       2     flags 0x0100 (recursion desired)
//   4       2     question count 1
//   6       6     answer, authority and additional counts 0
//   12      n     name: (length byte, label bytes)..., 0
//   12+n    2     type
//   14+n    2     class 1 (IN)
uint32_t dns_message_build_query(uint8_t *out, uint32_t capacity, uint16_t id, const char *name, uint16_t type);

// Parses length bytes. False (after "Bad parsing\n" when the data ran past
// the end) for a message shorter than the header, a record past the end, a
// bad name or an A / AAAA / SRV record of the wrong size. A message with the
// truncation flag that runs out of bytes answers true with the records
// before the cut and truncated set. out is cleared first.
bool dns_message_parse(const uint8_t *message, uint32_t length, DnsMessage *out);

// Reads the name at offset as dotted text into text (capacity bytes,
// always terminated). A name that does not fit capacity is refused, as is
// one over 255 bytes on the wire (every function here refuses those). Compression
// pointers are followed only backwards. When end is given it receives the
// offset just past the name where it stands (after its first pointer or its
// zero byte). False for a name that runs past the end, points forwards, is
// too long or does not fit.
bool dns_message_read_name(const uint8_t *message, uint32_t length, uint32_t offset, char *text, uint32_t capacity,
                           uint32_t *end);

// True when the names at offsetA of messageA and offsetB of messageB are
// equal label by label, ignoring ASCII case. A bad name is equal to nothing.
bool dns_message_names_equal(const uint8_t *messageA, uint32_t lengthA, uint32_t offsetA, const uint8_t *messageB,
                             uint32_t lengthB, uint32_t offsetB);

// True when the name at offset equals the dotted text (one trailing dot
// allowed), ignoring ASCII case.
bool dns_message_name_equals_text(const uint8_t *message, uint32_t length, uint32_t offset, const char *text);

} // namespace Dns
