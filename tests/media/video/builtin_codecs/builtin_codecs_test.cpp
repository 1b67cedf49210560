// After registration every name of the four codecs finds a table with
// working slots, and a whiteboard batch makes the round trip through the
// tables the nodes use.
#include <gtest/gtest.h>

#include <vector>

#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/rtp_packet_builder.h"
#include "media/video/builtin_codecs/builtin_codecs.h"
#include "media/video/decoder_node/decoder_codecs.h"
#include "media/video/decoder_node/video_decoder_fns.h"
#include "media/video/encoder_node/encoder_codecs.h"
#include "media/video/encoder_node/video_encoder_fns.h"
#include "media/video/videosurface/videosurface.h"
#include "media/video/videosurface/whiteboard_message.h"

namespace {

// Every packet the builder sends, each held with an extra reference until the decode loop releases
// it.
std::vector<rtp_packet *> g_packets;
void capture(void *, rtp_packet *p) { g_packets.push_back(rtp_packet_add_ref(p)); }
size_t g_messages = 0;
// Adds up the whiteboard messages in each decoded output; outputs without a surface, or in other
// formats, are ignored.
void output(void *, const video_decoder_output *o)
{
    if (o->surface != nullptr && o->surface->fmt == VIDEOSURFACE_PIXEL_FORMAT_WHITEBOARD)
        g_messages += static_cast<videosurface_whiteboard_list *>(o->surface->raw)->size();
}

TEST(BuiltinCodecs, EveryNameHasItsTables)
{
    // Called twice: registering again must leave every table usable.
    video_builtin_codecs_register();
    video_builtin_codecs_register();
    for (const char *name : {"h263", "h261", "docv", "z-wb"}) {
        SCOPED_TRACE(name);
        const video_encoder_fns *e = video_encoder_codec_find(name);
        const video_decoder_fns *d = video_decoder_codec_find(name);
        ASSERT_NE(nullptr, e);
        ASSERT_NE(nullptr, d);
        EXPECT_NE(nullptr, e->create);
        EXPECT_NE(nullptr, e->encode);
        EXPECT_NE(nullptr, e->ratecontrol);
        EXPECT_NE(nullptr, e->control);
        EXPECT_NE(nullptr, d->create);
        EXPECT_NE(nullptr, d->decode);
        // Zeroed parameters are enough for create to succeed for all four codecs.
        video_encoder_create_params ep{};
        void *encoder = e->create(&ep);
        ASSERT_NE(nullptr, encoder);
        e->destroy(encoder);
        video_decoder_create_params dp{};
        void *decoder = d->create(&dp);
        ASSERT_NE(nullptr, decoder);
        d->destroy(decoder);
    }
    // The h264 name is found, but built-in registration leaves its create slot empty.
    EXPECT_EQ(video_encoder_codec_find("h264")->create, nullptr) << "the H.264 codec registers itself";
}

TEST(BuiltinCodecs, WhiteboardThroughTheTables)
{
    video_builtin_codecs_register();
    const video_encoder_fns *e = video_encoder_codec_find("z-wb");
    const video_decoder_fns *d = video_decoder_codec_find("z-wb");
    rtp_packet_builder *b = rtp_packet_builder_create(nullptr);
    rtp_packet_builder_set_send_callback(b, nullptr, capture);
    rtp_packet_builder_set_max_packet_size(b, 1300);
    video_encoder_create_params ep{};
    ep.builder = b;
    void *encoder = e->create(&ep);
    videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_WHITEBOARD, 0, 0, false);
    auto *list = static_cast<videosurface_whiteboard_list *>(s->raw);
    // Three messages, each carrying the same small JSON text.
    list->resize(3);
    for (auto &m : *list)
        m.json_text = "{\"pen\":1}";
    const video_encoder_encode_args a{s, nullptr};
    // Packets reach capture through the builder's send callback during encode.
    e->encode(encoder, &a);
    videosurface_destroy(s);
    ASSERT_FALSE(g_packets.empty());
    video_decoder_create_params dp{};
    dp.output = output;
    void *decoder = d->create(&dp);
    // Every captured packet is fed to the decoder in order and then released.
    for (rtp_packet *p : g_packets) {
        const video_decoder_decode_args da{{0, 0}, p};
        d->decode(decoder, &da);
        rtp_packet_release(p);
    }
    // Drops the pointers that were just released.
    g_packets.clear();
    // All three messages came back out of the decoder.
    EXPECT_EQ(3u, g_messages);
    d->destroy(decoder);
    e->destroy(encoder);
    rtp_packet_builder_destroy(b);
}

} // namespace
