// Endpoint events from a PulseAudio daemon of the test's own: a null sink
// loaded and unloaded with pactl comes out of the platform's endpoint watch
// as added and removed sinks and sources, and reaches a hot-swap monitor's
// owner.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "media/media_common/debug_output/microlog.h"
#include "media/media_common/device_hotswap/hotswap_notify.h"
#include "platform/device_events/linux/linux_device_events.h"
#include "tests/kit/peer/missing.h"
#include "tests/media/media_common/device_hotswap/callback_counter.h"
#include "tests/media/audio/endpoint_device/pulse_daemon.h"

namespace {

// Each wait gives up after twenty seconds, so a missing event fails its expectation instead of
// hanging the test.
constexpr auto kDeadline = std::chrono::seconds(20);
// The sink name is used by load-module and set-default-sink; events carry the description instead,
// and the sink's monitor source is expected as "Monitor of " followed by it.
constexpr const char *kProbeSink = "hotswap_probe";
constexpr const char *kProbeDescription = "Hotswap-probe";

// Keeps every event it is given and never clears them, so a wait succeeds even for an event that
// arrived before the wait began, and waits may come in any order.
class RecordingListener : public DeviceEndpointListener {
  public:
    void endpointEvent(const DeviceEndpointEvent &event) override
    {
        // The lock guards the history against wait_for and describe on the test thread; notify_all
        // wakes a waiter to rescan it.
        std::lock_guard<std::mutex> guard(m_lock);
        m_events.push_back(event);
        m_changed.notify_all();
    }
    // Waits for an event of that kind, flow and name.
    bool wait_for(DeviceEndpointEventKind kind, int32_t flow, const std::string &name)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        // The predicate scans the whole history on each wake; after kDeadline with no match,
        // wait_for returns false.
        return m_changed.wait_for(guard, kDeadline, [&] {
            for (const DeviceEndpointEvent &event : m_events)
                if (event.kind == kind && event.flow == flow && event.name == name)
                    return true;
            return false;
        });
    }
    // Writes one line per event, with kind and flow as their numbers; it is used only in failure
    // messages.
    std::string describe()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::string text;
        for (const DeviceEndpointEvent &event : m_events)
            text += std::to_string(event.kind) + "/" + std::to_string(event.flow) + " " + event.name + "\n";
        return text;
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<DeviceEndpointEvent> m_events;
};

// Runs a pactl command and returns its first output line.
std::string pactl(const std::string &arguments)
{
    // stderr is merged into the pipe, so a pactl error becomes the returned line and fails the
    // digit check at the call site with the message shown.
    FILE *pipe = popen(("pactl " + arguments + " 2>&1").c_str(), "r");
    if (!pipe)
        return "";
    // Lines longer than 255 characters are cut; with no output at all the result is the empty
    // string.
    char line[256] = {};
    if (!std::fgets(line, sizeof line, pipe))
        line[0] = '\0';
    pclose(pipe);
    std::string text = line;
    // The trailing newline and carriage return are stripped so a module index can be appended to a
    // command as is.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

std::string load_probe_sink()
{
    // On success load-module prints the new module's index, which is what unload-module takes
    // later.
    return pactl(std::string("load-module module-null-sink sink_name=") + kProbeSink +
                 " sink_properties=device.description=" + kProbeDescription);
}

class HotswapPulse : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // Both tools are needed: pulseaudio for the private daemon and pactl to drive it; the
        // second argument names the package that provides each.
        if (!PeerKit::commandExists("pulseaudio"))
            PEER_MISSING("pulseaudio", "pulseaudio");
        if (!PeerKit::commandExists("pactl"))
            PEER_MISSING("pactl", "pulseaudio-utils");
        ASSERT_TRUE(m_daemon.start()) << m_daemon.log();
    }
    PulseDaemon m_daemon;
};

TEST_F(HotswapPulse, NullSinkLoadedAndUnloadedGivesAddedAndRemovedEndpoints)
{
    RecordingListener listener;
    // The watch is opened before the sink is loaded so the added events cannot be missed.
    std::unique_ptr<DeviceEndpointWatch> watch = LinuxDeviceEvents::instance()->openEndpointWatch(&listener);
    ASSERT_NE(watch, nullptr) << m_daemon.log();

    const std::string module = load_probe_sink();
    // This check is needed because an empty string also passes the digit check on the next line,
    // since find_first_not_of finds nothing in it.
    ASSERT_FALSE(module.empty());
    ASSERT_EQ(module.find_first_not_of("0123456789"), std::string::npos) << module;
    EXPECT_TRUE(listener.wait_for(DEVICE_ENDPOINT_EVENT_ADDED, DEVICE_ENDPOINT_FLOW_RENDER, kProbeDescription))
        << listener.describe();
    // The sink's monitor source comes with it.
    EXPECT_TRUE(listener.wait_for(DEVICE_ENDPOINT_EVENT_ADDED, DEVICE_ENDPOINT_FLOW_CAPTURE,
                                  std::string("Monitor of ") + kProbeDescription))
        << listener.describe();

    // Its output is ignored; success shows only as a default-changed event for the render flow.
    pactl(std::string("set-default-sink ") + kProbeSink);
    EXPECT_TRUE(listener.wait_for(DEVICE_ENDPOINT_EVENT_DEFAULT_CHANGED, DEVICE_ENDPOINT_FLOW_RENDER, kProbeDescription))
        << listener.describe();

    // Unloading by index removes both the sink and its monitor source.
    pactl("unload-module " + module);
    // Removed devices keep the friendly name they were known by.
    EXPECT_TRUE(listener.wait_for(DEVICE_ENDPOINT_EVENT_REMOVED, DEVICE_ENDPOINT_FLOW_RENDER, kProbeDescription))
        << listener.describe();
    EXPECT_TRUE(listener.wait_for(DEVICE_ENDPOINT_EVENT_REMOVED, DEVICE_ENDPOINT_FLOW_CAPTURE,
                                  std::string("Monitor of ") + kProbeDescription))
        << listener.describe();
    // Releases the watch at this point, while the listener it was given is still alive.
    watch.reset();
}

TEST_F(HotswapPulse, AudioMonitorOwnerHearsOfTheNullSink)
{
    CallbackCounter owner;
    // The owner's callback is counted once per notification, and the counts below are cumulative.
    hotswap_notify *monitor = hotswap_notify_create(&owner, &CallbackCounter::callback, 0);
    ASSERT_NE(monitor, nullptr);
    const std::string module = load_probe_sink();
    ASSERT_EQ(module.find_first_not_of("0123456789"), std::string::npos) << module;
    // Sink and monitor source added.
    EXPECT_TRUE(owner.wait_calls(2));
    pactl("unload-module " + module);
    // Four in all: two removals on top of the two additions.
    EXPECT_TRUE(owner.wait_calls(4));
    hotswap_notify_destroy(monitor);

    // The log is read as a C string from a zeroed 8192-byte buffer.
    std::vector<char> text(8192);
    microlog_print(text.data(), text.size(), hotswap_microlog());
    const std::string log = text.data();
    EXPECT_NE(log.find(std::string("CMMNotificationClient device added ") + kProbeDescription), std::string::npos)
        << log;
    EXPECT_NE(log.find(std::string("CMMNotificationClient device removed ") + kProbeDescription), std::string::npos)
        << log;
    // Registration of the notification callback must not have failed.
    EXPECT_EQ(log.find("RegisterEndpointNotificationCallback failed"), std::string::npos) << log;
}

} // namespace
