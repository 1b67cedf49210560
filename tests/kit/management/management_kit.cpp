/*
 * Runs a Python XMPP component as a child process of a Prosody test server and drives it over a
 * Unix control socket, one JSON line each way. start forks python3 with the server's component
 * port, the jid prefix.domain, the shared secret, a control socket in a fresh temp folder and the
 * parent pid, then pings until the component reports ready. Rule commands set how it answers an
 * element, send and sendMessage make it emit stanzas, and records, clear and waitFor read or reset
 * what it logged. stop, which the destructor also runs, ends the process and removes the folder.
 */
#include "tests/kit/management/management_kit.h"

#include <cjson/cJSON.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ManagementKit {

namespace {

// Each poll waits 50 ms; 300 polls make up the 15 s start budget.
constexpr int POLL_MS = 50;
constexpr int START_POLLS = 300; // 15 s
// The same secret is given to the server through componentFor and to the component on its command
// line, so the two always agree.
constexpr const char SECRET[] = "management-kit-secret";

std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Takes ownership of object and deletes it. The unformatted print keeps the request on the single
// line the control socket expects.
std::string jsonText(cJSON *object)
{
    char *printed = cJSON_PrintUnformatted(object);
    std::string text = printed != nullptr ? printed : "";
    cJSON_free(printed);
    cJSON_Delete(object);
    return text;
}

// A reply is ok only when it parses and its "ok" member is JSON true; an empty reply from a failed
// command parses to null and counts as not ok. On success with out given, the caller gets the
// parsed tree and must delete it; in every other case it is deleted here.
bool replyOk(const std::string &reply, cJSON **out = nullptr)
{
    cJSON *json = cJSON_Parse(reply.c_str());
    bool ok = json != nullptr && cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(json, "ok"));
    if (out != nullptr && ok)
        *out = json;
    else
        cJSON_Delete(json);
    return ok;
}

// A missing member, or one that is not a string, gives "".
std::string stringItem(const cJSON *object, const char *name)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(object, name);
    return cJSON_IsString(item) && item->valuestring != nullptr ? item->valuestring : "";
}

} // namespace

// The default "management." prefix matches the one the two-argument start uses, so the server's
// component and the started component share a jid.
ProsodyKit::ProsodyServer::Options::Component componentFor(const std::string &domain)
{
    return {"management." + domain, SECRET};
}

ProsodyKit::ProsodyServer::Options::Component componentFor(const std::string &domain, const std::string &prefix)
{
    return {prefix + "." + domain, SECRET};
}

ManagementComponent::~ManagementComponent()
{
    stop();
}

bool ManagementComponent::start(const ProsodyKit::ProsodyServer &server, const std::string &scenario)
{
    return start(server, scenario, "management");
}

bool ManagementComponent::start(const ProsodyKit::ProsodyServer &server, const std::string &scenario,
                                const std::string &prefix)
{
    if (server.componentPort() == 0) {
        m_error = "the server has no component port";
        return false;
    }
    // mkdtemp needs a writable array, which it fills in place.
    char folder[] = "/tmp/halyard-management-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        m_error = "cannot make the temporary folder";
        return false;
    }
    m_folder = folder;
    m_control = m_folder + "/control";
    m_jid = prefix + "." + server.domain();
    const std::string log = m_folder + "/component.log";
    const std::string port = std::to_string(server.componentPort());
    const std::string parent = std::to_string(::getpid());
    m_pid = ::fork();
    if (m_pid == 0) {
        // In the child, stdout and stderr are sent to component.log, which start quotes in m_error
        // when the component exits early or never gets ready.
        int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::close(fd);
        }
        // "--scenario" is passed only for a non-empty scenario. Exit 127 marks a failed execlp,
        // which the poll below reports as python3 missing.
        if (scenario.empty())
            ::execlp("python3", "python3", HALYARD_MANAGEMENT_COMPONENT, "--port", port.c_str(), "--name",
                     m_jid.c_str(), "--secret", SECRET, "--control", m_control.c_str(), "--parent-pid",
                     parent.c_str(), static_cast<char *>(nullptr));
        else
            ::execlp("python3", "python3", HALYARD_MANAGEMENT_COMPONENT, "--port", port.c_str(), "--name",
                     m_jid.c_str(), "--secret", SECRET, "--control", m_control.c_str(), "--parent-pid",
                     parent.c_str(), "--scenario", scenario.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    if (m_pid < 0) {
        m_error = "cannot start the component";
        return false;
    }
    // Each poll first reaps an early exit, then pings; ready means an ok reply whose "ready" is
    // true. A ping made before the socket exists just returns "" and the loop retries, up to 300 ×
    // 50 ms.
    for (int i = 0; i < START_POLLS; ++i) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            m_error = "the component ended (exit " + std::to_string(WEXITSTATUS(status)) +
                      (WEXITSTATUS(status) == 127 ? ", python3 missing" : "") + "): " + readFile(log);
            return false;
        }
        cJSON *reply = nullptr;
        if (replyOk(command("{\"op\":\"ping\"}"), &reply)) {
            bool ready = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(reply, "ready"));
            cJSON_Delete(reply);
            if (ready)
                return true;
        }
        ::usleep(POLL_MS * 1000);
    }
    m_error = "the component did not sign in: " + readFile(log) + "\nserver log:\n" + server.log();
    return false;
}

void ManagementComponent::stop()
{
    // SIGTERM is followed by a blocking wait that reaps the child; resetting m_pid and clearing
    // m_folder means a second stop, such as the destructor's after an explicit stop, does nothing.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    if (!m_folder.empty()) {
        ::unlink(m_control.c_str());
        ::unlink((m_folder + "/component.log").c_str());
        ::rmdir(m_folder.c_str());
        m_folder.clear();
    }
}

// Opens one connection per command, writes the request plus a newline, and reads until the reply
// ends in a newline or the peer closes. Any failure gives "", which replyOk treats as not ok.
std::string ManagementComponent::command(const std::string &json)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return "";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must hold the path plus its NUL, so a path of sizeof(sun_path) bytes or longer is
    // refused.
    if (m_control.size() >= sizeof(address.sun_path)) {
        ::close(fd);
        return "";
    }
    std::strcpy(address.sun_path, m_control.c_str());
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0) {
        std::string line = json + "\n";
        if (::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
            char buffer[65536];
            ssize_t got;
            while ((got = ::read(fd, buffer, sizeof(buffer))) > 0) {
                reply.append(buffer, static_cast<size_t>(got));
                // A reply that arrives over several reads is collected until its last byte is a
                // newline.
                if (reply.back() == '\n')
                    break;
            }
        }
    }
    ::close(fd);
    return reply;
}

// Sends a "rule" with action "result" for the element, its payload, and a "then" array with one
// object per follow-up (payload, delay_ms, type); an empty list still sends an empty array.
bool ManagementComponent::answerResult(const std::string &element, const std::string &payload,
                                       const std::vector<FollowUp> &followUps)
{
    cJSON *rule = cJSON_CreateObject();
    cJSON_AddStringToObject(rule, "op", "rule");
    cJSON_AddStringToObject(rule, "element", element.c_str());
    cJSON_AddStringToObject(rule, "action", "result");
    cJSON_AddStringToObject(rule, "payload", payload.c_str());
    cJSON *then = cJSON_AddArrayToObject(rule, "then");
    for (const FollowUp &followUp : followUps) {
        cJSON *step = cJSON_CreateObject();
        cJSON_AddStringToObject(step, "payload", followUp.payload.c_str());
        cJSON_AddNumberToObject(step, "delay_ms", followUp.delayMs);
        cJSON_AddStringToObject(step, "type", followUp.type.c_str());
        cJSON_AddItemToArray(then, step);
    }
    return replyOk(command(jsonText(rule)));
}

bool ManagementComponent::answerError(const std::string &element, const std::string &condition)
{
    cJSON *rule = cJSON_CreateObject();
    cJSON_AddStringToObject(rule, "op", "rule");
    cJSON_AddStringToObject(rule, "element", element.c_str());
    cJSON_AddStringToObject(rule, "action", "error");
    cJSON_AddStringToObject(rule, "condition", condition.c_str());
    return replyOk(command(jsonText(rule)));
}

bool ManagementComponent::answerNothing(const std::string &element)
{
    cJSON *rule = cJSON_CreateObject();
    cJSON_AddStringToObject(rule, "op", "rule");
    cJSON_AddStringToObject(rule, "element", element.c_str());
    cJSON_AddStringToObject(rule, "action", "silence");
    return replyOk(command(jsonText(rule)));
}

// Returns the "id" member of an ok reply, and "" on failure or when there is no id.
std::string ManagementComponent::send(const std::string &to, const std::string &type, const std::string &payload)
{
    cJSON *request = cJSON_CreateObject();
    cJSON_AddStringToObject(request, "op", "send");
    cJSON_AddStringToObject(request, "to", to.c_str());
    cJSON_AddStringToObject(request, "type", type.c_str());
    cJSON_AddStringToObject(request, "payload", payload.c_str());
    cJSON *reply = nullptr;
    if (!replyOk(command(jsonText(request)), &reply))
        return "";
    std::string id = stringItem(reply, "id");
    cJSON_Delete(reply);
    return id;
}

bool ManagementComponent::sendMessage(const std::string &to, const std::string &payload, const std::string &from)
{
    cJSON *request = cJSON_CreateObject();
    cJSON_AddStringToObject(request, "op", "message");
    cJSON_AddStringToObject(request, "to", to.c_str());
    // "from" is added only when it is non-empty.
    if (!from.empty())
        cJSON_AddStringToObject(request, "from", from.c_str());
    cJSON_AddStringToObject(request, "payload", payload.c_str());
    cJSON *reply = nullptr;
    if (!replyOk(command(jsonText(request)), &reply))
        return false;
    cJSON_Delete(reply);
    return true;
}

std::vector<Record> ManagementComponent::records()
{
    std::vector<Record> out;
    cJSON *reply = nullptr;
    if (!replyOk(command("{\"op\":\"records\"}"), &reply))
        return out;
    const cJSON *entry = nullptr;
    // cJSON_ArrayForEach does nothing on a null array, so a reply without "records" gives an empty
    // list instead of a crash.
    cJSON_ArrayForEach(entry, cJSON_GetObjectItemCaseSensitive(reply, "records"))
    {
        Record record;
        record.kind = stringItem(entry, "kind");
        record.from = stringItem(entry, "from");
        record.to = stringItem(entry, "to");
        record.type = stringItem(entry, "type");
        record.id = stringItem(entry, "id");
        record.element = stringItem(entry, "element");
        record.ns = stringItem(entry, "ns");
        record.text = stringItem(entry, "text");
        record.condition = stringItem(entry, "condition");
        record.xml = stringItem(entry, "xml");
        const cJSON *attribute = nullptr;
        // Each string member of the "attributes" object becomes one map entry keyed by its name;
        // non-string values are skipped.
        cJSON_ArrayForEach(attribute, cJSON_GetObjectItemCaseSensitive(entry, "attributes"))
        {
            if (cJSON_IsString(attribute))
                record.attributes[attribute->string] = attribute->valuestring;
        }
        out.push_back(record);
    }
    cJSON_Delete(reply);
    return out;
}

bool ManagementComponent::clear()
{
    return replyOk(command("{\"op\":\"clear\"}"));
}

bool ManagementComponent::waitFor(const std::function<bool(const std::vector<Record> &)> &predicate, int seconds)
{
    // seconds × 1000 / 50 polls, e.g. 5 s gives 100 polls 50 ms apart, each a full records round
    // trip; a last check after the final sleep counts a predicate that becomes true right at the
    // deadline.
    for (int i = 0; i < seconds * 1000 / POLL_MS; ++i) {
        if (predicate(records()))
            return true;
        ::usleep(POLL_MS * 1000);
    }
    return predicate(records());
}

} // namespace ManagementKit
