#pragma once

// OpenSSL set-up and the process-wide TLS and DTLS contexts.
//
// wq_ssl_initialise() runs once on the main thread at start-up, after the
// base layer and before any socket or DTLS use; nothing is torn down. It
// builds two contexts:
//  - the default client context (TLS 1.2 or later, ciphers
//    "DEFAULT:!aNULL:!eNULL"), used by the TLS sockets;
//  - the DTLS context (DTLS 1.0 to 1.2 negotiated, same ciphers), used by
//    the DTLS-SRTP sessions.
// The client identity (private key and certificate chain, PEM) is read from
// two files in the identity folder; see wq_ssl_set_identity_folder(). When
// no matching pair is found there, DTLS uses a fresh self-signed key and
// certificate made for this run (peers check only the fingerprint that is
// signalled with the session), and TLS carries no client certificate.
//
// After start-up the contexts are only read and may be used from any thread.

#include <cstddef>
#include <cstdint>

#include <openssl/types.h>

// Default file names of the client identity, looked up in the identity folder.
constexpr const char *WQ_SSL_DEFAULT_KEY_FILE_NAME = "privkey.pem";
constexpr const char *WQ_SSL_DEFAULT_CERTIFICATE_FILE_NAME = "cacert.pem";
// Size of the buffers holding the resolved identity file paths (with the
// terminator). A path that does not fit leaves the identity unloaded.
constexpr size_t WQ_SSL_FILE_PATH_SIZE = 1024;

// Bits of the flag word a context configured with wq_ssl_configure_trust()
// carries (see verify.h).
constexpr uint32_t WQ_SSL_CONTEXT_FLAG_VERIFY_FATAL = 1u << 0;  // verification failures abort the handshake
constexpr uint32_t WQ_SSL_CONTEXT_FLAG_OCSP_STAPLING = 1u << 1; // request and check a stapled OCSP status

// --- settings (call before wq_ssl_initialise) -------------------------------

// Sets the folder in which the identity files are looked up. The default is
// the per-user data folder of the client ("$XDG_DATA_HOME/zelto/client", or
// "$HOME/.local/share/zelto/client"); never the current directory. False for
// a null, empty or relative folder (the setting is unchanged then).
bool wq_ssl_set_identity_folder(const char *folder);

// Sets the file names of the private key and the certificate chain inside
// the identity folder; null keeps the current name. Names are plain file
// names: one with a "/" or equal to "." or ".." is refused (false, nothing
// changed).
bool wq_ssl_set_identity_file_names(const char *key_file_name, const char *certificate_file_name);

// The identity folder in use (the default until set).
const char *wq_ssl_get_identity_folder();

// --- start-up ---------------------------------------------------------------

// Initialises OpenSSL and builds both contexts; see the top of this file.
// With verify set, the default client context trusts the default
// verification paths and verifies the peer with wq_ssl_verify_callback()
// (failures are recorded, not fatal; the owner asks verify.h after
// the handshake). Prints the library version and capabilities. Asserts that
// the running library has the major and minor version the program was built
// against. A second call does nothing. True when both contexts exist.
bool wq_ssl_initialise(bool verify);

// True when a library of version number running can stand in for the one
// the program was built against (built): same major and minor version;
// patch releases differ in fixes only.
bool wq_ssl_version_compatible(unsigned long built, unsigned long running);

// --- objects on the contexts ------------------------------------------------

// A new SSL object on context, or on the default client context when null.
// When the context's flag word has WQ_SSL_CONTEXT_FLAG_OCSP_STAPLING the
// object requests an OCSP status. Null on failure. Caller owns it.
SSL *wq_ssl_new(SSL_CTX *context);

// A new SSL object on the DTLS context, carrying the current DTLS identity.
// Null on failure. Caller owns it.
SSL *wq_ssl_new_dtls();

// An OpenSSL filter BIO with a new SSL object of the default client context
// in client (true) or server state. Null on failure. Caller owns it.
BIO *wq_ssl_new_ssl_bio(bool client);

// The two contexts (not owned; null before start-up).
SSL_CTX *wq_ssl_get_default_context();
SSL_CTX *wq_ssl_get_dtls_context();

// The certificate store of the default client context (not owned).
X509_STORE *wq_ssl_get_cert_store();

// The resolved identity file paths, or null when the path is empty (it did
// not fit).
const char *wq_ssl_get_certificate_file();
const char *wq_ssl_get_key_file();

// True when the key and certificate files both loaded and the key matches.
bool wq_ssl_key_pair_available();

// True when the DTLS identity is the self-signed one made for this run.
bool wq_ssl_dtls_identity_is_ephemeral();

// True when the context's private key matches its certificate.
bool wq_ssl_check_private_key(SSL_CTX *context);

// Loads the PEM private key and certificate chain into the context. True
// when both loaded and the key matches the certificate.
bool wq_ssl_load_key_files(SSL_CTX *context, const char *certificate_file, const char *key_file);

// Replaces the client identity: loads key and chain into the default client
// context and records the three flags; when they match, also makes them the
// DTLS identity of new DTLS sessions. Answers the pair-available flag. Any
// thread, but not while TLS connections are being set up on the default
// context (the library does not guard a context being changed), nor
// concurrently with another reload.
bool wq_ssl_reload_key_files(const char *certificate_file, const char *key_file);

// The fixed Diffie-Hellman group (generator 2) of the given size in bits for
// the server role: 2048, 3072 and 4096 are offered; any other size,
// including the weak 512 and 1024, answers null. Not owned.
EVP_PKEY *wq_ssl_get_dh_group(uint32_t bits);

// The flag word of a context (0 when none was stored) and its setter (false
// when it could not be stored).
uint32_t wq_ssl_get_context_flags(const SSL_CTX *context);
bool wq_ssl_set_context_flags(SSL_CTX *context, uint32_t flags);
