#pragma once

// A TextWriter in front of another that keeps secrets out of what the root
// dumps and sends: passwords, passcodes, ICE passwords and key material.
// The diagnostics text goes to the service and the dump is shown and kept
// in crash logs, and both gather text from every model and media session,
// so the root masks them once, line by line, whatever wrote them.

#include <cstdint>
#include <string>

#include "common/text_utils/wq_printf/text_writer.h"

namespace ClientCore {
namespace Models {

// Masks one line (or any text): the values of secret XML attributes and
// elements (see Xmpp::xmppRedactSecrets), and after every "key:" or
// "key=" whose key ends in password, passcode, passwd, pwd, credential,
// secret, key-params, key-mgmt or inline (any case; SDP's "a=ice-pwd:",
// "a=crypto:... inline:", a line "k=") the value up to the next blank or
// markup character, or the whole quoted value, becomes "***".
std::string maskSecrets(const char *text, uint32_t length);

class SecretFilterWriter : public TextWriter {
public:
    // out (not owned) gets the masked text.
    explicit SecretFilterWriter(TextWriter &out) : m_out(out) {}
    ~SecretFilterWriter() override { flush(); }
    SecretFilterWriter(const SecretFilterWriter &) = delete;
    SecretFilterWriter &operator=(const SecretFilterWriter &) = delete;

    void write(const char *data, uint32_t length) override;
    // Passes on the unfinished last line.
    void flush();

private:
    // A line longer than this is masked and passed on in pieces.
    static constexpr size_t MAX_HELD = 65536;

    TextWriter &m_out;
    std::string m_line;
};

} // namespace Models
} // namespace ClientCore
