// certificate_list_names_fuzzer: list names come from the network (XMPP
// domains) and name files. Two names, split at the first NUL byte, are
// mapped; each file name must keep to the safe alphabet, must not start
// with a dot, must decode back to its name (so two names never share a
// file), and a list stored under the name must be the folder's only file,
// read back and removed again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "protocols/xmpp/services/certificate_list.h"

namespace {

using ClientCore::Certificate::CheckCertificateEnumerator;
using ClientCore::Certificate::PemFileCertificateStore;
using ClientCore::Certificate::certificateListFileName;

// File names longer than this do not fit a directory entry with ".pem".
constexpr size_t STORABLE_NAME_BYTES = 250;

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool safeCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '%';
}

// The name a file name stands for; aborts on anything outside the form.
std::string decode(const std::string &fileName)
{
    std::string name;
    for (size_t i = 0; i < fileName.size(); ++i) {
        if (!safeCharacter(fileName[i]))
            std::abort();
        if (fileName[i] != '%') {
            name += fileName[i];
            continue;
        }
        if (i + 2 >= fileName.size())
            std::abort();
        const int high = hexValue(fileName[i + 1]);
        const int low = hexValue(fileName[i + 2]);
        if (high < 0 || low < 0)
            std::abort();
        name += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return name;
}

std::vector<std::string> folderEntries(const std::string &folder)
{
    std::vector<std::string> entries;
    DIR *directory = opendir(folder.c_str());
    if (directory == nullptr)
        std::abort();
    while (dirent *entry = readdir(directory)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            entries.push_back(name);
    }
    closedir(directory);
    return entries;
}

// One self-signed certificate, made once.
X509 *certificate()
{
    static X509 *made = nullptr;
    if (made != nullptr)
        return made;
    EVP_PKEY *key = EVP_EC_gen("P-256");
    made = X509_new();
    if (key == nullptr || made == nullptr)
        std::abort();
    ASN1_INTEGER_set(X509_get_serialNumber(made), 1);
    X509_gmtime_adj(X509_getm_notBefore(made), 0);
    X509_gmtime_adj(X509_getm_notAfter(made), 86400);
    X509_NAME *subject = X509_get_subject_name(made);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("fuzz"), -1, -1, 0);
    X509_set_issuer_name(made, subject);
    X509_set_pubkey(made, key);
    if (X509_sign(made, key, EVP_sha256()) == 0)
        std::abort();
    EVP_PKEY_free(key);
    return made;
}

std::string g_folder;

void removeFolder()
{
    rmdir(g_folder.c_str());
}

// An empty folder of the process's own, removed when the process ends.
const std::string &folder()
{
    if (g_folder.empty()) {
        char pattern[] = "/tmp/halyard-certificate-list-fuzz-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            std::abort();
        g_folder = pattern;
        std::atexit(removeFolder);
    }
    return g_folder;
}

void checkName(const std::string &name)
{
    const std::string fileName = certificateListFileName(name.c_str());
    PemFileCertificateStore store(folder());
    if (name.empty()) {
        if (!fileName.empty() || !store.pathOf(name.c_str()).empty() || store.add(certificate(), name.c_str()))
            std::abort();
        return;
    }
    if (fileName.empty() || fileName[0] == '.' || decode(fileName) != name)
        std::abort();
    if (store.pathOf(name.c_str()) != folder() + "/" + fileName + ".pem")
        std::abort();
    if (fileName.size() > STORABLE_NAME_BYTES)
        return;
    if (!store.add(certificate(), name.c_str()))
        std::abort();
    const std::vector<std::string> entries = folderEntries(folder());
    if (entries.size() != 1 || entries[0] != fileName + ".pem")
        std::abort();
    CheckCertificateEnumerator check(certificate());
    if (store.enumerate(name.c_str(), &check) != 1 || !check.found())
        std::abort();
    if (!store.remove(certificate(), name.c_str()) || store.enumerate(name.c_str(), nullptr) != 0)
        std::abort();
    // The emptied list file stays; the next name starts from an empty folder.
    unlink(store.pathOf(name.c_str()).c_str());
    if (!folderEntries(folder()).empty())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string input(reinterpret_cast<const char *>(data), size);
    const size_t split = input.find('\0');
    const std::string first = input.substr(0, split);
    const std::string second = split == std::string::npos ? std::string() : input.substr(split + 1);
    const std::string secondName = second.substr(0, second.find('\0'));
    checkName(first);
    checkName(secondName);
    if (first != secondName && certificateListFileName(first.c_str()) == certificateListFileName(secondName.c_str()))
        std::abort();
    return 0;
}
