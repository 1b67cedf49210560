/*
 * Helpers over media stream records: equality tests, lookups by GUID, conversions between the
 * version 1 and version 2 forms, and filtering of a back-channel advertisement against the far
 * end's advertisement. Every loop clamps the record's count to its array's capacity with bounded,
 * so an oversized count reads only the first capacity entries. The functions keep no state, take
 * records by const reference, and return new records or pointers into the given ones.
 */
#include "client_core/wq_control/streams/stream_records.h"

namespace ClientCore {
namespace WqControl {

namespace {

bool sameGuid(const WqGuid &a, const WqGuid &b)
{
    return wq_guid_equal(&a, &b);
}

// Compares every advertised field except the GUID, which the callers have already matched.
bool sameStream(const WqMediaMessagesV2::AdvertisedStream &a, const WqMediaMessagesV2::AdvertisedStream &b)
{
    return a.type == b.type && a.audio == b.audio && a.video == b.video && a.whiteboard == b.whiteboard &&
           a.annotatedVideo == b.annotatedVideo && a.layouts == b.layouts && a.controllable == b.controllable &&
           a.annotatable == b.annotatable;
}

bool sameMedia(const WqMediaMessagesV2::SelectedMedia &a, const WqMediaMessagesV2::SelectedMedia &b)
{
    // A multiplex id counts only for a present medium. Two absent media with ids 3 and 7 are
    // equal; two present ones with those ids are not.
    return a.present == b.present && (!a.present || a.multiplexId == b.multiplexId);
}

bool sameConfiguration(const WqMediaMessages::SelectedStreamConfiguration &a,
                       const WqMediaMessages::SelectedStreamConfiguration &b)
{
    // Compares display size, aspect size, layout and media-info flags.
    return a.displayWidth == b.displayWidth && a.displayHeight == b.displayHeight && a.aspectWidth == b.aspectWidth &&
           a.aspectHeight == b.aspectHeight && a.layout == b.layout && a.mediaInfoFlags == b.mediaInfoFlags;
}

bool sameSelected(const WqMediaMessagesV2::SelectedStream &a, const WqMediaMessagesV2::SelectedStream &b)
{
    return sameConfiguration(a.configuration, b.configuration) && sameMedia(a.audio, b.audio) &&
           sameMedia(a.video, b.video) && sameMedia(a.whiteboard, b.whiteboard) &&
           sameMedia(a.annotatedVideo, b.annotatedVideo);
}

// Returns the smaller of the two: a count above capacity yields capacity, so loops never index
// past the array.
uint32_t bounded(uint32_t count, uint32_t capacity)
{
    return count < capacity ? count : capacity;
}

} // namespace

WqMediaMessages::SelectedStreamConfiguration requestedConfiguration(uint32_t width, uint32_t height, uint32_t layout,
                                                                    bool mediaInfo)
{
    WqMediaMessages::SelectedStreamConfiguration out{};
    out.displayWidth = width;
    // The aspect ratio is written as the display size itself. For example, 1280 x 720 gives aspect
    // 1280:720, not a reduced 16:9.
    out.aspectWidth = width;
    out.displayHeight = height;
    out.aspectHeight = height;
    out.layout = layout;
    out.mediaInfoFlags = mediaInfo ? 1 : 0;
    out.layoutVersion = CONFIGURATION_LAYOUT_VERSION;
    return out;
}

const WqMediaMessagesV2::AdvertisedStream *findAdvertisedStream(const WqMediaMessagesV2::StreamAdvertisement &a,
                                                                const WqGuid &guid)
{
    // Checked before scanning, so an entry whose own GUID is nil is never returned.
    if (wq_guid_null(&guid))
        return nullptr;
    for (uint32_t i = 0; i < bounded(a.count, WqMediaMessagesV2::V2_MAX_STREAMS); ++i)
        if (sameGuid(a.streams[i].guid, guid))
            return &a.streams[i];
    return nullptr;
}

const WqMediaMessagesV2::SelectedStream *findSelectedStream(const WqMediaMessagesV2::StreamSelection &s,
                                                            const WqGuid &guid)
{
    if (wq_guid_null(&guid))
        return nullptr;
    for (uint32_t i = 0; i < bounded(s.count, WqMediaMessagesV2::V2_MAX_STREAMS); ++i)
        if (sameGuid(s.streams[i].guid, guid))
            return &s.streams[i];
    return nullptr;
}

const WqMediaMessagesV2::BackChannelSelectedStream *
findBackChannelSelected(const WqMediaMessagesV2::BackChannelStreamSelection &s, const WqGuid &guid)
{
    // Matches on the referred far-end GUID of each back-channel entry.
    for (uint32_t i = 0; i < bounded(s.count, WqMediaMessagesV2::V2_MAX_BACK_CHANNEL_STREAMS); ++i)
        if (sameGuid(s.streams[i].referred, guid))
            return &s.streams[i];
    return nullptr;
}

bool sameAdvertisement(const WqMediaMessagesV2::StreamAdvertisement &a,
                       const WqMediaMessagesV2::StreamAdvertisement &b)
{
    // Counts must match first. Then each entry of a is looked up by GUID in b, so order does not
    // matter: a = [X, Y] equals b = [Y, X] when the X and Y entries agree.
    if (!sameGuid(a.call, b.call) || a.count != b.count)
        return false;
    for (uint32_t i = 0; i < bounded(a.count, WqMediaMessagesV2::V2_MAX_STREAMS); ++i) {
        const WqMediaMessagesV2::AdvertisedStream *other = nullptr;
        // The inner loop stops at the first entry of b with the GUID.
        for (uint32_t j = 0; j < bounded(b.count, WqMediaMessagesV2::V2_MAX_STREAMS) && other == nullptr; ++j)
            if (sameGuid(a.streams[i].guid, b.streams[j].guid))
                other = &b.streams[j];
        if (other == nullptr || !sameStream(a.streams[i], *other))
            return false;
    }
    return true;
}

bool sameSelection(const WqMediaMessagesV2::StreamSelection &a, const WqMediaMessagesV2::StreamSelection &b)
{
    if (!sameGuid(a.call, b.call) || a.count != b.count)
        return false;
    for (uint32_t i = 0; i < bounded(a.count, WqMediaMessagesV2::V2_MAX_STREAMS); ++i) {
        const WqMediaMessagesV2::SelectedStream *other = nullptr;
        for (uint32_t j = 0; j < bounded(b.count, WqMediaMessagesV2::V2_MAX_STREAMS) && other == nullptr; ++j)
            if (sameGuid(a.streams[i].guid, b.streams[j].guid))
                other = &b.streams[j];
        if (other == nullptr || !sameSelected(a.streams[i], *other))
            return false;
    }
    return true;
}

bool sameBackChannelAdvertisement(const WqMediaMessagesV2::BackChannelStreamAdvertisement &a,
                                  const WqMediaMessagesV2::BackChannelStreamAdvertisement &b)
{
    if (!sameGuid(a.call, b.call) || a.count != b.count)
        return false;
    // Entries are compared position by position here, so the same entries in another order are not
    // equal.
    for (uint32_t i = 0; i < bounded(a.count, WqMediaMessagesV2::V2_MAX_BACK_CHANNEL_STREAMS); ++i)
        if (!sameGuid(a.streams[i].referred, b.streams[i].referred) ||
            a.streams[i].annotation != b.streams[i].annotation || a.streams[i].control != b.streams[i].control)
            return false;
    return true;
}

WqMediaMessages::ClientStreamAdvertisement toVersion1(const WqMediaMessagesV2::StreamAdvertisement &advertisement)
{
    WqMediaMessages::ClientStreamAdvertisement out{};
    out.destination = advertisement.call;
    // All three media entries are cleared first so that any one no entry fills stays cleared.
    WqMediaMessages::clearMediaEntry(&out.mainAudio);
    WqMediaMessages::clearMediaEntry(&out.mainVideo);
    WqMediaMessages::clearMediaEntry(&out.extendedVideo);
    for (uint32_t i = 0; i < bounded(advertisement.count, WqMediaMessagesV2::V2_MAX_STREAMS); ++i) {
        const WqMediaMessagesV2::AdvertisedStream &s = advertisement.streams[i];
        // A main entry with both audio and video fills mainAudio and mainVideo with its GUID;
        // entries of types other than main and extended are ignored.
        if (s.type == WqMediaMessagesV2::STREAM_TYPE_MAIN) {
            if (s.audio)
                out.mainAudio.guid = s.guid;
            if (s.video) {
                out.mainVideo.guid = s.guid;
                out.mainVideo.layouts = s.layouts;
            }
        } else if (s.type == WqMediaMessagesV2::STREAM_TYPE_EXTENDED) {
            out.extendedVideo.guid = s.guid;
            out.extendedVideo.layouts = s.layouts;
        }
    }
    return out;
}

WqMediaMessages::StreamSelection toVersion1(const WqMediaMessagesV2::StreamSelection &selection)
{
    WqMediaMessages::StreamSelection out;
    out.source = selection.call;
    // Entries beyond the version 1 limit are dropped.
    uint32_t count = bounded(selection.count, WqMediaMessages::MEDIA_MAX_SELECTED_STREAMS);
    for (uint32_t i = 0; i < count; ++i) {
        const WqMediaMessagesV2::SelectedStream &s = selection.streams[i];
        out.streams[i].guid = s.guid;
        out.streams[i].configuration = s.configuration;
        // For example, audio absent and video present with id 2 gives 2; neither present gives 0.
        out.streams[i].multiplexId = s.audio.present ? s.audio.multiplexId
                                     : s.video.present ? s.video.multiplexId
                                                       : 0;
    }
    out.count = count;
    return out;
}

WqMediaMessagesV2::StreamSelection fromVersion1(const WqMediaMessages::StreamSelection &selection)
{
    WqMediaMessagesV2::StreamSelection out;
    out.call = selection.source;
    uint32_t count = bounded(selection.count, WqMediaMessages::MEDIA_MAX_SELECTED_STREAMS);
    for (uint32_t i = 0; i < count; ++i) {
        WqMediaMessagesV2::SelectedStream &s = out.streams[i];
        s.guid = selection.streams[i].guid;
        s.configuration = selection.streams[i].configuration;
        // Version 1 carries one id per stream, so audio and video both get that id.
        s.audio = {true, selection.streams[i].multiplexId};
        s.video = {true, selection.streams[i].multiplexId};
    }
    out.count = count;
    return out;
}

WqMediaMessagesV2::BackChannelStreamAdvertisement
filterBackChannel(const WqMediaMessagesV2::BackChannelStreamAdvertisement &requested,
                  const WqMediaMessagesV2::StreamAdvertisement &farEnd)
{
    WqMediaMessagesV2::BackChannelStreamAdvertisement out;
    out.call = requested.call;
    for (uint32_t i = 0; i < bounded(requested.count, WqMediaMessagesV2::V2_MAX_BACK_CHANNEL_STREAMS); ++i) {
        const WqMediaMessagesV2::BackChannelStream &entry = requested.streams[i];
        // Entries naming a stream that the far end does not advertise are skipped.
        const WqMediaMessagesV2::AdvertisedStream *stream = findAdvertisedStream(farEnd, entry.referred);
        if (stream == nullptr)
            continue;
        // For example, an entry asking for annotation and control on a stream that is annotatable
        // but not controllable is kept with annotation only. On a stream that is neither, it is
        // dropped.
        bool annotation = entry.annotation && stream->annotatable;
        bool control = entry.control && stream->controllable;
        if (!annotation && !control)
            continue;
        // Kept entries are packed from the front, in requested order.
        out.streams[out.count++] = {entry.referred, annotation, control};
    }
    return out;
}

} // namespace WqControl
} // namespace ClientCore
