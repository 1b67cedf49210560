// The compose record: pane slots, settings, server names, reports and the
// consumer's extension record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "media/media_common/media_control/wq_media_control.h"
#include "media/media_common/media_environment/wq_media_util.h"
#include "media/video/compose/compose_internal.h"
#include "tests/kit/video_compose/compose_rig.h"

namespace {

TEST(ComposeObject, PanesTakeHashedSlots)
{
    ComposeRig rig;
    video_compose *c = rig.comp();
    // 67 and 131 are each a multiple of 64 above 3. The expected slots 3, 4 and 5 show that an
    // index landing on a taken slot moves to the next free one.
    const int indexes[] = {3, 67, 131};
    const int slots[] = {3, 4, 5};
    for (int i : indexes)
        video_compose_create_pane(c, i);
    for (int k = 0; k < 3; k++)
        EXPECT_EQ(video_compose_pane_slot(c, indexes[k]), slots[k]);
    EXPECT_EQ(video_compose_pane_count(c), 3);
    // This adds 61 more panes, filling all 64 slots.
    for (int i = 0; i < 64; i++)
        if (i != 3 && i != 4 && i != 5)
            video_compose_create_pane(c, 1000 + i);
    EXPECT_EQ(video_compose_pane_count(c), 64);
    video_compose_create_pane(c, 5000); // no slot left
    EXPECT_EQ(video_compose_pane_count(c), 64);
    EXPECT_EQ(video_compose_pane_slot(c, 5000), -1);
    video_compose_flush_pane(c, 7777); // nobody: nothing happens
    // Freeing slot 4 leaves 131 in slot 5, so removal moves no other pane.
    video_compose_destroy_pane(c, 67);
    EXPECT_EQ(video_compose_pane_slot(c, 131), 5);
    EXPECT_EQ(video_compose_pane_count(c), 63);
}

TEST(ComposeObject, DisplayHintAndReportLines)
{
    ComposeRig rig;
    video_compose *c = rig.comp();
    // A hint with both sides nonzero is marked as set by message.
    video_compose_set_display_hint(c, 1280, 720);
    EXPECT_EQ(c->hint_set_by_message, 1);
    // A zero width clears both the flag and the stored width.
    video_compose_set_display_hint(c, 0, 480);
    EXPECT_EQ(c->hint_set_by_message, 0);
    EXPECT_EQ(c->message_hint_width, 0);
    char text[1024];
    // n is the number of bytes written, without the terminator. The bandwidth and
    // resolution-change lines appear only once those are set, but the zero-delay line is always
    // there.
    int n = video_compose_report(c, text, sizeof text);
    std::string r(text, static_cast<size_t>(n));
    EXPECT_EQ(r.find("ComposeResolutionChanges"), std::string::npos);
    EXPECT_EQ(r.find("ComposeOptimizedBandwidth"), std::string::npos);
    EXPECT_NE(r.find("ComposeZeroDelay 0\n"), std::string::npos);
    video_compose_set_optimized_bandwidth(c, true, 750000);
    n = video_compose_report(c, text, sizeof text);
    EXPECT_NE(std::string(text, static_cast<size_t>(n)).find("ComposeOptimizedBandwidth 750000\n"), std::string::npos);
    // A short buffer gets whole leading lines only, never an overrun.
    n = video_compose_report(c, text, 20);
    EXPECT_LT(n, 20);
    EXPECT_EQ(text[n], 0);
    // Slot 64 is out of range and gives -1. The empty slot 10 gives 0.
    EXPECT_EQ(video_compose_pane_report(c, 64, text, sizeof text, nullptr), -1);
    EXPECT_EQ(video_compose_pane_report(c, 10, text, sizeof text, nullptr), 0);
}

TEST(ComposeObject, ServerNamesAreCutTo255Bytes)
{
    ComposeRig rig;
    video_compose *c = rig.comp();
    std::string name(600, 'n');
    // The 600-byte name is stored as 255 bytes.
    video_compose_set_pane_server_name(c, 42, reinterpret_cast<const uint8_t *>(name.data()), name.size());
    video_compose_set_pane_server_name(c, 43, reinterpret_cast<const uint8_t *>("short"), 5);
    // A second name for 42 replaces the first.
    video_compose_set_pane_server_name(c, 42, reinterpret_cast<const uint8_t *>(name.data()), name.size());
    ASSERT_NE(c->server_names, nullptr);
    uint8_t bytes[4096];
    size_t n = wq_media_control_container_copy(c->server_names, bytes, sizeof bytes);
    // The container holds one record per pane, each a header plus its capped payload.
    EXPECT_EQ(n, (WQ_MEDIA_CONTROL_HEADER_BYTES + 255) + (WQ_MEDIA_CONTROL_HEADER_BYTES + 5));
    // 43 first, then the replaced 42.
    EXPECT_EQ(wq_media_control_payload_length(bytes), 5);
    EXPECT_EQ(wq_media_control_payload_length(bytes + WQ_MEDIA_CONTROL_HEADER_BYTES + 5), 255);
}

// An extension record with a good or bad check, of a given type and length.
void put_extension(video_backchannel *bc, uint8_t type, uint8_t length, bool good, uint8_t version)
{
    bc->extension_present = 1;
    std::memset(bc->extension, 0, sizeof bc->extension);
    // Type goes at byte 8, length at 9, version at 12, and 0x02 at 13. The check goes at bytes 10
    // and 11.
    bc->extension[8] = type;
    bc->extension[9] = length;
    bc->extension[12] = version;
    bc->extension[13] = 0x02;
    // The first length bytes are hashed, capped at the record size. The check bytes are still zero
    // when the hash is taken.
    size_t hashed = length <= sizeof bc->extension ? length : sizeof bc->extension;
    alignas(4) uint8_t aligned[sizeof bc->extension];
    std::memcpy(aligned, bc->extension, sizeof aligned);
    uint32_t h = wq_data_hash(aligned, hashed);
    // The 32-bit hash is folded to 16 bits by xoring its two halves. A bad record flips bits of
    // the check with 0x5A5A.
    uint16_t check = static_cast<uint16_t>((h ^ (h >> 16)) & 0xFFFF);
    if (!good)
        check ^= 0x5A5A;
    // The check is stored low byte first.
    bc->extension[10] = static_cast<uint8_t>(check);
    bc->extension[11] = static_cast<uint8_t>(check >> 8);
}

TEST(ComposeObject, ConsumerExtensionRecordIsCheckedBeforeUse)
{
    struct Case {
        uint8_t type, length;
        bool good;
        bool taken;
    } cases[] = {
        {1, 16, true, true},
        {1, 16, false, false},
        {1, 48, true, false},  // the length of the other type
        {1, 200, true, false}, // longer than the record: never hashed
        {2, 16, true, false},
        {3, 16, true, false},
    };
    for (const Case &k : cases) {
        ComposeRig rig;
        rig.connect_consumer();
        rig.fix_output(320, 240);
        FakeProducer &p = rig.pane(0, 1, 1, 0, 0, 1, 1);
        put_extension(&rig.consumer().answer(), k.type, k.length, k.good, 9);
        videosurface *s = rig.media().surface(320, 240, 1000);
        p.send(s);
        videosurface_destroy(s);
        // Four runs give the compose time to read the consumer's answer.
        for (int i = 0; i < 4; i++)
            rig.run();
        // Only the type 1 record of 16 bytes with a good check sets version 9 and the valid flag.
        EXPECT_EQ(rig.comp()->consumer_version == 9, k.taken) << int(k.type) << "/" << int(k.length);
        EXPECT_EQ(rig.comp()->consumer_flags_valid == 1, k.taken) << int(k.type) << "/" << int(k.length);
    }
}

} // namespace
