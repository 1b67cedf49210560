// Our SDP text read by another parser, sdp-transform under node (installed in
// tools/npm by tools/install-deps.sh), gives the same summary as our records.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "tests/kit/peer/missing.h"
#include "tests/protocols/sdp/summary.h"
#include "tests/protocols/sdp/test_support.h"

using namespace SdpSummary;

namespace {

TEST(SdpTransformTest, AnotherParserReadsOurOutputTheSame)
{
    const std::string module = sourceDir() + "/tools/npm/node_modules/sdp-transform";
    // When node or the module is missing, the test reports the peer as missing instead of failing
    // on a shell error.
    if (!PeerKit::commandExists("node"))
        PEER_MISSING("node", "nodejs");
    if (!PeerKit::commandSucceeds("node -e \"require('" + module + "')\""))
        PEER_MISSING("the node module sdp-transform in tools/npm", "npm, then npm ci in tools/npm");
    // The counts are larger than the defaults, so the other parser reads many codecs and
    // candidates.
    SessionDescriptionPtr offer = makeOffer(20, 10);
    std::string text = writeSdp(offer.get());
    char path[] = "/tmp/halyard_sdp_XXXXXX";
    // mkstemp replaces the XXXXXX in place, so path then names the created file passed to the
    // script.
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    // The source directory is passed in the environment so the script can find its module; both
    // paths are single-quoted for the shell.
    std::string command = "HALYARD_SOURCE_DIR='" + sourceDir() + "' node '" + sourceDir() +
                          "/tests/protocols/sdp/transform_summary.js' " + path;
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string theirs;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        theirs.append(buffer, n);
    int status = pclose(pipe);
    // The file is removed before the status check, so it is gone even when the script fails.
    unlink(path);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(theirs, summary(offer.get()));
}

} // namespace
