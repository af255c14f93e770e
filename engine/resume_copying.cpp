// Where copying resumes after re-encoded pictures. At an MPEG key frame or
// an H.264 IDR it resumes at once; at an H.264 recovery point that is no
// IDR it does not (CopyingMayResumeAt). An HEVC CRA may be followed in
// decoding order by pictures shown before it that refer to pictures before
// it (RASL pictures): in the output those would be re-encoded pictures, so
// such a key is held back, the pictures that lead it are re-encoded with it
// in the decoder, and the key is written, copied, before the first picture
// shown after it.

#include "avc_splice.h"
#include "cutter.h"
#include "media_rules.h"
#include "packet.h"

namespace kerf {

// A key packet at which copying cannot resume (see CopyingMayResumeAt).
bool Cutter::KeepsReencodingAt(const AVPacket* key_packet) {
    return !CopyingMayResumeAt(key_packet, input_ctx->streams[video_index]->codecpar);
}

bool Cutter::HoldKeyForItsLeadingPictures(const AVPacket* key_packet) {
    const AVCodecParameters* codec = input_ctx->streams[video_index]->codecpar;
    StreamMapEntry& entry = *stream_map[size_t(video_index)];
    if (!CodesParameterSets(codec->codec_id) || key_packet->pts == AV_NOPTS_VALUE ||
        !AvcKeyHasLeadingPictures(key_packet, codec))
        return false;
    entry.video.resume_key = CopyPacket(key_packet);
    return entry.video.resume_key != nullptr;
}

// A packet after a held key: a picture shown before the key is one that
// leads it and is re-encoded (true); any other resumes copying at the key
// first.
bool Cutter::IsLeadingPictureOfHeldKey(const AVPacket* packet) {
    StreamMapEntry& entry = *stream_map[size_t(video_index)];
    if (!entry.video.resume_key || entry.mode != kModeReencode) return false;
    if (packet->pts != AV_NOPTS_VALUE && packet->pts < entry.video.resume_key->pts) return true;
    PacketPtr key = std::move(entry.video.resume_key);
    ResumeCopyingAt(key.get());
    entry.mode = kModeCopy;
    WritePacket(key.get());
    return false;
}

// The pictures still in the codecs that are shown before the key are
// written, and the key is made ready to follow re-encoded pictures.
void Cutter::ResumeCopyingAt(AVPacket* key_packet) {
    FlushVideoBefore(video_index, key_packet->pts);
    if (!PrepareResumedKey(key_packet, input_ctx->streams[video_index]->codecpar))
        run_status.Fail(RunStage::kOutOfMemory, 0);
}

}  // namespace kerf
