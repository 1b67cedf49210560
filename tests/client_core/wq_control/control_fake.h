#pragma once

// Test helpers of the control-protocol client: a recording XMPP
// connection that also plays the server's side of an incoming request
// (current IQ, answers), and feeding of payload texts into handlers the
// way the XMPP client does. Header only; include it by path.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "protocols/xmpp/xml/parser.h"
#include "protocols/xmpp/iq_handlers.h"
#include "tests/kit/xmpp_fake/recording_connection.h"

namespace ControlFake {

struct Answer {
    std::string from, to, id;
    uint32_t type;      // IQ_TYPE_RESULT or IQ_TYPE_ERROR
    uint32_t condition; // for errors
};

class Connection : public XmppFake::RecordingConnection {
public:
    Connection() : RecordingConnection("alice@example.net", "desk") {}

    // The request being handled.
    std::string m_from = "management.example.net";
    std::string m_to = "alice@example.net/desk";
    std::string m_id = "server1";
    std::vector<Answer> m_answers;
    std::vector<std::string> m_registeredNamespaces;

    void currentIq(const char **from, uint32_t *fromLength, const char **to, uint32_t *toLength, uint32_t *type,
                   const char **id, uint32_t *idLength) override
    {
        if (from != nullptr)
            *from = m_from.c_str();
        if (fromLength != nullptr)
            *fromLength = static_cast<uint32_t>(m_from.size());
        if (to != nullptr)
            *to = m_to.c_str();
        if (toLength != nullptr)
            *toLength = static_cast<uint32_t>(m_to.size());
        if (type != nullptr)
            *type = Xmpp::IQ_TYPE_SET;
        if (id != nullptr)
            *id = m_id.c_str();
        if (idLength != nullptr)
            *idLength = static_cast<uint32_t>(m_id.size());
    }
    bool sendIqFromTo(const char *from, uint32_t fromLength, const char *to, uint32_t toLength, const char *id,
                      uint32_t idLength, uint32_t type, const char *, uint32_t, Xmpp::IqResponseHandler *,
                      uint32_t) override
    {
        m_answers.push_back({std::string(from, fromLength), std::string(to, toLength), std::string(id, idLength),
                             type, 0});
        return true;
    }
    bool sendIqError(const char *from, uint32_t fromLength, const char *to, uint32_t toLength, const char *id,
                     uint32_t idLength, uint32_t condition) override
    {
        m_answers.push_back({std::string(from, fromLength), std::string(to, toLength), std::string(id, idLength),
                             Xmpp::IQ_TYPE_ERROR, condition});
        return true;
    }
    Xmpp::IqHandlerRegistration *registerIqRequestHandler(Xmpp::IqRequestHandler *, const char *ns, const char *,
                                                          uint32_t) override
    {
        m_registeredNamespaces.push_back(ns);
        return reinterpret_cast<Xmpp::IqHandlerRegistration *>(&m_registeredNamespaces);
    }
    void unregisterIqRequestHandler(Xmpp::IqHandlerRegistration *) override { m_registeredNamespaces.clear(); }

    // The last answer's condition, or 0 for a result; 999 without answers.
    uint32_t lastAnswer() const
    {
        if (m_answers.empty())
            return 999;
        return m_answers.back().type == Xmpp::IQ_TYPE_RESULT ? 0 : m_answers.back().condition;
    }
};

// Feeds text (one element with its children) to client and completes it,
// as the XMPP client does with a payload.
inline bool feed(Xml::XmlParserClient *client, const std::string &text)
{
    Xml::XmlParser parser;
    parser.setClient(client);
    return parser.parse(text.data(), static_cast<uint32_t>(text.size()), true, nullptr, nullptr);
}

// An answer of type "result" with payload text for a response handler.
inline void result(Xmpp::IqResponseHandler *handler, const std::string &payload)
{
    handler->reset(0);
    if (payload.empty())
        handler->payloadComplete();
    else
        feed(handler, payload);
}

// An answer of type "error" with condition.
inline void error(Xmpp::IqResponseHandler *handler, uint32_t condition)
{
    handler->errorResponse(0, Xmpp::STANZA_ERROR_TYPE_CANCEL, condition, "");
    handler->payloadComplete();
}

// Whether xmllint finds text well-formed.
inline bool wellFormed(const std::string &text, std::string *why = nullptr)
{
    char path[] = "/tmp/halyard-payload-XXXXXX";
    int fd = ::mkstemp(path);
    if (fd < 0)
        return false;
    bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    std::string command = std::string("xmllint --noout ") + path + " 2>&1";
    std::string output;
    int status = -1;
    if (written) {
        FILE *pipe = ::popen(command.c_str(), "r");
        if (pipe != nullptr) {
            char buffer[512];
            size_t got;
            while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
                output.append(buffer, got);
            status = ::pclose(pipe);
        }
    }
    ::unlink(path);
    if (why != nullptr)
        *why = output;
    return status == 0;
}

} // namespace ControlFake
