/*
 * Models one advertised stream of a call. It keeps the description, the settings the GUI requests
 * and the settings last sent, and those two are compared under the events mutex to decide whether
 * a new stream request is due. Display, remote input and whiteboard calls each look up the
 * session's bridge object from the media factory, use it, and release it through withBridgeObject.
 * Annotation is tracked twice: once as requested from the server and once as actually active.
 */
#include "client_core/models/media_stream/stream.h"

#include "common/text_utils/wq_printf/text_writer.h"
#include "common/text_utils/wq_printf/wq_printf.h"

namespace ClientCore {
namespace Models {

namespace {

// These are layout values. buildStreamRequest replaces the first with the second for a tall
// requested size.
constexpr uint32_t QUALITY_LANDSCAPE_HIGH = 3;
constexpr uint32_t QUALITY_PORTRAIT_HIGH = 4;

// Looks up one of the session's bridge objects, runs use on it and
// releases the lookup, found or not, on this thread.
template <typename Lookup, typename Use>
auto withBridgeObject(Media::MediaFactoryInterface *factory, Lookup lookup, Use use) -> decltype(use(lookup()))
{
    auto *object = lookup();
    // A failed lookup is still paired with a release, so every lookup gets exactly one
    // releaseStream call.
    if (object == nullptr) {
        factory->releaseStream(nullptr);
        // The result is value-initialised, so a missing object yields false or 0 to the callers.
        return decltype(use(object))();
    }
    auto result = use(object);
    factory->releaseStream(object);
    return result;
}

} // namespace

MediaStream::MediaStream(UserModelsBase *user, const MediaStreamCreation &creation)
    : Model(user, false), m_description(creation.description), m_annotationRequested(false), m_annotating(false),
      m_format(Media::DISPLAY_FORMAT_YUV420), m_requested{}, m_lastSent{}, m_serverObject(creation.owner),
      m_ownerGuid(creation.ownerGuid), m_mediaFactory(creation.mediaFactory), m_remoteControl(false)
{
}

MediaStream::~MediaStream() = default;

const std::string &MediaStream::getModelName() const
{
    static const std::string name = "MediaStream";
    return name;
}

ModelEventBase *MediaStream::popEvent()
{
    m_user->lockEvents(__FILE__, __LINE__);
    ModelEventBase *event = Model::popEvent();
    m_user->unlockEvents(__FILE__, __LINE__);
    return event;
}

void MediaStream::writeDebug(TextWriter &writer)
{
    Model::writeDebug(writer);
    writer.printf("  Server object %p active guid %G\n", static_cast<void *>(m_serverObject), &m_ownerGuid);
    writer.printf("  Media stream %G\n", &m_description.guid);
    writer.printf("  Controllable %u; annotatable %u\n", static_cast<unsigned>(m_description.controllable),
                  static_cast<unsigned>(m_description.annotatable));
    writer.printf("  Media types:\n");
    if (m_description.audio)
        writer.printf("    Audio\n");
    if (m_description.video)
        writer.printf("    Video (layouts: %x)\n", m_description.layouts);
    if (m_description.whiteboard)
        writer.printf("    Whiteboard\n");
    if (m_description.annotatedVideo)
        writer.printf("    Annotated video\n");
}

void MediaStream::setDescription(const WqMediaMessagesV2::AdvertisedStream &description)
{
    assertEventsLocked();
    // The whole description is replaced, including the layouts and the controllable and
    // annotatable flags that later checks read.
    m_description = description;
}

uint32_t MediaStream::getRequestedQuality()
{
    m_user->lockEvents(__FILE__, __LINE__);
    // This returns the quality last sent, not the one currently requested.
    uint32_t quality = m_lastSent.quality;
    m_user->unlockEvents(__FILE__, __LINE__);
    return quality;
}

bool MediaStream::isRequested()
{
    m_user->lockEvents(__FILE__, __LINE__);
    // Size and quality alone do not make a stream requested. Only the three flags do.
    bool requested = m_requested.active != 0 || m_requested.video != 0 || m_requested.flag != 0;
    m_user->unlockEvents(__FILE__, __LINE__);
    return requested;
}

void MediaStream::setRequested(bool active, bool video, bool flag)
{
    m_user->lockEvents(__FILE__, __LINE__);
    m_requested.active = active;
    m_requested.video = video;
    m_requested.flag = flag;
    m_user->unlockEvents(__FILE__, __LINE__);
}

void MediaStream::setRequestedSize(uint32_t width, uint32_t height)
{
    m_user->lockEvents(__FILE__, __LINE__);
    m_requested.width = width;
    m_requested.height = height;
    m_user->unlockEvents(__FILE__, __LINE__);
}

void MediaStream::setRequestedQuality(uint32_t quality)
{
    m_user->lockEvents(__FILE__, __LINE__);
    m_requested.quality = quality;
    m_user->unlockEvents(__FILE__, __LINE__);
}

void MediaStream::buildStreamRequest(WqControl::StreamRequest *out)
{
    assertEventsLocked();
    *out = WqControl::StreamRequest{};
    out->guid = m_description.guid;
    out->audio = m_requested.active != 0;
    out->video = m_requested.video != 0;
    out->whiteboard = m_requested.flag != 0;
    if (m_requested.video == 0)
        return;
    out->width = m_requested.width;
    out->height = m_requested.height;
    out->layout = m_requested.quality;
    // Example: quality 3 with 720x1280 requested on a stream that advertises portrait gives layout
    // 4. The same request at 1280x720, or on a stream without portrait, keeps layout 3.
    if (m_requested.quality == QUALITY_LANDSCAPE_HIGH && m_requested.height > m_requested.width &&
        (m_description.layouts & MEDIA_STREAM_LAYOUT_PORTRAIT) != 0)
        out->layout = QUALITY_PORTRAIT_HIGH;
}

bool MediaStream::requestChanged()
{
    assertEventsLocked();
    // Any difference in the three flags counts as a change.
    if (m_requested.active != m_lastSent.active || m_requested.video != m_lastSent.video ||
        m_requested.flag != m_lastSent.flag)
        return true;
    // Without video, size and quality differences are ignored, so resizing a stream with video off
    // triggers no request.
    if (m_requested.video == 0)
        return false;
    return m_requested.width != m_lastSent.width || m_requested.height != m_lastSent.height ||
           m_requested.quality != m_lastSent.quality;
}

MediaStreamSettings MediaStream::getRequestedSettings()
{
    assertEventsLocked();
    // This returns a copy. markRequestSent stores what was sent, and requestChanged compares
    // against it.
    return m_requested;
}

void MediaStream::markRequestSent(const MediaStreamSettings &sent)
{
    assertEventsLocked();
    m_lastSent = sent;
}

bool MediaStream::requestAnnotation(bool on)
{
    // Asking for the state already requested returns true without contacting the server.
    if (on == m_annotationRequested)
        return true;
    // Turning annotation on is refused for a stream that is not annotatable. Turning it off always
    // proceeds.
    if (on && !m_description.annotatable)
        return false;
    // The request is recorded before the server check, so with no server object the state changes
    // but false is returned.
    m_annotationRequested = on;
    if (m_serverObject == nullptr)
        return false;
    return m_serverObject->setStreamAnnotation(this, on, false);
}

void MediaStream::setAnnotating(bool annotating)
{
    if (annotating == m_annotating)
        return;
    m_annotating = annotating;
    // When annotation ends, the request is cleared, so a later requestAnnotation(true) reaches the
    // server again.
    if (!annotating)
        m_annotationRequested = false;
}

void MediaStream::setSessionHandle(Media::SessionHandle handle)
{
    // The display is detached from the old session's receiver before the handle changes, so the
    // old receiver no longer draws into this stream.
    if (m_mediaFactory != nullptr && m_sessionHandle != 0) {
        Media::SessionHandle old = m_sessionHandle;
        withBridgeObject(
            m_mediaFactory, [&] { return m_mediaFactory->getRxVideo(old); },
            [&](Media::RxVideoInterface *rx) {
                rx->setDisplay(nullptr, m_format);
                return true;
            });
    }
    // The handle is stored even when it is 0 or there is no factory. The later bridge calls then
    // return early.
    m_sessionHandle = handle;
    if (m_mediaFactory != nullptr && handle != 0)
        withBridgeObject(
            m_mediaFactory, [&] { return m_mediaFactory->getRxVideo(handle); },
            [&](Media::RxVideoInterface *rx) {
                rx->setDisplay(this, m_format);
                return true;
            });
}

void MediaStream::detachDisplay()
{
    if (m_mediaFactory == nullptr || m_sessionHandle == 0)
        return;
    withBridgeObject(
        m_mediaFactory, [&] { return m_mediaFactory->getRxVideo(m_sessionHandle); },
        [&](Media::RxVideoInterface *rx) {
            rx->setDisplay(nullptr, m_format);
            return true;
        });
}

void MediaStream::setFormat(int format)
{
    wq_printf("Setting MediaStream format to %u\n", static_cast<unsigned>(format));
    // The format is stored first, so a later setSessionHandle attaches with it even when there is
    // no session yet.
    m_format = format;
    if (m_mediaFactory == nullptr || m_sessionHandle == 0)
        return;
    withBridgeObject(
        m_mediaFactory, [&] { return m_mediaFactory->getRxVideo(m_sessionHandle); },
        [&](Media::RxVideoInterface *rx) {
            rx->setDisplay(this, format);
            return true;
        });
}

int MediaStream::getSurface(void *surface, uint64_t mediaTime, uint32_t width, uint32_t height)
{
    if (m_mediaFactory == nullptr || m_sessionHandle == 0)
        return 0;
    // This returns 0 when there is no session or the receiver cannot be found.
    return withBridgeObject(
        m_mediaFactory, [&] { return m_mediaFactory->getRxVideo(m_sessionHandle); },
        [&](Media::RxVideoInterface *rx) { return rx->getSurface(surface, mediaTime, width, height); });
}

bool MediaStream::inputAllowed() const
{
    // Remote input needs all four: remote control, a controllable stream, a factory and a session.
    return m_remoteControl && m_description.controllable && m_mediaFactory != nullptr && m_sessionHandle != 0;
}

bool MediaStream::sendInputEvent(const Media::RemoteInputRecord &record)
{
    if (!inputAllowed())
        return false;
    return withBridgeObject(
        m_mediaFactory, [&] { return m_mediaFactory->getRxVideo(m_sessionHandle); },
        [&](Media::RxVideoInterface *rx) {
            rx->sendRemoteInput(record);
            return true;
        });
}

bool MediaStream::sendInputData(const uint8_t *data, uint32_t length)
{
    // Null data is refused. length is passed on unchecked.
    if (!inputAllowed() || data == nullptr)
        return false;
    return withBridgeObject(
        m_mediaFactory, [&] { return m_mediaFactory->getRxVideo(m_sessionHandle); },
        [&](Media::RxVideoInterface *rx) {
            rx->sendRemoteInputData(data, length);
            return true;
        });
}

void MediaStream::acceptVisitor(whiteboard::PathVisitor *visitor, void *argument1, void *argument2)
{
    if (m_mediaFactory == nullptr || m_sessionHandle == 0)
        return;
    // Reading the whiteboard paths does not depend on annotation state.
    withBridgeObject(
        m_mediaFactory, [&] { return m_mediaFactory->getRxWhiteboard(m_sessionHandle); },
        [&](Media::RxWhiteboardInterface *rx) {
            rx->acceptVisitor(visitor, argument1, argument2);
            return true;
        });
}

bool MediaStream::applyLocalAction(const whiteboard::LocalAction *action, void *argument1, void *argument2)
{
    // Local drawing is sent only while annotation is active, not merely requested.
    if (!m_annotating || m_mediaFactory == nullptr || m_sessionHandle == 0)
        return false;
    return withBridgeObject(
        m_mediaFactory, [&] { return m_mediaFactory->getTxWhiteboard(m_sessionHandle); },
        [&](Media::TxWhiteboardInterface *tx) {
            tx->applyLocalAction(action, argument1, argument2);
            return true;
        });
}

} // namespace Models
} // namespace ClientCore
