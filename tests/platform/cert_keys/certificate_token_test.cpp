// Certificate contexts on a PKCS#11 token: a softhsm2 token made in a
// temporary folder, with a fresh key and certificate imported through libp11.

#include "platform/cert_keys/certificate_context.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <libp11.h>
#include <unistd.h>

#include "protocols/jwt/jwt.h"
#include "tests/kit/peer/missing.h"
#include "tests/platform/cert_keys/test_key_material.h"

using CertKeys::CertificateContext;
using CertKeys::TokenQuery;
using CertKeysTest::KeyMaterial;
using CertKeysTest::TempFolder;

namespace {

// The test expects the softhsm2 module at this fixed path; SetUp hands the test to PEER_MISSING
// when it is not readable.
const char *const SOFTHSM_MODULE = "/usr/lib/softhsm/libsofthsm2.so";
const char *const TOKEN_LABEL = "t";
const char *const USER_PIN = "1234";
const char *const SO_PIN = "5678";
const char *const KEY_LABEL = "k5 signing key";
const std::vector<uint8_t> KEY_ID = {0x4b, 0x35, 0x01};
const std::string SIGNED_TEXT = "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJ0b2tlbiJ9";

// Stores the key and its certificate on the token under one id and label.
bool importIntoToken(const KeyMaterial &keys)
{
    // Each step runs only when every earlier one succeeded, through the short-circuits on ok; the
    // cleanup below runs whatever the outcome.
    PKCS11_CTX *context = PKCS11_CTX_new();
    PKCS11_SLOT *slots = nullptr;
    unsigned int count = 0;
    bool ok = context != nullptr && PKCS11_CTX_load(context, SOFTHSM_MODULE) == 0 &&
              PKCS11_enumerate_slots(context, &slots, &count) == 0;
    // PKCS11_find_token picks a slot holding a token, which here is the one SetUp initialised in
    // an empty token folder.
    PKCS11_SLOT *slot = ok ? PKCS11_find_token(context, slots, count) : nullptr;
    // The store calls take non-const pointers, hence the modifiable copies of the id and label.
    std::vector<uint8_t> id = KEY_ID;
    std::string label = KEY_LABEL;
    // Opens a read-write session and logs in as the normal user, not the security officer, before
    // storing key and certificate under the same label and id.
    ok = slot != nullptr && PKCS11_open_session(slot, 1) == 0 && PKCS11_login(slot, 0, USER_PIN) == 0 &&
         PKCS11_store_private_key(slot->token, keys.key, &label[0], id.data(), id.size()) == 0 &&
         PKCS11_store_certificate(slot->token, keys.certificate, &label[0], id.data(), id.size(), nullptr) == 0;
    // Slots are released before the module is unloaded and the context freed.
    if (slots != nullptr)
        PKCS11_release_all_slots(context, slots, count);
    if (context != nullptr) {
        PKCS11_CTX_unload(context);
        PKCS11_CTX_free(context);
    }
    return ok;
}

class CertificateTokenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (access(SOFTHSM_MODULE, R_OK) != 0 || !PeerKit::commandExists("softhsm2-util"))
            PEER_MISSING("softhsm2 (its PKCS#11 module and softhsm2-util)", "softhsm2");
        ASSERT_FALSE(m_folder.path.empty());
        // The token files live in the temporary folder, so each test starts with an empty store
        // that TempFolder removes afterwards.
        ASSERT_EQ(0, mkdir(m_folder.file("tokens").c_str(), 0700));
        std::ofstream(m_folder.file("softhsm2.conf")) << "directories.tokendir = " << m_folder.file("tokens") << "\n"
                                                      << "objectstore.backend = file\nlog.level = ERROR\n";
        // softhsm2 reads the configuration named by SOFTHSM2_CONF, so this must be set before
        // softhsm2-util runs and before the module is loaded.
        ASSERT_EQ(0, setenv("SOFTHSM2_CONF", m_folder.file("softhsm2.conf").c_str(), 1));
        // --free puts the new token into any free slot.
        std::string init = std::string("softhsm2-util --init-token --free --label ") + TOKEN_LABEL + " --pin " +
                           USER_PIN + " --so-pin " + SO_PIN + " >/dev/null";
        ASSERT_EQ(0, std::system(init.c_str()));
        ASSERT_TRUE(importIntoToken(m_keys));
    }

    // Names the key by id only; the key label stays empty unless a test sets it.
    TokenQuery query() const
    {
        TokenQuery q;
        q.modulePath = SOFTHSM_MODULE;
        q.tokenLabel = TOKEN_LABEL;
        q.keyId = KEY_ID;
        return q;
    }

    KeyMaterial m_keys;
    TempFolder m_folder;
};

TEST_F(CertificateTokenTest, TokenSignaturesEqualSoftwareSignatures)
{
    TokenQuery byId = query();
    TokenQuery byLabel = query();
    // With the id cleared, only the label names the key in this query.
    byLabel.keyId.clear();
    byLabel.keyLabel = KEY_LABEL;
    for (const TokenQuery *q : {&byId, &byLabel}) {
        SCOPED_TRACE(q->keyId.empty() ? "by label" : "by id");
        std::string error;
        auto context = CertificateContext::openFromToken(*q, USER_PIN, &error);
        ASSERT_NE(nullptr, context) << error;
        EXPECT_EQ(m_keys.certificateDer(), context->certificateDer());
        for (uint32_t bits : {256u, 384u, 512u}) {
            SCOPED_TRACE(bits);
            std::vector<uint8_t> signature;
            ASSERT_TRUE(context->signData(bits, SIGNED_TEXT.data(), SIGNED_TEXT.size(), &signature));
            EXPECT_EQ(m_keys.softwareSignature(bits, SIGNED_TEXT), signature);
        }
    }
}

TEST_F(CertificateTokenTest, JwtSignedOnTheTokenVerifies)
{
    std::string error;
    auto context = CertificateContext::openFromToken(query(), USER_PIN, &error);
    ASSERT_NE(nullptr, context) << error;
    Jwt::Jwt token;
    token.setSubject("token");
    // Signs the JWT with SHA-256 through the token key, and the result must verify against the
    // software certificate.
    ASSERT_TRUE(token.addCertificate(*context, 256));
    EXPECT_TRUE(token.verifyWithCertificate(m_keys.certificate));
    Jwt::Jwt parsed;
    ASSERT_TRUE(parsed.parse(token.toString()));
    // The parsed copy is checked with verifyWithChain, with no certificate passed by the test.
    EXPECT_TRUE(parsed.verifyWithChain());
    EXPECT_EQ("token", parsed.getSubject());
}

TEST_F(CertificateTokenTest, RefusalsFailCleanly)
{
    const char *const wrongPin = "9999";
    TokenQuery noToken = query();
    noToken.tokenLabel = "absent";
    TokenQuery noKey = query();
    // An id that differs from KEY_ID, so the token holds no key under it.
    noKey.keyId = {0x01};
    TokenQuery noModule = query();
    noModule.modulePath = m_folder.file("missing.so");
    TokenQuery nothingNamed = query();
    // Neither an id nor a label is left to name the key.
    nothingNamed.keyId.clear();
    const struct {
        const char *what;
        const TokenQuery *query;
        const char *pin;
        const char *reason;
    } cases[] = {
        {"wrong PIN", nullptr, wrongPin, "login"},
        {"no PIN", nullptr, nullptr, "login"},
        {"unknown token", &noToken, USER_PIN, "no token"},
        {"unknown key", &noKey, USER_PIN, "no such private key"},
        {"missing module", &noModule, USER_PIN, "does not load"},
        {"no key named", &nothingNamed, USER_PIN, "no key id or label"},
    };
    TokenQuery good = query();
    for (const auto &item : cases) {
        SCOPED_TRACE(item.what);
        std::string error;
        // Cases without their own query use the good one and differ only in the PIN.
        EXPECT_EQ(nullptr, CertificateContext::openFromToken(item.query != nullptr ? *item.query : good, item.pin, &error));
        EXPECT_NE(std::string::npos, error.find(item.reason)) << error;
        // The wrong PIN must be absent from every error text, including cases that logged in with
        // the right PIN.
        EXPECT_EQ(std::string::npos, error.find(wrongPin)) << "the PIN must not appear in the error";
    }
    // The token still opens with the right PIN afterwards.
    std::string error;
    EXPECT_NE(nullptr, CertificateContext::openFromToken(good, USER_PIN, &error)) << error;
}

} // namespace
