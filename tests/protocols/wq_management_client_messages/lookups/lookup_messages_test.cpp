// Directory search, URI lookup and branding resource lookup: golden writer
// bytes, the readers' edge cases and the directory results state machine.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocols/wq_management_client_messages/lookups/branding_resource_messages.h"
#include "protocols/wq_management_client_messages/lookups/directory_search_messages.h"
#include "protocols/wq_management_client_messages/lookups/uri_lookup_messages.h"
#include "tests/protocols/wq_management_client_messages/payload_test_support.h"

using namespace WqManagementClientMessages;
using PayloadTest::feed;
using PayloadTest::written;

namespace {

// Namespace the readers match; the test inputs built from it use single-quoted attributes, while
// the writers emit double quotes.
const std::string NS = "urn:x-halyard:wq/management_client";
// GUID_A is the session identifier throughout; GUID_B is the conference, configured or resource
// identifier.
const char GUID_A[] = "00112233-4455-6677-8899-aabbccddeeff";
const char GUID_B[] = "ffeeddcc-bbaa-9988-7766-554433221100";

// Expected writer bytes, in the same order allWriterOutput writes them; text content escapes &, <
// and > as entities.
const char GOLDEN_SEARCH[] =
    "<directorySearch xmlns=\"urn:x-halyard:wq/management_client\">Ann &amp; &lt;Bo&gt;</directorySearch>";
// Inside an attribute value the double quote is written as &quot;.
const char GOLDEN_SEARCH_ATTRIBUTE[] =
    "<directorySearch xmlns=\"urn:x-halyard:wq/management_client\" term=\"a&quot;b\"/>";
const char GOLDEN_SEARCHING[] =
    "<searching xmlns=\"urn:x-halyard:wq/management_client\" sessionId=\"00112233-4455-6677-8899-aabbccddeeff\"/>";
// The failure header carries failure and sessionComplete but no moreRecords; because
// writeDirectoryResultsEnd is a separate call, the element is closed with an end tag even though
// it has no records.
const char GOLDEN_RESULTS_FAILURE[] =
    "<directoryResults xmlns=\"urn:x-halyard:wq/management_client\" "
    "sessionId=\"00112233-4455-6677-8899-aabbccddeeff\" failure=\"true\" sessionComplete=\"true\">"
    "</directoryResults>";
// Record children appear as dirType, dirName, dirId, name, first, last, email, conferences; fields
// that sampleRecord leaves empty, such as phone, produce no element; the apostrophe is written as
// &apos;.
const char GOLDEN_RESULTS_RECORD[] =
    "<directoryResults xmlns=\"urn:x-halyard:wq/management_client\" "
    "sessionId=\"00112233-4455-6677-8899-aabbccddeeff\" moreRecords=\"true\">"
    "<record><dirType>ldap</dirType><dirName>Corp</dirName><dirId>d1</dirId><name>ann</name>"
    "<first>Ann</first><last>O&apos;Neil</last><email>ann@example.net</email>"
    "<conferences><conference guid=\"ffeeddcc-bbaa-9988-7766-554433221100\"><name>Ann &amp; Co</name>"
    "<uri>ann@rooms</uri><number>42</number></conference></conferences></record></directoryResults>";
// URI_LOOKUP_TYPE_MEETING_ID is written as type="meetingId"; the & in the term is escaped.
const char GOLDEN_URI_LOOKUP[] =
    "<uriLookup xmlns=\"urn:x-halyard:wq/management_client\" term=\"room&amp;1\" type=\"meetingId\"/>";
// Expected bytes when the request's type value is not a known lookup type (7 in GoldenBytes): the
// type attribute is left out.
const char GOLDEN_URI_LOOKUP_NO_TYPE[] = "<uriLookup xmlns=\"urn:x-halyard:wq/management_client\" term=\"x\"/>";
const char GOLDEN_LOOKING_UP[] =
    "<lookingUp xmlns=\"urn:x-halyard:wq/management_client\" sessionId=\"00112233-4455-6677-8899-aabbccddeeff\"/>";
const char GOLDEN_URI_RESULT_FOUND[] =
    "<uriLookupResult xmlns=\"urn:x-halyard:wq/management_client\" "
    "sessionId=\"00112233-4455-6677-8899-aabbccddeeff\" configuredGuid=\"ffeeddcc-bbaa-9988-7766-554433221100\" "
    "name=\"A &lt;b&gt;\"/>";
// A failed result writes only failed="true"; the name and configuredGuid set in allWriterOutput do
// not appear.
const char GOLDEN_URI_RESULT_FAILED[] =
    "<uriLookupResult xmlns=\"urn:x-halyard:wq/management_client\" "
    "sessionId=\"00112233-4455-6677-8899-aabbccddeeff\" failed=\"true\"/>";
// Unlike most of the other writers, the branding writers put a space before "/>".
const char GOLDEN_BRANDING_LOOKUP[] =
    "<brandingResourceLookup xmlns=\"urn:x-halyard:wq/management_client\" type=\"roomlet\" "
    "id=\"00112233-4455-6677-8899-aabbccddeeff\" />";
const char GOLDEN_BRANDING_RESPONSE[] =
    "<brandingResourceLookupResponse xmlns=\"urn:x-halyard:wq/management_client\" "
    "session=\"00112233-4455-6677-8899-aabbccddeeff\" />";
// A found result has a resource child whose id is the resource GUID and whose text is the escaped
// location.
const char GOLDEN_BRANDING_RESULT_FOUND[] =
    "<brandingResourceLookupResult xmlns=\"urn:x-halyard:wq/management_client\" "
    "session=\"00112233-4455-6677-8899-aabbccddeeff\"><resource id=\"ffeeddcc-bbaa-9988-7766-554433221100\">"
    "https://cdn.example.net/b?x=1&amp;y=2</resource></brandingResourceLookupResult>";
// When found is false, the result holds an empty failure child in place of a resource.
const char GOLDEN_BRANDING_RESULT_FAILED[] =
    "<brandingResourceLookupResult xmlns=\"urn:x-halyard:wq/management_client\" "
    "session=\"00112233-4455-6677-8899-aabbccddeeff\"><failure/></brandingResourceLookupResult>";

// Parses a GUID string into a value-initialised WqGuid, recording a test failure if the text does
// not parse.
WqGuid guid(const char *text)
{
    WqGuid g{};
    EXPECT_TRUE(wq_guid_from_string(&g, text));
    return g;
}

// Adds a responseComplete counter to a handler base, so tests can check that completion fired
// exactly once per payload.
template <typename Base>
class Completing : public Base {
public:
    void responseComplete() override { ++m_completions; }
    int m_completions = 0;
};

// Stores every header and record callback. It resets the parse state on both completion and abort,
// so one collector can be fed several payloads, as WrittenResultsReadBack does.
class ResultsCollector : public DirectoryServiceSetResultsRequestReader {
public:
    void headerRead(const DirectoryResultsHeader &header) override { m_headers.push_back(header); }
    void recordRead(const DirectoryRecord &record) override { m_records.push_back(record); }
    void payloadComplete() override { resetParseState(); }
    void payloadAborted() override { resetParseState(); }
    std::vector<DirectoryResultsHeader> m_headers;
    std::vector<DirectoryRecord> m_records;
};

// Builds the record that GOLDEN_RESULTS_RECORD encodes. Because it starts from DirectoryRecord{},
// the memcmp in WrittenResultsReadBack also requires the reader to leave every unset byte zero.
DirectoryRecord sampleRecord()
{
    DirectoryRecord r{};
    strcpy(r.name, "ann");
    strcpy(r.first, "Ann");
    strcpy(r.last, "O'Neil");
    strcpy(r.email, "ann@example.net");
    strcpy(r.dirId, "d1");
    strcpy(r.dirName, "Corp");
    r.dirType = DIRECTORY_TYPE_LDAP;
    r.conferences[0].guid = guid(GUID_B);
    strcpy(r.conferences[0].name, "Ann & Co");
    strcpy(r.conferences[0].uri, "ann@rooms");
    strcpy(r.conferences[0].number, "42");
    r.conferenceCount = 1;
    return r;
}

// Wraps attribute text, which must begin with a space, and record children in a directoryResults
// root in NS.
std::string results(const std::string &attributes, const std::string &records)
{
    return "<directoryResults xmlns='" + NS + "'" + attributes + ">" + records + "</directoryResults>";
}

// Calls every lookup writer once; the call order must match the concatenation order of the golden
// strings in GoldenBytes.
std::string allWriterOutput()
{
    DirectoryResultsHeader failure{guid(GUID_A), false, true, true};
    DirectoryResultsHeader more{guid(GUID_A), false, true, false};
    UriLookupRequest lookup{};
    strcpy(lookup.term, "room&1");
    lookup.type = URI_LOOKUP_TYPE_MEETING_ID;
    UriLookupResult found{guid(GUID_A), false, "A <b>", guid(GUID_B)};
    // failed is true, so the name "ignored" and GUID_B must not appear in
    // GOLDEN_URI_RESULT_FAILED.
    UriLookupResult failed{guid(GUID_A), true, "ignored", guid(GUID_B)};
    BrandingResourceLookupResult brandFound{guid(GUID_A), true, guid(GUID_B), "https://cdn.example.net/b?x=1&y=2"};
    // found false with an empty location is what produces the failure child.
    BrandingResourceLookupResult brandFailed{guid(GUID_A), false, {}, ""};
    return written([&](TextWriter &w) {
        writeDirectorySearch(w, "Ann & <Bo>");
        writeDirectorySearchAttributeForm(w, "a\"b");
        writeSearching(w, guid(GUID_A));
        writeDirectoryResultsStart(w, failure);
        writeDirectoryResultsEnd(w);
        writeDirectoryResultsStart(w, more);
        writeDirectoryRecord(w, sampleRecord());
        writeDirectoryResultsEnd(w);
        writeUriLookup(w, lookup);
        writeLookingUp(w, guid(GUID_A));
        writeUriLookupResult(w, found);
        writeUriLookupResult(w, failed);
        writeBrandingResourceLookup(w, BrandingResourceLookupRequest{guid(GUID_A), BRANDING_RESOURCE_TYPE_ROOMLET});
        writeBrandingResourceLookupResponse(w, guid(GUID_A));
        writeBrandingResourceLookupResult(w, brandFound);
        writeBrandingResourceLookupResult(w, brandFailed);
    });
}

} // namespace

// Compares the writers' output with the golden strings byte for byte, so any change to attribute
// order, quoting or spacing fails here.
TEST(LookupWriters, GoldenBytes)
{
    std::string expected = std::string(GOLDEN_SEARCH) + GOLDEN_SEARCH_ATTRIBUTE + GOLDEN_SEARCHING +
                           GOLDEN_RESULTS_FAILURE + GOLDEN_RESULTS_RECORD + GOLDEN_URI_LOOKUP + GOLDEN_LOOKING_UP +
                           GOLDEN_URI_RESULT_FOUND + GOLDEN_URI_RESULT_FAILED + GOLDEN_BRANDING_LOOKUP +
                           GOLDEN_BRANDING_RESPONSE + GOLDEN_BRANDING_RESULT_FOUND + GOLDEN_BRANDING_RESULT_FAILED;
    EXPECT_EQ(expected, allWriterOutput());
    UriLookupRequest noType{};
    strcpy(noType.term, "x");
    // 7 is not a known lookup type, so the type attribute is dropped (GOLDEN_URI_LOOKUP_NO_TYPE).
    noType.type = 7;
    EXPECT_EQ(GOLDEN_URI_LOOKUP_NO_TYPE, written([&](TextWriter &w) { writeUriLookup(w, noType); }));
    // A default request, with a value-initialised id and type, produces no output at all.
    EXPECT_EQ("", written([&](TextWriter &w) { writeBrandingResourceLookup(w, BrandingResourceLookupRequest{}); }));
}

// Wraps all writer output in one root and runs xmllint over it, which catches escaping mistakes
// independently of the golden strings.
TEST(LookupWriters, OutputIsWellFormed)
{
    std::string diagnostics;
    EXPECT_TRUE(PayloadTest::wellFormed(allWriterOutput(), &diagnostics)) << diagnostics;
}

TEST(DirectorySearchReaders, TermLengthAndForms)
{
    struct Case {
        const char *name;
        std::string xml;
        bool ok;
        std::string term;
    };
    const std::string ns = "<directorySearch xmlns='" + NS + "'";
    // With 99 characters the term is accepted and with 100 it is rejected; text content takes the
    // place of a term attribute; a foreign namespace or a payload that never ends yields nothing.
    const Case cases[] = {
        {"text content", ns + ">Ann</directorySearch>", true, "Ann"},
        {"attribute form", ns + " term='Bo'/>", true, "Bo"},
        {"content replaces attribute", ns + " term='attribute-term'>text</directorySearch>", true, "text"},
        {"99 characters", ns + ">" + std::string(99, 'a') + "</directorySearch>", true, std::string(99, 'a')},
        {"100 characters", ns + ">" + std::string(100, 'a') + "</directorySearch>", false, ""},
        {"other namespace", "<directorySearch xmlns='urn:other'>x</directorySearch>", false, ""},
        {"not ended", ns + ">x<child/>", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DirectoryServiceSearchRequestReader reader;
        // Capture spans both feeds of the case because the too-long diagnostic is printed to
        // stdout.
        testing::internal::CaptureStdout();
        // Each case is fed twice to the same reader, first as one chunk and then in 3-byte chunks,
        // so both passes must give the same result.
        for (size_t chunk : {size_t(0), size_t(3)}) {
            feed(reader, c.xml, chunk);
            DirectorySearchRequest out{};
            EXPECT_EQ(c.ok, reader.getDirectorySearchRequest(&out));
            if (c.ok) {
                EXPECT_EQ(c.term, out.term);
            }
            // Once per read.
            EXPECT_FALSE(reader.getDirectorySearchRequest(&out));
        }
        std::string output = testing::internal::GetCapturedStdout();
        if (c.name == std::string("100 characters")) {
            EXPECT_NE(std::string::npos, output.find("directory service search term too long"));
        }
    }
}

// The lookup reader takes the term only from the attribute. In the first feed, 120 characters are
// cut to 99 rather than rejected and the unknown attribute is ignored. The text-only form logs
// "missing search term" and yields no request.
TEST(DirectorySearchReaders, LookupReaderNeedsAttributeTerm)
{
    const std::string ns = "<directorySearch xmlns='" + NS + "'";
    DirectoryServiceLookupRequestReader reader;
    DirectorySearchRequest out{};
    // Before any payload has been fed, the getter has nothing to return.
    EXPECT_FALSE(reader.getDirectorySearchRequest(&out));
    feed(reader, ns + " term='" + std::string(120, 'b') + "' other='1'/>");
    EXPECT_TRUE(reader.getDirectorySearchRequest(&out));
    EXPECT_EQ(std::string(99, 'b'), out.term);
    testing::internal::CaptureStdout();
    feed(reader, ns + ">text only</directorySearch>");
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("missing search term"));
    EXPECT_FALSE(reader.getDirectorySearchRequest(&out));
}

// For each case getSessionId returns 0. An unparseable id or a foreign namespace leaves the nil
// GUID, overwriting the GUID_B preset. responseComplete still fires once even when the namespace
// is foreign.
TEST(DirectorySearchResponse, SessionOrNil)
{
    struct Case {
        std::string xml;
        bool nil;
    };
    const Case cases[] = {
        {"<searching xmlns='" + NS + "' sessionId='" + GUID_A + "'/>", false},
        {"<searching xmlns='" + NS + "' sessionId='nope'/>", true},
        {"<searching xmlns='" + NS + "x' sessionId='" + GUID_A + "'/>", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.xml);
        Completing<DirectoryServiceSearchResponseHandler> handler;
        feed(handler, c.xml);
        WqGuid session = guid(GUID_B);
        EXPECT_EQ(0u, handler.getSessionId(&session));
        EXPECT_EQ(c.nil, wq_guid_null(&session));
        EXPECT_EQ(1, handler.m_completions);
    }
}

// The writer's record reads back byte-identical, both in one chunk and in 4-byte chunks; the
// vectors are cleared on each pass because the collector is reused.
TEST(DirectoryResults, WrittenResultsReadBack)
{
    ResultsCollector reader;
    std::string xml = std::string(GOLDEN_RESULTS_RECORD);
    for (size_t chunk : {size_t(0), size_t(4)}) {
        SCOPED_TRACE(chunk);
        reader.m_headers.clear();
        reader.m_records.clear();
        feed(reader, xml, chunk);
        ASSERT_EQ(1u, reader.m_headers.size());
        EXPECT_TRUE(reader.m_headers[0].moreRecords);
        EXPECT_FALSE(reader.m_headers[0].sessionComplete);
        ASSERT_EQ(1u, reader.m_records.size());
        DirectoryRecord expected = sampleRecord();
        EXPECT_EQ(0, memcmp(&expected, &reader.m_records[0], sizeof(DirectoryRecord)));
    }
}

// Header flags count by presence alone: failure='false' and sessionComplete='no' both read as
// true, and a missing moreRecords attribute reads as false.
TEST(DirectoryResults, FlagsCountByPresence)
{
    ResultsCollector reader;
    feed(reader, results(" sessionId='" + std::string(GUID_A) + "' failure='false' sessionComplete='no'", ""));
    ASSERT_EQ(1u, reader.m_headers.size());
    EXPECT_TRUE(reader.m_headers[0].failure);
    EXPECT_TRUE(reader.m_headers[0].sessionComplete);
    EXPECT_FALSE(reader.m_headers[0].moreRecords);
    EXPECT_FALSE(wq_guid_null(&reader.m_headers[0].sessionId));
}

// Only the first four conferences are kept: the count is 4 and slot 3 holds "c3". The name element
// that comes after the overflow is still read into the record.
TEST(DirectoryResults, SixConferencesKeepFour)
{
    std::string conferences;
    for (int i = 0; i < 6; ++i)
        conferences += "<conference guid='" + std::string(GUID_A) + "'><name>c" + std::to_string(i) +
                       "</name><number>" + std::to_string(i) + "</number></conference>";
    ResultsCollector reader;
    feed(reader, results("", "<record><conferences>" + conferences + "</conferences><name>after</name></record>"));
    ASSERT_EQ(1u, reader.m_records.size());
    const DirectoryRecord &r = reader.m_records[0];
    EXPECT_EQ(4u, r.conferenceCount);
    EXPECT_STREQ("c3", r.conferences[3].name);
    EXPECT_STREQ("3", r.conferences[3].number);
    EXPECT_STREQ("after", r.name);
}

// dirType matching is exact and case-sensitive: "zelto" gives 1, "ldap" gives 2, and anything
// else, including empty text, gives 0. In the same record, 150-character dirId and phone text is
// cut to 100 and 99 characters even when it arrives in 3-byte chunks.
TEST(DirectoryResults, DirTypeAndCutFields)
{
    struct Case {
        const char *text;
        uint32_t type;
    };
    const Case cases[] = {{"zelto", 1}, {"ldap", 2}, {"LDAP", 0}, {"ldapx", 0}, {"zeltozelto", 0}, {"", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ResultsCollector reader;
        feed(reader, results("", std::string("<record><dirType>") + c.text + "</dirType><dirId>" +
                                     std::string(150, 'i') + "</dirId><phone>" + std::string(150, 'p') +
                                     "</phone></record>"),
             3);
        ASSERT_EQ(1u, reader.m_records.size());
        EXPECT_EQ(c.type, reader.m_records[0].dirType);
        EXPECT_EQ(std::string(100, 'i'), reader.m_records[0].dirId);
        EXPECT_EQ(std::string(99, 'p'), reader.m_records[0].phone);
    }
}

// A 'uri' type reads as 1 and 'meetingId' as 2. A differently cased type or an unknown attribute
// is only logged, and the request still succeeds with type 0. A missing term makes the request
// fail.
TEST(UriLookupReaders, RequestTypesAndTerm)
{
    struct Case {
        std::string attributes;
        bool ok;
        uint32_t type;
        const char *message;
    };
    const Case cases[] = {
        {" term='x' type='uri'", true, 1, nullptr},
        {" term='x' type='meetingId'", true, 2, nullptr},
        {" term='x' type='meetingID'", true, 0, "Unknown lookup type meetingID in uri lookup request"},
        {" term='x' extra='1'", true, 0, "Unknown attribute extra in uri lookup request"},
        {" type='all'", false, 0, "uri lookup -- missing search term"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.attributes);
        ConferenceUriLookupRequestReader reader;
        testing::internal::CaptureStdout();
        feed(reader, "<uriLookup xmlns='" + NS + "'" + c.attributes + "/>");
        std::string output = testing::internal::GetCapturedStdout();
        UriLookupRequest out{};
        EXPECT_EQ(c.ok, reader.getUriLookupRequest(&out));
        EXPECT_EQ(c.type, out.type);
        if (c.message != nullptr) {
            EXPECT_NE(std::string::npos, output.find(c.message)) << output;
        }
    }
}

// 'TRUE' counts as failed but '1' does not. A bad configuredGuid or a missing or bad sessionId
// makes the read fail, though failed='true' is still copied out.
TEST(UriLookupReaders, ResultCases)
{
    struct Case {
        std::string attributes;
        bool ok;
        bool failed;
        bool found;
    };
    const std::string session = " sessionId='" + std::string(GUID_A) + "'";
    const Case cases[] = {
        {session + " configuredGuid='" + GUID_B + "' name='Room' passcodeProtected='true'", true, false, true},
        {session + " failed='TRUE'", true, true, false},
        {session + " failed='1'", true, false, false},
        {session + " configuredGuid='bad'", false, false, false},
        {" failed='true'", false, true, false},
        {" sessionId='bad'", false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.attributes);
        ConferenceUriLookupResultRequestReader reader;
        testing::internal::CaptureStdout();
        feed(reader, "<uriLookupResult xmlns='" + NS + "'" + c.attributes + "/>");
        std::string output = testing::internal::GetCapturedStdout();
        UriLookupResult out{};
        EXPECT_EQ(c.ok, reader.getUriLookupResult(&out));
        EXPECT_EQ(c.failed, out.failed);
        EXPECT_EQ(c.found, !wq_guid_null(&out.configuredGuid));
        // Every valid session here starts with "sessionId='0", so each remaining case, which lacks
        // a usable session, must log the no-session message.
        if (c.attributes.find("sessionId='0") == std::string::npos) {
            EXPECT_NE(std::string::npos, output.find("uri lookup -- no session ID\n"));
        }
    }
}

// The unknown attribute placed before sessionId is ignored, and the session is still read.
TEST(UriLookupReaders, LookingUpHandler)
{
    Completing<ConferenceUriLookupResponseHandler> handler;
    feed(handler, "<lookingUp xmlns='" + NS + "' other='x' sessionId='" + GUID_A + "'/>");
    WqGuid session{};
    EXPECT_EQ(0u, handler.getSessionId(&session));
    const WqGuid expected = guid(GUID_A);
    EXPECT_TRUE(wq_guid_equal(&session, &expected));
}

// The type is matched regardless of case, so 'ROOMLET' gives 1 and 'room' gives 0 and still
// succeeds; a bad id or a foreign namespace fails; a nested element with the same name does not
// overwrite the type. One reader serves every case, so each feed must start from a clean state.
TEST(BrandingReaders, RequestReader)
{
    struct Case {
        std::string xml;
        bool ok;
        uint32_t type;
    };
    const Case cases[] = {
        {"<brandingResourceLookup xmlns='" + NS + "' type='ROOMLET' id='" + GUID_A + "'/>", true, 1},
        {"<brandingResourceLookup xmlns='" + NS + "' type='room' id='" + GUID_A + "'/>", true, 0},
        {"<brandingResourceLookup xmlns='" + NS + "' type='roomlet' id='x'/>", false, 0},
        {"<brandingResourceLookup xmlns='urn:other' type='roomlet'/>", false, 0},
        {"<brandingResourceLookup xmlns='" + NS + "' type='roomlet' id='" + GUID_A +
             "'><brandingResourceLookup type='x'/></brandingResourceLookup>",
         true, 1},
    };
    BrandingResourceLocationLookupRequestReader reader;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.xml);
        feed(reader, c.xml);
        BrandingResourceLookupRequest out{};
        EXPECT_EQ(c.ok, reader.getBrandingResourceLookupRequest(&out));
        if (c.ok) {
            EXPECT_EQ(c.type, out.type);
        }
    }
}

// The location is cut to 200 characters. A bad resource id fails even though found and the
// location are set. An unknown child or an element nested inside failure fails. A payload that
// breaks off fails with found already true but no location.
TEST(BrandingReaders, ResultReader)
{
    struct Case {
        const char *name;
        std::string xml;
        bool ok;
        bool found;
        std::string location;
    };
    const std::string start = "<brandingResourceLookupResult xmlns='" + NS + "' session='" + GUID_A + "'>";
    const std::string end = "</brandingResourceLookupResult>";
    const Case cases[] = {
        {"written found", GOLDEN_BRANDING_RESULT_FOUND, true, true, "https://cdn.example.net/b?x=1&y=2"},
        {"failure child", start + "<failure/>" + end, true, false, ""},
        {"long location is cut", start + "<resource id='" + GUID_B + "'>" + std::string(300, 'l') + "</resource>" + end,
         true, true, std::string(200, 'l')},
        {"bad resource id", start + "<resource id='x'>l</resource>" + end, false, true, "l"},
        {"unknown child", start + "<other/>" + end, false, false, ""},
        {"element deeper in result", start + "<failure><x/></failure>" + end, false, false, ""},
        {"broken off", start + "<resource id='" + GUID_B + "'>", false, true, ""},
    };
    BrandingResourceLocationLookupResultRequestReader reader;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        feed(reader, c.xml);
        BrandingResourceLookupResult out{};
        EXPECT_EQ(c.ok, reader.getBrandingResourceLookupResult(&out));
        EXPECT_EQ(c.found, out.found);
        EXPECT_EQ(c.location, out.location);
    }
    // The reader recovers after the broken payload.
    feed(reader, start + "<failure/>" + end);
    BrandingResourceLookupResult out{};
    EXPECT_TRUE(reader.getBrandingResourceLookupResult(&out));
}

// The response carries its id in a "session" attribute, not "sessionId", and getSession returns 0
// on success.
TEST(BrandingReaders, ResponseHandler)
{
    Completing<BrandingResourceLocationLookupResponseHandler> handler;
    feed(handler, "<brandingResourceLookupResponse xmlns='" + NS + "' session='" + GUID_A + "'/>");
    WqGuid session{};
    EXPECT_EQ(0u, handler.getSession(&session));
    const WqGuid expected = guid(GUID_A);
    EXPECT_TRUE(wq_guid_equal(&session, &expected));
}
