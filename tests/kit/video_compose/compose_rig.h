#pragma once
// A compose between fake producers and a fake consumer on a manual clock:
// producers push surfaces with sample times into pane inputs and read back
// what the compose asks of them; the consumer keeps every surface it is
// given and answers the compose's queries with a record the test sets.
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "media/video/compose/video_compose.h"
#include "media/video/connection/backchannel.h"
#include "media/video/connection/video_connection.h"
#include "media/video/resolution_chooser/resolution_chooser.h"
#include "tests/kit/video_compose/virtual_media.h"

class FakeConsumer {
public:
    FakeConsumer() { video_input_connection_init(&m_in, this, &FakeConsumer::add, &FakeConsumer::query, nullptr); }
    ~FakeConsumer() { clear(); }
    // Drops every surface kept so far.
    void clear()
    {
        for (videosurface *s : m_got)
            videosurface_destroy(s);
        m_got.clear();
    }
    video_input_connection *input() { return &m_in; }
    video_backchannel &answer() { return m_answer; }
    const std::vector<videosurface *> &got() const { return m_got; }
    videosurface *last() const { return m_got.empty() ? nullptr : m_got.back(); }

private:
    static int add(void *owner, videosurface *s)
    {
        FakeConsumer *c = static_cast<FakeConsumer *>(owner);
        c->m_got.push_back(videosurface_reference(s));
        return static_cast<int>(c->m_got.size());
    }
    static void query(void *owner, video_backchannel *answer)
    {
        *answer = static_cast<FakeConsumer *>(owner)->m_answer;
    }
    video_input_connection m_in{};
    video_backchannel m_answer{};
    std::vector<videosurface *> m_got;
};

class FakeProducer {
public:
    FakeProducer() { video_output_connection_init(&m_out, this, nullptr); }
    video_output_connection *output() { return &m_out; }
    void send(videosurface *s) { video_output_connection_deliver(&m_out, s); }
    video_backchannel wishes()
    {
        video_backchannel bc;
        video_output_connection_query(&m_out, &bc);
        return bc;
    }

private:
    video_output_connection m_out{};
};

class ComposeRig {
public:
    explicit ComposeRig(const char *name = "rig")
    {
        m_comp = video_compose_create(m_media.env(), 1u << VIDEOSURFACE_PIXEL_FORMAT_YUV420, name);
    }
    ~ComposeRig()
    {
        if (m_comp == nullptr)
            return;
        video_connection_disconnect(video_compose_get_output(m_comp));
        for (auto &p : m_producers)
            video_connection_disconnect(p.second->output());
        video_compose_destroy(m_comp);
    }
    video_compose *comp() { return m_comp; }
    VirtualMedia &media() { return m_media; }
    FakeConsumer &consumer() { return m_consumer; }

    void connect_consumer() { video_connection_connect(video_compose_get_output(m_comp), m_consumer.input()); }
    // A pane at (x, y, w, h) of (xden, yden) with a connected producer.
    FakeProducer &pane(int index, int xden, int yden, int x, int y, int w, int h)
    {
        video_compose_create_pane(m_comp, index);
        video_compose_set_pane_geometry(m_comp, index, xden, yden, x, y, w, h);
        m_producers.emplace_back(index, std::make_unique<FakeProducer>());
        FakeProducer &p = *m_producers.back().second;
        video_connection_connect(p.output(), video_compose_get_input(m_comp, index));
        return p;
    }
    FakeProducer &producer(int index)
    {
        for (auto &p : m_producers)
            if (p.first == index)
                return *p.second;
        return *m_producers.front().second;
    }
    // The output is always this size (one sized choice).
    void fix_output(int w, int h)
    {
        video_compose_choice c{};
        c.width = static_cast<uint16_t>(w);
        c.height = static_cast<uint16_t>(h);
        c.mpi = 1;
        c.standard = 1;
        c.par_num = 1;
        c.par_den = 1;
        c.fp = 1500;
        c.maxfs = 36864;
        c.maxmbps = 8000000;
        video_compose_chooser_add_choice(video_compose_get_chooser(m_comp), &c);
    }
    // One periodic run at the clock's time; the clock then moves by step.
    int run(int32_t *next = nullptr, uint64_t step = 3000)
    {
        int r = video_compose_run(m_comp, 0, true, next, m_media.now90());
        m_media.advance90(step);
        return r;
    }

private:
    VirtualMedia m_media;
    video_compose *m_comp = nullptr;
    FakeConsumer m_consumer;
    std::vector<std::pair<int, std::unique_ptr<FakeProducer>>> m_producers;
};
