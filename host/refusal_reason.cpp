#include "refusal_reason.h"

#include <sys/stat.h>

#include <algorithm>

#include "av_handles.h"
#include "video_codec_policy.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

namespace kerfcut {
namespace {

constexpr const char* kMovFamilyName = "mov,mp4,m4a,3gp,3g2,mj2";
constexpr const char* kNoStreams = "no audio or video stream";

// The name people know a codec by: its long name up to the first
// alternative ("H.264 / AVC / ..." gives "H.264").
std::string CodecName(AVCodecID codec_id) {
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec_id);
    if (!descriptor) return "unknown";
    const std::string name = descriptor->long_name ? descriptor->long_name : descriptor->name;
    return name.substr(0, std::min(name.find(" / "), name.find(" (")));
}

bool TakesPixelFormat(const AVCodec* encoder, int format) {
    if (!encoder->pix_fmts) return true;
    for (const AVPixelFormat* f = encoder->pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
        if (*f == format) return true;
    return false;
}

std::string VideoReason(const AVStream* stream) {
    const AVCodecParameters* codec = stream->codecpar;
    const bool attached = stream->disposition & AV_DISPOSITION_ATTACHED_PIC;
    switch (kerf::VideoStreamTreatment(codec->codec_id, attached)) {
        case kerf::VideoTreatment::kCopy:
            return "";
        case kerf::VideoTreatment::kRefuse:
            if (codec->codec_id == AV_CODEC_ID_NONE) return "the video codec is unknown";
            return CodecName(codec->codec_id) + " video cannot be cut at non-key frames yet";
        case kerf::VideoTreatment::kReencode:
            break;
    }
    const AVCodec* encoder = avcodec_find_encoder(codec->codec_id);
    if (!encoder) return "this FFmpeg has no " + CodecName(codec->codec_id) + " encoder";
    if (!TakesPixelFormat(encoder, codec->format)) {
        const char* format = av_get_pix_fmt_name(AVPixelFormat(codec->format));
        return CodecName(codec->codec_id) + " video in pixel format " +
               (format ? format : "unknown") + " cannot be re-encoded";
    }
    return "";
}

// MP2 audio in the mov/mp4 family becomes MP3.
std::string AudioReason(const AVCodecParameters* codec, bool mov_family) {
    if (mov_family && codec->codec_id == AV_CODEC_ID_MP2 && !avcodec_find_encoder(AV_CODEC_ID_MP3))
        return "MP2 audio in this container becomes MP3, and this FFmpeg has no MP3 encoder";
    return "";
}

std::string StreamsReason(const AVFormatContext* input, const std::string& path) {
    bool audio_or_video = false;  // cover art does not count
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* stream = input->streams[i];
        const AVMediaType type = stream->codecpar->codec_type;
        audio_or_video |= type == AVMEDIA_TYPE_AUDIO ||
                          (type == AVMEDIA_TYPE_VIDEO &&
                           !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC));
    }
    if (!audio_or_video) return kNoStreams;
    // The component writes the muxer named like the demuxer, or else the one
    // that claims the file's extension (its other choices always exist).
    if (!av_guess_format(input->iformat->name, path.c_str(), nullptr))
        return std::string("no container can be written for the format ") + input->iformat->name +
               " or for the file's extension";
    const bool mov_family = std::string(input->iformat->name) == kMovFamilyName;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* stream = input->streams[i];
        std::string reason;
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) reason = VideoReason(stream);
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            reason = AudioReason(stream->codecpar, mov_family);
        if (!reason.empty()) return reason;
    }
    return "";
}

}  // namespace

std::string RefusalReason(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return "";
    // Opening a pipe would wait for a writer.
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return "it is a pipe or a socket, not a file";
    if (!S_ISREG(st.st_mode)) return "";
    AVFormatContext* ctx = nullptr;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int rc = avformat_open_input(&ctx, path.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (rc == AVERROR_INVALIDDATA) return "unknown format";
    if (rc < 0) return "";
    const kerf::InputContextPtr input(ctx);
    // Bytes that only resemble a format (a text file taken for some raw
    // format at the lowest score) show no streams one can read.
    const bool guessed = ctx->probe_score <= AVPROBE_SCORE_RETRY;
    if (avformat_find_stream_info(ctx, nullptr) < 0)
        return guessed ? "unknown format" : "its streams cannot be read";
    const std::string reason = StreamsReason(ctx, path);
    return guessed && reason == kNoStreams ? "unknown format" : reason;
}

}  // namespace kerfcut
