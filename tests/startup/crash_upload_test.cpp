// The crash upload against a Python HTTPS server with a certificate from a
// test CA made here: the multipart body as the server parsed it, 200
// deleting the files, 500 keeping them, and certificates that fail.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "startup/crash_upload.h"

namespace {

// Guards g_ends and g_endOk, which the end callback writes and upload() waits on with g_condition.
std::mutex g_mutex;
std::condition_variable g_condition;
// Number of upload ends since the last reset. Each further upload in a test sets it back to 0
// first; otherwise the wait predicate g_ends > 0 would be true at once from the earlier end.
int g_ends = 0;
// Result of the latest end; it only means something once g_ends has moved past zero.
bool g_endOk = false;

// End callback given to MasterSender. It counts one end and stores its result under the lock, then
// wakes every waiter so upload() can return.
void uploadEnded(bool ok)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_ends;
    g_endOk = ok;
    g_condition.notify_all();
}

// Reads the whole file in binary mode, so its bytes come back unchanged.
std::string readFile(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// Lower-case hex of every byte, high nibble first: "\n" (0x0a) becomes "0a". The tests compare
// this form with each part's "data" field in the server's record.
std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The suite shares one folder with a test CA, a localhost server certificate it signed and an
// unrelated CA. Each test gets its own folder holding crashes/ and the record file, and may fork
// one server.
class CrashUpload : public ::testing::Test {
protected:
    // Builds the certificates once for all tests with openssl; if any command in the chain fails,
    // suite setup fails.
    static void SetUpTestSuite()
    {
        // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array.
        char pattern[] = "/tmp/halyard_upload_ca_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        s_pki = pattern;
        // The server certificate has subjectAltName DNS:localhost and serverAuth. A client that
        // trusts ca.pem accepts it for localhost but not for 127.0.0.1. other.pem is a separate
        // self-signed CA that did not sign it.
        const std::string commands =
            "cd '" + s_pki + "' && "
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem "
            "-days 2 -subj '/CN=Halyard Test CA' -addext basicConstraints=critical,CA:TRUE "
            "-addext keyUsage=critical,keyCertSign,cRLSign && "
            "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key "
            "-out server.csr -subj '/CN=localhost' && "
            "printf 'subjectAltName=DNS:localhost\\nextendedKeyUsage=serverAuth\\n' > server.ext && "
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
            "-extfile server.ext -out server.pem && "
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout other.key "
            "-out other.pem -days 2 -subj '/CN=Other CA' 2>/dev/null";
        // All output is discarded; only the exit status of the whole && chain is checked.
        ASSERT_EQ(std::system((commands + " >/dev/null 2>&1").c_str()), 0);
    }
    static void TearDownTestSuite() { std::system(("rm -rf '" + s_pki + "'").c_str()); }

    // Every test gets a fresh folder, so files deleted by the sender in one test never affect
    // another.
    void SetUp() override
    {
        char pattern[] = "/tmp/halyard_upload_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
        m_crashes = m_folder + "/crashes/";
        ASSERT_EQ(mkdir(m_crashes.c_str(), 0700), 0);
        m_record = m_folder + "/record.jsonl";
        // Reset so the first upload of the test waits for its own end.
        g_ends = 0;
        // SSL_CERT_FILE names the CA file for OpenSSL's default verify paths. The tests rely on
        // the sender using it, and one test later points it at other.pem.
        setenv("SSL_CERT_FILE", (s_pki + "/ca.pem").c_str(), 1);
    }
    // Stops and reaps the server only if startServer forked one; m_server stays -1 otherwise.
    void TearDown() override
    {
        if (m_server > 0) {
            kill(m_server, SIGTERM);
            waitpid(m_server, nullptr, 0);
        }
        ASSERT_EQ(std::system(("rm -rf '" + m_folder + "'").c_str()), 0);
    }

    // Starts the server answering status; its port.
    int startServer(int status)
    {
        // The child prints its port on this pipe. Reading it blocks until the script has printed
        // the port, so the upload does not start before that.
        int ends[2];
        EXPECT_EQ(pipe(ends), 0);
        m_server = fork();
        // In the child, stdout becomes the pipe. execlp looks up python3 on PATH and passes
        // certificate, key, status to answer and record path. _exit(127) on exec failure skips the
        // parent's exit handlers.
        if (m_server == 0) {
            dup2(ends[1], 1);
            close(ends[0]);
            // The script is found through the HALYARD_SOURCE_DIR environment variable.
            const std::string script = std::string(getenv("HALYARD_SOURCE_DIR")) + "/tests/startup/crash_upload_server.py";
            execlp("python3", "python3", script.c_str(), (s_pki + "/server.pem").c_str(),
                   (s_pki + "/server.key").c_str(), std::to_string(status).c_str(), m_record.c_str(),
                   static_cast<char *>(nullptr));
            _exit(127);
        }
        // The parent closes its write end. If the child dies before printing, fscanf then sees end
        // of file, port stays 0, and the caller's ASSERT_GT(port, 0) fails.
        close(ends[1]);
        FILE *output = fdopen(ends[0], "r");
        int port = 0;
        EXPECT_EQ(std::fscanf(output, "%d", &port), 1);
        std::fclose(output);
        return port;
    }

    // Writes content byte for byte into the crash folder and returns the full path.
    std::string make(const std::string &name, const std::string &content)
    {
        std::ofstream(m_crashes + name, std::ios::binary) << content;
        return m_crashes + name;
    }

    // The set holds a log, an xml, two xmpp traffic files (one empty) and a dump whose nine bytes
    // include NUL, CR LF and "--". The explicit length keeps the embedded NUL. xmppLog.txt has no
    // dated prefix and must stay unsent.
    void makeCrash()
    {
        make("x_20240101_000000_log.txt", "crash log\n");
        make("x_20240101_000100_a_xml.txt", "<root/>");
        make("x_20240101_000100_a_xmpp.txt", "traffic");
        make("x_20240101_000100_a_xmpp2.txt", "");
        make("x_20240101_000100_coredump.dmp", std::string("dump\0\r\n--", 9));
        make("xmppLog.txt", "not sent");
    }

    // Runs an upload to url and waits for its end; the captured output.
    std::string upload(const std::string &url)
    {
        // The sender reports by printing, so its stdout is captured for the tests to search.
        testing::internal::CaptureStdout();
        // Construction starts the sender with the crash folder, url and end callback; the test
        // keeps no pointer to it.
        new CrashReport::MasterSender(new CrashReport::BoostHttpsSlaveSender, m_crashes, url, uploadEnded);
        std::unique_lock<std::mutex> lock(g_mutex);
        // Waits at most 30 s; the predicate also covers an end that came before the wait began.
        EXPECT_TRUE(g_condition.wait_for(lock, std::chrono::seconds(30), [] { return g_ends > 0; }));
        lock.unlock();
        return testing::internal::GetCapturedStdout();
    }

    bool exists(const std::string &name) { return access((m_crashes + name).c_str(), F_OK) == 0; }

    static std::string s_pki;
    std::string m_folder;
    std::string m_crashes;
    std::string m_record;
    // -1 until startServer forks; TearDown only stops positive ids.
    pid_t m_server = -1;
};

std::string CrashUpload::s_pki;

TEST_F(CrashUpload, AcceptedCrashIsSentInFieldOrderAndDeleted)
{
    makeCrash();
    const int port = startServer(200);
    ASSERT_GT(port, 0);
    // The record should show this path in the request line and localhost:port as Host.
    const std::string output = upload("https://localhost:" + std::to_string(port) + "/crash/upload");
    EXPECT_TRUE(g_endOk);
    EXPECT_NE(output.find("Verifying /CN=localhost"), std::string::npos) << output;
    // Matched literally against the sender's own status line format.
    EXPECT_NE(output.find("HTTP/1.1 200  OK"), std::string::npos) << output;
    EXPECT_NE(output.find("File sent! Dump sent!"), std::string::npos) << output;

    const std::string record = readFile(m_record);
    // Each check is a plain substring search of the record, so key order and the ", " separators
    // must match the server's JSON exactly.
    const auto expect = [&](const std::string &text) { EXPECT_NE(record.find(text), std::string::npos) << text; };
    // The request line's CR LF appears JSON-escaped as \r\n.
    expect("\"requestLine\": \"POST /crash/upload HTTP/1.1\\r\\n\"");
    expect("\"host\": \"localhost:" + std::to_string(port) + "\"");
    expect("\"lengthMatches\": true");
    // The server found every part, in this order, with the files' bytes.
    const std::string parts =
        "\"parts\": ["
        "{\"name\": \"log\", \"filename\": \"x_20240101_000000_log.txt\", \"type\": \"text/plain\", \"data\": \"" +
        hex("crash log\n") +
        "\"}, {\"name\": \"xmppLog\", \"filename\": \"x_20240101_000100_a_xmpp.txt\", \"type\": \"text/plain\", "
        "\"data\": \"" +
        hex("traffic") +
        "\"}, {\"name\": \"xmppLog2\", \"filename\": \"x_20240101_000100_a_xmpp2.txt\", \"type\": \"text/plain\", "
        "\"data\": \"\"}, {\"name\": \"xml\", \"filename\": \"x_20240101_000100_a_xml.txt\", \"type\": "
        "\"text/plain\", \"data\": \"" +
        hex("<root/>") +
        "\"}, {\"name\": \"uploaded\", \"filename\": \"x_20240101_000100_coredump.dmp\", \"type\": "
        "\"application/octet-stream\", \"data\": \"" +
        hex(std::string("dump\0\r\n--", 9)) + "\"}]";
    // The parts come in the order log, xmppLog, xmppLog2, xml, uploaded, which is not the order
    // makeCrash created the files. The empty xmpp2 file is still sent, with empty data.
    expect(parts);

    // After a 200, every sent file is removed, and only the unsent xmppLog.txt remains.
    for (const char *name : {"x_20240101_000000_log.txt", "x_20240101_000100_a_xml.txt", "x_20240101_000100_a_xmpp.txt",
                             "x_20240101_000100_a_xmpp2.txt", "x_20240101_000100_coredump.dmp"})
        EXPECT_FALSE(exists(name)) << name;
    EXPECT_TRUE(exists("xmppLog.txt"));
}

TEST_F(CrashUpload, RefusedCrashIsKept)
{
    makeCrash();
    // The server answers 500 to every request here.
    const int port = startServer(500);
    ASSERT_GT(port, 0);
    const std::string output = upload("https://localhost:" + std::to_string(port) + "/");
    // The sender prints the reason phrase the server gave.
    EXPECT_NE(output.find("Error!  Internal Server Error\r\n"), std::string::npos) << output;
    // The request did reach the server, so the files below are kept because of the answer and not
    // because of a failed connection.
    EXPECT_NE(readFile(m_record).find("\"requestLine\": \"POST / HTTP/1.1\\r\\n\""), std::string::npos);
    EXPECT_TRUE(exists("x_20240101_000000_log.txt"));
    EXPECT_TRUE(exists("x_20240101_000100_coredump.dmp"));
}

TEST_F(CrashUpload, UntrustedCertificateOrWrongNameSendsNothing)
{
    makeCrash();
    const int port = startServer(200);
    ASSERT_GT(port, 0);
    // The server's name is localhost; its certificate does not cover 127.0.0.1.
    std::string output = upload("https://127.0.0.1:" + std::to_string(port) + "/");
    EXPECT_NE(output.find("Error! "), std::string::npos) << output;
    // Trusting another CA only.
    g_ends = 0;
    // The server certificate chains only to ca.pem, so verification now fails for localhost too.
    setenv("SSL_CERT_FILE", (s_pki + "/other.pem").c_str(), 1);
    output = upload("https://localhost:" + std::to_string(port) + "/");
    EXPECT_NE(output.find("Error! "), std::string::npos) << output;
    // Neither attempt left a request in the record: both failed before any HTTP request reached
    // the server.
    EXPECT_EQ(readFile(m_record), "");
    EXPECT_TRUE(exists("x_20240101_000100_coredump.dmp"));
}

TEST_F(CrashUpload, NothingToSendAndBadUrls)
{
    make("x_20240101_000000_log.txt", "");
    // With only an empty log present, the sender ends with success and reports nothing to send,
    // even though nothing listens on port 1.
    std::string output = upload("https://localhost:1/");
    EXPECT_NE(output.find("No files to send! Closing the sender\n"), std::string::npos) << output;
    EXPECT_TRUE(g_endOk);
    // The empty crash log of an earlier run is removed.
    EXPECT_FALSE(exists("x_20240101_000000_log.txt"));

    make("x_20240101_000100_coredump.dmp", "d");
    g_ends = 0;
    // The dump keeps something to send, so the http scheme is rejected and the end reports
    // failure.
    output = upload("http://localhost/");
    EXPECT_NE(output.find("Unsupported protocol in the url:http\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Couldn't send any files! Closing the sender\n"), std::string::npos);
    EXPECT_FALSE(g_endOk);

    g_ends = 0;
    // A url with no scheme at all gets its own message.
    output = upload("localhost/");
    EXPECT_NE(output.find("No protocol specified in the url\n"), std::string::npos) << output;

    g_ends = 0;
    // This folder was never created. TearDown still removes m_folder, which holds the real crashes
    // folder.
    m_crashes = m_folder + "/missing/";
    output = upload("https://localhost/");
    EXPECT_NE(output.find("The Log folder doesn't exist\n"), std::string::npos) << output;
    EXPECT_FALSE(g_endOk);
}

} // namespace
