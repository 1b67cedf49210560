/*
 * Runs libpulse requests synchronously over one threaded main loop. connect starts the loop and
 * blocks until the context is ready. Each of list, info and default_name takes the loop lock and
 * issues a request; its callback fills a request struct on the caller's stack and signals the
 * loop, and the caller waits in finish until the operation ends. The state callback also signals
 * the loop, so a context that dies wakes every waiter, which then gives up. finish expects the
 * loop lock to be held already, as the three helpers arrange.
 */
#include "platform/audio_endpoint/pulse/pulse_connection.h"

namespace {

// Wakes any thread in pa_threaded_mainloop_wait on each context state change. The wait loop in
// connect relies on it to see the context become ready or fail, and finish relies on it to see a
// context that died.
void context_state_changed(pa_context *context, void *userdata)
{
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(userdata), 0);
}

struct ListRequest {
    pa_threaded_mainloop *loop;
    std::vector<PulseEndpointInfo> *endpoints;
    bool failed = false;
};

// Shared by sink and source replies, since both info structs carry these fields. libpulse calls it
// once per endpoint with eol 0, then once more with eol positive at the end, or negative on error;
// only the error marks the request failed. Null strings become empty, so a missing description
// later reads as none.
template <typename Info> void take_info(ListRequest *request, const Info *info, int eol)
{
    if (eol < 0)
        request->failed = true;
    if (eol != 0 || !info)
        return;
    PulseEndpointInfo endpoint;
    endpoint.name = info->name ? info->name : "";
    endpoint.description = info->description ? info->description : "";
    endpoint.index = info->index;
    endpoint.spec = info->sample_spec;
    endpoint.flags = info->flags;
    endpoint.volume = info->volume;
    endpoint.mute = info->mute != 0;
    endpoint.volume_steps = info->n_volume_steps;
    request->endpoints->push_back(endpoint);
}

void sink_listed(pa_context *, const pa_sink_info *info, int eol, void *userdata)
{
    take_info(static_cast<ListRequest *>(userdata), info, eol);
}

void source_listed(pa_context *, const pa_source_info *info, int eol, void *userdata)
{
    take_info(static_cast<ListRequest *>(userdata), info, eol);
}

struct ServerRequest {
    std::string sink;
    std::string source;
    bool answered = false;
};

// A null info means the request failed; answered then stays false, so default_name reports failure
// rather than an empty name.
void server_answered(pa_context *, const pa_server_info *info, void *userdata)
{
    auto *request = static_cast<ServerRequest *>(userdata);
    if (!info)
        return;
    request->answered = true;
    request->sink = info->default_sink_name ? info->default_sink_name : "";
    request->source = info->default_source_name ? info->default_source_name : "";
}

} // namespace

// Any failure before READY returns null, and dropping the only shared_ptr runs the destructor on
// whatever was built so far. A null server with NOAUTOSPAWN lets libpulse pick its usual server
// and never start one.
std::shared_ptr<PulseConnection> PulseConnection::connect()
{
    std::shared_ptr<PulseConnection> connection(new PulseConnection());
    connection->m_loop = pa_threaded_mainloop_new();
    if (!connection->m_loop)
        return nullptr;
    pa_proplist *properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Halyard");
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "phone");
    connection->m_context =
        pa_context_new_with_proplist(pa_threaded_mainloop_get_api(connection->m_loop), "Halyard", properties);
    pa_proplist_free(properties);
    if (!connection->m_context)
        return nullptr;
    pa_context_set_state_callback(connection->m_context, context_state_changed, connection->m_loop);
    if (pa_context_connect(connection->m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return nullptr;
    if (pa_threaded_mainloop_start(connection->m_loop) < 0)
        return nullptr;
    // pa_threaded_mainloop_wait releases this lock while it sleeps, which lets the loop thread
    // move the context through its connecting states. FAILED and TERMINATED are not good states
    // and end the wait with null.
    PulseLock lock(connection->m_loop);
    for (;;) {
        pa_context_state_t state = pa_context_get_state(connection->m_context);
        if (state == PA_CONTEXT_READY)
            return connection;
        if (!PA_CONTEXT_IS_GOOD(state))
            return nullptr;
        pa_threaded_mainloop_wait(connection->m_loop);
    }
}

// The loop is stopped first so that no callback runs while the context is torn down. The state
// callback is cleared before the loop that is its userdata is freed.
PulseConnection::~PulseConnection()
{
    if (m_loop)
        pa_threaded_mainloop_stop(m_loop);
    if (m_context) {
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
    }
    if (m_loop)
        pa_threaded_mainloop_free(m_loop);
}

bool PulseConnection::alive()
{
    PulseLock lock(m_loop);
    return pa_context_get_state(m_context) == PA_CONTEXT_READY;
}

// Returns true only for an operation that reached DONE. A cancelled operation gives false, and so
// does a context that leaves READY mid-wait. The wait can't hang on a dead server because
// context_state_changed signals the loop.
bool PulseConnection::finish(pa_operation *operation)
{
    if (!operation)
        return false;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
        if (pa_context_get_state(m_context) != PA_CONTEXT_READY) {
            pa_operation_cancel(operation);
            pa_operation_unref(operation);
            return false;
        }
        pa_threaded_mainloop_wait(m_loop);
    }
    bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    return done;
}

// Operation callbacks must wake the waiting thread: each one ends by
// signalling the loop, which the wrappers below do for the info callbacks.
namespace {
// Wraps the info-list callbacks so that the final call, with eol nonzero, wakes finish; per-item
// calls only collect.
template <typename Info> struct Signalling {
    static void sink(pa_context *context, const pa_sink_info *info, int eol, void *userdata)
    {
        auto *request = static_cast<ListRequest *>(userdata);
        sink_listed(context, info, eol, userdata);
        if (eol)
            pa_threaded_mainloop_signal(request->loop, 0);
    }
    static void source(pa_context *context, const pa_source_info *info, int eol, void *userdata)
    {
        auto *request = static_cast<ListRequest *>(userdata);
        source_listed(context, info, eol, userdata);
        if (eol)
            pa_threaded_mainloop_signal(request->loop, 0);
    }
};
struct ServerSignal {
    ServerRequest request;
    pa_threaded_mainloop *loop;
};
void server_signalled(pa_context *context, const pa_server_info *info, void *userdata)
{
    auto *signal = static_cast<ServerSignal *>(userdata);
    server_answered(context, info, &signal->request);
    pa_threaded_mainloop_signal(signal->loop, 0);
}
} // namespace

// Endpoints are appended to the caller's vector, so it should start empty for a fresh list. An
// error reply mid-list still returns false even though the operation finished.
bool PulseConnection::list(EndpointDirection direction, std::vector<PulseEndpointInfo> *endpoints)
{
    PulseLock lock(m_loop);
    ListRequest request{m_loop, endpoints};
    pa_operation *operation =
        direction == ENDPOINT_RENDER
            ? pa_context_get_sink_info_list(m_context, Signalling<void>::sink, &request)
            : pa_context_get_source_info_list(m_context, Signalling<void>::source, &request);
    return finish(operation) && !request.failed;
}

// A by-name request yields at most one entry. An unknown name gives an error reply and no entry,
// so found stays empty and this returns false.
bool PulseConnection::info(EndpointDirection direction, const std::string &name, PulseEndpointInfo *endpoint)
{
    PulseLock lock(m_loop);
    std::vector<PulseEndpointInfo> found;
    ListRequest request{m_loop, &found};
    pa_operation *operation =
        direction == ENDPOINT_RENDER
            ? pa_context_get_sink_info_by_name(m_context, name.c_str(), Signalling<void>::sink, &request)
            : pa_context_get_source_info_by_name(m_context, name.c_str(), Signalling<void>::source, &request);
    if (!finish(operation) || found.empty())
        return false;
    *endpoint = found.front();
    return true;
}

// An empty default name, as a server with no sinks would report, counts as no default.
bool PulseConnection::default_name(EndpointDirection direction, std::string *name)
{
    PulseLock lock(m_loop);
    ServerSignal signal{ServerRequest(), m_loop};
    if (!finish(pa_context_get_server_info(m_context, server_signalled, &signal)) || !signal.request.answered)
        return false;
    *name = direction == ENDPOINT_RENDER ? signal.request.sink : signal.request.source;
    return !name->empty();
}
