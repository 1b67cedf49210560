// Built in place of a peer test whose library was not found when the tests
// were configured, so the test still runs and says what is missing: it fails
// under CI=true and is skipped elsewhere.
#include "tests/kit/peer/missing.h"

#if !defined(MISSING_LIBRARY) || !defined(MISSING_PACKAGE) || !defined(MISSING_TEST)
#error "MISSING_LIBRARY and MISSING_PACKAGE name the library that was not found, MISSING_TEST the test"
#endif

// Named after the test it stands for: MissingPeerLibrary.<test>.
TEST(MissingPeerLibrary, MISSING_TEST)
{
    PEER_MISSING(std::string(MISSING_LIBRARY) + ", not found by pkg-config when the tests were configured",
                 MISSING_PACKAGE);
}
