// A brand document from a file: read it, then let its rules rewrite a few
// fixed addresses and the document's own first bytes in both directions, so
// that the rules the fuzzer writes are compiled and run.
#include <cstddef>
#include <cstdint>
#include <string>

#include "client_core/branding/loader.h"
#include "client_core/branding/mangling.h"

using namespace ClientCore::Branding;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536)
        return 0;
    BrandingData branding;
    if (!loadBrandingData(reinterpret_cast<const char *>(data), static_cast<uint32_t>(size), &branding))
        return 0;
    const std::string inputs[] = {
        "jane.doe@example.net",
        "sip:1234@pbx.example.net",
        "",
        std::string(reinterpret_cast<const char *>(data), size < 64 ? size : 64),
    };
    for (const std::string &input : inputs) {
        (void)mangleForward(input, branding);
        (void)mangleReverse(input, branding, false);
        (void)mangleReverse(input, branding, true);
    }
    return 0;
}
