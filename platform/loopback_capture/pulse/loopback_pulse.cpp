/*
 * Records the default PulseAudio sink's monitor source as float32 on a threaded mainloop that each
 * open stream owns. Every libpulse call is made under the mainloop lock. Callbacks run on the
 * mainloop thread, store their answers in PulseLoopback and signal; OpenLocked and Await wait on
 * that signal in loops that recheck state. Open first asks for the default sink's name, then that
 * sink's monitor and sample spec, then connects the record stream. NextPacketSize and ReadPacket
 * take the lock briefly and never wait for data.
 */
#include "platform/loopback_capture/pulse/loopback_pulse.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace {

// The handle returned as the stream. It owns the loop, the context and the stream; answered and
// found are written by callbacks and read by the waiting thread, both under the mainloop lock.
struct PulseLoopback {
    pa_threaded_mainloop *loop = nullptr;
    pa_context *context = nullptr;
    pa_stream *stream = nullptr;
    uint32_t channels = 0;
    // Filled by the server queries.
    std::string default_sink;
    std::string monitor;
    pa_sample_spec spec{};
    bool answered = false;
    bool found = false;
};

// Wakes every thread blocked in pa_threaded_mainloop_wait; 0 means the callback does not wait for
// the waiter to accept.
void Signal(PulseLoopback *p) { pa_threaded_mainloop_signal(p->loop, 0); }

void ContextState(pa_context *, void *user) { Signal(static_cast<PulseLoopback *>(user)); }
void StreamState(pa_stream *, void *user) { Signal(static_cast<PulseLoopback *>(user)); }

void ServerInfo(pa_context *, const pa_server_info *info, void *user)
{
    PulseLoopback *p = static_cast<PulseLoopback *>(user);
    if (info && info->default_sink_name)
        p->default_sink = info->default_sink_name;
    p->answered = true;
    Signal(p);
}

// Called once for a matching sink with eol 0, then once more at the end of the list. Only the end
// call sets answered, so Await returns after any info has been stored; with no match, found stays
// false.
void SinkInfo(pa_context *, const pa_sink_info *info, int eol, void *user)
{
    PulseLoopback *p = static_cast<PulseLoopback *>(user);
    if (eol == 0 && info) {
        p->spec = info->sample_spec;
        p->monitor = info->monitor_source_name ? info->monitor_source_name : "";
        p->found = true;
        return;
    }
    p->answered = true;
    Signal(p);
}

// Waits (lock held) for an operation's answer; false when the context died.
bool Await(PulseLoopback *p, pa_operation *operation)
{
    if (!operation)
        return false;
    p->answered = false;
    // Wakeups also come from the state callbacks, so the loop rechecks answered and the context
    // state on each pass rather than waiting forever on a dead connection.
    while (!p->answered) {
        if (pa_context_get_state(p->context) != PA_CONTEXT_READY) {
            pa_operation_cancel(operation);
            pa_operation_unref(operation);
            return false;
        }
        pa_threaded_mainloop_wait(p->loop);
    }
    pa_operation_unref(operation);
    return true;
}

// Stops the loop thread first, so no callback runs during teardown and no lock is needed. Every
// member may still be null after a failed Open.
void Close(void *handle)
{
    PulseLoopback *p = static_cast<PulseLoopback *>(handle);
    if (!p)
        return;
    if (p->loop)
        pa_threaded_mainloop_stop(p->loop);
    if (p->stream) {
        pa_stream_disconnect(p->stream);
        pa_stream_unref(p->stream);
    }
    if (p->context) {
        pa_context_disconnect(p->context);
        pa_context_unref(p->context);
    }
    if (p->loop)
        pa_threaded_mainloop_free(p->loop);
    delete p;
}

// Connects and opens the stream; false on any failure (lock held).
bool OpenLocked(PulseLoopback *p, loopback_capture_format *format)
{
    pa_context_set_state_callback(p->context, ContextState, p);
    // NOAUTOSPAWN makes the connect fail when no server runs instead of starting one.
    if (pa_context_connect(p->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return false;
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(p->context);
        if (state == PA_CONTEXT_READY)
            break;
        if (!PA_CONTEXT_IS_GOOD(state))
            return false;
        pa_threaded_mainloop_wait(p->loop);
    }
    if (!Await(p, pa_context_get_server_info(p->context, ServerInfo, p)) || p->default_sink.empty())
        return false;
    if (!Await(p, pa_context_get_sink_info_by_name(p->context, p->default_sink.c_str(), SinkInfo, p)) || !p->found ||
        p->monitor.empty())
        return false;

    pa_sample_spec spec;
    spec.format = PA_SAMPLE_FLOAT32LE;
    spec.rate = p->spec.rate;
    // The channel count is clamped to 1..2: a 6-channel sink gives 2, and a reported 0 gives 1.
    spec.channels = static_cast<uint8_t>(std::min<uint32_t>(2, std::max<uint32_t>(1, p->spec.channels)));
    p->channels = spec.channels;
    p->stream = pa_stream_new(p->context, "loopback grab", &spec, nullptr);
    if (!p->stream)
        return false;
    pa_stream_set_state_callback(p->stream, StreamState, p);
    pa_buffer_attr attr;
    // Fields set to all ones ask the server for its defaults; only fragsize is chosen. At 48000 Hz
    // stereo, 10 ms is 480 frames of 8 bytes, or 3840 bytes.
    std::memset(&attr, 0xff, sizeof(attr));
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(10000, &spec));
    if (pa_stream_connect_record(p->stream, p->monitor.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) < 0)
        return false;
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(p->stream);
        if (state == PA_STREAM_READY)
            break;
        if (!PA_STREAM_IS_GOOD(state))
            return false;
        pa_threaded_mainloop_wait(p->loop);
    }
    const pa_buffer_attr *actual = pa_stream_get_buffer_attr(p->stream);
    format->sample_rate = spec.rate;
    format->channels = spec.channels;
    // The buffer's frames are maxlength divided by the frame size; when maxlength is left at the
    // default, one second of frames at the rate is reported.
    format->buffer_frames = actual && actual->maxlength != static_cast<uint32_t>(-1)
                                ? static_cast<uint32_t>(actual->maxlength / pa_frame_size(&spec))
                                : spec.rate;
    return true;
}

void *Open(void *, loopback_capture_format *format)
{
    PulseLoopback *p = new (std::nothrow) PulseLoopback();
    if (!p)
        return nullptr;
    p->loop = pa_threaded_mainloop_new();
    if (!p->loop || pa_threaded_mainloop_start(p->loop) < 0) {
        Close(p);
        return nullptr;
    }
    // The lock is held from context creation until OpenLocked returns, which
    // pa_threaded_mainloop_wait requires. Close is called only after unlocking, because it stops
    // the loop thread.
    pa_threaded_mainloop_lock(p->loop);
    p->context = pa_context_new(pa_threaded_mainloop_get_api(p->loop), "halyard loopback");
    const bool ok = p->context && OpenLocked(p, format);
    pa_threaded_mainloop_unlock(p->loop);
    if (!ok) {
        Close(p);
        return nullptr;
    }
    return p;
}

int NextPacketSize(void *handle)
{
    PulseLoopback *p = static_cast<PulseLoopback *>(handle);
    pa_threaded_mainloop_lock(p->loop);
    int frames = -1;
    // Returns -1 unless the stream is READY and the readable size is known. Bytes are divided by 4
    // per sample times the channel count: 3840 stereo bytes give 480 frames, and the result is
    // capped at 2^24 to fit an int.
    if (pa_stream_get_state(p->stream) == PA_STREAM_READY) {
        const size_t bytes = pa_stream_readable_size(p->stream);
        if (bytes != static_cast<size_t>(-1))
            frames = static_cast<int>(std::min<size_t>(bytes / (4u * p->channels), 1u << 24));
    }
    pa_threaded_mainloop_unlock(p->loop);
    return frames;
}

int ReadPacket(void *handle, float *data, int max_frames, uint32_t *flags)
{
    PulseLoopback *p = static_cast<PulseLoopback *>(handle);
    *flags = 0;
    pa_threaded_mainloop_lock(p->loop);
    const void *bytes = nullptr;
    size_t length = 0;
    int frames = -1;
    // Peek exposes the current fragment without copying. Length 0 means nothing is queued, so 0
    // frames are returned and nothing is dropped; a null pointer with a length is a hole. Dropping
    // discards the whole fragment, including frames cut by max_frames.
    if (pa_stream_get_state(p->stream) == PA_STREAM_READY && pa_stream_peek(p->stream, &bytes, &length) == 0) {
        const size_t frame_bytes = 4u * p->channels;
        frames = static_cast<int>(std::min<size_t>(length / frame_bytes, static_cast<size_t>(max_frames)));
        if (!bytes)
            *flags |= LOOPBACK_PACKET_SILENT; // a hole in the stream
        else
            std::memcpy(data, bytes, static_cast<size_t>(frames) * frame_bytes);
        if (length > 0)
            pa_stream_drop(p->stream);
    }
    pa_threaded_mainloop_unlock(p->loop);
    return frames;
}

// user is null; Open ignores it.
const loopback_capture_ops kOps = {Open, NextPacketSize, ReadPacket, Close, nullptr};

} // namespace

const loopback_capture_ops *loopback_capture_pulse_ops() { return &kOps; }
