/*
 * Rewrites the first join link among the arguments in place. The new text is built with TextBuffer
 * in a static buffer for its scheme, and argv is left pointing at that buffer.
 */
#include "startup/url_argument_rewrite.h"

#include <cstring>

#include "common/text_utils/wq_printf.h"

namespace {

constexpr unsigned kRewriteBufferBytes = 512;
constexpr char kZeltoScheme[] = "zelto:";
constexpr char kSipScheme[] = "sip:";
// sizeof counts the terminating NUL, so one is subtracted: 6 for "zelto:" and 4 for "sip:".
constexpr size_t kZeltoLength = sizeof kZeltoScheme - 1;
constexpr size_t kSipLength = sizeof kSipScheme - 1;

// Static storage keeps the rewritten argv pointer valid after return; a later rewrite of the same
// scheme overwrites what that pointer shows.
char g_zeltoBuffer[kRewriteBufferBytes];
char g_sipBuffer[kRewriteBufferBytes];

} // namespace

void url_argument_rewrite(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const char *argument = argv[i];
        if (argument == nullptr)
            continue;
        const size_t length = std::strlen(argument);
        // The length must exceed the scheme's, so a bare "zelto:" with no body is left alone and
        // the search goes on to the next argument.
        if (length > kZeltoLength && std::strncmp(argument, kZeltoScheme, kZeltoLength) == 0) {
            const char *body = argument + kZeltoLength;
            const char *query = std::strchr(body, '?');
            TextBuffer buffer(g_zeltoBuffer);
            buffer.writeString("?url=");
            if (query == nullptr) {
                buffer.writeString(body);
            } else {
                // Only the text before the first "?" becomes the url; that "?" turns into "&", so
                // the link's own parameters join the shell's query.
                buffer.write(body, static_cast<uint32_t>(query - body));
                buffer.writeChar('&');
                buffer.writeString(query + 1);
            }
            argv[i] = g_zeltoBuffer;
            return;
        }
        if (length > kSipLength && std::strncmp(argument, kSipScheme, kSipLength) == 0) {
            TextBuffer buffer(g_sipBuffer);
            buffer.writeString("?url=");
            buffer.writeString(argument + kSipLength);
            argv[i] = g_sipBuffer;
            return;
        }
    }
}
