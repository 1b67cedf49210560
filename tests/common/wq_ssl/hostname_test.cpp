// Host-name checks: the wildcard rules, alternative names of each kind
// (DNS, IP address, XMPP address), the common-name fallback and malformed
// entries, on certificates built here.

#include "common/wq_ssl/verify.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {

TEST(SslMatchHostnameTest, FollowsTheWildcardRules)
{
    struct Case {
        const char *host;
        const char *pattern;
        bool match;
    };
    // Matching ignores case and one trailing dot on either side. A leading "*." stands for exactly
    // one whole label, and only when the pattern holds at least two dots and the host is no IP
    // literal.
    const Case CASES[] = {
        {"mail.example.com", "*.example.com", true},
        {"MAIL.Example.COM.", "*.example.com", true},   // case and one trailing dot
        {"mail.example.com", "*.example.com.", true},
        {"a.b.example.com", "*.example.com", false},    // only the first label
        {"example.com", "*.example.com", false},        // host shorter than the suffix
        {"mail.example.org", "*.example.com", false},
        {"com", "*.com", false},                        // fewer than two dots: no wildcard
        {"x.com", "*.com", false},
        {"*.com", "*.com", true},                       // ...only the identical text
        {"10.0.0.1", "*.10.0.0.1", false},              // IP-literal hosts compare literally
        {"mail.example.com", "m*.example.com", false},  // "*" elsewhere compares literally
        {"Example.COM", "example.com", true},
        {"example.com", "example.co", false},
        // One trailing dot, on either side, for exact names as for wildcards.
        {"example.com.", "example.com", true},
        {"example.com", "EXAMPLE.com.", true},
        {"example.com..", "example.com", false},
        {".", "", false},
    };
    for (const Case &c : CASES) {
        SCOPED_TRACE(std::string(c.host) + " ~ " + c.pattern);
        EXPECT_EQ(c.match, wq_ssl_match_hostname(c.host, c.pattern));
    }
}

// One alternative-name entry of a certificate under construction.
struct AltName {
    // The kind picks the ASN.1 form makeName builds: an IA5 string, an octet string of address
    // bytes, or an otherName.
    enum Kind { DNS, IP, XMPP } kind;
    std::string value; // text, or the raw address bytes
};

// A self-signed certificate with the given common name (none when empty)
// and alternative names (no extension when hasAltNames is false).
class CertificateBuilder {
public:
    // Makes a fresh P-256 key and an X.509 v3 certificate (version field 2), valid from now for
    // 3600 seconds. The alternative-name extension needs v3.
    CertificateBuilder()
    {
        m_key = EVP_EC_gen("P-256");
        m_certificate = X509_new();
        X509_set_version(m_certificate, 2);
        X509_gmtime_adj(X509_getm_notBefore(m_certificate), 0);
        X509_gmtime_adj(X509_getm_notAfter(m_certificate), 3600);
    }
    ~CertificateBuilder()
    {
        X509_free(m_certificate);
        EVP_PKEY_free(m_key);
    }

    // Issuer equals subject and the certificate is signed with its own key, so it is self-signed.
    // The returned pointer stays owned by the builder and dies with it, which is why each case
    // makes its own builder.
    X509 *build(const std::string &commonName, bool hasAltNames, const std::vector<AltName> &names)
    {
        X509_NAME *subject = X509_NAME_new();
        if (!commonName.empty())
            X509_NAME_add_entry_by_NID(subject, NID_commonName, MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char *>(commonName.data()),
                                       static_cast<int>(commonName.size()), -1, 0);
        // Both setters copy the name, so it can be freed right after.
        X509_set_subject_name(m_certificate, subject);
        X509_set_issuer_name(m_certificate, subject);
        X509_NAME_free(subject);
        if (hasAltNames) {
            GENERAL_NAMES *list = GENERAL_NAMES_new();
            for (const AltName &name : names)
                sk_GENERAL_NAME_push(list, makeName(name));
            // The extension is stored encoded, so the list and the entries pushed into it are
            // freed together afterwards.
            X509_add1_ext_i2d(m_certificate, NID_subject_alt_name, list, 0, X509V3_ADD_DEFAULT);
            GENERAL_NAMES_free(list);
        }
        X509_set_pubkey(m_certificate, m_key);
        X509_sign(m_certificate, m_key, EVP_sha256());
        return m_certificate;
    }

private:
    static GENERAL_NAME *makeName(const AltName &name)
    {
        GENERAL_NAME *entry = GENERAL_NAME_new();
        const unsigned char *bytes = reinterpret_cast<const unsigned char *>(name.value.data());
        int length = static_cast<int>(name.value.size());
        if (name.kind == AltName::DNS) {
            ASN1_IA5STRING *text = ASN1_IA5STRING_new();
            ASN1_STRING_set(text, bytes, length); // keeps embedded NULs
            GENERAL_NAME_set0_value(entry, GEN_DNS, text);
        } else if (name.kind == AltName::IP) {
            ASN1_OCTET_STRING *address = ASN1_OCTET_STRING_new();
            // The octet string holds raw address bytes: 4 for IPv4 and 16 for IPv6, as in the
            // constants below.
            ASN1_OCTET_STRING_set(address, bytes, length);
            GENERAL_NAME_set0_value(entry, GEN_IPADD, address);
        } else {
            ASN1_TYPE *value = ASN1_TYPE_new();
            ASN1_UTF8STRING *text = ASN1_UTF8STRING_new();
            ASN1_STRING_set(text, bytes, length);
            ASN1_TYPE_set(value, V_ASN1_UTF8STRING, text);
            // The otherName pairs the XMPP address OID with a UTF-8 string. Passing 1 to
            // OBJ_txt2obj accepts only the numeric OID form, and the set0 calls hand each part to
            // entry.
            GENERAL_NAME_set0_othername(entry, OBJ_txt2obj(WQ_SSL_OID_XMPP_ADDRESS, 1), value);
        }
        return entry;
    }

    EVP_PKEY *m_key = nullptr;
    X509 *m_certificate = nullptr;
};

// Raw address bytes, as an IP alternative name stores them, not text.
const std::string IP_192_0_2_7("\xc0\x00\x02\x07", 4);
const std::string IP_2001_DB8_1("\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x01", 16);

TEST(SslHostnameTest, ChecksAlternativeNamesAndFallsBackToTheCommonName)
{
    struct Case {
        const char *label;
        std::string commonName;
        bool hasAltNames;
        std::vector<AltName> names;
        const char *host;
        bool xmpp;
        int altNamesResult;
        int commonNameResult;
    };
    // The alternative-name check answers 0 on a match, 1 when entries exist but none matches, 2
    // with no extension, and 3 for an entry with an embedded NUL or empty text. A 3 holds even
    // when a later entry would match. The common-name check answers 0 on a match, 1 on a mismatch,
    // and 4 with no usable common name.
    const std::vector<Case> CASES = {
        {"wildcard DNS", "other", true, {{AltName::DNS, "*.example.com"}}, "mail.example.com", false, 0, 1},
        {"second DNS entry", "", true, {{AltName::DNS, "a.test"}, {AltName::DNS, "b.test"}}, "b.test", false, 0, 4},
        {"no entry matches although the CN does", "mail.example.com", true, {{AltName::DNS, "other.test"}},
         "mail.example.com", false, 1, 0},
        {"CN only", "mail.example.com", false, {}, "mail.example.com", false, 2, 0},
        {"CN only, other host", "mail.example.com", false, {}, "www.example.com", false, 2, 1},
        {"no SAN and no CN", "", false, {}, "example.com", false, 2, 4},
        {"IPv4 entry", "", true, {{AltName::DNS, "192.0.2.7"}, {AltName::IP, IP_192_0_2_7}}, "192.0.2.7", false, 0, 4},
        {"IP host ignores DNS entries", "", true, {{AltName::DNS, "192.0.2.7"}}, "192.0.2.7", false, 1, 4},
        {"IPv6 entry", "", true, {{AltName::IP, IP_2001_DB8_1}}, "2001:db8::1", false, 0, 4},
        {"XMPP address with the flag", "", true, {{AltName::XMPP, "example.com"}}, "example.com", true, 0, 4},
        {"XMPP address without the flag", "", true, {{AltName::XMPP, "example.com"}}, "example.com", false, 1, 4},
        {"DNS entry with embedded NUL", "", true,
         {{AltName::DNS, std::string("example.com\0.evil.test", 22)}, {AltName::DNS, "example.com"}}, "example.com",
         false, 3, 4},
        {"empty XMPP address", "", true, {{AltName::XMPP, ""}, {AltName::DNS, "example.com"}}, "example.com", true, 3,
         4},
        {"XMPP address with embedded NUL", "", true, {{AltName::XMPP, std::string("example.com\0x", 13)}},
         "example.com", true, 3, 4},
        {"CN with embedded NUL", std::string("example.com\0.evil.test", 22), false, {}, "example.com", false, 2, 4},
        // A Unicode host meets DNS names and the common name as its A-label.
        {"Unicode host, A-label DNS entry", "", true, {{AltName::DNS, "xn--bcher-kva.example"}},
         "b\xc3\xbc" "cher.example", false, 0, 4},
        {"Unicode host, A-label wildcard", "", true, {{AltName::DNS, "*.xn--bcher-kva.example"}},
         "www.b\xc3\xbc" "cher.example", false, 0, 4},
        {"Unicode host, A-label CN", "xn--bcher-kva.example", false, {}, "B\xc3\x9c" "CHER.example", false, 2, 0},
        {"Unicode host, other A-label", "", true, {{AltName::DNS, "xn--bcher-kva.example"}},
         "b\xc3\xa4" "cher.example", false, 1, 4},
        {"Unicode host, Unicode XMPP address", "", true, {{AltName::XMPP, "b\xc3\xbc" "cher.example"}},
         "b\xc3\xbc" "cher.example", true, 0, 4},
        {"host that is no IDNA name", "xn--bcher-kva.example", true, {{AltName::DNS, "xn--bcher-kva.example"}},
         "b\xff" "cher.example", false, 1, 1},
        {"trailing dot on an exact DNS entry", "", true, {{AltName::DNS, "example.com."}}, "example.com", false, 0, 4},
    };
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.label);
        CertificateBuilder builder;
        X509 *certificate = builder.build(c.commonName, c.hasAltNames, c.names);
        // XMPP entries count only with the flag set, and an IP host ignores DNS entries. A Unicode
        // host is compared as its A-label, while a host with an invalid byte gives a plain
        // mismatch.
        EXPECT_EQ(c.altNamesResult, wq_ssl_check_subject_alt_names(c.host, certificate, c.xmpp));
        EXPECT_EQ(c.commonNameResult, wq_ssl_check_common_name(c.host, certificate));
    }
}

TEST(SslHostnameTest, ConnectionChecksWithoutHostOrPeerAnswerCertificateError)
{
    // A missing host or peer certificate gives the certificate error rather than a name mismatch,
    // and a missing certificate's status is NO_CERT.
    EXPECT_EQ(Ssl::HOSTNAME_CERTIFICATE_ERROR, wq_ssl_validate_hostname(nullptr, nullptr, false));
    EXPECT_EQ(Ssl::HOSTNAME_CERTIFICATE_ERROR, wq_ssl_validate_hostname("example.com", nullptr, true));
    EXPECT_EQ(Ssl::CERTIFICATE_NO_CERT, wq_ssl_get_certificate_status(nullptr));
}

TEST(SslHostnameTest, NamesTheDialogTextOfEachResult)
{
    // A result of 0 has no dialog text. Hostname results 2 and 4 name the no-SAN and
    // certificate-error texts, matching the codes above. Status keys run up to 20, and 21 is past
    // them, giving null.
    EXPECT_EQ(nullptr, Ssl::hostnameValidationTextKey(0));
    EXPECT_STREQ("lan_login_bad_certificate_no_san_present", Ssl::hostnameValidationTextKey(2));
    EXPECT_STREQ("lan_login_bad_certificate_certificate_error", Ssl::hostnameValidationTextKey(4));
    EXPECT_EQ(nullptr, Ssl::certificateStatusTextKey(0));
    EXPECT_STREQ("lan_login_bad_certificate_self_signed", Ssl::certificateStatusTextKey(4));
    EXPECT_STREQ("lan_login_bad_certificate_other_reason", Ssl::certificateStatusTextKey(20));
    EXPECT_EQ(nullptr, Ssl::certificateStatusTextKey(21));
}

} // namespace
