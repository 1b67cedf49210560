/*
 * Masks secret values in XMPP traffic text and appends timestamped records of that text to a log
 * file. xmppRedactSecrets makes one forward pass over the markup and copies every byte except the
 * masked values. FileNetworkLogger redacts the text before it takes its lock. Under the lock it
 * reads the current FILE through the pointer it was given, writes one record and flushes. Because
 * the FILE is looked up at each record, redirecting logging takes effect at the next record.
 * xmppOpenTrafficLog opens such a FILE for appending, with owner-only rights.
 */
#include "protocols/xmpp/network_logger.h"

#include <cctype>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/wq_environment/wq_environment.h"

namespace Xmpp {

namespace {

constexpr char REDACTED[] = "***";
constexpr mode_t TRAFFIC_LOG_MODE = 0600;

// Compares the end of the name with each word. Only the name is lowered, since the words are
// already lowercase: "rdpPassword" ends in "Password" and matches. A name shorter than a word
// cannot match that word.
bool endsWithSecretWord(const char *name, size_t length)
{
    static const char *const WORDS[] = {"password", "passcode", "credential", "secret"};
    for (const char *word : WORDS) {
        size_t wordLength = std::strlen(word);
        if (length < wordLength)
            continue;
        const char *tail = name + length - wordLength;
        bool same = true;
        for (size_t i = 0; i < wordLength && same; ++i)
            same = std::tolower(static_cast<unsigned char>(tail[i])) == word[i];
        if (same)
            return true;
    }
    return false;
}

// Matches the whole name with case folded on both sides. A length difference rejects at once, so
// "usernames" does not match "username".
bool equalsIgnoringCase(const char *name, size_t length, const char *word)
{
    if (std::strlen(word) != length)
        return false;
    for (size_t i = 0; i < length; ++i) {
        if (std::tolower(static_cast<unsigned char>(name[i])) != std::tolower(static_cast<unsigned char>(word[i])))
            return false;
    }
    return true;
}

// The colon counts as a name character, so a prefixed name such as "x:password" is read as one
// token and split later by localName.
bool isNameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == ':';
}

// The local part of a possibly prefixed name.
void localName(const char *name, size_t length, const char **local, size_t *localLength)
{
    // Splits at the first colon only: "a:b:c" yields "b:c", and a trailing colon yields an empty
    // local part.
    const void *colon = std::memchr(name, ':', length);
    if (colon == nullptr) {
        *local = name;
        *localLength = length;
        return;
    }
    const char *after = static_cast<const char *>(colon) + 1;
    *local = after;
    *localLength = length - static_cast<size_t>(after - name);
}

} // namespace

// A small scanner over the markup: inside a tag it masks the values of
// secret attributes; after the start tag of a secret element it masks the
// text up to the next "<".
void xmppRedactSecrets(const char *text, uint32_t length, std::string &out)
{
    out.clear();
    out.reserve(length);
    size_t i = 0;
    while (i < length) {
        char c = text[i];
        if (c != '<') {
            out.push_back(c);
            ++i;
            continue;
        }
        // A tag: copy its name, then walk attributes until ">".
        out.push_back(c);
        ++i;
        // A closing tag keeps its slash in the copied text but not in the element name. The
        // closing flag then keeps the end tag of a secret element from masking the text after it.
        bool closing = i < length && text[i] == '/';
        size_t nameStart = i;
        // The name scan also takes '/', '?' and '!', so heads such as "<?xml" are copied as one
        // token instead of being read as attributes.
        while (i < length && (isNameChar(text[i]) || text[i] == '/' || text[i] == '?' || text[i] == '!'))
            ++i;
        const char *element = text + nameStart + (closing ? 1 : 0);
        size_t elementLength = i - nameStart - (closing ? 1 : 0);
        out.append(text + nameStart, i - nameStart);
        const char *elementLocal;
        size_t elementLocalLength;
        localName(element, elementLength, &elementLocal, &elementLocalLength);
        // Usernames are masked only inside these two elements; elsewhere a username attribute is
        // copied as it is.
        bool turnElement = equalsIgnoringCase(elementLocal, elementLocalLength, "turnServer") ||
                           equalsIgnoringCase(elementLocal, elementLocalLength, "turnServerResponse");
        bool selfClosing = false;
        // Every non-name character between attributes is copied. selfClosing reflects the last
        // such character before '>', so "<a x='1' />" is self-closing and "<a / x='1'>" is not.
        while (i < length && text[i] != '>') {
            if (!isNameChar(text[i])) {
                selfClosing = text[i] == '/';
                out.push_back(text[i]);
                ++i;
                continue;
            }
            size_t attributeStart = i;
            while (i < length && isNameChar(text[i]))
                ++i;
            const char *attributeLocal;
            size_t attributeLocalLength;
            localName(text + attributeStart, i - attributeStart, &attributeLocal, &attributeLocalLength);
            out.append(text + attributeStart, i - attributeStart);
            bool secret = endsWithSecretWord(attributeLocal, attributeLocalLength) ||
                          (turnElement && equalsIgnoringCase(attributeLocal, attributeLocalLength, "username"));
            while (i < length && (text[i] == ' ' || text[i] == '='))
                out.push_back(text[i++]);
            // Either quote character opens a value, which runs to the same quote or to the end of
            // the text. A cut-off secret value is still masked.
            if (i < length && (text[i] == '"' || text[i] == '\'')) {
                char quote = text[i];
                out.push_back(quote);
                ++i;
                size_t valueStart = i;
                while (i < length && text[i] != quote)
                    ++i;
                if (secret)
                    out.append(REDACTED);
                else
                    out.append(text + valueStart, i - valueStart);
                if (i < length) {
                    out.push_back(quote);
                    ++i;
                }
            }
        }
        if (i < length) {
            out.push_back('>');
            ++i;
        }
        // After the start tag of a secret element, the text up to the next '<' becomes a single
        // mask: "<password>abc</password>" is written as "<password>***</password>". Empty text
        // stays empty.
        if (!closing && !selfClosing && endsWithSecretWord(elementLocal, elementLocalLength)) {
            size_t textStart = i;
            while (i < length && text[i] != '<')
                ++i;
            if (i > textStart)
                out.append(REDACTED);
        }
    }
}

FILE *xmppOpenTrafficLog(const char *path)
{
    // The mode applies only when the file is created, and the process umask can narrow it.
    // O_CLOEXEC keeps the descriptor out of child processes.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, TRAFFIC_LOG_MODE);
    if (fd < 0)
        return nullptr;
    // An older log may have been created with wider rights.
    (void)::fchmod(fd, TRAFFIC_LOG_MODE);
    // On success the FILE owns the descriptor, so closing the FILE closes it. On failure the
    // descriptor is closed here.
    FILE *file = ::fdopen(fd, "a");
    if (file == nullptr)
        ::close(fd);
    return file;
}

FileNetworkLogger::FileNetworkLogger(FILE **file) : m_file(file), m_lock(wq_native_mutex_create()) {}

FileNetworkLogger::~FileNetworkLogger()
{
    if (m_lock != nullptr)
        wq_native_mutex_destroy(static_cast<WqNativeMutex>(m_lock));
}

// The text is formatted into a 1024-byte buffer and redacted before the lock is taken, so the lock
// covers only the FILE lookup and the write.
void FileNetworkLogger::log(const char *format, ...)
{
    char line[1024];
    va_list args;
    va_start(args, format);
    wq_vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    std::string redacted;
    xmppRedactSecrets(line, static_cast<uint32_t>(std::strlen(line)), redacted);
    WqNativeMutex lock = static_cast<WqNativeMutex>(m_lock);
    wq_native_mutex_lock(lock);
    FILE *file = m_file != nullptr ? *m_file : nullptr;
    if (file != nullptr) {
        wq_fprintf(file, "%L64u %s\n", wq_time_get_ms(), redacted.c_str());
        fflush(file);
    }
    wq_native_mutex_unlock(lock);
}

void FileNetworkLogger::writeRecord(const char *what, const char *data, uint32_t length, uint32_t wireLength)
{
    std::string redacted;
    xmppRedactSecrets(data, length, redacted);
    // The redacted length serves as both width and precision of %*.*s, so the record holds the
    // redacted bytes and no more.
    int shown = static_cast<int>(redacted.size());
    WqNativeMutex lock = static_cast<WqNativeMutex>(m_lock);
    wq_native_mutex_lock(lock);
    FILE *file = m_file != nullptr ? *m_file : nullptr;
    if (file != nullptr) {
        uint64_t now = wq_time_get_ms();
        // Equal lengths mean the text went over the wire unchanged. Otherwise a read shows the
        // wire size and then the inflated size, and a send shows the text size and then the
        // compressed size. For example, 300 wire bytes inflated to 1200 give "read 300 bytes
        // decompressed to 1200 bytes".
        if (length == wireLength) {
            wq_fprintf(file, "%L64u XMPP socket %s %d bytes:\n%*.*s\n", now, what, static_cast<int>(length), shown,
                       shown, redacted.data());
        } else if (std::strcmp(what, "read") == 0) {
            wq_fprintf(file, "%L64u XMPP socket read %d bytes decompressed to %d bytes:\n%*.*s\n", now,
                       static_cast<int>(wireLength), static_cast<int>(length), shown, shown, redacted.data());
        } else {
            wq_fprintf(file, "%L64u XMPP socket send %d bytes compressed to %d bytes:\n%*.*s\n", now,
                       static_cast<int>(length), static_cast<int>(wireLength), shown, shown, redacted.data());
        }
        fflush(file);
    }
    wq_native_mutex_unlock(lock);
}

void FileNetworkLogger::socketRead(const char *data, uint32_t length, uint32_t wireLength)
{
    writeRecord("read", data, length, wireLength);
}

void FileNetworkLogger::socketSend(const char *data, uint32_t length, uint32_t wireLength)
{
    writeRecord("send", data, length, wireLength);
}

} // namespace Xmpp
