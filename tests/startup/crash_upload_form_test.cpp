// Crash upload without the network: crash-file names, grouping, the body,
// URLs, the request and the status line.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "startup/crash_upload_form.h"

using namespace CrashReport;

namespace {

// fakeIsEmpty calls a path empty only when it is in this set, so grouping is tested without files
// on disk.
std::set<std::string> g_emptyFiles;

bool fakeIsEmpty(const std::string &path)
{
    return g_emptyFiles.count(path) != 0;
}

// By this table a crash file is a prefix, an eight-digit date, a six-digit time and one of five
// suffixes, joined by underscores with nothing after; the prefix may hold letters, digits,
// underscores, hyphens and dots, but must be non-empty, can't start with a dot or hold a quote,
// and an extra field such as _1 rejects the name.
TEST(CrashFileKind, ExactFormOnly)
{
    const struct {
        const char *name;
        int kind;
    } cases[] = {
        {"x_20240131_235959_log.txt", CRASH_FILE_LOG},
        {"x_20240131_235959_a_xmpp.txt", CRASH_FILE_XMPP_COPY},
        {"x_20240131_235959_a_xmpp2.txt", CRASH_FILE_XMPP_STATE},
        {"x_20240131_235959_a_xml.txt", CRASH_FILE_DESCRIPTION},
        {"x_20240131_235959_coredump.dmp", CRASH_FILE_DUMP},
        {"zeltodump_20240131_235959_log.txt", CRASH_FILE_LOG},
        {"my_brand-2.0_20240131_235959_log.txt", CRASH_FILE_LOG},
        {"xmppLog.txt", CRASH_FILE_NONE},
        {"catalog.txt", CRASH_FILE_NONE},
        {"x_2024013_235959_log.txt", CRASH_FILE_NONE},
        {"x_20240131-235959_log.txt", CRASH_FILE_NONE},
        {"_20240131_235959_log.txt", CRASH_FILE_NONE},
        {".x_20240131_235959_log.txt", CRASH_FILE_NONE},
        {"x\"y_20240131_235959_log.txt", CRASH_FILE_NONE},
        {"x_20240131_235959_log.txt.bak", CRASH_FILE_NONE},
        {"other.dmp", CRASH_FILE_NONE},
        {"x_20240131_235959_1_log.txt", CRASH_FILE_NONE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(crashFileKind(c.name), c.kind);
    }
}

// paths is the folder's listing, groups the expected crashes, each in field order log, xmpp copy,
// xmpp state, description, dump, and stale the logs expected as stale.
struct GroupCase {
    const char *label;
    std::vector<std::string> paths;
    std::vector<std::vector<std::string>> groups;
    std::vector<std::string> stale;
};

TEST(GroupCrashFiles, Table)
{
    // Only these three logs count as empty; the last one is passed below as the running program's
    // log.
    g_emptyFiles = {"/f/x_20240101_000000_log.txt", "/f/x_20240101_000100_log.txt", "/f/x_20240101_000200_log.txt"};
    const std::string a = "/f/x_20240101_000001";
    // By this table a log joins the crash files that directly follow it in the listing, and any
    // other file in between, even xmppLog.txt, leaves the log out; an empty log without a crash is
    // stale unless it is the running one, and a log with content and no crash after it is neither
    // grouped nor stale. The first input is in name order, xml before xmpp, yet its group comes
    // back in field order.
    const GroupCase cases[] = {
        {"one whole crash in field order",
         {"/f/x_20240101_000000_log.txt", a + "_a_xml.txt", a + "_a_xmpp.txt", a + "_a_xmpp2.txt", a + "_coredump.dmp"},
         {{"/f/x_20240101_000000_log.txt", a + "_a_xmpp.txt", a + "_a_xmpp2.txt", a + "_a_xml.txt",
           a + "_coredump.dmp"}},
         {}},
        {"lone dump", {a + "_coredump.dmp"}, {{a + "_coredump.dmp"}}, {}},
        {"unrelated file separates log and dump",
         {"/f/x_20240101_000005_log.txt", "/f/x_20240101_000005_m.txt", a + "_coredump.dmp"},
         {{a + "_coredump.dmp"}},
         {}},
        {"xmppLog.txt and catalog.txt are not crash files",
         {"/f/catalog.txt", "/f/x_20240101_000005_log.txt", "/f/xmppLog.txt", a + "_coredump.dmp"},
         {{a + "_coredump.dmp"}},
         {}},
        {"empty logs of runs without a crash are stale, the running one is kept",
         {"/f/x_20240101_000000_log.txt", "/f/x_20240101_000100_log.txt", "/f/x_20240101_000200_log.txt"},
         {},
         {"/f/x_20240101_000000_log.txt", "/f/x_20240101_000100_log.txt"}},
        {"a log with content stays",
         {"/f/x_20240101_000009_log.txt", "/f/x_20240101_000100_log.txt", "/f/zz"},
         {},
         {"/f/x_20240101_000100_log.txt"}},
        {"two crashes",
         {"/f/x_20240101_000000_log.txt", a + "_coredump.dmp", "/f/x_20240101_000100_log.txt",
          "/f/x_20240101_000101_a_xml.txt", "/f/x_20240101_000101_coredump.dmp"},
         {{"/f/x_20240101_000000_log.txt", a + "_coredump.dmp"},
          {"/f/x_20240101_000100_log.txt", "/f/x_20240101_000101_a_xml.txt", "/f/x_20240101_000101_coredump.dmp"}},
         {}},
    };
    for (const GroupCase &c : cases) {
        SCOPED_TRACE(c.label);
        const CrashGroups result = groupCrashFiles(c.paths, "/f/x_20240101_000200_log.txt", fakeIsEmpty);
        EXPECT_EQ(result.groups, c.groups);
        EXPECT_EQ(result.staleLogs, c.stale);
    }
}

// Each test gets its own temporary folder, removed afterwards; make writes in binary mode so bytes
// such as NUL reach the body unchanged, and returns the full path.
class BodyFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/halyard_body_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
    }
    void TearDown() override { ASSERT_EQ(std::system(("rm -rf '" + m_folder + "'").c_str()), 0); }
    std::string make(const std::string &name, const std::string &content)
    {
        const std::string path = m_folder + "/" + name;
        FILE *file = std::fopen(path.c_str(), "wb");
        EXPECT_NE(file, nullptr);
        std::fwrite(content.data(), 1, content.size(), file);
        std::fclose(file);
        return path;
    }
    std::string m_folder;
};

TEST_F(BodyFiles, BodyBytes)
{
    const std::string log = make("x_20240101_000000_log.txt", "log\n");
    const std::string dump = make("x_20240101_000001_coredump.dmp", std::string("\0\1\2", 3));
    std::string body;
    // Each file becomes one part: --boundary, a Content-Disposition named log for the log and
    // uploaded for the dump with the bare file name, a Content-Type of text/plain or
    // application/octet-stream, a blank line, the raw bytes and CRLF; --boundary-- ends the body.
    ASSERT_TRUE(buildCrashBody({log, dump}, "BOUND", &body));
    const std::string expected = std::string("--BOUND\r\n") +
                                 "Content-Disposition: form-data; name=\"log\"; filename=\"x_20240101_000000_log.txt\"\r\n"
                                 "Content-Type: text/plain\r\n\r\nlog\n\r\n--BOUND\r\n"
                                 "Content-Disposition: form-data; name=\"uploaded\"; "
                                 "filename=\"x_20240101_000001_coredump.dmp\"\r\n"
                                 "Content-Type: application/octet-stream\r\n\r\n" +
                                 std::string("\0\1\2", 3) + "\r\n--BOUND--\r\n";
    EXPECT_EQ(body, expected);
    testing::internal::CaptureStdout();
    // A file that can't be opened makes the build fail and prints Error on opening and its path on
    // standard output.
    EXPECT_FALSE(buildCrashBody({log, m_folder + "/x_20240101_000002_a_xml.txt"}, "B", &body));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error on opening " + m_folder + "/x_20240101_000002_a_xml.txt\n");
}

TEST(Boundary, FreshAndLongPerRequest)
{
    const std::string a = makeBoundary();
    const std::string b = makeBoundary();
    // A boundary is 29 dashes and 24 more characters, 53 in all, and two calls give different
    // ones.
    EXPECT_EQ(a.size(), 29u + 24u);
    EXPECT_EQ(a.compare(0, 29, std::string(29, '-')), 0);
    EXPECT_NE(a, b);
}

TEST(UploadUrl, Table)
{
    const struct {
        const char *url;
        bool ok;
        const char *host;
        const char *port;
        const char *path;
        const char *printed;
    } cases[] = {
        {"https://crash.example.net/upload/x?y=1", true, "crash.example.net", "https", "/upload/x?y=1", ""},
        {"https://crash.example.net", true, "crash.example.net", "https", "/", ""},
        {"https://localhost:8443/up", true, "localhost", "8443", "/up", ""},
        {"https://[::1]:8443/up", true, "::1", "8443", "/up", ""},
        {"https://[::1]/up", true, "::1", "https", "/up", ""},
        {"crash.example.net/upload", false, "", "", "", "No protocol specified in the url\n"},
        {"http://crash.example.net/upload", false, "", "", "", "Unsupported protocol in the url:http\n"},
        {"HTTPS://crash.example.net/", false, "", "", "", "Unsupported protocol in the url:HTTPS\n"},
        {"https://host:99999/", false, "", "", "", "Invalid host or port in the url\n"},
        {"https://host:12a/", false, "", "", "", "Invalid host or port in the url\n"},
        {"https://host:/", false, "", "", "", "Invalid host or port in the url\n"},
        {"https:///path", false, "", "", "", "Invalid host or port in the url\n"},
        {"https://user@host/", false, "", "", "", "Invalid host or port in the url\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        UploadUrl url;
        testing::internal::CaptureStdout();
        EXPECT_EQ(parseUploadUrl(c.url, &url), c.ok);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        if (c.ok) {
            EXPECT_EQ(url.host, c.host);
            EXPECT_EQ(url.port, c.port);
            EXPECT_EQ(url.path, c.path);
        }
    }
}

TEST(CrashRequest, RequestLineHasNoBlankBeforeCrLf)
{
    // The Host header has no blank after its colon and leaves the port out when it is https;
    // Content-Length counts the body, 4 bytes for "body".
    UploadUrl url{"crash.example.net", "https", "/upload"};
    EXPECT_EQ(buildCrashRequest(url, "B", "body"),
              "POST /upload HTTP/1.1\r\nHost:crash.example.net\r\n"
              "Content-Type: multipart/form-data; boundary=B\r\nContent-Length: 4\r\n"
              "Connection: close\r\n\r\nbody");
    UploadUrl withPort{"::1", "8443", "/"};
    const std::string request = buildCrashRequest(withPort, "B", "");
    // An IPv6 host is put back in brackets in the Host header, followed by a colon and its port.
    EXPECT_EQ(request.rfind("POST / HTTP/1.1\r\nHost:[::1]:8443\r\n", 0), 0u) << request;
}

TEST(StatusLine, Table)
{
    const struct {
        const char *line;
        bool ok;
        const char *message;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\n", true, "Dump sent!"},
        {"HTTP/1.0 200\r\n", true, "Dump sent!"},
        {"HTTP/1.1 500 Internal Server Error\r\n", false, " Internal Server Error\r"},
        {"HTTP/1.1 404 Not Found\r\n", false, " Not Found\r"},
        {"SIP/2.0 200 OK\r\n", false, "Invalid response"},
        {"HTTP/1.1 OK\r\n", false, "Invalid response"},
        {"garbage\r\n", false, "Invalid response"},
        {"HTTP/1.1 0000000000200 OK\r\n", false, " OK\r"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        // ok starts opposite to the expected result, so each case proves parseStatusLine writes
        // it.
        bool ok = !c.ok;
        std::string message, printed;
        parseStatusLine(c.line, &ok, &message, &printed);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(message, c.message);
    }
}

} // namespace
