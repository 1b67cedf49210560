// A scheduled call and a whiteboard made through the signed-in root reach
// the scripted management component over the rig, and the answers give
// them their GUIDs on the XMPP receive thread (label peer).

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/client_core/models/user_models/lists_rig.h"
#include "client_core/models/scheduled_call/model.h"
#include "client_core/models/whiteboard/board.h"
#include "client_core/models/whiteboard/coapp_boards.h"
#include "protocols/control_payload_values/control_payload_values.h"

using namespace ClientCore::Models;
using ManagementKit::Record;

namespace {

const char SCHEDULED[] = "5c4ed01e-0000-4000-8000-0000000000b1";
const char WHITEBOARD[] = "b0a2d000-0000-4000-8000-0000000000b2";

// The roomlet's whiteboard co-application as a shell would hold it.
class TestCoApp : public WhiteboardCoApp {
public:
    using WhiteboardCoApp::WhiteboardCoApp;
    void eventsPending() override {}
    void referenced(const ModelHolder &) override {}
    void released(const ModelHolder &) override {}
};

std::vector<const Record *> all(const std::vector<Record> &records, const std::string &element)
{
    std::vector<const Record *> out;
    for (const Record &r : records) {
        if (r.element == element)
            out.push_back(&r);
    }
    return out;
}

class CreatesPeerTest : public ListsRig::Rig<CreatesPeerTest> {
public:
    static ProsodyKit::ProsodyServer::Options serverOptions() { return ListsRig::rigOptions(); }

protected:
    void release(Model *model)
    {
        root()->lock();
        model->release(this, __FILE__, __LINE__);
        root()->unlock();
    }
};

TEST_F(CreatesPeerTest, AScheduledCallAndAWhiteboardReachTheManagementServer)
{
    const std::string management = wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT);
    const std::string whiteboards = wq_namespace(WQ_NAMESPACE_WHITEBOARD);
    ASSERT_TRUE(component.answerResult("conferenceSchedule",
                                       "<scheduling xmlns='" + management + "' guid='" + SCHEDULED + "'/>"));
    ASSERT_TRUE(component.answerResult("whiteboardCreate",
                                       "<creating xmlns='" + whiteboards + "' guid='" + WHITEBOARD + "'/>"));
    ASSERT_TRUE(signIn()) << joined();

    ScheduleRequest request{};
    request.startTime = 1767225600;
    request.endTime = 1767229200;
    std::snprintf(request.name, sizeof request.name, "Design review");
    ScheduledCall *call = root()->createScheduledCall(this, request);
    ASSERT_NE(nullptr, call);

    // The co-application asks the root for its whiteboard and sends the
    // create request through the root's connection.
    root()->lock();
    auto *coApp = new TestCoApp(root(), nullptr);
    root()->unlock();
    Whiteboard *whiteboard = coApp->newWhiteboard(this);
    ASSERT_NE(nullptr, whiteboard);
    ASSERT_TRUE(whiteboard->create());

    // The answers name both; the whiteboard takes its GUID when the
    // driver pops its event, and both handlers let their models go.
    ASSERT_TRUE(driver->pumpUntil(
        [&] { return call->hasGuid() && whiteboard->hasGuid() && call->usageCount() == 1 && whiteboard->usageCount() == 1; },
        20))
        << joined();
    WqGuid expected{};
    ASSERT_TRUE(wq_payload_read_guid(&expected, SCHEDULED, static_cast<uint32_t>(std::strlen(SCHEDULED))));
    const WqGuid scheduled = call->getGuid();
    EXPECT_TRUE(wq_guid_equal(&expected, &scheduled));
    ASSERT_TRUE(wq_payload_read_guid(&expected, WHITEBOARD, static_cast<uint32_t>(std::strlen(WHITEBOARD))));
    EXPECT_TRUE(wq_guid_equal(&expected, &whiteboard->getGuid()));

    const std::vector<Record> records = component.records();
    const std::vector<const Record *> schedules = all(records, "conferenceSchedule");
    ASSERT_EQ(1u, schedules.size());
    EXPECT_EQ("set", schedules[0]->type);
    EXPECT_EQ("1767225600", schedules[0]->attributes.at("startTime"));
    EXPECT_NE(std::string::npos, schedules[0]->xml.find("Design review")) << schedules[0]->xml;
    const std::vector<const Record *> creates = all(records, "whiteboardCreate");
    ASSERT_EQ(1u, creates.size());
    EXPECT_EQ("set", creates[0]->type);
    EXPECT_EQ(whiteboards, creates[0]->ns);
    EXPECT_EQ("00000000-0000-0000-0000-000000000000", creates[0]->attributes.at("roomletGuid"));

    release(call);
    release(whiteboard);
    root()->lock();
    coApp->release(this, __FILE__, __LINE__);
    delete coApp;
    root()->unlock();
}

} // namespace
