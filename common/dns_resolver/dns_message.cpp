/*
 * Builds single-question DNS queries and parses DNS messages into header, questions and records.
 * Records and questions hold offsets into the message instead of copies of their names, so the
 * message buffer must outlive any use of them. NameCursor is the one walker of compressed names.
 * skip_name, dns_message_read_name and dns_message_names_equal all rely on it, and its rule that
 * every pointer jumps strictly backwards keeps each walk finite. dns_message_name_equals_text
 * reuses the query builder to turn text into wire form before comparing.
 */
#include "common/dns_resolver/dns_message.h"

#include <cstring>

#include "common/text_utils/wq_printf.h"

namespace Dns {

namespace {

// A byte of 192 or more has both top bits set and starts a two-byte pointer. The pointer's low 14
// bits are the target offset.
constexpr uint8_t POINTER_MARK = 0xc0;      // a length byte of 192 or more starts a pointer
constexpr uint16_t POINTER_OFFSET_MASK = 0x3fff;
constexpr uint32_t QUESTION_FIXED_BYTES = 4; // type, class
constexpr uint32_t RECORD_FIXED_BYTES = 10;  // type, class, TTL, data length
constexpr uint32_t SRV_FIXED_BYTES = 6;      // priority, weight, port
// The 6 fixed bytes plus at least 1 byte for a root target.
constexpr uint32_t SRV_MINIMUM_BYTES = 7;    // the fixed part and a root target
constexpr uint32_t NAME_WIRE_MAX_BYTES = 255;

// Big-endian. Example: the bytes 0x01 0x02 read as 258.
uint16_t read16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

uint32_t read32(const uint8_t *p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

void write16(uint8_t *p, uint16_t value)
{
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
}

// Folds ASCII letters only. Other bytes compare exactly.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Walks the labels of one name. Every pointer must point before the start
// of the stretch it was found in, so the walk always ends.
class NameCursor {
public:
    // m_limit starts at the name's own offset, so the first pointer must lead before the place
    // where the name begins.
    NameCursor(const uint8_t *message, uint32_t length, uint32_t offset)
        : m_message(message), m_length(length), m_position(offset), m_limit(offset), m_end(0), m_wireBytes(0),
          m_jumped(false)
    {
    }

    enum Step { LABEL, END, FAILED };

    // The next label (pointer and length) or the end of the name.
    Step next(const uint8_t **label, uint32_t *labelLength)
    {
        for (;;) {
            if (m_position >= m_length)
                return FAILED;
            uint8_t byte = m_message[m_position];
            if (byte >= POINTER_MARK) {
                if (m_position + 1 >= m_length)
                    return FAILED;
                uint32_t target = read16(m_message + m_position) & POINTER_OFFSET_MASK;
                // Example: a name at offset 40 may jump to 12. From there, any later pointer must
                // target below 12. A pointer to itself or forward fails, so pointer loops cannot
                // occur.
                if (target >= m_position || target >= m_limit)
                    return FAILED;
                // The name ends in place just after its first pointer, wherever the jumps lead
                // afterwards.
                if (!m_jumped) {
                    m_end = m_position + 2;
                    m_jumped = true;
                }
                m_limit = target;
                m_position = target;
                continue;
            }
            if (byte == 0) {
                // With no pointer, the name ends just after its zero root byte.
                if (!m_jumped)
                    m_end = m_position + 1;
                return END;
            }
            // The label, with its length byte, must lie inside the message.
            if (m_position + 1 + byte > m_length)
                return FAILED;
            // A name is at most 255 bytes on the wire, its root byte
            // included; pointers can spell longer ones, which are refused.
            m_wireBytes += 1 + byte;
            if (m_wireBytes + 1 > NAME_WIRE_MAX_BYTES)
                return FAILED;
            *label = m_message + m_position + 1;
            *labelLength = byte;
            m_position += 1 + byte;
            return LABEL;
        }
    }

    // Offset just past the name in place (valid after END).
    uint32_t end() const { return m_end; }

private:
    const uint8_t *m_message;
    uint32_t m_length;
    uint32_t m_position;
    uint32_t m_limit;
    uint32_t m_end;
    uint32_t m_wireBytes; // length bytes and labels so far
    bool m_jumped;
};

// Walks the whole name only to learn where it ends in place. It fails on any name NameCursor
// refuses.
bool skip_name(const uint8_t *message, uint32_t length, uint32_t offset, uint32_t *end)
{
    NameCursor cursor(message, length, offset);
    const uint8_t *label;
    uint32_t labelLength;
    for (;;) {
        NameCursor::Step step = cursor.next(&label, &labelLength);
        if (step == NameCursor::FAILED)
            return false;
        if (step == NameCursor::END) {
            *end = cursor.end();
            return true;
        }
    }
}

// Outcome of reading one section.
enum class SectionResult { OK, PAST_END, BAD };

// Reads count records starting at *position and advances past each one's data. A name or length
// running past the message gives PAST_END, and so does a bad pointer. A/AAAA/SRV data of the wrong
// size gives BAD.
SectionResult parse_records(const uint8_t *message, uint32_t length, uint32_t *position, uint16_t count,
                            std::vector<DnsResourceRecord> *records)
{
    for (uint16_t i = 0; i < count; i++) {
        uint32_t p = *position;
        uint32_t afterName = 0;
        if (!skip_name(message, length, p, &afterName))
            return SectionResult::PAST_END;
        if (afterName + RECORD_FIXED_BYTES > length)
            return SectionResult::PAST_END;
        DnsResourceRecord record;
        // Records of other types keep an invalidated address and zero SRV fields.
        std::memset(&record, 0, sizeof record);
        ipAddressInvalidate(&record.address);
        // The offset of the owner name's first byte, later compared through NameCursor.
        record.ownerOffset = static_cast<uint16_t>(p);
        const uint8_t *fixed = message + afterName;
        record.type = read16(fixed);
        record.dnsClass = read16(fixed + 2);
        record.ttl = read32(fixed + 4);
        uint32_t dataLength = read16(fixed + 8);
        uint32_t data = afterName + RECORD_FIXED_BYTES;
        if (data + dataLength > length)
            return SectionResult::PAST_END;
        switch (record.type) {
        case DNS_TYPE_A:
            if (dataLength != IP_ADDRESS_V4_BYTES)
                return SectionResult::BAD;
            ipAddressInitV4(&record.address, message + data);
            break;
        case DNS_TYPE_AAAA:
            if (dataLength != IP_ADDRESS_V6_BYTES)
                return SectionResult::BAD;
            ipAddressInitV6(&record.address, message + data);
            break;
        case DNS_TYPE_CNAME:
            // Points at the alias inside the record data, to be read later from the message.
            record.nameOffset = static_cast<uint16_t>(data);
            break;
        case DNS_TYPE_SRV:
            if (dataLength < SRV_MINIMUM_BYTES)
                return SectionResult::BAD;
            record.priority = read16(message + data);
            record.weight = read16(message + data + 2);
            record.port = read16(message + data + 4);
            // The SRV target name follows the 6 fixed bytes.
            record.nameOffset = static_cast<uint16_t>(data + SRV_FIXED_BYTES);
            break;
        default:
            break;
        }
        records->push_back(record);
        *position = data + dataLength;
    }
    return SectionResult::OK;
}

} // namespace

// Returns the query's byte count, or 0 for a null or unusable name or too small a buffer. The
// header carries the given id, the recursion-desired flag and one question.
uint32_t dns_message_build_query(uint8_t *out, uint32_t capacity, uint16_t id, const char *name, uint16_t type)
{
    if (name == nullptr || capacity < DNS_HEADER_BYTES)
        return 0;
    size_t nameLength = std::strlen(name);
    // One trailing dot is dropped, so "example.com." and "example.com" build the same query.
    if (nameLength > 0 && name[nameLength - 1] == '.')
        nameLength--;
    if (nameLength == 0)
        return 0;
    // Wire form: one length byte per label plus the labels and the root byte.
    uint32_t wireName = static_cast<uint32_t>(nameLength) + 2;
    if (wireName > NAME_WIRE_MAX_BYTES || DNS_HEADER_BYTES + wireName + QUESTION_FIXED_BYTES > capacity)
        return 0;
    write16(out, id);
    write16(out + 2, DNS_FLAG_RECURSION_DESIRED);
    write16(out + 4, 1);
    write16(out + 6, 0);
    write16(out + 8, 0);
    write16(out + 10, 0);
    uint32_t position = DNS_HEADER_BYTES;
    size_t start = 0;
    // Each pass emits one label. After the last label, start becomes nameLength + 1 and the loop
    // ends.
    while (start <= nameLength) {
        size_t dot = start;
        while (dot < nameLength && name[dot] != '.')
            dot++;
        size_t labelLength = dot - start;
        // An empty label, as from ".." or a leading dot, is rejected. So is a label over
        // DNS_LABEL_MAX_BYTES.
        if (labelLength == 0 || labelLength > DNS_LABEL_MAX_BYTES)
            return 0;
        out[position++] = static_cast<uint8_t>(labelLength);
        std::memcpy(out + position, name + start, labelLength);
        position += static_cast<uint32_t>(labelLength);
        start = dot + 1;
    }
    out[position++] = 0;
    write16(out + position, type);
    write16(out + position + 2, DNS_CLASS_IN);
    return position + QUESTION_FIXED_BYTES;
}

// The output is cleared before any check, so a failed parse leaves no stale sections. Sections are
// read in wire order, and the first error stops the rest.
bool dns_message_parse(const uint8_t *message, uint32_t length, DnsMessage *out)
{
    out->questions.clear();
    out->answers.clear();
    out->authority.clear();
    out->additional.clear();
    out->truncated = false;
    std::memset(&out->header, 0, sizeof out->header);
    if (message == nullptr || length < DNS_HEADER_BYTES)
        return false;
    out->header.id = read16(message);
    out->header.flags = read16(message + 2);
    out->header.questionCount = read16(message + 4);
    out->header.answerCount = read16(message + 6);
    out->header.authorityCount = read16(message + 8);
    out->header.additionalCount = read16(message + 10);
    bool truncatedFlag = (out->header.flags & DNS_FLAG_TRUNCATED) != 0;

    uint32_t position = DNS_HEADER_BYTES;
    SectionResult result = SectionResult::OK;
    for (uint16_t i = 0; i < out->header.questionCount && result == SectionResult::OK; i++) {
        uint32_t afterName = 0;
        if (!skip_name(message, length, position, &afterName) || afterName + QUESTION_FIXED_BYTES > length) {
            result = SectionResult::PAST_END;
            break;
        }
        DnsQuestion question;
        // The question's name is stored as its offset in the message.
        question.nameOffset = static_cast<uint16_t>(position);
        question.type = read16(message + afterName);
        question.dnsClass = read16(message + afterName + 2);
        out->questions.push_back(question);
        position = afterName + QUESTION_FIXED_BYTES;
    }
    if (result == SectionResult::OK)
        result = parse_records(message, length, &position, out->header.answerCount, &out->answers);
    if (result == SectionResult::OK)
        result = parse_records(message, length, &position, out->header.authorityCount, &out->authority);
    if (result == SectionResult::OK)
        result = parse_records(message, length, &position, out->header.additionalCount, &out->additional);

    if (result == SectionResult::OK)
        return true;
    // A cut-off message flagged as truncated still counts as parsed, with whatever sections were
    // completed. A BAD record is never accepted, even then.
    if (result == SectionResult::PAST_END && truncatedFlag) {
        // A server cut the answer to fit the datagram: what parsed is usable.
        out->truncated = true;
        return true;
    }
    if (result == SectionResult::PAST_END)
        wq_printf("Bad parsing\n");
    return false;
}

// Writes the name as dotted text, keeping its case. The root name gives empty text and succeeds. A
// name that does not fit fails and leaves empty text rather than a shortened one. *end, when
// given, receives the offset just past the name in place.
bool dns_message_read_name(const uint8_t *message, uint32_t length, uint32_t offset, char *text, uint32_t capacity,
                           uint32_t *end)
{
    if (capacity == 0)
        return false;
    text[0] = 0;
    uint32_t used = 0;
    NameCursor cursor(message, length, offset);
    const uint8_t *label;
    uint32_t labelLength;
    for (;;) {
        NameCursor::Step step = cursor.next(&label, &labelLength);
        if (step == NameCursor::FAILED)
            return false;
        if (step == NameCursor::END)
            break;
        uint32_t needed = labelLength + (used != 0 ? 1 : 0);
        // A name cut to fit would read as another name.
        if (used + needed + 1 > capacity) {
            text[0] = 0;
            return false;
        }
        if (used != 0)
            text[used++] = '.';
        std::memcpy(text + used, label, labelLength);
        used += labelLength;
        text[used] = 0;
    }
    if (end != nullptr)
        *end = cursor.end();
    return true;
}

// Compares label by label, ignoring ASCII case, so two names are equal however each is compressed.
// A name NameCursor refuses never equals anything.
bool dns_message_names_equal(const uint8_t *messageA, uint32_t lengthA, uint32_t offsetA, const uint8_t *messageB,
                             uint32_t lengthB, uint32_t offsetB)
{
    NameCursor a(messageA, lengthA, offsetA);
    NameCursor b(messageB, lengthB, offsetB);
    for (;;) {
        const uint8_t *labelA = nullptr;
        const uint8_t *labelB = nullptr;
        uint32_t lengthLabelA = 0;
        uint32_t lengthLabelB = 0;
        NameCursor::Step stepA = a.next(&labelA, &lengthLabelA);
        NameCursor::Step stepB = b.next(&labelB, &lengthLabelB);
        // Differing steps mean one name has more labels than the other.
        if (stepA == NameCursor::FAILED || stepB == NameCursor::FAILED || stepA != stepB)
            return false;
        if (stepA == NameCursor::END)
            return true;
        if (lengthLabelA != lengthLabelB)
            return false;
        for (uint32_t i = 0; i < lengthLabelA; i++)
            if (lower(static_cast<char>(labelA[i])) != lower(static_cast<char>(labelB[i])))
                return false;
    }
}

// Text that cannot form a query name never matches, such as text with an empty label or one that
// is too long. The query type 0 has no effect on the comparison.
bool dns_message_name_equals_text(const uint8_t *message, uint32_t length, uint32_t offset, const char *text)
{
    // Compare against the wire form of the text, written as a query name.
    uint8_t query[DNS_HEADER_BYTES + NAME_WIRE_MAX_BYTES + QUESTION_FIXED_BYTES + 1];
    uint32_t queryLength = dns_message_build_query(query, sizeof query, 0, text, 0);
    if (queryLength == 0)
        return false;
    // The built name starts right after the header.
    return dns_message_names_equal(message, length, offset, query, queryLength, DNS_HEADER_BYTES);
}

} // namespace Dns
