/*
 * Implements the two ends of an audio connection and the index list a node keeps of its outputs.
 * audio_connect copies the consumer's owner and callbacks into the output end, and the producer's
 * user data and request callback into the input end, then links the two ends to each other.
 * audio_disconnect clears the same fields. Both write these copies under the output end's mutex,
 * and every producer-side call and audio_input_request reads them under that mutex, so a call sees
 * either the whole connection or none of it. State callbacks run outside the lock, once before
 * (phase 0) and once after (phase 1) each change.
 */
#include "media/audio/connection/audio_connection.h"

#include <cstring>

#include "media/media_common/assert/wq_media_assert.h"

namespace {
// Scoped holder of an output end's mutex: it locks on construction and unlocks on destruction, so
// every return path of the locked functions releases it. Copying is deleted so one lock is never
// released twice.
class OutputLock {
public:
    explicit OutputLock(audio_output *ao) : m_ao(ao) { platform_mutex_lock(m_ao->lock, nullptr); }
    ~OutputLock() { platform_mutex_unlock(m_ao->lock); }
    OutputLock(const OutputLock &) = delete;
    OutputLock &operator=(const OutputLock &) = delete;

private:
    audio_output *m_ao;
};

// Calls a side's optional state callback; a side that registered none is skipped.
void call_state(audio_state_fn state, void *user, int connecting, int phase)
{
    if (state != nullptr)
        state(user, connecting, phase);
}
} // namespace

void audio_output_init(audio_output *ao)
{
    // Zeroing leaves the end disconnected with every callback null, so pushes return false until
    // audio_connect fills them. The owner sets producer, request and state after init.
    std::memset(static_cast<void *>(ao), 0, sizeof *ao);
    wq_media_marker_set(&ao->marker);
    // Only output ends get a mutex; all locking of a connection goes through the output end.
    ao->lock = platform_mutex_create();
    wq_media_assert(ao->lock != nullptr, "audio output lock");
}

void audio_output_destroy(audio_output *ao)
{
    wq_media_marker_check(&ao->marker, "audio output");
    // Destroying while connected would leave the input's connected_to pointing at this end, hence
    // the assertion; disconnect first.
    wq_media_assert(ao->connected_to == nullptr, "ao->connected_to==0");
    platform_mutex_destroy(ao->lock);
    ao->lock = nullptr;
    wq_media_marker_destroy(&ao->marker, "audio output");
}

void audio_input_init(audio_input *ai)
{
    std::memset(static_cast<void *>(ai), 0, sizeof *ai);
    wq_media_marker_set(&ai->marker);
}

void audio_input_destroy(audio_input *ai)
{
    wq_media_marker_check(&ai->marker, "audio input");
    wq_media_assert(ai->connected_to == nullptr, "ai->connected_to==0");
    wq_media_marker_destroy(&ai->marker, "audio input");
}

void audio_connect(audio_output *ao, audio_input *ai)
{
    wq_media_marker_check(&ao->marker, "audio output");
    wq_media_marker_check(&ai->marker, "audio input");
    wq_media_assert(ao->connected_to == nullptr, "ao->connected_to==0");
    // Phase 0 runs, input side first, while nothing has changed yet.
    call_state(ai->state, ai->state_user, 1, 0);
    call_state(ao->state, ao->state_user, 1, 0);
    {
        // The copies are written under the output's mutex, so a producer pushing on another thread
        // sees none or all of them.
        OutputLock held(ao);
        ao->consumer = ai->owner;
        ao->get_space_left_ms = ai->get_space_left_ms;
        ao->add_frame = ai->add_frame;
        ao->forward = ai->forward;
        ao->notify = ai->notify;
        ao->format_query = ai->format_query;
        ao->further = ai->further;
        // Only producer and request travel from output to input; the input end's own callbacks
        // stay as they are.
        ai->producer = ao->producer;
        ai->request = ao->request;
        ao->connected_to = ai;
        ai->connected_to = ao;
    }
    call_state(ai->state, ai->state_user, 1, 1);
    call_state(ao->state, ao->state_user, 1, 1);
}

void audio_disconnect(audio_output *ao)
{
    wq_media_marker_check(&ao->marker, "audio output");
    // The input end is found through the output's connected_to and must point back to this output.
    audio_input *ai = ao->connected_to;
    wq_media_assert(ai != nullptr, "ai!=0");
    wq_media_marker_check(&ai->marker, "audio input");
    wq_media_assert(ai->connected_to == ao, "ai->connected_to==ao");
    call_state(ai->state, ai->state_user, 0, 0);
    call_state(ao->state, ao->state_user, 0, 0);
    {
        // Because clearing happens under the lock, a push already in progress finishes first, and
        // any later push finds connected_to null and returns false.
        OutputLock held(ao);
        ao->connected_to = nullptr;
        ai->connected_to = nullptr;
        ai->request = nullptr;
        ai->producer = nullptr;
        ao->consumer = nullptr;
        ao->get_space_left_ms = nullptr;
        ao->add_frame = nullptr;
        ao->forward = nullptr;
        ao->notify = nullptr;
        ao->format_query = nullptr;
        ao->further = nullptr;
    }
    call_state(ai->state, ai->state_user, 0, 1);
    call_state(ao->state, ao->state_user, 0, 1);
}

bool audio_output_is_connected(audio_output *ao)
{
    OutputLock held(ao);
    return ao->connected_to != nullptr;
}

bool audio_output_push_frame(audio_output *ao, audioframe *frame)
{
    OutputLock held(ao);
    if (ao->connected_to == nullptr || ao->add_frame == nullptr)
        return false;
    return ao->add_frame(ao->consumer, frame);
}

void audio_output_send_format(audio_output *ao, uint32_t sample_rate, uint32_t channels)
{
    OutputLock held(ao);
    if (ao->connected_to != nullptr && ao->notify != nullptr)
        ao->notify(ao->consumer, AUDIO_NOTIFY_FORMAT, 0, sample_rate, channels, 0, 0, 0, 0);
}

void audio_output_send_lateness(audio_output *ao, uint32_t ms)
{
    OutputLock held(ao);
    if (ao->connected_to != nullptr && ao->notify != nullptr)
        ao->notify(ao->consumer, AUDIO_NOTIFY_LATE, 0, ms, 20, 0, 0, 0, 0);
}

void audio_input_request(audio_input *ai, uint32_t bits)
{
    // The output is read without the lock only to pick the mutex; the second check under the lock
    // returns quietly if a disconnect cleared the fields in between.
    audio_output *ao = ai->connected_to;
    if (ao == nullptr)
        return;
    OutputLock held(ao);
    if (ai->connected_to != nullptr && ai->request != nullptr)
        ai->request(ai->producer, bits);
}

void connection_list_init(connection_list *head)
{
    // The head is a sentinel; its index is never compared, since find starts at head->next.
    head->index = 0;
    head->next = nullptr;
    head->output = nullptr;
}

connection_list *connection_list_find(connection_list *head, uint16_t index)
{
    for (connection_list *n = head->next; n != nullptr; n = n->next)
        if (n->index == index)
            return n;
    return nullptr;
}

void connection_list_insert(connection_list *head, connection_list *entry)
{
    // No check for a duplicate index; find returns the most recently inserted entry of an index.
    entry->next = head->next;
    head->next = entry;
}

connection_list *connection_list_remove(connection_list *head, uint16_t index)
{
    // The lookup only feeds the not-found assertion. The walk below keeps the predecessor p so it
    // can splice out the first match, which is the same entry find returned.
    connection_list *n = connection_list_find(head, index);
    wq_media_assert(n != nullptr, "connection list remove: connection not found");
    connection_list *removed = nullptr;
    for (connection_list *p = head; p->next != nullptr; p = p->next) {
        if (p->next->index == index) {
            removed = p->next;
            p->next = removed->next;
            // The removed entry keeps no link into the list.
            removed->next = nullptr;
            break;
        }
    }
    wq_media_assert(n == removed, "n==removed");
    return removed;
}
