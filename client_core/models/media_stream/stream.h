#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client_core/models/base/model.h"
#include "client_core/models/media_stream/whiteboard_interface.h"
#include "client_core/wq_control/media_session/media_factory.h"
#include "client_core/wq_control/streams/stream_records.h"
#include "common/wq_random/wq_guid.h"
#include "protocols/wq_media_messages_v2/records.h"

namespace whiteboard {
class ClientModel;
} // namespace whiteboard

namespace ClientCore {
namespace Models {

class MediaStream;

// The server object (call or endpoint) a stream belongs to, as far as the
// stream needs it: the annotation request goes through its media session.
class MediaStreamOwner {
public:
    // Without the events mutex. False when the owner has no media session.
    virtual bool setStreamAnnotation(MediaStream *stream, bool annotation, bool control) = 0;

protected:
    ~MediaStreamOwner() = default;
};

// What this client wants to receive of one stream. The three flags map
// onto the stream request's audio, video and whiteboard media; quality is
// the request's layout number.
struct MediaStreamSettings {
    uint8_t active;
    uint8_t video;
    uint32_t width;
    uint32_t height;
    uint32_t quality;
    uint8_t flag;
};

// How a server object makes a stream: its owner (no reference), the active
// GUID under which it was advertised (nil: none), what was advertised, and
// the media bridge the display operations look the stream up in (may be
// null: then they do nothing).
struct MediaStreamCreation {
    MediaStreamOwner *owner;
    WqGuid ownerGuid;
    WqMediaMessagesV2::AdvertisedStream description;
    Media::MediaFactoryInterface *mediaFactory;
};

// Layout bit of a stream that can be shown in portrait.
constexpr uint32_t MEDIA_STREAM_LAYOUT_PORTRAIT = 0x10;

// One stream the server advertises for a call or an endpoint: what it
// carries, what this client wants of it, its annotation state, and the
// display record the bridge's receive object draws into. The server object
// creates it through the shell's factory (which supplies eventsPending,
// referenced and released) and drops it when the stream is no longer
// advertised.
//
// Threads: the settings are written on the GUI thread and read by the
// server object, both under the events mutex (the setters take it). The
// bridge operations run on the GUI thread; each lookup holds the bridge's
// media lock until its release.
class MediaStream : public Model, public Media::RxVideoDisplay, public WhiteboardInterface {
public:
    // The caller holds the events mutex.
    MediaStream(UserModelsBase *user, const MediaStreamCreation &creation);
    ~MediaStream() override;

    void writeDebug(TextWriter &writer) override;
    const std::string &getModelName() const override;

    // MediaStream defines no events of its own.
    ModelEventBase *popEvent();

    // What was advertised.
    const WqGuid &getGuid() const { return m_description.guid; }
    const WqGuid &getOwnerGuid() const { return m_ownerGuid; }
    const WqMediaMessagesV2::AdvertisedStream &getDescription() const { return m_description; }
    MediaStreamOwner *getServerObject() const { return m_serverObject; }
    bool hasAudio() const { return m_description.audio; }
    bool hasVideo() const { return m_description.video; }
    bool hasWhiteboard() const { return m_description.whiteboard; }
    bool hasAnnotatedVideo() const { return m_description.annotatedVideo; }
    uint32_t getVideoLayouts() const { return m_description.layouts; }
    bool isControllable() const { return m_description.controllable; }
    bool isAnnotatable() const { return m_description.annotatable; }
    bool isLocal() const { return false; }
    // Events mutex. A new advertisement of the same stream; the owner GUID
    // stays.
    void setDescription(const WqMediaMessagesV2::AdvertisedStream &description);

    bool isAnnotationRequested() const { return m_annotationRequested; }
    bool isAnnotating() const { return m_annotating; }
    // The quality of the last request sent.
    uint32_t getRequestedQuality();
    // Requested active, video or the flag.
    bool isRequested();

    // GUI thread; they go with the server object's next stream request.
    void setRequested(bool active, bool video, bool flag);
    void setRequestedSize(uint32_t width, uint32_t height);
    void setRequestedQuality(uint32_t quality);

    // Events mutex. The request for the current settings: size and quality
    // only with video, and quality 3 asked as 4 for a portrait size of a
    // stream that offers the portrait layout.
    void buildStreamRequest(WqControl::StreamRequest *out);
    // Events mutex. Whether the settings differ from those last sent (size
    // and quality count only with video).
    bool requestChanged();
    MediaStreamSettings getRequestedSettings();
    void markRequestSent(const MediaStreamSettings &sent);

    // GUI thread. Asks the owner's media session to start or stop
    // annotating; true at once when nothing changes, false for switching
    // on a stream that is not annotatable or without a media session.
    bool requestAnnotation(bool on);
    // The server object's pop: the annotation state the server confirmed;
    // switching off also withdraws this client's request.
    void setAnnotating(bool annotating);

    // Bridge operations, GUI thread. Each does nothing (0, false) without
    // a session handle or when the lookup finds nothing.
    void setSessionHandle(Media::SessionHandle handle);
    void detachDisplay();
    void setFormat(int format);
    int getSurface(void *surface, uint64_t mediaTime, uint32_t width, uint32_t height);
    // Input reaches the far end only while the user has put a controllable
    // stream under remote control; false when it was not forwarded.
    void setRemoteControl(bool on) { m_remoteControl = on; }
    bool isUnderRemoteControl() const { return m_remoteControl; }
    bool sendInputEvent(const Media::RemoteInputRecord &record);
    bool sendInputData(const uint8_t *data, uint32_t length);
    void acceptVisitor(whiteboard::PathVisitor *visitor, void *argument1, void *argument2) override;
    bool applyLocalAction(const whiteboard::LocalAction *action, void *argument1, void *argument2) override;

    // The shell's whiteboard drawing, released with the stream.
    void setWhiteboard(std::shared_ptr<whiteboard::ClientModel> model) { m_whiteboard = std::move(model); }
    const std::shared_ptr<whiteboard::ClientModel> &getWhiteboard() const { return m_whiteboard; }
    int getFormat() const { return m_format; }

private:
    bool inputAllowed() const;

    std::shared_ptr<whiteboard::ClientModel> m_whiteboard;
    WqMediaMessagesV2::AdvertisedStream m_description;
    bool m_annotationRequested;
    bool m_annotating;
    int m_format;
    MediaStreamSettings m_requested;
    MediaStreamSettings m_lastSent;
    MediaStreamOwner *const m_serverObject;
    const WqGuid m_ownerGuid;
    Media::MediaFactoryInterface *const m_mediaFactory;
    bool m_remoteControl;
};

} // namespace Models
} // namespace ClientCore
