// How a contact is shown and found: its name, its initials and colour, and
// the search-box match.
#include "client_core/branding/mangling.h"
#include "client_core/models/contacts/contact.h"
#include "client_core/models/contacts/contact_root.h"
#include "common/text_utils/wq_string_utils.h"
#include "common/text_utils/wq_utf8.h"
#include "protocols/xmpp/jid.h"

namespace ClientCore {
namespace Models {

namespace {

const char DEFAULT_NAME[] = "Contact";
// The cap on word initials when a single name or an address is scanned.
constexpr uint32_t MAX_INITIALS = 3;
constexpr uint32_t ADDRESS_SIZE = 256;

// The colours of contacts without a picture, chosen by a hash of the address.
const uint32_t PICTURE_COLOURS[8] = {0x04C9EF, 0x30D557, 0xD541D8, 0xFF7133,
                                     0x00D6A2, 0xFFC300, 0xA866FF, 0xFF3D67};

// False when the text is shorter than the prefix, so the bounded compare never reads past the
// text.
bool startsWithNoCase(const char *text, size_t textLength, const char *prefix, size_t prefixLength)
{
    return textLength >= prefixLength &&
           wq_string_compare_nocase_n(text, static_cast<uint32_t>(prefixLength), prefix,
                                      static_cast<uint32_t>(prefixLength)) == 0;
}

// Folds every byte of a terminated string into the seed by XOR, and a null text returns the seed
// unchanged. Example: "ab" from seed 0 gives 0x61 ^ 0x62 = 0x03.
uint8_t xorBytes(const char *text, uint8_t seed)
{
    for (; text != nullptr && *text != '\0'; ++text)
        seed ^= static_cast<uint8_t>(*text);
    return seed;
}

bool isContinuationByte(uint8_t byte)
{
    return (byte & 0xC0) == 0x80;
}

// Digits, "#" and "*" only (an empty address qualifies): a number.
bool looksLikeNumber(const std::string &address)
{
    // Only the first 255 characters are checked; anything after them does not count.
    size_t length = address.size() < 255 ? address.size() : 255;
    for (size_t i = 0; i < length; ++i) {
        char c = address[i];
        if (!((c >= '0' && c <= '9') || c == '#' || c == '*'))
            return false;
    }
    return true;
}

} // namespace

std::string Contact::getDisplayName() const
{
    // The order of preference is: the display name, then both names joined by a blank, then the
    // XMPP node unescaped and branded, then the preferred method's address, and last the default
    // name.
    if (!m_displayName.empty())
        return m_displayName;
    if (!m_firstName.empty() || !m_lastName.empty())
        return m_firstName + " " + m_lastName;
    if (ContactMethod *xmpp = findMethodOfType(CONTACT_METHOD_TYPE_XMPP)) {
        char unescaped[ADDRESS_SIZE];
        const std::string &uri = xmpp->getUri();
        jidUnescapeNode(unescaped, sizeof unescaped, uri.data(), static_cast<uint32_t>(uri.size()));
        return Branding::mangleForward(unescaped, m_root->brandingData());
    }
    if (ContactMethod *preferred = getPreferredMethod())
        return preferred->getUri();
    return DEFAULT_NAME;
}

uint32_t Contact::getDisplayName(char *buffer, uint32_t size) const
{
    std::string name = getDisplayName();
    return wq_string_copy_n(buffer, size, name.data(), static_cast<uint32_t>(name.size()));
}

bool Contact::matchesSearchString(const char *text) const
{
    size_t length = wq_string_length(text);
    if (length == 0)
        return true;
    // Words of the display name start at its beginning and after each blank.
    const std::string &display = m_displayName;
    // Example: for display "Ann Lee" and text "le", start 0 fails, start 4 after the blank matches
    // "Lee".
    for (size_t start = 0; start < display.size();) {
        if (startsWithNoCase(display.data() + start, display.size() - start, text, length))
            return true;
        size_t blank = display.find(' ', start);
        if (blank == std::string::npos)
            break;
        start = blank + 1;
    }
    if (startsWithNoCase(m_firstName.data(), m_firstName.size(), text, length) ||
        startsWithNoCase(m_lastName.data(), m_lastName.size(), text, length))
        return true;
    bool xmppTextMade = false;
    std::string xmppText;
    for (const auto &method : m_methods) {
        const char *compared = text;
        size_t comparedLength = length;
        if (method->getType() == CONTACT_METHOD_TYPE_XMPP) {
            // Typed text is compared in the service's form, as the partial
            // input rules make it (once per search, not per method).
            if (!xmppTextMade) {
                xmppText = Branding::mangleReverse(text, m_root->brandingData(), true);
                xmppTextMade = true;
            }
            compared = xmppText.c_str();
            comparedLength = xmppText.size();
        }
        const std::string &uri = method->getUri();
        // The compare uses the typed length, so it is skipped when the converted text is shorter
        // than that, and only that many bytes of the converted text are compared.
        if (comparedLength >= length && startsWithNoCase(uri.data(), uri.size(), compared, length))
            return true;
    }
    return false;
}

void Contact::computeInitials(PictureRecord *record, const char *address, const char *first, const char *last)
{
    // Starts from a cleared record, with lastWord -1; phoneIcon is set false here and left for the
    // callers to decide.
    record->lastWord = -1;
    std::memset(record->initials, 0, sizeof record->initials);
    uint32_t used = 0;
    // One byte of initials is kept free for the terminator written after the scan.
    const uint32_t capacity = sizeof record->initials - 1;
    if (first != nullptr && last != nullptr) {
        // With both names, the leading character of the first name is copied and then that of the
        // last name.
        for (const char *text : {first, last}) {
            uint32_t flags = 0;
            used += utf8_copy_char(record->initials + used, capacity - used, text,
                                   static_cast<uint32_t>(wq_string_length(text)), 0, &flags);
        }
    } else {
        // Otherwise a single text is scanned, the lone name if there is one and else the address,
        // and up to three word initials are taken in upper case.
        const char *scan = first != nullptr ? first : address;
        uint32_t length = static_cast<uint32_t>(wq_string_length(scan));
        uint32_t taken = 0;
        bool wordStarts = true;
        bool afterAt = false;
        for (uint32_t i = 0; i < length;) {
            uint8_t byte = static_cast<uint8_t>(scan[i]);
            // A '(' ends the scan once an initial is taken and is skipped before that: "(Ann) Lee"
            // gives "AL", while "Ann (work)" gives "A".
            if (byte == '(') {
                if (taken > 0)
                    break;
                ++i;
                continue;
            }
            // A word's first byte becomes an initial only if it starts a character; a stray
            // continuation byte is passed over and the word keeps waiting for one.
            if (wordStarts && taken < MAX_INITIALS && !isContinuationByte(byte)) {
                int sequence = utf8_sequence_length(byte);
                // An invalid lead byte counts as a one-byte character, and a sequence running past
                // the end is cut to the bytes that remain.
                uint32_t characterLength = sequence > 0 ? static_cast<uint32_t>(sequence) : 1;
                if (characterLength > length - i)
                    characterLength = length - i;
                uint32_t flags = 0;
                used += utf8_copy_upper(record->initials + used, capacity - used, scan + i, characterLength, &flags);
                ++taken;
                wordStarts = false;
                i += characterLength;
                continue;
            }
            if (byte == '@')
                afterAt = true;
            else if ((byte == ' ' || byte == '.') && !afterAt)
                wordStarts = true;
            ++i;
        }
    }
    record->initials[used] = '\0';
    // With an address, only the address feeds the hash; otherwise the names are chained. The
    // colour gets its top byte set to 0xFF. Example: address "ab" hashes to 0x03 and picks index
    // 3.
    uint8_t hash = address != nullptr ? xorBytes(address, 0) : xorBytes(last, xorBytes(first, 0));
    record->colour = 0xFF000000u | PICTURE_COLOURS[hash % 8];
    record->phoneIcon = false;
}

void Contact::updateInitials()
{
    const char *first = nullptr;
    const char *last = nullptr;
    // The names are used only as a pair; otherwise the display name is scanned alone, and with
    // neither, only the address counts.
    if (!m_firstName.empty() && !m_lastName.empty()) {
        first = m_firstName.c_str();
        last = m_lastName.c_str();
    } else if (!m_displayName.empty()) {
        first = m_displayName.c_str();
    }
    // The address comes from the first XMPP, then SIP, then mailto method, and only when none of
    // those exists from the preferred method.
    ContactMethod *method = findMethodOfType(CONTACT_METHOD_TYPE_XMPP);
    if (method == nullptr)
        method = findMethodOfType(CONTACT_METHOD_TYPE_SIP);
    if (method == nullptr)
        method = findMethodOfType(CONTACT_METHOD_TYPE_MAILTO);
    bool phoneCandidate = false;
    if (method == nullptr) {
        method = getPreferredMethod();
        // A phone icon is possible only for the preferred method, when it is a phone type or is
        // untyped with a number-like address.
        phoneCandidate = method != nullptr && (method->getType() == CONTACT_METHOD_TYPE_PHONE ||
                                               (method->getType() == CONTACT_METHOD_TYPE_UNTYPED &&
                                                looksLikeNumber(method->getUri())));
    }
    // A non-null address, even an empty one, makes computeInitials hash the address and never the
    // names.
    const char *address = method != nullptr ? method->getUri().c_str() : "";
    PictureRecord record{};
    computeInitials(&record, address, first, last);
    // The icon shows when there is no name at all, or when the name is the number itself.
    record.phoneIcon = phoneCandidate && (first == nullptr || method->getUri() == first);
    // The phone-icon flag counts too: a contact that gains or loses its
    // number-only name must be redrawn.
    if (std::strcmp(record.initials, m_picture.initials) == 0 && record.colour == m_picture.colour &&
        record.lastWord == m_picture.lastWord && record.phoneIcon == m_picture.phoneIcon)
        return;
    resetUserPicture();
    m_picture = record;
}

void Contact::getDirectoryEntryInitials(PictureRecord *record,
                                        const WqManagementClientMessages::DirectoryRecord &entry)
{
    const char *first = nullptr;
    const char *last = nullptr;
    if (entry.first[0] != '\0' && entry.last[0] != '\0') {
        first = entry.first;
        last = entry.last;
    } else if (entry.display[0] != '\0') {
        first = entry.display;
    }
    const char *address = nullptr;
    bool number = false;
    // Address order is JID, SIP, email, phone, then mobile; only the two number fields can earn a
    // phone icon.
    if (entry.jid[0] != '\0')
        address = entry.jid;
    else if (entry.sip[0] != '\0')
        address = entry.sip;
    else if (entry.email[0] != '\0')
        address = entry.email;
    else if (entry.phone[0] != '\0')
        address = entry.phone, number = true;
    else if (entry.mobile[0] != '\0')
        address = entry.mobile, number = true;
    computeInitials(record, address, first, last);
    // Here the icon needs a name, so a number entry with no names gets none.
    record->phoneIcon = number && first != nullptr;
}

} // namespace Models
} // namespace ClientCore
