/*
 * Builds the argument array, adding a platform pair, and parses the start options. Logging options
 * become shared log targets through log_file_open; version, brand and callbridge are copied into
 * caller buffers. It also checks the brand, which names folders and channels. Parsing sets the
 * globals clientVersion and logToConsole.
 */
#include "startup/start_arguments.h"

#include <cstdlib>
#include <cstring>

#include "common/text_utils/wq_printf.h"
#include "startup/log_targets.h"

char clientVersion[START_TEXT_BYTES] = "unknown";
bool logToConsole = false;

namespace {

// One byte of START_TEXT_BYTES stays for the terminator.
constexpr size_t kBrandMaxCharacters = START_TEXT_BYTES - 1;

// The logging options in the order they are tried; each is matched on its
// own length, so "--modelLoggingX" is "--modelLogging" with the target "X".
struct LogOption {
    const char *name;
    // A pointer to member, so the same loop can fill whichever StartOptions field an option names.
    FILE **StartOptions::*target;
    const char *usage;
};

const LogOption kLogOptions[] = {
    {"--xmppLogging", &StartOptions::xmppLogging,
     "Use --xmppLogging=filename to log to a file or --xmppLogging to log to stdout\n"},
    {"--wqControlLogging", &StartOptions::wqControlLogging,
     "Use --wqControlLogging=filename to log to a file or --wqControlLogging to log to stdout\n"},
    {"--modelLogging", &StartOptions::modelLogging,
     "Use --modelLogging=filename to log to a file or --modelLogging to log to stdout\n"},
    {"--modelReferenceDebug", &StartOptions::modelReferenceDebug,
     "Use --modelReferenceDebug=filename to log to a file or --modelReferenceDebug to log to stdout\n"},
};

// prefixLength is set even when there is no match; callers read it only after a match.
bool startsWith(const char *text, const char *prefix, size_t *prefixLength)
{
    *prefixLength = std::strlen(prefix);
    return std::strncmp(text, prefix, *prefixLength) == 0;
}

void copyValue(char *destination, const char *value)
{
    // Output is truncated to START_TEXT_BYTES, so every destination must hold at least that many
    // bytes.
    wq_snprintf(destination, START_TEXT_BYTES, "%s", value);
}

} // namespace

const char *start_qt_platform_name()
{
    // An unset or empty variable gives "xcb".
    const char *platform = std::getenv("QT_QPA_PLATFORM");
    return platform != nullptr && platform[0] != '\0' ? platform : "xcb";
}

// array needs room for START_ARGUMENTS_KEPT plus two entries, and argv beyond the kept count is
// dropped. For example, argc 3 gives argv[0..2], "-platform" and the platform name, and returns 5.
int start_arguments_prepare(int argc, char **argv, char **array)
{
    int count = 0;
    for (; count < argc && count < START_ARGUMENTS_KEPT; ++count)
        array[count] = argv[count];
    static char platformOption[] = "-platform";
    array[count++] = platformOption;
    array[count++] = const_cast<char *>(start_qt_platform_name());
    return count;
}

// "my-brand.2" passes, while ".x", "" and "a/b" fail. A brand reaching kBrandMaxCharacters
// characters fails inside the loop before its terminator is seen.
bool start_brand_valid(const char *brand)
{
    if (brand == nullptr || brand[0] == '\0' || brand[0] == '.')
        return false;
    size_t length = 0;
    for (; brand[length] != '\0'; ++length) {
        const char c = brand[length];
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                             c == '_' || c == '-';
        if (!allowed || length >= kBrandMaxCharacters)
            return false;
    }
    return true;
}

int start_options_parse(int argc, char **argv, StartOptions *options, char *version, char *brand, char *callbridge)
{
    *options = StartOptions{};
    // Clears the table so entries from an earlier parse are not shared with this one.
    log_targets_reset();
    for (int i = 1; i < argc; ++i) {
        const char *argument = argv[i];
        if (argument == nullptr)
            continue;
        size_t length = 0;
        bool matched = false;
        for (const LogOption &option : kLogOptions) {
            if (!startsWith(argument, option.name, &length))
                continue;
            // The rest after the option name selects the target. "" means standard output and
            // "=file" means a file; anything else, such as "--xmppLoggingfoo", prints the usage
            // and fails the whole parse.
            FILE **target = log_file_open(argument + length);
            if (target == nullptr) {
                wq_printf("%s", option.usage);
                return -1;
            }
            options->*option.target = target;
            matched = true;
            break;
        }
        if (matched)
            continue;
        // Unrecognised arguments are ignored, and a repeated option overwrites the earlier value.
        if (std::strcmp(argument, "--logToConsole") == 0)
            logToConsole = true;
        else if (std::strcmp(argument, "--newProcess") == 0)
            options->newProcess = true;
        else if (startsWith(argument, "--version=", &length))
            copyValue(version, argument + length);
        else if (startsWith(argument, "--brand=", &length))
            copyValue(brand, argument + length);
        else if (startsWith(argument, "--callbridge=", &length))
            copyValue(callbridge, argument + length);
        else if (std::strcmp(argument, "--remoteCamera") == 0)
            options->remoteCamera = true;
    }
    // The brand names folders, crash files and the single-instance channel.
    if (!start_brand_valid(brand)) {
        wq_printf("Use --brand=name with 1 to 127 letters, digits, '.', '_' or '-', not beginning with '.'\n");
        return -1;
    }
    return 0;
}
