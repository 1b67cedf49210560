// The decoder node's recordings. Names come from control messages, so only
// plain file names are taken, and the files go to the media data folder.

#include <cstdio>
#include <string>

#include "media/audio/decoder_node/audio_decoder_internal.h"
#include "media/audio/wav/wq_wav_file_writer.h"
#include "media/media_common/media_environment/media_data_folder.h"
#include "media/media_common/media_environment/media_environment.h"
#include "media/media_common/rtp_capture/rtp_file.h"

bool audio_decoder_record_wav(audio_decoder *node, const char *name)
{
    if (node->wav != nullptr) {
        wq_wav_file_writer_destroy(node->wav);
        node->wav = nullptr;
    }
    if (name == nullptr || name[0] == '\0')
        return true;
    if (!wav_file_name_is_plain(name)) {
        std::printf("audio decoder [%s] recording name refused (not a plain file name)\n", node->name);
        return false;
    }
    char path[MEDIA_DATA_FOLDER_MAX + 256];
    wq_media_data_path(path, sizeof path, name);
    node->wav = wq_wav_file_writer_create(path);
    return node->wav != nullptr;
}

bool audio_decoder_record_rtp(audio_decoder *node, const char *name, bool post_decrypt)
{
    if (node->rtp_record != nullptr) {
        rtp_file_writer_destroy(node->rtp_record);
        node->rtp_record = nullptr;
    }
    if (name == nullptr || name[0] == '\0')
        return true;
    node->rtp_record = rtp_file_writer_create(node->environment->rtp, name); // plain names only
    node->rtp_record_post_decrypt = post_decrypt;
    return node->rtp_record != nullptr;
}
