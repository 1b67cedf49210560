/*
 * Keeps named certificate lists, either through any CertificateDataStore or as one PEM file per
 * list in a folder. CertificateList forwards each call to its store, and answers contains by
 * running a CheckCertificateEnumerator over the store's enumerate. PemFileCertificateStore escapes
 * the list name into a file name and appends on add. It rereads and rewrites the whole file
 * through a temporary file on remove. Messages go to the logger given to setLogger, or to standard
 * output when none is set.
 */
#include "protocols/xmpp/services/certificate_list.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/logging_hub/logging_interface.h"
#include "common/text_utils/wq_printf/text_buffer.h"

namespace ClientCore {
namespace Certificate {

namespace {

// Size of the buffer each log message is formatted into.
constexpr uint32_t LOG_TEXT_BYTES = 256;
// Owner read and write only; used only when open creates the file.
constexpr mode_t LIST_FILE_MODE = 0600;
LoggingInterface *g_logger = nullptr;

// Packs the variadic arguments into a va_list for the logger; callers must check g_logger first,
// as log does.
void logThrough(int32_t level, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    g_logger->log(level, 0, format, args);
    va_end(args);
}

// Reads every certificate of a PEM file; none when it does not exist.
std::vector<X509 *> readList(const std::string &path)
{
    std::vector<X509 *> certificates;
    FILE *file = std::fopen(path.c_str(), "r");
    if (file == nullptr)
        return certificates;
    // Reading stops at the end of the file or at the first block that does not parse. The caller
    // frees each certificate returned.
    while (X509 *certificate = PEM_read_X509(file, nullptr, nullptr, nullptr))
        certificates.push_back(certificate);
    std::fclose(file);
    return certificates;
}

FILE *openOwnerOnly(const std::string &path, int flags, const char *mode)
{
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
    int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, LIST_FILE_MODE);
    if (fd < 0)
        return nullptr;
    FILE *file = ::fdopen(fd, mode);
    // On success fclose later closes the descriptor; on failure it is still ours to close.
    if (file == nullptr)
        ::close(fd);
    return file;
}

} // namespace

void CheckCertificateEnumerator::visit(X509 *certificate)
{
    // After the first match, later visits change nothing.
    if (!m_found && certificate != nullptr && X509_cmp(certificate, m_wanted) == 0)
        m_found = true;
}

uint32_t CertificateList::enumerate(const char *listName, CertificateDataStoreEnumerator *enumerator)
{
    return m_store->enumerate(listName, enumerator);
}

bool CertificateList::contains(X509 *certificate, const char *listName)
{
    if (certificate == nullptr)
        return false;
    CheckCertificateEnumerator check(certificate);
    m_store->enumerate(listName, &check);
    return check.found();
}

bool CertificateList::add(X509 *certificate, const char *listName)
{
    return m_store->add(certificate, listName);
}

bool CertificateList::remove(X509 *certificate, const char *listName)
{
    return m_store->remove(certificate, listName);
}

CertificateListInterface *createCertificateList(CertificateDataStore *store)
{
    // Null when allocation fails, instead of throwing.
    return new (std::nothrow) CertificateList(store);
}

// Any character other than letters, digits, '-', '_' and a non-leading '.' becomes %XX. For
// example, "a b" becomes "a%20b", ".x" becomes "%2Ex" and "/" becomes "%2F", so the name stays
// inside the folder. A null or empty name gives an empty string.
std::string certificateListFileName(const char *listName)
{
    static const char HEX[] = "0123456789ABCDEF";
    std::string out;
    if (listName == nullptr)
        return out;
    for (size_t i = 0; listName[i] != 0; ++i) {
        unsigned char c = static_cast<unsigned char>(listName[i]);
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '_' || (c == '.' && i != 0);
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 15]);
        }
    }
    return out;
}

std::string PemFileCertificateStore::pathOf(const char *listName) const
{
    std::string name = certificateListFileName(listName);
    if (name.empty())
        return name;
    // For example, folder "/f" and list "a b" give "/f/a%20b.pem"; an empty name means an invalid
    // list.
    return m_folder + "/" + name + ".pem";
}

bool PemFileCertificateStore::add(X509 *certificate, const char *listName)
{
    std::string path = pathOf(listName);
    if (path.empty() || certificate == nullptr)
        return false;
    // Appends without checking for duplicates, so adding one certificate twice stores it twice.
    FILE *file = openOwnerOnly(path, O_WRONLY | O_CREAT | O_APPEND, "a");
    if (file == nullptr) {
        log(2, "certificate list: cannot open %s", path.c_str());
        return false;
    }
    bool ok = PEM_write_X509(file, certificate) == 1;
    // fclose runs even after a failed write, so the file is always closed.
    ok = std::fclose(file) == 0 && ok;
    return ok;
}

uint32_t PemFileCertificateStore::enumerate(const char *listName, CertificateDataStoreEnumerator *enumerator)
{
    std::string path = pathOf(listName);
    if (path.empty())
        return 0;
    std::vector<X509 *> certificates = readList(path);
    for (X509 *certificate : certificates) {
        if (enumerator != nullptr)
            enumerator->visit(certificate);
        X509_free(certificate);
    }
    // The count of certificates read, whether or not an enumerator was given.
    return static_cast<uint32_t>(certificates.size());
}

bool PemFileCertificateStore::remove(X509 *certificate, const char *listName)
{
    std::string path = pathOf(listName);
    if (path.empty() || certificate == nullptr)
        return false;
    std::vector<X509 *> certificates = readList(path);
    // Written beside the list and renamed over it, so that a failure never
    // leaves a half-written list.
    std::string temporary = path + ".new";
    ::unlink(temporary.c_str());
    // O_EXCL fails if anything reappeared at the temporary name, instead of writing through it.
    FILE *file = openOwnerOnly(temporary, O_WRONLY | O_CREAT | O_EXCL, "w");
    bool ok = file != nullptr;
    bool removed = false;
    // Every matching entry is dropped and every entry is freed.
    for (X509 *entry : certificates) {
        if (X509_cmp(entry, certificate) == 0)
            removed = true;
        else if (ok)
            ok = PEM_write_X509(file, entry) == 1;
        X509_free(entry);
    }
    if (file != nullptr)
        ok = std::fclose(file) == 0 && ok;
    // On failure the temporary file goes and the list stays as it was.
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    // The rename replaces the list in one step. Without a match the list is rewritten unchanged
    // and the result is false.
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return removed;
}

void setLogger(LoggingInterface *logger)
{
    g_logger = logger;
}

void log(int32_t level, const char *format, ...)
{
    char text[LOG_TEXT_BYTES];
    TextBuffer buffer(text);
    va_list args;
    va_start(args, format);
    buffer.vprintf(format, args);
    va_end(args);
    if (g_logger != nullptr)
        logThrough(level, "%s", text);
    else
        std::printf("%s\n", text);
}

} // namespace Certificate
} // namespace ClientCore
