// The prosody kit itself: a client port another process took before prosody
// bound it is replaced by a new one, and the kit reports prosody's own port.
#include "tests/kit/prosody/prosody_kit.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "tests/kit/peer/missing.h"

namespace {

// A listening TCP socket on 127.0.0.1 (port 0: any); -1 on failure.
int listenOn(uint16_t *port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

TEST(ProsodyKitTest, ATakenClientPortIsReplaced)
{
    if (!PeerKit::commandExists("prosody"))
        PEER_MISSING("prosody", "prosody");
    uint16_t taken = 0;
    const int holder = listenOn(&taken);
    ASSERT_GE(holder, 0);
    ProsodyKit::ProsodyServer server;
    ProsodyKit::ProsodyServer::Options options;
    options.clientPort = taken;
    options.accounts = {{"romeo", "secret"}};
    ASSERT_TRUE(server.start(options)) << server.error();
    EXPECT_NE(server.clientPort(), taken);
    // The reported port is prosody's: it answers with an XMPP stream.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    const timeval patience{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(server.clientPort());
    ASSERT_EQ(0, ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)));
    const std::string open = "<?xml version='1.0'?><stream:stream to='localhost' xmlns='jabber:client' "
                             "xmlns:stream='http://etherx.jabber.org/streams' version='1.0'>";
    ASSERT_EQ(static_cast<ssize_t>(open.size()), ::send(fd, open.data(), open.size(), 0));
    std::string answer;
    char buffer[512];
    while (answer.find("stream:features") == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        answer.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_NE(answer.find("stream:features"), std::string::npos) << answer;
    ::close(fd);
    ::close(holder);
}

} // namespace
