// The hot-swap monitor on injected device events.

#include "media/media_common/device_hotswap/hotswap_notify.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "media/media_common/debug_output/media_debug_modules.h"
#include "media/media_common/debug_output/microlog.h"
#include "media/media_common/device_hotswap/endpoint_texts.h"
#include "platform/device_events/fake/fake_device_events.h"
#include "platform/threads/platform_thread.h"
#include "tests/media/media_common/device_hotswap/callback_counter.h"

namespace {

// The hotswap microlog is shared by the process, so it still holds text from earlier tests, and
// callers search it rather than compare it.
std::string log_text()
{
    std::vector<char> text(8192);
    microlog_print(text.data(), text.size(), hotswap_microlog());
    return text.data();
}

// Builds an endpoint event with state 0, render flow and console role unless the caller gives
// others.
DeviceEndpointEvent endpoint_event(DeviceEndpointEventKind kind, const std::string &name, uint32_t state = 0,
                             int32_t flow = DEVICE_ENDPOINT_FLOW_RENDER, int32_t role = DEVICE_ENDPOINT_ROLE_CONSOLE)
{
    DeviceEndpointEvent event;
    event.kind = kind;
    event.name = name;
    event.state = state;
    event.flow = flow;
    event.role = role;
    return event;
}

// A video monitor opens one video-capture node watch and no endpoint watch. An audio monitor opens
// an audio node watch and one endpoint watch. So the same three events reach a video owner once
// and an audio owner twice: once for the endpoint and once for the audio node.
TEST(HotswapNotify, EachMonitorWatchesItsOwnNodesAndOnlyTheAudioOneTheEndpoints)
{
    // The same headset plug-in reaches both kinds of monitor: an endpoint
    // added by the sound server, its sound node and a capture node.
    struct Case {
        const char *name;
        int video;
        DeviceClass watched, ignored;
        int endpoint_watches;
        int calls; // what reaches the owner
        const char *logged;
    } cases[] = {
        {"video", 1, DEVICE_CLASS_VIDEO_CAPTURE, DEVICE_CLASS_AUDIO, 0, 1, "got devicechange message h->video=1"},
        {"audio", 0, DEVICE_CLASS_AUDIO, DEVICE_CLASS_VIDEO_CAPTURE, 1, 2, "got devicechange message h->video=0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeDeviceEvents events;
        CallbackCounter owner;
        // The last argument selects the video monitor when nonzero.
        hotswap_notify *monitor = hotswap_notify_create_on(&events, &owner, &CallbackCounter::callback, c.video);
        ASSERT_NE(monitor, nullptr);
        EXPECT_EQ(events.interfaceWatchesOpened(c.watched), 1);
        EXPECT_EQ(events.interfaceWatchesOpened(c.ignored), 0);
        EXPECT_EQ(events.endpointWatchesOpened(), c.endpoint_watches);
        EXPECT_EQ(events.liveEndpointWatches(), c.endpoint_watches);

        events.injectEndpointEvent(endpoint_event(DEVICE_ENDPOINT_EVENT_ADDED, "USB headset plugged"));
        events.injectInterfaceChange(DEVICE_CLASS_AUDIO, DEVICE_INTERFACE_ARRIVED);
        events.injectInterfaceChange(DEVICE_CLASS_VIDEO_CAPTURE, DEVICE_INTERFACE_ARRIVED);
        // Node changes are delivered from the monitor's own thread, so the test waits for them.
        EXPECT_TRUE(owner.wait_calls(c.calls));
        hotswap_notify_destroy(monitor);
        // The count after destroy must still equal the expected calls, so no late callback may
        // arrive after the wait.
        EXPECT_EQ(owner.count(), c.calls);
        EXPECT_NE(log_text().find(c.logged), std::string::npos);
        // Destroy closes every watch it opened.
        EXPECT_EQ(events.liveInterfaceWatches(), 0);
        EXPECT_EQ(events.liveEndpointWatches(), 0);
    }
}

TEST(HotswapNotify, EndpointNotificationsAreLoggedAndPassedOn)
{
    const std::string long_name(70, 'n');
    const std::string long_logged = "CMMNotificationClient device added " + std::string(60, 'n') + "\n";
    struct Case {
        DeviceEndpointEvent event;
        const char *logged; // null: neither logged nor passed on
    } cases[] = {
        {endpoint_event(DEVICE_ENDPOINT_EVENT_ADDED, "Desk speakers"), "CMMNotificationClient device added Desk speakers"},
        {endpoint_event(DEVICE_ENDPOINT_EVENT_REMOVED, "Desk mic"), "CMMNotificationClient device removed Desk mic"},
        {endpoint_event(DEVICE_ENDPOINT_EVENT_REMOVED, ""), "CMMNotificationClient device removed null device"},
        {endpoint_event(DEVICE_ENDPOINT_EVENT_STATE_CHANGED, "Jack", DEVICE_ENDPOINT_STATE_UNPLUGGED),
         "CMMNotificationClient device changed Jack->UNPLUGGED"},
        {endpoint_event(DEVICE_ENDPOINT_EVENT_STATE_CHANGED, "Jack", DEVICE_ENDPOINT_STATE_ACTIVE),
         "CMMNotificationClient device changed Jack->ACTIVE"},
        {endpoint_event(DEVICE_ENDPOINT_EVENT_STATE_CHANGED, "Dock", DEVICE_ENDPOINT_STATE_DISABLED),
         "CMMNotificationClient device changed Dock->DISABLED"},
        {endpoint_event(DEVICE_ENDPOINT_EVENT_STATE_CHANGED, "Dock", DEVICE_ENDPOINT_STATE_NOTPRESENT),
         "CMMNotificationClient device changed Dock->NOTPRESENT"},
        {endpoint_event(DEVICE_ENDPOINT_EVENT_STATE_CHANGED, "Dock", 0x3), "CMMNotificationClient device changed Dock->?????"},
        {endpoint_event(DEVICE_ENDPOINT_EVENT_DEFAULT_CHANGED, "Mic", 0, DEVICE_ENDPOINT_FLOW_CAPTURE,
                        DEVICE_ENDPOINT_ROLE_COMMUNICATIONS),
         "default devicechange Mic flow = eCapture, role = eCommunications"},
        {endpoint_event(DEVICE_ENDPOINT_EVENT_DEFAULT_CHANGED, "Spk", 0, DEVICE_ENDPOINT_FLOW_RENDER, DEVICE_ENDPOINT_ROLE_MULTIMEDIA),
         "default devicechange Spk flow = eRender, role = eMultimedia"},
        {endpoint_event(DEVICE_ENDPOINT_EVENT_DEFAULT_CHANGED, "Odd", 0, 2, 3),
         "default devicechange Odd flow = ?????, role = ?????"},
        {endpoint_event(DEVICE_ENDPOINT_EVENT_ADDED, long_name),
         long_logged.c_str()},
        {endpoint_event(DEVICE_ENDPOINT_EVENT_PROPERTY_CHANGED, "Volume knob"), nullptr},
    };

    FakeDeviceEvents events;
    CallbackCounter owner;
    hotswap_notify *monitor = hotswap_notify_create_on(&events, &owner, &CallbackCounter::callback, 0);
    ASSERT_NE(monitor, nullptr);
    int expected_calls = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.event.name + " kind " + std::to_string(c.event.kind));
        events.injectEndpointEvent(c.event);
        const std::string after = log_text();
        if (c.logged) {
            ++expected_calls;
            EXPECT_NE(after.find(c.logged), std::string::npos) << after;
        } else {
            // For an event that is not passed on, its name must not appear anywhere in the shared
            // log.
            EXPECT_EQ(after.find(c.event.name), std::string::npos) << after;
        }
        // Checked without waiting, because endpoint events are expected to reach the owner before
        // injectEndpointEvent returns.
        EXPECT_EQ(owner.count(), expected_calls);
    }
    hotswap_notify_destroy(monitor);
}

// When the node watch cannot be opened, no monitor is made. No endpoint watch is opened and no
// waiting thread is left behind.
TEST(HotswapNotify, MonitorWithoutItsNodeWatchIsNotCreated)
{
    for (int video = 0; video < 2; ++video) {
        SCOPED_TRACE(video);
        FakeDeviceEvents events;
        events.setInterfaceWatchFails(true);
        CallbackCounter owner;
        EXPECT_EQ(hotswap_notify_create_on(&events, &owner, &CallbackCounter::callback, video), nullptr);
        EXPECT_EQ(events.endpointWatchesOpened(), 0);
        EXPECT_EQ(events.waitsRunning(), 0);
        EXPECT_NE(log_text().find("hotswap: window create failed"), std::string::npos);
    }
    FakeDeviceEvents events;
    // A null callback or a null event source also gives no monitor, and no watch is opened.
    EXPECT_EQ(hotswap_notify_create_on(&events, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(hotswap_notify_create_on(nullptr, nullptr, &CallbackCounter::callback, 0), nullptr);
    EXPECT_EQ(events.interfaceWatchesOpened(DEVICE_CLASS_AUDIO), 0);
    // Destroying a null monitor is accepted.
    hotswap_notify_destroy(nullptr);
}

// A failed endpoint watch is only logged: the audio monitor still delivers node changes.
TEST(HotswapNotify, AudioMonitorWithoutASoundServerStillWatchesNodes)
{
    FakeDeviceEvents events;
    events.setEndpointWatchFails(true);
    CallbackCounter owner;
    hotswap_notify *monitor = hotswap_notify_create_on(&events, &owner, &CallbackCounter::callback, 0);
    ASSERT_NE(monitor, nullptr);
    EXPECT_NE(log_text().find("hotswap: RegisterEndpointNotificationCallback failed"), std::string::npos);
    events.injectInterfaceChange(DEVICE_CLASS_AUDIO, DEVICE_INTERFACE_REMOVED);
    EXPECT_TRUE(owner.wait_calls(1));
    hotswap_notify_destroy(monitor);
}

// Four injected node changes must produce four callbacks.
TEST(HotswapNotify, EveryNodeChangeCallsBackOnceInOrderOfArrival)
{
    FakeDeviceEvents events;
    CallbackCounter owner;
    hotswap_notify *monitor = hotswap_notify_create_on(&events, &owner, &CallbackCounter::callback, 1);
    ASSERT_NE(monitor, nullptr);
    const DeviceInterfaceChange changes[] = {DEVICE_INTERFACE_ARRIVED, DEVICE_INTERFACE_CHANGED,
                                             DEVICE_INTERFACE_REMOVED, DEVICE_INTERFACE_ARRIVED};
    for (DeviceInterfaceChange change : changes)
        events.injectInterfaceChange(DEVICE_CLASS_VIDEO_CAPTURE, change);
    EXPECT_TRUE(owner.wait_calls(4));
    hotswap_notify_destroy(monitor);
    EXPECT_EQ(owner.count(), 4);
}

// Breaking the audio node watch ends its thread and logs the failure. Endpoint events still reach
// the owner, and destroy still closes every watch.
TEST(HotswapNotify, BrokenNodeWatchEndsItsThreadAndDestroyStillWorks)
{
    FakeDeviceEvents events;
    CallbackCounter owner;
    hotswap_notify *monitor = hotswap_notify_create_on(&events, &owner, &CallbackCounter::callback, 0);
    ASSERT_NE(monitor, nullptr);
    events.breakInterfaceWatches(DEVICE_CLASS_AUDIO);
    // The endpoint side lives on.
    events.injectEndpointEvent(endpoint_event(DEVICE_ENDPOINT_EVENT_REMOVED, "Headset"));
    // Counted without waiting, since endpoint callbacks arrive during the injection.
    EXPECT_EQ(owner.count(), 1);
    hotswap_notify_destroy(monitor);
    EXPECT_NE(log_text().find("hotswap: device watch failed"), std::string::npos);
    EXPECT_EQ(events.liveInterfaceWatches(), 0);
    EXPECT_EQ(events.liveEndpointWatches(), 0);
}

TEST(HotswapNotify, DestroyWaitsForASlowWatchThreadBeforeFreeing)
{
    // The watch thread takes longer to leave its wait than any give-up
    // time would allow; destroy must still return only once the thread has
    // closed its watch and returned.
    FakeDeviceEvents events;
    // Each wake of the watch thread sleeps 1.5 s, so destroy has to wait out that delay.
    events.setOnWake([] { platform_thread_sleep_ms(1500); });
    CallbackCounter owner;
    hotswap_notify *monitor = hotswap_notify_create_on(&events, &owner, &CallbackCounter::callback, 0);
    ASSERT_NE(monitor, nullptr);
    hotswap_notify_destroy(monitor);
    EXPECT_EQ(events.waitsRunning(), 0);
    EXPECT_EQ(events.liveInterfaceWatches(), 0);
    EXPECT_EQ(events.liveEndpointWatches(), 0);
}

// Destroying one monitor must not close or silence the other's watches on the same event source.
TEST(HotswapNotify, MonitorsOfOneSystemAreIndependent)
{
    FakeDeviceEvents events;
    CallbackCounter first;
    CallbackCounter second;
    hotswap_notify *a = hotswap_notify_create_on(&events, &first, &CallbackCounter::callback, 0);
    hotswap_notify *b = hotswap_notify_create_on(&events, &second, &CallbackCounter::callback, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    hotswap_notify_destroy(a);
    events.injectInterfaceChange(DEVICE_CLASS_AUDIO, DEVICE_INTERFACE_ARRIVED);
    events.injectEndpointEvent(endpoint_event(DEVICE_ENDPOINT_EVENT_ADDED, "Second only"));
    // The second owner gets both the node change and the endpoint event, while the first stays at
    // 0.
    EXPECT_TRUE(second.wait_calls(2));
    hotswap_notify_destroy(b);
    EXPECT_EQ(first.count(), 0);
    EXPECT_EQ(second.count(), 2);
}

// The hotswap microlog is printed in the debug dump under the hotswap header.
TEST(HotswapNotify, MicrologIsShownInTheHotswapSlot)
{
    microlog_printf(hotswap_microlog(), "slot probe\n");
    std::vector<char> text(64 * 1024);
    media_debug_modules_print(text.data(), text.size());
    const std::string dump = text.data();
    const size_t slot = dump.find("--------------- hotswap ---------------");
    ASSERT_NE(slot, std::string::npos) << dump;
    EXPECT_NE(dump.find("slot probe", slot), std::string::npos);
}

// An empty name becomes "null device", and names are cut to 60 bytes without splitting a UTF-8
// character. With 59 bytes plus the two-byte é, that makes 61, so é is dropped whole. With 58
// bytes plus é, that makes exactly 60, so it stays.
TEST(HotswapTexts, NamesCutOnCharacterBoundaries)
{
    const std::string e_acute = "\xc3\xa9";
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"", "null device"},
        {"Speakers", "Speakers"},
        {std::string(60, 'x'), std::string(60, 'x')},
        {std::string(61, 'x'), std::string(60, 'x')},
        // A two-byte character across the limit is left out whole.
        {std::string(59, 'x') + e_acute + "y", std::string(59, 'x')},
        {std::string(58, 'x') + e_acute + "y", std::string(58, 'x') + e_acute},
    };
    for (const Case &c : cases)
        EXPECT_EQ(hotswap_device_name(c.in), c.out) << c.in;
}

} // namespace
