/*
 * Parses and checks XMPP addresses given as pointer and length, and converts the node part to and
 * from its backslash escapes. jidSplit is the base of the other parsers: jidSplitBare and
 * jidValidate call it and then work only on the returned pointers, which point into the caller's
 * text. The escape functions work on the part before the first "@" and copy the rest unchanged
 * through a TextBuffer, which cuts output that does not fit. Case-insensitive comparison and
 * random id generation are separate helpers that share no state.
 */
#include "protocols/xmpp/jid.h"

#include <cctype>
#include <cstring>

#include "common/text_utils/wq_printf/text_buffer.h"
#include "common/wq_random/wq_random.h"

namespace {

// The characters XEP-0106 escapes in a node, in the order of its table.
constexpr char ESCAPED_CHARACTERS[] = " \"&'/:<>\\";

// True for the nine characters of ESCAPED_CHARACTERS. The memchr length leaves out the array's
// terminator, and NUL is rejected first, so a zero byte never counts as escaped.
bool isEscapedCharacter(char c)
{
    return c != 0 && std::memchr(ESCAPED_CHARACTERS, c, sizeof ESCAPED_CHARACTERS - 1) != nullptr;
}

// Returns 0 to 15 for a hex digit of either case and -1 otherwise, so both "\5c" and "\5C" are
// decoded.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

const char *findChar(const char *text, uint32_t length, char c)
{
    return static_cast<const char *>(std::memchr(text, c, length));
}

// Length of the node part to transform: up to the first "@", or all.
uint32_t nodeExtent(const char *jid, uint32_t length)
{
    // For "a b@host" this gives 3, so only "a b" is transformed; with no "@" the whole text is.
    const char *at = findChar(jid, length, '@');
    return at != nullptr ? static_cast<uint32_t>(at - jid) : length;
}

} // namespace

void jidSplit(const char **node, uint32_t *nodeLength, const char **domain, uint32_t *domainLength,
              const char **resource, uint32_t *resourceLength, const char *jid, uint32_t length)
{
    const char *n = nullptr;
    uint32_t nl = 0;
    const char *r = nullptr;
    uint32_t rl = 0;
    const char *d = jid;
    const char *end = jid + length;

    // The "@" is searched in the whole text, so "a@b@c" splits as node "a" and domain "b@c";
    // jidValidate rejects that domain.
    const char *at = length != 0 ? findChar(jid, length, '@') : nullptr;
    if (at != nullptr) {
        n = jid;
        nl = static_cast<uint32_t>(at - jid);
        d = at + 1;
    }
    // The "/" is searched only from the domain on, so a "/" inside the node does not start the
    // resource. Example: "user@host/res" gives node "user" (4), domain "host" (4), resource "res"
    // (3); "host/" gives a resource pointer at the end with length 0.
    const char *slash = d < end ? findChar(d, static_cast<uint32_t>(end - d), '/') : nullptr;
    uint32_t dl;
    if (slash != nullptr) {
        dl = static_cast<uint32_t>(slash - d);
        r = slash + 1;
        rl = static_cast<uint32_t>(end - r);
    } else {
        dl = static_cast<uint32_t>(end - d);
    }
    if (node != nullptr)
        *node = n;
    if (nodeLength != nullptr)
        *nodeLength = nl;
    // An empty domain is reported as a null pointer, so "" and "a@" both give domain null with
    // length 0.
    if (domain != nullptr)
        *domain = dl != 0 ? d : nullptr;
    if (domainLength != nullptr)
        *domainLength = dl;
    if (resource != nullptr)
        *resource = r;
    if (resourceLength != nullptr)
        *resourceLength = rl;
}

void jidSplitBare(const char **bare, uint32_t *bareLength, const char **resource, uint32_t *resourceLength,
                  const char *jid, uint32_t length)
{
    const char *node;
    uint32_t nodeLength;
    const char *domain;
    uint32_t domainLength;
    jidSplit(&node, &nodeLength, &domain, &domainLength, resource, resourceLength, jid, length);
    if (node != nullptr) {
        if (bare != nullptr)
            *bare = node;
        if (bareLength != nullptr)
            *bareLength = nodeLength + 1 + domainLength;
    } else {
        if (bare != nullptr)
            *bare = domain;
        if (bareLength != nullptr)
            *bareLength = domainLength;
    }
}

int jidValidate(const char *jid, uint32_t length, bool requireNode)
{
    const char *node;
    uint32_t nodeLength;
    const char *domain;
    uint32_t domainLength;
    const char *resource;
    uint32_t resourceLength;
    jidSplit(&node, &nodeLength, &domain, &domainLength, &resource, &resourceLength, jid, length);

    // A second "@" ends up in the domain, so this rejects "a@b@c".
    if (domainLength != 0 && findChar(domain, domainLength, '@') != nullptr)
        return JID_INVALID;
    // A domain starting or ending with "." is rejected, for example "a@.host" and "host.".
    if (domainLength != 0 && (domain[0] == '.' || domain[domainLength - 1] == '.'))
        return JID_INVALID;
    if (requireNode) {
        if (nodeLength == 0 || domainLength == 0)
            return JID_INVALID;
        // With requireNode, "a@host/" is rejected because the resource pointer is present but
        // empty; without requireNode the same text is VALID_BARE.
        if (resource != nullptr && resourceLength == 0)
            return JID_INVALID;
        return resourceLength != 0 ? JID_VALID_FULL : JID_VALID_BARE;
    }
    // "@host" passes here as bare because the domain alone is enough; "/r" fails because both node
    // and domain are empty.
    if (nodeLength == 0 && domainLength == 0)
        return JID_INVALID;
    return resourceLength != 0 ? JID_VALID_FULL : JID_VALID_BARE;
}

int jidValidateString(const char *jid, bool requireNode)
{
    if (jid == nullptr)
        return JID_INVALID;
    return jidValidate(jid, static_cast<uint32_t>(std::strlen(jid)), requireNode);
}

uint32_t jidEscapeNode(char *out, uint32_t size, const char *jid, uint32_t length)
{
    TextBuffer buffer(out, size);
    // Only characters before the first "@" are escaped; the "@", domain and resource are copied as
    // they stand.
    uint32_t nodeLength = nodeExtent(jid, length);
    uint32_t runStart = 0;
    for (uint32_t i = 0; i < nodeLength; ++i) {
        if (!isEscapedCharacter(jid[i]))
            continue;
        // Unescaped characters are written in runs rather than one at a time. Example: "a b@h"
        // writes "a", then "\20", then the tail "b@h".
        if (i > runStart)
            buffer.write(jid + runStart, i - runStart);
        static const char HEX[] = "0123456789abcdef";
        const unsigned char c = static_cast<unsigned char>(jid[i]);
        const char escape[3] = {'\\', HEX[c >> 4], HEX[c & 0xf]};
        buffer.write(escape, 3);
        runStart = i + 1;
    }
    // The tail covers the rest of the node and everything after it up to length.
    if (length > runStart)
        buffer.write(jid + runStart, length - runStart);
    return buffer.length();
}

uint32_t jidUnescapeNode(char *out, uint32_t size, const char *jid, uint32_t length)
{
    TextBuffer buffer(out, size);
    uint32_t nodeLength = nodeExtent(jid, length);
    uint32_t runStart = 0;
    uint32_t i = 0;
    while (i < nodeLength) {
        // The bound uses length rather than nodeLength, but an "@" is not a hex digit, so an
        // escape cannot take in the "@".
        if (jid[i] == '\\' && i + 2 < length) {
            int high = hexValue(jid[i + 1]);
            int low = hexValue(jid[i + 2]);
            if (high >= 0 && low >= 0) {
                char c = static_cast<char>(high * 16 + low);
                // Only the nine escapable characters are decoded: "\5c" becomes a backslash, while
                // "\41" stays as written and the loop moves on by one.
                if (isEscapedCharacter(c)) {
                    if (i > runStart)
                        buffer.write(jid + runStart, i - runStart);
                    buffer.write(&c, 1);
                    i += 3;
                    runStart = i;
                    continue;
                }
            }
        }
        ++i;
    }
    if (length > runStart)
        buffer.write(jid + runStart, length - runStart);
    return buffer.length();
}

// Case is folded with std::toupper on both sides. "Ab" and "aB" give 0, and "ab" against "abc"
// gives -1 because the terminator meets "C".
int jidCompare(const char *a, const char *b)
{
    for (;; ++a, ++b) {
        int ca = std::toupper(static_cast<unsigned char>(*a));
        int cb = std::toupper(static_cast<unsigned char>(*b));
        if (ca != cb)
            return ca < cb ? -1 : 1;
        // Reached only when both characters are the terminator, since a terminator on one side
        // alone already differs.
        if (ca == 0)
            return 0;
    }
}

void xmppRandomId(char *buffer, uint32_t length)
{
    static const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The mask gives 0 to 63, which indexes exactly the 64 characters before the alphabet's
    // terminator. No terminator is written.
    for (uint32_t i = 0; i < length; ++i)
        buffer[i] = ALPHABET[wq_random_int() & 63];
}
