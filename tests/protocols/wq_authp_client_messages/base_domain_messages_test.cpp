// The base-domain query and answer.
#include <gtest/gtest.h>

#include <string>

#include "protocols/wq_authp_client_messages/base_domain_messages.h"
#include "protocols/control_payload_values/control_payload_values.h"
#include "tests/protocols/wq_management_client_messages/payload_test_support.h"

using namespace AuthpClientMessages;
using PayloadTest::feed;
using PayloadTest::written;

namespace {

// The namespace every element here carries. The golden texts and the reader cases are built from
// it.
const std::string NS = "urn:x-halyard:wq/authpClientMessages";
const char GOLDEN_GET_BASE_DOMAIN[] = "<getBaseDomain xmlns=\"urn:x-halyard:wq/authpClientMessages\"/>";
const char GOLDEN_BASE_DOMAIN[] =
    "<baseDomain xmlns=\"urn:x-halyard:wq/authpClientMessages\">example.net</baseDomain>";

// Counts responseComplete calls. Each reader case expects exactly one per document fed.
class CompletingHandler : public BaseDomainResponseHandler {
public:
    void responseComplete() override { ++m_completions; }
    int m_completions = 0;
};

TEST(BaseDomainWriters, GoldenBytesAndWellFormed)
{
    EXPECT_EQ(GOLDEN_GET_BASE_DOMAIN, written([](TextWriter &w) { writeGetBaseDomain(w); }));
    EXPECT_EQ(GOLDEN_BASE_DOMAIN, written([](TextWriter &w) { writeBaseDomain(w, "example.net"); }));
    // Markup characters in the domain are escaped to entities, so the value cannot close the
    // element or open a new one.
    std::string hostile = written([](TextWriter &w) { writeBaseDomain(w, "a</baseDomain><x>&"); });
    EXPECT_EQ("<baseDomain xmlns=\"" + NS + "\">a&lt;/baseDomain&gt;&lt;x&gt;&amp;</baseDomain>", hostile);
    std::string diagnostics;
    // The three outputs are joined and checked by the test support's well-formedness check.
    EXPECT_TRUE(PayloadTest::wellFormed(GOLDEN_GET_BASE_DOMAIN + std::string(GOLDEN_BASE_DOMAIN) + hostile,
                                        &diagnostics))
        << diagnostics;
}

TEST(BaseDomainResponseHandler, ReaderCases)
{
    struct Case {
        const char *label;
        std::string xml;
        size_t chunk;
        std::string domain;
    };
    // A chunk of 0 feeds the whole text at once, and other values split it into that many bytes
    // per call.
    const Case cases[] = {
        {"whole", GOLDEN_BASE_DOMAIN, 0, "example.net"},
        {"in two-byte chunks", GOLDEN_BASE_DOMAIN, 2, "example.net"},
        {"empty element", "<baseDomain xmlns='" + NS + "'/>", 0, ""},
        {"other namespace", "<baseDomain xmlns='" + NS + "x'>example.net</baseDomain>", 0, ""},
        {"nested children keep their text",
         "<baseDomain xmlns='" + NS + "'>a<b>c</b>d</baseDomain>", 3, "acd"},
        {"text after the element is ignored",
         "<r><baseDomain xmlns='" + NS + "'>x</baseDomain>y</r>", 0, "x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        CompletingHandler handler;
        handler.reset(1);
        feed(handler, c.xml, c.chunk);
        // A stale value proves getBaseDomain overwrites the string, even with an empty result.
        std::string domain = "stale";
        // getBaseDomain returns 0 in every case, including the empty and foreign ones.
        EXPECT_EQ(0u, handler.getBaseDomain(&domain));
        EXPECT_EQ(c.domain, domain);
        EXPECT_EQ(1, handler.m_completions);
    }
}

TEST(BaseDomainResponseHandler, EndlessDomainIsCapped)
{
    CompletingHandler handler;
    handler.reset(1);
    // 100000 bytes fed in 4096-byte chunks; the kept domain stops growing at
    // WQ_GROWING_TEXT_MAX_BYTES.
    std::string xml = "<baseDomain xmlns='" + NS + "'>" + std::string(100000, 'd') + "</baseDomain>";
    feed(handler, xml, 4096);
    std::string domain;
    handler.getBaseDomain(&domain);
    EXPECT_EQ(WQ_GROWING_TEXT_MAX_BYTES, domain.size());
}

TEST(BaseDomainRequestReader, MatchesOnlyGetBaseDomainInTheFamily)
{
    BaseDomainRequestReader reader;
    feed(reader, GOLDEN_GET_BASE_DOMAIN);
    EXPECT_TRUE(reader.getBaseDomainRequest());
    // The same local name in another namespace does not match. getBaseDomainRequest is false after
    // this document even though the previous one matched.
    feed(reader, "<getBaseDomain xmlns='urn:x-halyard:wq/management_client'/>");
    EXPECT_FALSE(reader.getBaseDomainRequest());
    // matches takes namespace and local name with explicit lengths; 13 is the length of
    // "getBaseDomain".
    EXPECT_TRUE(BaseDomainRequestReader::matches(NS.data(), NS.size(), "getBaseDomain", 13));
    EXPECT_FALSE(BaseDomainRequestReader::matches(NS.data(), NS.size(), "baseDomain", 10));
}

} // namespace
