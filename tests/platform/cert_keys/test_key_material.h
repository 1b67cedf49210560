/*
 * Gives certificate tests one RSA key with a matching self-signed certificate, the same pair
 * written out as a PKCS#12 bundle or as PEM files, and reference signatures computed in software
 * with OpenSSL. KeyMaterial owns its key and certificate and frees both on destruction, which is
 * why it cannot be copied. TempFolder makes a unique folder under /tmp and deletes it with its
 * contents when it goes out of scope. Tests create both, write files into the folder through
 * KeyMaterial, then compare what the code under test returns with certificateDer and
 * softwareSignature.
 */
#pragma once

// Key material for certificate context tests: a fresh RSA key with a
// self-signed certificate, files written into a temporary folder, and the
// software PKCS#1 v1.5 signature the contexts must reproduce.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

namespace CertKeysTest {

constexpr unsigned RSA_TEST_KEY_BITS = 2048;

struct KeyMaterial {
    EVP_PKEY *key = nullptr;
    X509 *certificate = nullptr;

    KeyMaterial()
    {
        // A 2048-bit key, so every signature is 256 bytes.
        key = EVP_RSA_gen(RSA_TEST_KEY_BITS);
        certificate = X509_new();
        // Version field 2 means X.509 v3, since the field counts from zero.
        X509_set_version(certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 7);
        X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
        // Valid from now until 3600 * 24 seconds, one day, later.
        X509_gmtime_adj(X509_getm_notAfter(certificate), 3600L * 24);
        X509_NAME *name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("k5 client"), -1,
                                   -1, 0);
        // Issuer set to the subject, so the certificate is self-signed.
        X509_set_issuer_name(certificate, name);
        X509_set_pubkey(certificate, key);
        X509_sign(certificate, key, EVP_sha256());
    }
    ~KeyMaterial()
    {
        X509_free(certificate);
        EVP_PKEY_free(key);
    }
    KeyMaterial(const KeyMaterial &) = delete;
    KeyMaterial &operator=(const KeyMaterial &) = delete;

    std::vector<uint8_t> certificateDer() const
    {
        // The first call with a null pointer only measures the length; the second writes into der
        // and moves out forward. A failed measure gives an empty vector.
        int length = i2d_X509(certificate, nullptr);
        std::vector<uint8_t> der(length > 0 ? static_cast<size_t>(length) : 0);
        unsigned char *out = der.data();
        i2d_X509(certificate, &out);
        return der;
    }

    // The software signature over data with SHA-<bits>.
    std::vector<uint8_t> softwareSignature(uint32_t bits, const std::string &data) const
    {
        // Any size other than 256 or 384 falls through to SHA-512.
        const EVP_MD *md = bits == 256 ? EVP_sha256() : bits == 384 ? EVP_sha384() : EVP_sha512();
        EVP_MD_CTX *context = EVP_MD_CTX_new();
        size_t length = 0;
        EVP_DigestSignInit(context, nullptr, md, nullptr, key);
        // With a null buffer EVP_DigestSign gives the largest possible length; the second call
        // writes the signature and sets the real length, which the resize below keeps.
        EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char *>(data.data()), data.size());
        std::vector<uint8_t> signature(length);
        EVP_DigestSign(context, signature.data(), &length, reinterpret_cast<const unsigned char *>(data.data()),
                       data.size());
        EVP_MD_CTX_free(context);
        signature.resize(length);
        return signature;
    }

    bool writePkcs12(const std::string &path, const char *password) const
    {
        // The zero arguments select OpenSSL's default algorithms, iteration counts and MAC.
        PKCS12 *p12 = PKCS12_create(password, "k5", key, certificate, nullptr, 0, 0, 0, 0, 0);
        FILE *file = std::fopen(path.c_str(), "wb");
        bool ok = p12 != nullptr && file != nullptr && i2d_PKCS12_fp(file, p12) == 1;
        if (file != nullptr)
            std::fclose(file);
        PKCS12_free(p12);
        return ok;
    }

    // A PEM certificate and a PEM key, the key encrypted when passphrase is set.
    bool writePemPair(const std::string &certificatePath, const std::string &keyPath, const char *passphrase) const
    {
        FILE *certificateFile = std::fopen(certificatePath.c_str(), "wb");
        FILE *keyFile = std::fopen(keyPath.c_str(), "wb");
        // The key is encrypted with AES-256-CBC only when a passphrase is given; with no password
        // callback, OpenSSL's default takes the passphrase from the last argument as a C string.
        bool ok = certificateFile != nullptr && keyFile != nullptr &&
                  PEM_write_X509(certificateFile, certificate) == 1 &&
                  PEM_write_PrivateKey(keyFile, key, passphrase != nullptr ? EVP_aes_256_cbc() : nullptr, nullptr, 0,
                                       nullptr, const_cast<char *>(passphrase)) == 1;
        if (certificateFile != nullptr)
            std::fclose(certificateFile);
        if (keyFile != nullptr)
            std::fclose(keyFile);
        return ok;
    }
};

// A temporary folder removed with its contents.
struct TempFolder {
    // Stays empty when mkdtemp fails, and the destructor then removes nothing.
    std::string path;
    TempFolder()
    {
        // mkdtemp replaces the XXXXXX in place with a unique suffix and makes the folder with mode
        // 0700.
        char pattern[] = "/tmp/cert_keys_XXXXXX";
        if (mkdtemp(pattern) != nullptr)
            path = pattern;
    }
    ~TempFolder()
    {
        // Removes the folder and everything written into it through the shell.
        if (!path.empty())
            std::system(("rm -rf '" + path + "'").c_str());
    }
    // Joins the folder and name; the name may itself hold a path such as "../x".
    std::string file(const std::string &name) const { return path + "/" + name; }
};

} // namespace CertKeysTest
