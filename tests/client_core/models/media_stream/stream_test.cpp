// The media stream model: request building and change detection, the
// annotation rules, and the display, picture, input and whiteboard
// operations through a recording media bridge.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_core/models/base/user_models_base.h"
#include "client_core/models/media_stream/stream.h"
#include "common/text_utils/wq_printf/string_writer.h"
#include "tests/client_core/wq_control/media_session/fake_media_factory.h"

using namespace ClientCore::Models;
using ClientCore::Media::RemoteInputRecord;
using ClientCore::Media::RxVideoDisplay;
using ClientCore::WqControl::StreamRequest;

namespace {

// Records each call to the fake video receiver as a line of text, so a test can compare the exact
// order of attach, detach, surface and input calls. getSurface always returns 7, which lets a test
// tell a forwarded answer from the stream's own 0.
struct RecordingRx : ClientCore::Media::FakeRxVideo {
    std::vector<std::string> calls;
    // The display from the last setDisplay call. It is null after a detach, so tests can see which
    // receiver the stream is attached to.
    RxVideoDisplay *display = nullptr;
    void setDisplay(RxVideoDisplay *d, int format) override
    {
        display = d;
        // Example: attaching at format 1 records "attach 1". Detaching after setFormat(0) records
        // "detach 0".
        calls.push_back(std::string(d != nullptr ? "attach " : "detach ") + std::to_string(format));
    }
    int getSurface(void *, uint64_t time, uint32_t w, uint32_t h) override
    {
        calls.push_back("surface " + std::to_string(time) + " " + std::to_string(w) + "x" + std::to_string(h));
        return 7;
    }
    // Only the virtual key is recorded, so a key of 0x41 appears as "key 65".
    void sendRemoteInput(const RemoteInputRecord &r) override { calls.push_back("key " + std::to_string(r.virtualKey)); }
    // Only the length is recorded, so the three-byte buffer in the input test appears as "data 3".
    void sendRemoteInputData(const uint8_t *, uint32_t length) override
    {
        calls.push_back("data " + std::to_string(length));
    }
};

// Counts each visitor the stream passes on to the whiteboard receiver.
struct RecordingWhiteboardRx : ClientCore::Media::RxWhiteboardInterface {
    int visits = 0;
    void getStatistics(ClientCore::Media::StreamStatistics *) override {}
    void acceptVisitor(whiteboard::PathVisitor *, void *, void *) override { ++visits; }
};

// Counts each local drawing action the stream passes on to the whiteboard sender.
struct RecordingWhiteboardTx : ClientCore::Media::FakeWhiteboardTx {
    int actions = 0;
    void applyLocalAction(const whiteboard::LocalAction *, void *, void *) override { ++actions; }
};

// Sessions 0x100 and 0x200 exist; every lookup is counted until released.
class Bridge : public FakeMedia::Factory {
public:
    // Handle 0x100 maps to rx1 and 0x200 to rx2. Any other handle gives null but still goes
    // through counted, so even a failed lookup raises open and needs a release.
    ClientCore::Media::RxVideoInterface *getRxVideo(ClientCore::Media::SessionHandle h) override
    {
        return counted(h == 0x100 ? &rx1 : h == 0x200 ? &rx2 : nullptr);
    }
    ClientCore::Media::RxWhiteboardInterface *getRxWhiteboard(ClientCore::Media::SessionHandle h) override
    {
        return counted(h == 0x100 ? &whiteboardRx : nullptr);
    }
    ClientCore::Media::TxWhiteboardInterface *getTxWhiteboard(ClientCore::Media::SessionHandle h) override
    {
        return counted(h == 0x100 ? &whiteboardTx : nullptr);
    }
    // open goes down whatever pointer is released, including null. A final open of 0 therefore
    // shows that every counted lookup was paired with a release.
    void releaseStream(ClientCore::Media::MediaInterface *) override { --open; }

    // lookups counts every lookup ever made. open counts the lookups not yet released.
    template <typename T> T *counted(T *object)
    {
        ++lookups;
        ++open;
        return object;
    }
    RecordingRx rx1, rx2;
    RecordingWhiteboardRx whiteboardRx;
    RecordingWhiteboardTx whiteboardTx;
    int lookups = 0;
    int open = 0;
};

// Records each annotation request as an (annotation, control) pair and answers with hasSession, so
// a test can make the request fail.
struct Owner : MediaStreamOwner {
    bool hasSession = true;
    std::vector<std::pair<bool, bool>> requests;
    bool setStreamAnnotation(MediaStream *, bool annotation, bool control) override
    {
        requests.emplace_back(annotation, control);
        return hasSession;
    }
};

// Gives MediaStream empty event and reference hooks, so a stream can be built and driven without a
// model tree.
class TestStream : public MediaStream {
public:
    TestStream(UserModelsBase *user, const MediaStreamCreation &creation) : MediaStream(user, creation) {}
    void eventsPending() override {}
    void referenced(const ModelHolder &) override {}
    void released(const ModelHolder &) override {}
};

class MediaStreamTest : public ::testing::Test {
protected:
    // Releases and deletes each stream made by make, under the same event lock used to build it.
    ~MediaStreamTest() override
    {
        base.lockEvents(__FILE__, __LINE__);
        for (TestStream *stream : streams) {
            stream->release(this, __FILE__, __LINE__);
            delete stream;
        }
        base.unlockEvents(__FILE__, __LINE__);
    }

    // The owner guid (Data1 0x77) and the description guid (Data1 0x42) are what StreamRequests
    // and DumpAndEvents check. With withBridge false, mediaFactory stays null and the stream has
    // no bridge to look anything up in.
    TestStream *make(uint32_t layouts, bool annotatable = false, bool controllable = false, bool withBridge = true)
    {
        MediaStreamCreation creation{};
        creation.owner = &owner;
        creation.ownerGuid.Data1 = 0x77;
        creation.description.guid.Data1 = 0x42;
        creation.description.video = true;
        creation.description.audio = true;
        creation.description.layouts = layouts;
        creation.description.annotatable = annotatable;
        creation.description.controllable = controllable;
        creation.mediaFactory = withBridge ? &bridge : nullptr;
        // Construction, like each other model call in these helpers, runs between lockEvents and
        // unlockEvents on the shared base.
        base.lockEvents(__FILE__, __LINE__);
        auto *stream = new TestStream(&base, creation);
        base.unlockEvents(__FILE__, __LINE__);
        streams.push_back(stream);
        return stream;
    }

    StreamRequest build(MediaStream *stream)
    {
        StreamRequest request{};
        base.lockEvents(__FILE__, __LINE__);
        stream->buildStreamRequest(&request);
        base.unlockEvents(__FILE__, __LINE__);
        return request;
    }
    bool changed(MediaStream *stream)
    {
        base.lockEvents(__FILE__, __LINE__);
        bool result = stream->requestChanged();
        base.unlockEvents(__FILE__, __LINE__);
        return result;
    }
    // The settings currently requested are recorded as the ones sent, so requestChanged compares
    // later edits against them.
    void markSent(MediaStream *stream)
    {
        base.lockEvents(__FILE__, __LINE__);
        stream->markRequestSent(stream->getRequestedSettings());
        base.unlockEvents(__FILE__, __LINE__);
    }

    UserModelsBase base;
    Bridge bridge;
    Owner owner;
    std::vector<TestStream *> streams;
};

TEST_F(MediaStreamTest, StreamRequests)
{
    struct Case {
        uint32_t layouts;
        bool video;
        uint32_t width, height, quality;
        uint32_t sentWidth, sentHeight, sentQuality;
    };
    // The rows show when the quality changes. Layouts 0x10 with 480x640 at quality 3 is expected
    // to go out as 4. The same stream at 640x480 keeps 3, so does layouts 0x04 at 480x640, and so
    // does quality 2. With video off the size and quality go out as zero.
    const Case cases[] = {
        {0x10, true, 480, 640, 3, 480, 640, 4}, // portrait of a stream that offers it
        {0x10, true, 640, 480, 3, 640, 480, 3}, // landscape stays
        {0x04, true, 480, 640, 3, 480, 640, 3}, // no portrait layout
        {0x10, true, 480, 640, 2, 480, 640, 2}, // only quality 3 turns
        {0x10, false, 480, 640, 3, 0, 0, 0},    // without video no size or quality
    };
    // Each row builds a fresh stream with its own layouts, so one row's requested settings cannot
    // carry into the next.
    for (const Case &c : cases) {
        TestStream *stream = make(c.layouts);
        stream->setRequested(true, c.video, true);
        stream->setRequestedSize(c.width, c.height);
        stream->setRequestedQuality(c.quality);
        StreamRequest request = build(stream);
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " q" + std::to_string(c.quality));
        // The request's guid comes from the description guid that make sets, not from the owner
        // guid.
        EXPECT_EQ(0x42u, request.guid.Data1);
        EXPECT_EQ(c.sentWidth, request.width);
        EXPECT_EQ(c.sentHeight, request.height);
        EXPECT_EQ(c.sentQuality, request.layout);
        EXPECT_TRUE(request.audio);
        EXPECT_EQ(c.video, request.video);
        // Audio and whiteboard are expected on in every row, including the row without video,
        // since make turns audio on and every row requests it.
        EXPECT_TRUE(request.whiteboard);
    }
}

TEST_F(MediaStreamTest, ChangeDetection)
{
    // Layouts 0 give a stream that is not requested, so a fresh stream reports no change.
    TestStream *stream = make(0);
    EXPECT_FALSE(changed(stream));
    EXPECT_FALSE(stream->isRequested());

    // Without video, size and quality do not count.
    stream->setRequestedSize(320, 240);
    // The size and quality set just above are stored, but with nothing requested the stream
    // reports no change.
    stream->setRequestedQuality(2);
    EXPECT_FALSE(changed(stream));
    // Switching the request on counts as a change even with video off. After markSent it no longer
    // does.
    stream->setRequested(true, false, false);
    EXPECT_TRUE(stream->isRequested());
    EXPECT_TRUE(changed(stream));
    markSent(stream);
    EXPECT_FALSE(changed(stream));

    // With video they do.
    stream->setRequested(true, true, false);
    EXPECT_TRUE(changed(stream));
    markSent(stream);
    EXPECT_FALSE(changed(stream));
    // The quality set before video was requested is kept. It counts once video is on, as the next
    // edits show.
    EXPECT_EQ(2u, stream->getRequestedQuality());
    stream->setRequestedSize(320, 180);
    EXPECT_TRUE(changed(stream));
    markSent(stream);
    stream->setRequestedQuality(1);
    EXPECT_TRUE(changed(stream));
    markSent(stream);
    // Flipping only the third setRequested argument also counts as a change.
    stream->setRequested(true, true, true);
    EXPECT_TRUE(changed(stream));
}

TEST_F(MediaStreamTest, Annotation)
{
    // Not annotatable: switching on is refused and changes nothing.
    TestStream *plain = make(0, false);
    // The stream is not annotatable, so it refuses before asking the owner, and owner.requests
    // stays empty.
    EXPECT_FALSE(plain->requestAnnotation(true));
    EXPECT_FALSE(plain->isAnnotationRequested());
    EXPECT_TRUE(owner.requests.empty());

    TestStream *stream = make(0, true);
    EXPECT_TRUE(stream->requestAnnotation(true));
    // Both calls succeed, but the owner is asked only once.
    EXPECT_TRUE(stream->requestAnnotation(true)); // same value: no second request
    ASSERT_EQ(1u, owner.requests.size());
    EXPECT_TRUE(owner.requests[0].first);
    // The second value is the control flag, which requestAnnotation sends as false here.
    EXPECT_FALSE(owner.requests[0].second);

    // Drawing goes out only while the server confirms annotation.
    stream->setSessionHandle(0x100);
    // Handle 0x100 is the only one with a whiteboard sender in Bridge. Annotation is requested but
    // not yet confirmed, so drawing is refused.
    EXPECT_FALSE(stream->applyLocalAction(nullptr, nullptr, nullptr));
    stream->setAnnotating(true);
    EXPECT_TRUE(stream->applyLocalAction(nullptr, nullptr, nullptr));
    // The count of 1 shows that only the confirmed call reached the bridge.
    EXPECT_EQ(1, bridge.whiteboardTx.actions);
    // Confirmed off: the request goes too.
    stream->setAnnotating(false);
    EXPECT_FALSE(stream->isAnnotationRequested());
    EXPECT_FALSE(stream->applyLocalAction(nullptr, nullptr, nullptr));

    // Without a media session the request fails.
    owner.hasSession = false;
    // The owner reports no session, so the request fails. open is 0, which shows every whiteboard
    // lookup made above was released.
    EXPECT_FALSE(stream->requestAnnotation(true));
    EXPECT_EQ(0, bridge.open);
}

TEST_F(MediaStreamTest, BridgeOperationsWithoutHandleDoNothing)
{
    // No session handle is ever set on this stream. Each bridge operation below must return its
    // empty result, and lookups must stay 0.
    TestStream *stream = make(0, true, true);
    stream->setRemoteControl(true);
    stream->setAnnotating(true);
    stream->detachDisplay();
    // The format is still stored without a handle, as getFormat returning 0 below shows.
    stream->setFormat(0);
    EXPECT_EQ(0, stream->getSurface(nullptr, 1, 2, 3));
    RemoteInputRecord key{};
    EXPECT_FALSE(stream->sendInputEvent(key));
    uint8_t bytes[4] = {};
    EXPECT_FALSE(stream->sendInputData(bytes, sizeof bytes));
    stream->acceptVisitor(nullptr, nullptr, nullptr);
    EXPECT_FALSE(stream->applyLocalAction(nullptr, nullptr, nullptr));
    EXPECT_EQ(0, bridge.lookups);
    EXPECT_EQ(0, stream->getFormat());

    // No bridge at all: the same.
    TestStream *alone = make(0, true, true, false);
    // With no bridge, setting a handle looks nothing up, and getSurface falls back to 0.
    alone->setSessionHandle(0x100);
    EXPECT_EQ(0, alone->getSurface(nullptr, 1, 2, 3));
    EXPECT_EQ(0, bridge.lookups);
}

TEST_F(MediaStreamTest, DisplayFollowsTheSessionHandle)
{
    TestStream *stream = make(0);
    // A new stream starts at format 1, which the first "attach 1" below carries.
    EXPECT_EQ(1, stream->getFormat());
    stream->setSessionHandle(0x100);
    EXPECT_EQ(0x100u, stream->m_sessionHandle);
    // Setting a handle attaches the stream itself to that session's receiver as its display.
    EXPECT_EQ(static_cast<RxVideoDisplay *>(stream), bridge.rx1.display);
    // While the stream is attached, setFormat re-attaches at the new format ("attach 0"). The
    // later move to 0x200 then detaches rx1 at that format ("detach 0").
    stream->setFormat(0);
    stream->setSessionHandle(0x200);
    EXPECT_EQ(nullptr, bridge.rx1.display);
    EXPECT_EQ(static_cast<RxVideoDisplay *>(stream), bridge.rx2.display);
    EXPECT_EQ((std::vector<std::string>{"attach 1", "attach 0", "detach 0"}), bridge.rx1.calls);
    // getSurface forwards to the attached receiver and returns its answer, 7, recorded as "surface
    // 90000 640x360".
    EXPECT_EQ(7, stream->getSurface(nullptr, 90000, 640, 360));
    stream->detachDisplay();
    EXPECT_EQ((std::vector<std::string>{"attach 0", "surface 90000 640x360", "detach 0"}), bridge.rx2.calls);
    // A handle the bridge does not know: looked up and released, nothing else.
    stream->setSessionHandle(0x300);
    // Handle 0x300 is unknown. The lookup returns null and is still released, and with nothing
    // attached getSurface returns 0.
    EXPECT_EQ(0, bridge.open);
    EXPECT_EQ(0, stream->getSurface(nullptr, 0, 1, 1));
    stream->setSessionHandle(0x100);
    // Back on 0x100, the visitor reaches the whiteboard receiver once. open returns to 0
    // afterwards.
    stream->acceptVisitor(nullptr, nullptr, nullptr);
    EXPECT_EQ(1, bridge.whiteboardRx.visits);
    EXPECT_EQ(0, bridge.open);
}

TEST_F(MediaStreamTest, InputOnlyForAControllableStreamUnderRemoteControl)
{
    RemoteInputRecord key{};
    key.kind = RemoteInputRecord::KEY_DOWN;
    key.virtualKey = 0x41;
    uint8_t bytes[3] = {1, 2, 3};

    // This stream is not controllable. Remote control being on does not let input through.
    TestStream *viewOnly = make(0, false, false);
    viewOnly->setSessionHandle(0x100);
    viewOnly->setRemoteControl(true);
    EXPECT_FALSE(viewOnly->sendInputEvent(key));
    EXPECT_FALSE(viewOnly->sendInputData(bytes, sizeof bytes));

    TestStream *controllable = make(0, false, true);
    controllable->setSessionHandle(0x200);
    EXPECT_FALSE(controllable->sendInputEvent(key)); // not under remote control yet
    controllable->setRemoteControl(true);
    EXPECT_TRUE(controllable->sendInputEvent(key));
    EXPECT_TRUE(controllable->sendInputData(bytes, sizeof bytes));
    // Null data with a nonzero length is refused before the bridge; rx2 records no "data 4".
    EXPECT_FALSE(controllable->sendInputData(nullptr, 4));
    // "attach 1" comes from setSessionHandle, followed by exactly one key and one data call.
    EXPECT_EQ((std::vector<std::string>{"attach 1", "key 65", "data 3"}), bridge.rx2.calls);
    EXPECT_EQ(0, bridge.open);
}

TEST_F(MediaStreamTest, DumpAndEvents)
{
    // Layouts 0x14 show in the dump as "14". Annotatable is set and controllable is not, matching
    // the dump's flags line.
    TestStream *stream = make(0x14, true, false);
    StringWriter writer;
    stream->writeDebug(writer);
    StringWriter ownerText;
    // The owner pointer is printed with the same %p formatting, so the expected text matches
    // whatever address the fixture has.
    ownerText.printf("%p", static_cast<void *>(&owner));
    EXPECT_EQ("Unprocessed events 0\n"
              "  Server object " +
                  ownerText.text +
                  " active guid 00000077-0000-0000-0000-000000000000\n"
                  "  Media stream 00000042-0000-0000-0000-000000000000\n"
                  "  Controllable 0; annotatable 1\n"
                  "  Media types:\n"
                  "    Audio\n"
                  "    Video (layouts: 14)\n",
              writer.text);
    EXPECT_EQ("MediaStream", stream->getModelName());
    // No events are queued, so popEvent gives null. A stream built this way is not local.
    EXPECT_EQ(nullptr, stream->popEvent());
    EXPECT_FALSE(stream->isLocal());
}

} // namespace
