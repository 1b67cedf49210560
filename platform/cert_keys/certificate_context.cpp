/*
 * Loads a certificate and RSA private key and signs digests with PKCS#1 v1.5 padding. The key pair
 * can come from a folder, as a PKCS#12 bundle name.p12 or else as PEM files name.crt and name.key.
 * It can also come from a PKCS#11 token through libp11, found by token label and then key id or
 * label. Both paths end in adopt, which takes ownership and keeps the certificate's DER encoding.
 * For a token, a TokenSession holding the libp11 context and slots is owned by the context,
 * because the token key depends on them; the destructor frees the key before the session. signData
 * hashes its input, then calls signDigest.
 */
#include "platform/cert_keys/certificate_context.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libp11.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace CertKeys {

namespace {

// Certificates and keys are small; anything larger is not one.
constexpr off_t MAX_KEY_FILE_BYTES = 1024 * 1024;

// The error out-parameter is optional; with null, the message is dropped.
void setError(std::string *error, const std::string &text)
{
    if (error != nullptr)
        *error = text;
}

// Only 256, 384 and 512 map to a SHA-2 digest; any other value gives null, which makes both sign
// functions answer false.
const EVP_MD *digestForBits(uint32_t bits)
{
    switch (bits) {
    case 256:
        return EVP_sha256();
    case 384:
        return EVP_sha384();
    case 512:
        return EVP_sha512();
    default:
        return nullptr;
    }
}

// A file's bytes, wiped when dropped: key files hold secrets.
struct FileBytes {
    std::vector<uint8_t> bytes;
    ~FileBytes()
    {
        // OPENSSL_cleanse is used so that the compiler cannot drop the wipe as a dead store.
        if (!bytes.empty())
            OPENSSL_cleanse(bytes.data(), bytes.size());
    }
};

enum class ReadResult { OK, MISSING, FAILED };

// Reads fileName directly inside the open folder; a symbolic link, a
// non-regular file or an oversized one is refused.
ReadResult readInFolder(int folderFd, const std::string &fileName, FileBytes &out, std::string *error)
{
    // Opening relative to folderFd resolves the name inside the opened folder. O_NOFOLLOW makes a
    // symbolic link fail with ELOOP. O_NONBLOCK keeps the open of a FIFO from blocking before
    // fstat refuses it.
    int fd = openat(folderFd, fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT)
            return ReadResult::MISSING;
        setError(error, errno == ELOOP ? fileName + " is a symbolic link" : fileName + ": " + std::strerror(errno));
        return ReadResult::FAILED;
    }
    struct stat info {};
    // The checks use fstat on the open descriptor, so the file checked is the one read.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > MAX_KEY_FILE_BYTES) {
        close(fd);
        setError(error, fileName + " is not a regular file of at most 1 MiB");
        return ReadResult::FAILED;
    }
    // An empty file gives an empty vector; the loop is skipped and the result is OK with no bytes.
    out.bytes.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < out.bytes.size()) {
        ssize_t got = read(fd, out.bytes.data() + done, out.bytes.size() - done);
        // EINTR is retried. End of file before the expected size, or any other error, stops the
        // loop and is reported as a short read.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<size_t>(got);
    }
    close(fd);
    if (done != out.bytes.size()) {
        setError(error, fileName + ": short read");
        return ReadResult::FAILED;
    }
    return ReadResult::OK;
}

// Refuses empty names, names starting with a dot (so "." and ".."), names with a slash and names
// with an embedded NUL. For example, "../x" fails on the leading dot and "a/b" on the slash, so
// name plus a suffix stays one entry of the folder.
bool isBareFileName(const std::string &name)
{
    return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Hands the caller's passphrase to OpenSSL; with none, answers "no
// passphrase" rather than letting OpenSSL prompt on a terminal.
int passphraseCallback(char *buffer, int size, int /*rwflag*/, void *user)
{
    const char *passphrase = static_cast<const char *>(user);
    if (passphrase == nullptr || size <= 0)
        return 0;
    size_t length = std::strlen(passphrase);
    // A passphrase longer than the buffer is refused rather than cut short; returning 0 gives
    // OpenSSL no passphrase.
    if (length > static_cast<size_t>(size))
        return 0;
    // No terminating NUL is written; OpenSSL uses the returned length.
    std::memcpy(buffer, passphrase, length);
    return static_cast<int>(length);
}

} // namespace

// The libp11 objects that must outlive the key taken from the token.
struct CertificateContext::TokenSession {
    PKCS11_CTX *context = nullptr;
    bool loaded = false;
    PKCS11_SLOT *slots = nullptr;
    unsigned int slotCount = 0;

    // Tears down in the reverse order of openFromToken: slots, then the loaded module, then the
    // context. Each step runs only if it was reached, so a session left partly built by an early
    // return is released as far as it was built.
    ~TokenSession()
    {
        if (slots != nullptr)
            PKCS11_release_all_slots(context, slots, slotCount);
        if (loaded)
            PKCS11_CTX_unload(context);
        if (context != nullptr)
            PKCS11_CTX_free(context);
    }
};

// Both pointers stay null until adopt, so the destructor's frees are no-ops for a context never
// filled.
CertificateContext::CertificateContext() : m_certificate(nullptr), m_key(nullptr) {}

CertificateContext::~CertificateContext()
{
    // The token's key refers to the session: free it first.
    EVP_PKEY_free(m_key);
    X509_free(m_certificate);
    // The session is reset last so that the module unloads only once the key and certificate no
    // longer refer to it.
    m_token.reset();
}

// Takes over certificate and key (one reference each).
bool CertificateContext::adopt(X509 *certificate, EVP_PKEY *key, std::string *error)
{
    // Ownership is taken before any check, so on each failure the destructor frees both; callers
    // must not free them after calling adopt.
    m_certificate = certificate;
    m_key = key;
    if (certificate == nullptr || key == nullptr) {
        setError(error, "certificate or key missing");
        return false;
    }
    // Only RSA is accepted because signDigest applies RSA PKCS#1 padding.
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
        setError(error, "the key is not an RSA key");
        return false;
    }
    // The first call with null only measures the encoding; the second writes it and advances out.
    int length = i2d_X509(certificate, nullptr);
    if (length <= 0) {
        setError(error, "the certificate does not encode");
        return false;
    }
    m_certificateDer.resize(static_cast<size_t>(length));
    unsigned char *out = m_certificateDer.data();
    i2d_X509(certificate, &out);
    return true;
}

std::unique_ptr<CertificateContext> CertificateContext::openFromFolder(const std::string &folder,
                                                                       const std::string &name,
                                                                       const char *passphrase, std::string *error)
{
    // The name is checked before anything is opened, so it cannot leave the folder.
    if (!isBareFileName(name)) {
        setError(error, "not a plain file name");
        return nullptr;
    }
    int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) {
        setError(error, folder + ": " + std::strerror(errno));
        return nullptr;
    }
    X509 *certificate = nullptr;
    EVP_PKEY *key = nullptr;
    bool opened = false;
    FileBytes bundle;
    // On FAILED, readInFolder has already set the message; on MISSING it sets none, and the PEM
    // pair is tried.
    ReadResult bundleRead = readInFolder(folderFd, name + ".p12", bundle, error);
    if (bundleRead == ReadResult::OK) {
        const unsigned char *data = bundle.bytes.data();
        PKCS12 *p12 = d2i_PKCS12(nullptr, &data, static_cast<long>(bundle.bytes.size()));
        // The chain certificates in the bundle are not kept, since the last argument is null.
        opened = p12 != nullptr && PKCS12_parse(p12, passphrase, &key, &certificate, nullptr) == 1;
        PKCS12_free(p12);
        if (!opened)
            setError(error, name + ".p12 does not open (damaged or wrong passphrase)");
    } else if (bundleRead == ReadResult::MISSING) {
        FileBytes certificateFile;
        FileBytes keyFile;
        ReadResult certificateRead = readInFolder(folderFd, name + ".crt", certificateFile, error);
        // The key is read only after the certificate read is OK. If .crt is missing, keyRead is
        // FAILED and the first branch reports both names. If .crt fails otherwise, neither branch
        // runs, and readInFolder's message stands.
        ReadResult keyRead = certificateRead == ReadResult::OK ? readInFolder(folderFd, name + ".key", keyFile, error)
                                                               : ReadResult::FAILED;
        if (certificateRead == ReadResult::MISSING || keyRead == ReadResult::MISSING) {
            setError(error, "no " + name + ".p12 nor " + name + ".crt and " + name + ".key");
        } else if (keyRead == ReadResult::OK) {
            // Read-only memory BIOs over the FileBytes, which outlive them within this block.
            BIO *certificateBio = BIO_new_mem_buf(certificateFile.bytes.data(), static_cast<int>(certificateFile.bytes.size()));
            BIO *keyBio = BIO_new_mem_buf(keyFile.bytes.data(), static_cast<int>(keyFile.bytes.size()));
            if (certificateBio != nullptr)
                certificate = PEM_read_bio_X509(certificateBio, nullptr, passphraseCallback, nullptr);
            if (keyBio != nullptr)
                key = PEM_read_bio_PrivateKey(keyBio, nullptr, passphraseCallback, const_cast<char *>(passphrase));
            BIO_free(certificateBio);
            BIO_free(keyBio);
            opened = certificate != nullptr && key != nullptr;
            if (!opened)
                setError(error, certificate == nullptr ? name + ".crt holds no PEM certificate"
                                                       : name + ".key does not open (damaged or wrong passphrase)");
        }
    }
    // Reached on every path after the folder opened, so the folder descriptor is closed and the
    // error queue cleared each time.
    close(folderFd);
    ERR_clear_error();
    if (!opened) {
        // Frees whatever was parsed before the failure; both free functions accept null.
        X509_free(certificate);
        EVP_PKEY_free(key);
        return nullptr;
    }
    std::unique_ptr<CertificateContext> context(new CertificateContext());
    // adopt now owns both objects; on failure the context's destructor frees them when the
    // unique_ptr drops it.
    if (!context->adopt(certificate, key, error))
        return nullptr;
    return context;
}

std::unique_ptr<CertificateContext> CertificateContext::openFromToken(const TokenQuery &query, const char *pin,
                                                                      std::string *error)
{
    // When both are given, keyId decides and keyLabel is ignored by the matches lambda.
    if (query.keyId.empty() && query.keyLabel.empty()) {
        setError(error, "no key id or label");
        return nullptr;
    }
    // On each early return the unique_ptr destroys the session, releasing what was set up so far.
    std::unique_ptr<TokenSession> session(new TokenSession());
    session->context = PKCS11_CTX_new();
    if (session->context == nullptr) {
        setError(error, "out of memory");
        return nullptr;
    }
    if (PKCS11_CTX_load(session->context, query.modulePath.c_str()) != 0) {
        setError(error, "the PKCS#11 module " + query.modulePath + " does not load");
        ERR_clear_error();
        return nullptr;
    }
    // Set only after a successful load, so the destructor unloads only a loaded module.
    session->loaded = true;
    if (PKCS11_enumerate_slots(session->context, &session->slots, &session->slotCount) != 0) {
        setError(error, "no slots");
        ERR_clear_error();
        return nullptr;
    }
    PKCS11_SLOT *slot = nullptr;
    // The first initialized token whose label equals tokenLabel is taken.
    for (unsigned int i = 0; i < session->slotCount && slot == nullptr; ++i) {
        PKCS11_TOKEN *token = session->slots[i].token;
        if (token != nullptr && token->initialized && token->label != nullptr && query.tokenLabel == token->label)
            slot = &session->slots[i];
    }
    if (slot == nullptr) {
        setError(error, "no token labelled " + query.tokenLabel);
        return nullptr;
    }
    if (PKCS11_open_session(slot, 0) != 0 || PKCS11_login(slot, 0, pin != nullptr ? pin : "") != 0) {
        // Never echo the PIN.
        setError(error, "login to token " + query.tokenLabel + " failed");
        ERR_clear_error();
        return nullptr;
    }

    // An id compares byte for byte, including its length; a label is compared only when no id is
    // given.
    auto matches = [&query](const char *label, const unsigned char *id, size_t idLength) {
        if (!query.keyId.empty())
            return id != nullptr && idLength == query.keyId.size() && std::memcmp(id, query.keyId.data(), idLength) == 0;
        return label != nullptr && query.keyLabel == label;
    };
    PKCS11_CERT *certificates = nullptr;
    unsigned int certificateCount = 0;
    PKCS11_CERT *certificate = nullptr;
    // If enumeration fails, certificate stays null and is reported as missing below.
    if (PKCS11_enumerate_certs(slot->token, &certificates, &certificateCount) == 0) {
        for (unsigned int i = 0; i < certificateCount && certificate == nullptr; ++i)
            if (matches(certificates[i].label, certificates[i].id, certificates[i].id_len))
                certificate = &certificates[i];
    }
    PKCS11_KEY *keys = nullptr;
    unsigned int keyCount = 0;
    PKCS11_KEY *key = nullptr;
    if (PKCS11_enumerate_keys(slot->token, &keys, &keyCount) == 0) {
        for (unsigned int i = 0; i < keyCount && key == nullptr; ++i)
            if (keys[i].isPrivate && matches(keys[i].label, keys[i].id, keys[i].id_len))
                key = &keys[i];
    }
    ERR_clear_error();
    if (key == nullptr || certificate == nullptr || certificate->x509 == nullptr) {
        setError(error, key == nullptr ? "no such private key on the token" : "no certificate for the key on the token");
        return nullptr;
    }
    // The key refers to libp11 objects of the session, which is why the session is moved into the
    // context before adopt.
    EVP_PKEY *privateKey = PKCS11_get_private_key(key);
    // A copy, so the context owns its certificate apart from the token's enumeration list.
    X509 *x509 = X509_dup(certificate->x509);
    std::unique_ptr<CertificateContext> context(new CertificateContext());
    // With the session owned first, a failing adopt still frees the key before the session is torn
    // down.
    context->m_token = std::move(session);
    if (!context->adopt(x509, privateKey, error))
        return nullptr;
    return context;
}

bool CertificateContext::signDigest(uint32_t bits, const uint8_t *digest, size_t digestLength,
                                    std::vector<uint8_t> *signature) const
{
    const EVP_MD *md = digestForBits(bits);
    // The digest must have exactly the algorithm's size: 32 bytes for 256, 48 for 384, 64 for 512.
    if (md == nullptr || digest == nullptr || signature == nullptr ||
        digestLength != static_cast<size_t>(EVP_MD_get_size(md)))
        return false;
    EVP_PKEY_CTX *context = EVP_PKEY_CTX_new(m_key, nullptr);
    size_t length = 0;
    // With a signature digest set, PKCS#1 v1.5 signing wraps the digest in a DigestInfo. The first
    // EVP_PKEY_sign, with a null output, only reports the signature size.
    bool ok = context != nullptr && EVP_PKEY_sign_init(context) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1 &&
              EVP_PKEY_CTX_set_signature_md(context, md) == 1 &&
              EVP_PKEY_sign(context, nullptr, &length, digest, digestLength) == 1;
    // If an earlier step failed, length is 0, the vector is empty and the second sign is skipped
    // by the short-circuit.
    std::vector<uint8_t> out(length);
    ok = ok && EVP_PKEY_sign(context, out.data(), &length, digest, digestLength) == 1;
    EVP_PKEY_CTX_free(context);
    ERR_clear_error();
    if (!ok)
        return false;
    // The real signature can be shorter than the size first reported, so the vector is trimmed to
    // it.
    out.resize(length);
    *signature = std::move(out);
    return true;
}

bool CertificateContext::signData(uint32_t bits, const void *data, size_t length,
                                  std::vector<uint8_t> *signature) const
{
    const EVP_MD *md = digestForBits(bits);
    // Null data is allowed only with length 0, which hashes the empty message.
    if (md == nullptr || (data == nullptr && length != 0))
        return false;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    // EVP_Digest sets digestLength to the digest's size, which signDigest checks again.
    if (EVP_Digest(data, length, digest, &digestLength, md, nullptr) != 1)
        return false;
    return signDigest(bits, digest, digestLength, signature);
}

} // namespace CertKeys
