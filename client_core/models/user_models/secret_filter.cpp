/*
 * Masks secret values in text bound for the network log. maskSecrets first applies the XMPP
 * logger's redaction, then scans for ':' or '='. The name characters just before a separator form
 * a key. If the key ends with a listed secret word, case-insensitively, or is a bare "k" or "K" at
 * line start, the value after it becomes "***". SecretFilterWriter collects bytes into lines and
 * passes each full line, or each MAX_HELD-long chunk, through maskSecrets to its output.
 */
#include "client_core/models/user_models/secret_filter.h"

#include <cctype>
#include <cstring>

#include "protocols/xmpp/network_logger.h"

namespace ClientCore {
namespace Models {

namespace {

constexpr char MASK[] = "***";

bool keyChar(char c)
{
    // Key characters are letters, digits, '-' and '_'.
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_';
}

bool endsWithNoCase(const std::string &text, const char *suffix)
{
    const size_t n = std::strlen(suffix);
    if (text.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        // Only the text is lowered, so every listed ending must be written in lower case.
        if (std::tolower(static_cast<unsigned char>(text[text.size() - n + i])) != suffix[i])
            return false;
    }
    return true;
}

bool secretKey(const std::string &key, bool atLineStart)
{
    static const char *const endings[] = {"password", "passcode", "passwd",   "pwd",   "credential",
                                          "secret",   "key-params", "key-mgmt", "inline"};
    for (const char *ending : endings) {
        if (endsWithNoCase(key, ending))
            return true;
    }
    // SDP's encryption key line.
    return atLineStart && (key == "k" || key == "K");
}

bool valueEnd(char c)
{
    // An unquoted value ends at whitespace or at markup and list punctuation.
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || std::strchr("<>\"'&,;", c) != nullptr;
}

} // namespace

std::string maskSecrets(const char *text, uint32_t length)
{
    std::string in;
    Xmpp::xmppRedactSecrets(text, length, in);
    std::string out;
    out.reserve(in.size());
    size_t lineStart = 0;
    size_t i = 0;
    while (i < in.size()) {
        const char c = in[i];
        // The character, and so the separator, is always copied; only the value after a secret key
        // is replaced.
        out.push_back(c);
        ++i;
        if (c == '\n') {
            lineStart = i;
            continue;
        }
        if (c != ':' && c != '=')
            continue;
        // The key is the run of name characters just before the separator.
        size_t keyStart = i - 1;
        // For example, "db_password=xyz" walks back to "db_password", which ends with "password",
        // giving "db_password=***".
        while (keyStart > lineStart && keyChar(in[keyStart - 1]))
            --keyStart;
        const std::string key = in.substr(keyStart, i - 1 - keyStart);
        // A separator with no name characters before it, or a key that is not secret, masks
        // nothing.
        if (key.empty() || !secretKey(key, keyStart == lineStart))
            continue;
        // Whitespace after the separator is kept as it is.
        while (i < in.size() && (in[i] == ' ' || in[i] == '\t'))
            out.push_back(in[i++]);
        // A quoted value is masked up to its closing quote or the line's end; the quote is left to
        // be copied on the next pass, so pwd: "abc" becomes pwd: "***".
        if (i < in.size() && (in[i] == '"' || in[i] == '\'')) {
            const char quote = in[i];
            out.push_back(quote);
            ++i;
            size_t end = i;
            while (end < in.size() && in[end] != quote && in[end] != '\n')
                ++end;
            if (end > i)
                out.append(MASK);
            i = end;
            continue;
        }
        size_t end = i;
        while (end < in.size() && !valueEnd(in[end]))
            ++end;
        // An empty value is left empty rather than masked.
        if (end > i)
            out.append(MASK);
        i = end;
    }
    return out;
}

void SecretFilterWriter::write(const char *data, uint32_t length)
{
    for (uint32_t i = 0; i < length; ++i) {
        m_line.push_back(data[i]);
        // Flushes at each newline, or once MAX_HELD bytes are held, so the buffer never grows
        // beyond that.
        if (data[i] == '\n' || m_line.size() >= MAX_HELD)
            flush();
    }
}

void SecretFilterWriter::flush()
{
    // With nothing held, nothing is written.
    if (m_line.empty())
        return;
    const std::string masked = maskSecrets(m_line.data(), static_cast<uint32_t>(m_line.size()));
    m_out.write(masked.data(), static_cast<uint32_t>(masked.size()));
    m_line.clear();
}

} // namespace Models
} // namespace ClientCore
