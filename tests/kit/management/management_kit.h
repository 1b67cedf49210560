#pragma once

// The scripted management component of the control-protocol tests
// (management_component.py) started beside a kit prosody and driven from
// the test: answers by rule (result, error, silence, and results that the
// component sends later as requests of its own to the requester), requests
// sent on demand, and the record of every stanza it received. The
// component and its control socket stay on loopback and in a temporary
// folder; it ends with this object, or by itself when the test process
// ends. Tests that use it carry the label "peer".

#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

#include "tests/kit/prosody/prosody_kit.h"

namespace ManagementKit {

// The component's name and secret as the kit server must know them.
ProsodyKit::ProsodyServer::Options::Component componentFor(const std::string &domain);
// The same for a component named "<prefix>.<domain>", for rigs with
// several management components.
ProsodyKit::ProsodyServer::Options::Component componentFor(const std::string &domain, const std::string &prefix);

// One stanza the component received.
struct Record {
    std::string kind; // "iq", "message", "presence"
    std::string from, to, type, id;
    std::string element, ns; // the payload element's local name and namespace
    std::map<std::string, std::string> attributes;
    std::string text;      // the payload element's own text
    std::string condition; // the condition of an error answer
    std::string xml;       // the whole stanza as the component read it
};

// A later request the component sends after answering a rule.
struct FollowUp {
    std::string payload;
    unsigned delayMs = 0;
    std::string type = "set";
};

class ManagementComponent {
public:
    ManagementComponent() = default;
    ~ManagementComponent();
    ManagementComponent(const ManagementComponent &) = delete;
    ManagementComponent &operator=(const ManagementComponent &) = delete;

    // Starts the component on server (which must list componentFor(its
    // domain) among its components) and waits until its handshake is done
    // (at most about 15 s). False with error() set otherwise, also when
    // python3 is missing.
    // scenario: a JSON file of rules to begin with ("": none).
    bool start(const ProsodyKit::ProsodyServer &server, const std::string &scenario = "");
    // The same as the component "<prefix>.<domain>" (listed with
    // componentFor(domain, prefix)).
    bool start(const ProsodyKit::ProsodyServer &server, const std::string &scenario, const std::string &prefix);
    void stop();

    // "management.<domain>" (or "<prefix>.<domain>").
    const std::string &jid() const { return m_jid; }
    const std::string &error() const { return m_error; }

    // Rules for requests whose payload element is element (the newest
    // wins): a result with payload (may be empty) and follow-ups; an error
    // of condition; no answer at all.
    bool answerResult(const std::string &element, const std::string &payload,
                      const std::vector<FollowUp> &followUps = {});
    bool answerError(const std::string &element, const std::string &condition);
    bool answerNothing(const std::string &element);
    // Sends an IQ request to to; its id, "" when it could not be sent.
    std::string send(const std::string &to, const std::string &type, const std::string &payload);
    // Sends a message stanza carrying payload to to (for example a
    // publish-subscribe event from a sender that is no pubsub service).
    // from: an address of the component's domain ("": the component).
    bool sendMessage(const std::string &to, const std::string &payload, const std::string &from = "");
    std::vector<Record> records();
    bool clear();
    // Polls the records until predicate holds or seconds pass.
    bool waitFor(const std::function<bool(const std::vector<Record> &)> &predicate, int seconds = 20);

private:
    // One command and its answer (JSON texts); "" when the control socket failed.
    std::string command(const std::string &json);

    pid_t m_pid = -1;
    std::string m_folder;
    std::string m_control;
    std::string m_jid;
    std::string m_error;
};

} // namespace ManagementKit
