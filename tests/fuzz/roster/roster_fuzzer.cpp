// roster_fuzzer: roster results and pushes for a live session. The roster
// asks for the roster when it starts ("$1" is that request's id) and again
// after each set; pushes may come from anyone. Every reported item must fit
// the roster's limits and be a terminated text of the reported length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "protocols/xmpp/client/roster.h"
#include "tests/fuzz/scripted_answers.h"

namespace {

void checkJid(const char *jid, uint32_t length)
{
    if (jid == nullptr || length == 0 || length >= Xmpp::ROSTER_JID_BYTES || std::strlen(jid) != length)
        std::abort();
}

class Checker : public Xmpp::RosterEventHandler {
public:
    void itemUpdated(const char *jid, uint32_t length, uint32_t subscription, const char *const *groups,
                     uint32_t groupCount) override
    {
        checkJid(jid, length);
        if (subscription > Xmpp::ROSTER_SUBSCRIPTION_BOTH || groups != nullptr || groupCount != 0)
            std::abort();
    }
    void itemRemoved(const char *jid, uint32_t length) override { checkJid(jid, length); }
    void rosterReceived() override {}
    void rosterRequested() override {}
    void connectionDown(uint32_t) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzScript::initialiseOnce();
    XmppTest::RecordingEventHandler events;
    FuzzScript::QuietLogger quiet;
    XmppTest::TestEngine engine(&events, 8);
    engine.setLogger(&quiet);
    engine.goLive();
    Checker checker;
    {
        Xmpp::Roster roster(&engine, &checker);
        const char *groups[] = {"Friends"};
        roster.setItem("romeo@example.net", "Romeo", groups, 1);
        FuzzScript::Script script(engine);
        script.feed(data, size);
        engine.notifyConnectionDropped(Xmpp::DISCONNECT_REASON_CONNECTION_LOST);
    }
    return 0;
}
