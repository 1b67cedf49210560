// The traffic log: record formats, secrets masked, file rights.
#include "protocols/xmpp/network_logger.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Masks the values of password, passcode, credential and the prefixed forms shown, as well as the
// text of a password element. username is masked on the two turnServer element names but kept on
// item. Words in element text are left alone, and an unterminated value is masked up to the end of
// the input.
TEST(Redaction, SecretsAreMasked)
{
    struct Case {
        const char *name;
        const char *input;
        const char *expected;
    } const cases[] = {
        {"turn server credentials",
         "<turnServer ip=\"192.0.2.1\" port=\"3478\" username=\"alice\" password=\"s3cret\" tcpPort=\"443\"/>",
         "<turnServer ip=\"192.0.2.1\" port=\"3478\" username=\"***\" password=\"***\" tcpPort=\"443\"/>"},
        {"response element", "<turnServerResponse xmlns='urn:x' username='u' password='p'>",
         "<turnServerResponse xmlns='urn:x' username='***' password='***'>"},
        {"passcode attribute", "<callConference configuredGuid=\"g\" passcode=\"1234\" uri=\"room\"/>",
         "<callConference configuredGuid=\"g\" passcode=\"***\" uri=\"room\"/>"},
        {"prefixed names", "<r rdpPassword='x' changePasscode='y' credential='z'/>",
         "<r rdpPassword='***' changePasscode='***' credential='***'/>"},
        {"password element", "<query xmlns='jabber:iq:register'><username>bill</username><password>Calliope</password></query>",
         "<query xmlns='jabber:iq:register'><username>bill</username><password>***</password></query>"},
        {"other username kept", "<item username='bob'/>", "<item username='bob'/>"},
        {"plain text kept", "<body>my password is in the text</body>", "<body>my password is in the text</body>"},
        {"unterminated value", "<a password='abc", "<a password='***"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        Xmpp::xmppRedactSecrets(c.input, static_cast<uint32_t>(std::strlen(c.input)), out);
        EXPECT_EQ(c.expected, out);
    }
}

// Each test gets its own temporary folder. TearDown removes the log file first, because rmdir only
// removes an empty folder.
class LogFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/xmpp_log_testXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        m_folder = pattern;
        m_path = m_folder + "/xmppLog.txt";
    }
    void TearDown() override
    {
        unlink(m_path.c_str());
        rmdir(m_folder.c_str());
    }
    std::string contents()
    {
        std::ifstream in(m_path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string m_folder;
    std::string m_path;
};

TEST_F(LogFileTest, RecordsAndRights)
{
    FILE *file = Xmpp::xmppOpenTrafficLog(m_path.c_str());
    ASSERT_NE(nullptr, file);
    struct stat info;
    ASSERT_EQ(0, stat(m_path.c_str(), &info));
    // A newly created log is readable and writable by the owner only.
    EXPECT_EQ(0600u, info.st_mode & 0777);
    {
        // The logger is given the address of the FILE pointer and reads it at each record, so
        // setting the pointer to null below makes records drop. The scope ends the logger before
        // fclose.
        Xmpp::FileNetworkLogger logger(&file);
        logger.socketRead("<presence/>", 11, 11);
        logger.socketRead("<presence/>", 11, 7);
        logger.socketSend("<iq password='pw'/>", 19, 19);
        logger.socketSend("<message/>", 10, 4);
        logger.log("Request %s to %s timed out", "abc", "x@y");
        FILE *saved = file;
        file = nullptr; // a redirected log drops records
        logger.log("dropped");
        file = saved;
    }
    fclose(file);
    std::string text = contents();
    // When the two counts differ, the record reads "decompressed to" for reads and "compressed to"
    // for sends. Equal counts give the plain form, and the sent password is masked.
    EXPECT_NE(std::string::npos, text.find(" XMPP socket read 11 bytes:\n<presence/>\n"));
    EXPECT_NE(std::string::npos, text.find(" XMPP socket read 7 bytes decompressed to 11 bytes:\n<presence/>\n"));
    EXPECT_NE(std::string::npos, text.find(" XMPP socket send 19 bytes:\n<iq password='***'/>\n"));
    EXPECT_NE(std::string::npos, text.find(" XMPP socket send 10 bytes compressed to 4 bytes:\n<message/>\n"));
    EXPECT_NE(std::string::npos, text.find(" Request abc to x@y timed out\n"));
    EXPECT_EQ(std::string::npos, text.find("pw'"));
    EXPECT_EQ(std::string::npos, text.find("dropped"));

    // An existing log with wider rights is narrowed.
    chmod(m_path.c_str(), 0644);
    // Opening the log again narrows the 0644 rights back to 0600.
    file = Xmpp::xmppOpenTrafficLog(m_path.c_str());
    ASSERT_NE(nullptr, file);
    fclose(file);
    ASSERT_EQ(0, stat(m_path.c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777);
}

} // namespace
