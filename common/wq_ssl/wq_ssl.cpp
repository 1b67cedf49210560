/*
 * Sets up and owns the process-wide TLS client context and DTLS context, together with their
 * shared settings: a fixed 2048-bit DHE group, a cipher list and protocol bounds. It also owns the
 * identity files that both contexts present. File names are joined to an identity folder only
 * inside wq_ssl_initialise(), so the folder and names must be set before that call, which runs its
 * work only once. The client key pair is loaded into the default context, and the same files
 * become the DTLS identity; when that is not possible, a self-signed P-256 identity is made. The
 * DTLS identity lives apart from the context under a mutex and is given to each session by
 * wq_ssl_new_dtls(). A per-context flag word is stored in the context's ex data.
 */
#include "common/wq_ssl/wq_ssl.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "common/text_utils/wq_printf.h"
#include "common/wq_environment/wq_assert.h"
#include "common/wq_environment/mutex.h"
#include "common/wq_ssl/verify.h"

namespace {

// Cipher list of both contexts: the library's default suites without the
// anonymous and the unencrypted ones.
constexpr const char *CIPHER_LIST = "DEFAULT:!aNULL:!eNULL";

// The self-signed DTLS identity made when none is configured.
constexpr const char *EPHEMERAL_COMMON_NAME = "Halyard DTLS";
constexpr long EPHEMERAL_BACKDATE_S = 24L * 3600;        // tolerate clocks a day behind
constexpr long EPHEMERAL_LIFETIME_S = 30L * 24 * 3600;   // far longer than one run
// Eight random bytes make the serial; the top bit is cleared before use so the DER integer stays
// positive.
constexpr int EPHEMERAL_SERIAL_BYTES = 8;

// One RFC 3526 group and its parameter key. The key stays null until build_dh_groups() succeeds
// for that group, and the table keeps its own reference.
struct DhGroup {
    uint32_t bits;
    const char *name; // RFC 3526 MODP group: a fixed safe prime, generator 2
    EVP_PKEY *key;
};
// Looked up by exact bit size in wq_ssl_get_dh_group(); any other size answers null.
DhGroup g_dh_groups[] = {
    {2048, "modp_2048", nullptr},
    {3072, "modp_3072", nullptr},
    {4096, "modp_4096", nullptr},
};

// Set before any work is done, so a failed initialisation is not retried; later calls only report
// whether both contexts exist.
bool g_initialised = false;
SSL_CTX *g_default_context = nullptr;
SSL_CTX *g_dtls_context = nullptr;
// Remains -1 until initialisation; until then the flag getter answers 0 and the setter answers
// false.
int g_flags_index = -1;

// Empty until a caller or make_default_folder() fills it; with an empty folder, every resolved
// path stays empty and no identity is loaded.
char g_folder[WQ_SSL_FILE_PATH_SIZE] = "";
// Plain names inside the folder; they are joined into g_key_file and g_certificate_file only
// during initialisation.
char g_key_name[WQ_SSL_FILE_PATH_SIZE] = "privkey.pem";
char g_certificate_name[WQ_SSL_FILE_PATH_SIZE] = "cacert.pem";
char g_key_file[WQ_SSL_FILE_PATH_SIZE] = "";
char g_certificate_file[WQ_SSL_FILE_PATH_SIZE] = "";

bool g_private_key_loaded = false;
bool g_certificate_loaded = false;
// True only when both files loaded and the key matches the certificate; it gates whether the same
// files also become the DTLS identity.
bool g_pair_available = false;

// The identity every new DTLS session presents. Kept apart from the DTLS
// context: a context holds one key per key type, so loading an RSA pair over
// an EC one would leave both in place and let the handshake pick either.
WqMutex *g_dtls_identity_mutex = nullptr;
EVP_PKEY *g_dtls_key = nullptr;
X509 *g_dtls_certificate = nullptr;
STACK_OF(X509) *g_dtls_chain = nullptr;
bool g_dtls_ephemeral = false;

bool copy_text(char *destination, size_t size, const char *text)
{
    size_t length = strlen(text);
    // Rejects empty text and text that would not fit with its terminator: a 256-byte destination
    // takes at most 255 characters. The destination is untouched on failure.
    if (length == 0 || length >= size)
        return false;
    memcpy(destination, text, length + 1);
    return true;
}

bool is_plain_file_name(const char *name)
{
    // Refusing "/", "." and ".." keeps the joined path inside the identity folder.
    return name[0] != '\0' && strchr(name, '/') == nullptr && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

void make_default_folder()
{
    // A folder set earlier, or built on an earlier call, is kept as it is.
    if (g_folder[0] != '\0')
        return;
    const char *data_home = getenv("XDG_DATA_HOME");
    const char *home = getenv("HOME");
    // Only absolute values count: XDG_DATA_HOME wins, HOME is the fallback, and with neither the
    // folder stays empty.
    if (data_home && data_home[0] == '/')
        wq_snprintf(g_folder, sizeof g_folder, "%s/zelto/client", data_home);
    else if (home && home[0] == '/')
        wq_snprintf(g_folder, sizeof g_folder, "%s/.local/share/zelto/client", home);
}

// Joins folder and name; an empty result when it does not fit.
void resolve_path(char *path, const char *name)
{
    path[0] = '\0';
    if (g_folder[0] == '\0')
        return;
    // The snprintf family answers the length it would have needed, so a value of
    // WQ_SSL_FILE_PATH_SIZE or more means the path was cut and it is discarded.
    uint32_t length = wq_snprintf(path, WQ_SSL_FILE_PATH_SIZE, "%s/%s", g_folder, name);
    if (length >= WQ_SSL_FILE_PATH_SIZE)
        path[0] = '\0';
}

// The first word of the processor-capability vector, from the library's
// "CPUINFO: OPENSSL_ia32cap=0x...:0x..." text; 0 where it has none.
uint32_t processor_capabilities()
{
    const char *text = OpenSSL_version(OPENSSL_CPU_INFO);
    const char *value = text ? strstr(text, "=0x") : nullptr;
    if (!value)
        return 0;
    // value + 1 points at "0x...", which strtoull in base 16 accepts with its prefix; parsing
    // stops at the ":" separator, and the mask keeps the low 32 bits.
    return static_cast<uint32_t>(strtoull(value + 1, nullptr, 16) & 0xffffffffu);
}

void build_dh_groups()
{
    for (DhGroup &group : g_dh_groups) {
        // Each group is made from its name alone as a parameter-only key; a failure leaves that
        // entry null and the others unaffected.
        EVP_PKEY_CTX *context = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char *>(group.name), 0),
            OSSL_PARAM_construct_end(),
        };
        EVP_PKEY *key = nullptr;
        if (context && EVP_PKEY_fromdata_init(context) == 1 &&
            EVP_PKEY_fromdata(context, &key, EVP_PKEY_KEY_PARAMETERS, params) == 1)
            group.key = key;
        EVP_PKEY_CTX_free(context);
    }
    // Failed group builds leave no entries in the error queue for later callers to misread.
    ERR_clear_error();
}

// Gives the context the 2048-bit group for DHE suites. The library's own
// automatic choice follows the certificate's strength and can fall to 1024
// bits; a fixed group keeps every DHE exchange at 2048 bits or more.
void install_dh_group(SSL_CTX *context)
{
    EVP_PKEY *group = wq_ssl_get_dh_group(2048);
    // The extra reference is the one SSL_CTX_set0_tmp_dh_pkey takes over, so the table keeps its
    // own; if the call fails, that reference is dropped again here.
    if (!context || !group || EVP_PKEY_up_ref(group) != 1)
        return;
    if (SSL_CTX_set0_tmp_dh_pkey(context, group) != 1)
        EVP_PKEY_free(group);
}

// DTLS-SRTP peers authenticate each other by the certificate fingerprint
// signalled with the session, not by a chain: every certificate is accepted
// here, and the keys are released only after the fingerprint comparison.
int accept_any_certificate(int, X509_STORE_CTX *)
{
    return 1;
}

bool make_ephemeral_identity(EVP_PKEY **key_out, X509 **certificate_out)
{
    // All parts are created first and checked together in ok, so a single cleanup path handles any
    // failure.
    EVP_PKEY *key = EVP_EC_gen("P-256");
    X509 *certificate = X509_new();
    X509_NAME *name = X509_NAME_new();
    unsigned char serial_bytes[EPHEMERAL_SERIAL_BYTES];
    BIGNUM *serial = nullptr;
    bool ok = key && certificate && name && RAND_bytes(serial_bytes, sizeof serial_bytes) == 1;
    if (ok) {
        serial_bytes[0] &= 0x7f; // positive
        serial = BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr);
        // Version value 2 means an X.509 v3 certificate. Subject and issuer are the same name, so
        // the certificate is self-signed with its own key under SHA-256, valid from a day back to
        // 30 days ahead.
        ok = serial && BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(certificate)) &&
             X509_set_version(certificate, 2) == 1 &&
             X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                        reinterpret_cast<const unsigned char *>(EPHEMERAL_COMMON_NAME), -1, -1,
                                        0) == 1 &&
             X509_set_subject_name(certificate, name) == 1 && X509_set_issuer_name(certificate, name) == 1 &&
             X509_gmtime_adj(X509_getm_notBefore(certificate), -EPHEMERAL_BACKDATE_S) &&
             X509_gmtime_adj(X509_getm_notAfter(certificate), EPHEMERAL_LIFETIME_S) &&
             X509_set_pubkey(certificate, key) == 1 && X509_sign(certificate, key, EVP_sha256()) > 0;
    }
    // The serial and name are only working copies and are freed on both paths; on success the
    // caller owns the key and certificate.
    BN_free(serial);
    X509_NAME_free(name);
    if (!ok) {
        EVP_PKEY_free(key);
        X509_free(certificate);
        ERR_clear_error();
        return false;
    }
    *key_out = key;
    *certificate_out = certificate;
    return true;
}

// Replaces the DTLS identity (takes ownership of all three).
void set_dtls_identity(EVP_PKEY *key, X509 *certificate, STACK_OF(X509) *chain, bool ephemeral)
{
    // Readers in wq_ssl_new_dtls() take the same lock, so the old objects cannot be freed while a
    // session is adopting them.
    WQ_LOCK(g_dtls_identity_mutex);
    EVP_PKEY_free(g_dtls_key);
    X509_free(g_dtls_certificate);
    sk_X509_pop_free(g_dtls_chain, X509_free);
    g_dtls_key = key;
    g_dtls_certificate = certificate;
    g_dtls_chain = chain;
    g_dtls_ephemeral = ephemeral;
    WQ_UNLOCK(g_dtls_identity_mutex);
}

// Reads the key and every certificate of the chain file for the DTLS
// identity; false (nothing set) when either is missing or they differ.
bool load_dtls_identity(const char *certificate_file, const char *key_file)
{
    EVP_PKEY *key = nullptr;
    X509 *certificate = nullptr;
    // Holds only the certificates after the first; the first one read is the leaf that must match
    // the key.
    STACK_OF(X509) *chain = sk_X509_new_null();
    if (FILE *file = fopen(key_file, "r")) {
        key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
        fclose(file);
    }
    if (FILE *file = fopen(certificate_file, "r")) {
        certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
        // Reading stops at the first PEM read failure, normally end of file; that error is cleared
        // below.
        while (chain && certificate) {
            X509 *next = PEM_read_X509(file, nullptr, nullptr, nullptr);
            if (!next)
                break;
            if (sk_X509_push(chain, next) <= 0) {
                X509_free(next);
                break;
            }
        }
        fclose(file);
    }
    ERR_clear_error();
    // On any failure the current DTLS identity stays in place and everything read here is
    // released.
    if (!key || !certificate || !chain || X509_check_private_key(certificate, key) != 1) {
        EVP_PKEY_free(key);
        X509_free(certificate);
        sk_X509_pop_free(chain, X509_free);
        ERR_clear_error();
        return false;
    }
    set_dtls_identity(key, certificate, chain, false);
    return true;
}

// Loads key and chain into the default client context and records the
// three flags.
void load_client_identity(const char *certificate_file, const char *key_file)
{
    // Both loads are tried independently, so each flag reports its own file even when the other
    // one failed.
    g_private_key_loaded = SSL_CTX_use_PrivateKey_file(g_default_context, key_file, SSL_FILETYPE_PEM) == 1;
    g_certificate_loaded = SSL_CTX_use_certificate_chain_file(g_default_context, certificate_file) == 1;
    g_pair_available = g_private_key_loaded && g_certificate_loaded && wq_ssl_check_private_key(g_default_context);
    ERR_clear_error();
}

} // namespace

bool wq_ssl_set_identity_folder(const char *folder)
{
    // Only an absolute folder is accepted, and it is copied locally first so g_folder stays
    // unchanged on failure; it affects paths only when initialisation resolves them later.
    if (!folder || folder[0] != '/')
        return false;
    char copy[WQ_SSL_FILE_PATH_SIZE];
    if (!copy_text(copy, sizeof copy, folder))
        return false;
    memcpy(g_folder, copy, sizeof copy);
    return true;
}

bool wq_ssl_set_identity_file_names(const char *key_file_name, const char *certificate_file_name)
{
    // A null name leaves that setting unchanged. Both names are checked and copied before either
    // is stored, so a bad second name leaves the first untouched too.
    if ((key_file_name && !is_plain_file_name(key_file_name)) ||
        (certificate_file_name && !is_plain_file_name(certificate_file_name)))
        return false;
    char key[WQ_SSL_FILE_PATH_SIZE];
    char certificate[WQ_SSL_FILE_PATH_SIZE];
    if ((key_file_name && !copy_text(key, sizeof key, key_file_name)) ||
        (certificate_file_name && !copy_text(certificate, sizeof certificate, certificate_file_name)))
        return false;
    if (key_file_name)
        memcpy(g_key_name, key, sizeof key);
    if (certificate_file_name)
        memcpy(g_certificate_name, certificate, sizeof certificate);
    return true;
}

const char *wq_ssl_get_identity_folder()
{
    make_default_folder();
    return g_folder;
}

bool wq_ssl_version_compatible(unsigned long built, unsigned long running)
{
    // 0xMNN00PP0L: major in the top nibble, minor in the next byte.
    constexpr unsigned long MAJOR_MINOR_MASK = 0xfff00000UL;
    // For example, built 0x30000020 and running 0x3000000c both mask to 0x30000000 and pass, while
    // 0x30200000 against 0x30000000 fails.
    return (built & MAJOR_MINOR_MASK) == (running & MAJOR_MINOR_MASK);
}

bool wq_ssl_initialise(bool verify)
{
    // A repeated call does no work and reports the outcome of the first call.
    if (g_initialised)
        return g_default_context && g_dtls_context;
    g_initialised = true;

    wq_printf("Using %s  (caps 0x%0X)\n", OpenSSL_version(OPENSSL_VERSION), processor_capabilities());
    wq_printf("Using 0x%0X\n", static_cast<uint32_t>(OpenSSL_version_num()));
    WQ_ASSERT_TEXT(wq_ssl_version_compatible(OPENSSL_VERSION_NUMBER, OpenSSL_version_num()),
                   "OPENSSL_VERSION_NUMBER ~ OpenSSL_version_num() (major.minor)");

    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    // The library locks itself since 1.1; the per-lock mutex array and the
    // thread-id callback of older releases have no counterpart.
    g_dtls_identity_mutex = WQ_MUTEX_CREATE("sslDtlsIdentityMutex");
    // The ex data slot holding each context's flag word; it must exist before the verify set-up
    // below stores 0 there.
    g_flags_index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);

    g_dtls_context = SSL_CTX_new(DTLS_method());
    // The groups must be built before install_dh_group() runs for either context, or both would
    // get no fixed group.
    build_dh_groups();

    make_default_folder();
    resolve_path(g_key_file, g_key_name);
    resolve_path(g_certificate_file, g_certificate_name);
    // False when the folder is empty or a joined path was too long; the identity flags are then
    // cleared below.
    bool names_fit = g_key_file[0] != '\0' && g_certificate_file[0] != '\0';

    g_default_context = SSL_CTX_new(TLS_method());
    if (g_default_context) {
        // TLS 1.2 is the floor for the client context, so the SSLv3 option is kept alongside the
        // minimum protocol version.
        SSL_CTX_set_options(g_default_context, SSL_OP_NO_SSLv3 | SSL_OP_DONT_INSERT_EMPTY_FRAGMENTS);
        SSL_CTX_set_min_proto_version(g_default_context, TLS1_2_VERSION);
        install_dh_group(g_default_context);
        int rc = SSL_CTX_set_cipher_list(g_default_context, CIPHER_LIST);
        WQ_ASSERT(rc == 1);
    }
    if (g_dtls_context) {
        // DTLS 1.0 to 1.2: the library refuses DTLS 1.0 alone at the usual
        // security level, and 1.2 is what current peers offer.
        SSL_CTX_set_min_proto_version(g_dtls_context, DTLS1_VERSION);
        SSL_CTX_set_max_proto_version(g_dtls_context, DTLS1_2_VERSION);
        install_dh_group(g_dtls_context);
        SSL_CTX_set_cipher_list(g_dtls_context, CIPHER_LIST);
        // Read-ahead lets the record layer take whole datagrams, which DTLS needs.
        SSL_CTX_set_read_ahead(g_dtls_context, 1);
        // SSL_VERIFY_PEER makes the peer send its certificate for the later fingerprint
        // comparison, while the callback accepts it whatever its chain.
        SSL_CTX_set_verify(g_dtls_context, SSL_VERIFY_PEER, accept_any_certificate);
    }

    if (names_fit && g_default_context) {
        load_client_identity(g_certificate_file, g_key_file);
    } else {
        g_private_key_loaded = false;
        g_certificate_loaded = false;
        g_pair_available = false;
    }
    // The files become the DTLS identity only when they loaded as a matching client pair;
    // otherwise, or if loading them fails, a fresh ephemeral identity is used. If that too fails,
    // no DTLS identity exists and wq_ssl_new_dtls() answers null.
    if (!(g_pair_available && load_dtls_identity(g_certificate_file, g_key_file))) {
        EVP_PKEY *key = nullptr;
        X509 *certificate = nullptr;
        if (make_ephemeral_identity(&key, &certificate))
            set_dtls_identity(key, certificate, nullptr, true);
    }

    if (verify && g_default_context) {
        SSL_CTX_set_default_verify_paths(g_default_context);
        SSL_CTX_set_verify(g_default_context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                           wq_ssl_verify_callback);
        // Flag word 0 leaves failures non-fatal in wq_ssl_verify_callback(), so trust is judged
        // after the handshake.
        if (!wq_ssl_set_context_flags(g_default_context, 0))
            wq_printf("Failed to set ex data: %s\n", ERR_error_string(ERR_get_error(), nullptr));
    }
    ERR_clear_error();
    return g_default_context && g_dtls_context;
}

SSL *wq_ssl_new(SSL_CTX *context)
{
    // A null context means the default one. Stapling is requested only for an explicitly passed
    // context whose flag word asks for it.
    SSL *ssl = SSL_new(context ? context : g_default_context);
    if (ssl && context && (wq_ssl_get_context_flags(context) & WQ_SSL_CONTEXT_FLAG_OCSP_STAPLING))
        SSL_set_tlsext_status_type(ssl, TLSEXT_STATUSTYPE_ocsp);
    return ssl;
}

SSL *wq_ssl_new_dtls()
{
    if (!g_dtls_context)
        return nullptr;
    SSL *ssl = SSL_new(g_dtls_context);
    if (!ssl)
        return nullptr;
    WQ_LOCK(g_dtls_identity_mutex);
    // With override 1, the session takes its own references to the key, certificate and chain
    // under the lock, so a later identity swap does not affect it.
    bool ok = g_dtls_key && g_dtls_certificate &&
              SSL_use_cert_and_key(ssl, g_dtls_certificate, g_dtls_key, g_dtls_chain, 1) == 1;
    WQ_UNLOCK(g_dtls_identity_mutex);
    if (!ok) {
        // A session without identity could never be authenticated by its peer.
        ERR_clear_error();
        SSL_free(ssl);
        return nullptr;
    }
    return ssl;
}

BIO *wq_ssl_new_ssl_bio(bool client)
{
    return g_default_context ? BIO_new_ssl(g_default_context, client ? 1 : 0) : nullptr;
}

SSL_CTX *wq_ssl_get_default_context()
{
    return g_default_context;
}

SSL_CTX *wq_ssl_get_dtls_context()
{
    return g_dtls_context;
}

X509_STORE *wq_ssl_get_cert_store()
{
    return g_default_context ? SSL_CTX_get_cert_store(g_default_context) : nullptr;
}

const char *wq_ssl_get_certificate_file()
{
    return g_certificate_file[0] ? g_certificate_file : nullptr;
}

const char *wq_ssl_get_key_file()
{
    return g_key_file[0] ? g_key_file : nullptr;
}

bool wq_ssl_key_pair_available()
{
    return g_pair_available;
}

bool wq_ssl_dtls_identity_is_ephemeral()
{
    // Before initialisation the mutex is null, and the answer is false.
    if (!g_dtls_identity_mutex)
        return false;
    WQ_LOCK(g_dtls_identity_mutex);
    bool ephemeral = g_dtls_ephemeral;
    WQ_UNLOCK(g_dtls_identity_mutex);
    return ephemeral;
}

bool wq_ssl_check_private_key(SSL_CTX *context)
{
    bool ok = context && SSL_CTX_check_private_key(context) == 1;
    ERR_clear_error();
    return ok;
}

bool wq_ssl_load_key_files(SSL_CTX *context, const char *certificate_file, const char *key_file)
{
    if (!context || !certificate_file || !key_file)
        return false;
    // The evaluation stops at the first failure, so a bad key file leaves the certificate file
    // unread.
    bool ok = SSL_CTX_use_PrivateKey_file(context, key_file, SSL_FILETYPE_PEM) == 1 &&
              SSL_CTX_use_certificate_chain_file(context, certificate_file) == 1 &&
              wq_ssl_check_private_key(context);
    ERR_clear_error();
    return ok;
}

bool wq_ssl_reload_key_files(const char *certificate_file, const char *key_file)
{
    // A failed reload always clears the pair flag, even if an earlier pair is still loaded in the
    // context.
    if (!g_default_context || !certificate_file || !key_file) {
        g_pair_available = false;
        return false;
    }
    load_client_identity(certificate_file, key_file);
    // The DTLS identity is replaced only from a good client pair; if that load fails, the previous
    // DTLS identity stays.
    if (g_pair_available)
        load_dtls_identity(certificate_file, key_file);
    return g_pair_available;
}

EVP_PKEY *wq_ssl_get_dh_group(uint32_t bits)
{
    for (const DhGroup &group : g_dh_groups) {
        if (group.bits == bits)
            return group.key;
    }
    return nullptr;
}

uint32_t wq_ssl_get_context_flags(const SSL_CTX *context)
{
    if (!context || g_flags_index < 0)
        return 0;
    // The flag word is stored as the pointer value itself, with nothing allocated; a context whose
    // slot was never set reads null, which gives 0.
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(SSL_CTX_get_ex_data(context, g_flags_index)));
}

bool wq_ssl_set_context_flags(SSL_CTX *context, uint32_t flags)
{
    if (!context || g_flags_index < 0)
        return false;
    return SSL_CTX_set_ex_data(context, g_flags_index, reinterpret_cast<void *>(static_cast<uintptr_t>(flags))) == 1;
}
