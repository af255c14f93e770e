#include "refusal_reason.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "av_handles.h"
#include "kerf_platform.h"
#include "media_file_name.h"
#include "media_rules.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

namespace kerfcut {
namespace {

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
            if (kerf::IsUnknownCodec(codec->codec_id)) return "the video codec is unknown";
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

// Audio the container cannot carry is converted (MP2 in the mov/mp4 family
// becomes MP3).
std::string AudioReason(const AVCodecParameters* codec, const char* demuxer) {
    const kerf::AudioConversionRule* rule = kerf::FindAudioConversion(demuxer, codec->codec_id);
    if (rule && !avcodec_find_encoder(rule->to))
        return CodecName(rule->from) + " audio in this container becomes " + CodecName(rule->to) +
               ", and this FFmpeg has no " + CodecName(rule->to) + " encoder";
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
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* stream = input->streams[i];
        std::string reason;
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) reason = VideoReason(stream);
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            reason = AudioReason(stream->codecpar, input->iformat->name);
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

namespace {

constexpr size_t kMaxFileNameBytes = 1023;

// What an existing output that is not a regular file is, and why a cut
// cannot go there; empty for a device, which is written in place.
std::string SpecialFileReason(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return "it is a directory";
    if (S_ISFIFO(st.st_mode))
        return "it is a pipe, not a file: a cut is written only to files, which its container "
               "may go back into";
    if (S_ISSOCK(st.st_mode)) return "it is a socket, not a file";
    return "";
}

std::string FolderOf(const std::string& path) {
#ifdef _WIN32
    const size_t slash = path.find_last_of("/\\");
#else
    const size_t slash = path.find_last_of('/');
#endif
    return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

}  // namespace

std::string OutputRefusalReason(const std::string& input, const std::string& output) {
    if (output.empty()) return "empty file name";
    const kerf::MediaFileName read = kerf::ReadMediaFileName(output);
    if (!read.IsLocalFile())
        return "it is not a local file name (it names the protocol '" + read.protocol + "')";
    const kerf::MediaFileName input_read = kerf::ReadMediaFileName(input);
    struct stat out_st;
    const bool exists = stat(read.path.c_str(), &out_st) == 0;
    // The platform's own test: Windows has no inode numbers.
    if (exists && input_read.IsLocalFile() &&
        kerf_SameFile(input_read.path.c_str(), read.path.c_str()))
        return "it is the input file";
    if (read.path.size() > kMaxFileNameBytes) return "file name too long";
    if (exists && !S_ISREG(out_st.st_mode)) return SpecialFileReason(out_st);
    if (exists && access(read.path.c_str(), W_OK) != 0)
        return std::string("it is a file that cannot be written (") + std::strerror(errno) +
               "), read-only perhaps";
    const std::string folder = FolderOf(read.path);
    struct stat folder_st;
    if (stat(folder.c_str(), &folder_st) != 0 || access(folder.c_str(), W_OK) != 0)
        return "folder " + folder + ": " + std::strerror(errno);
    return "";
}

bool IsExistingSpecialFile(const std::string& output) {
    struct stat st;
    const kerf::MediaFileName read = kerf::ReadMediaFileName(output);
    return read.IsLocalFile() && stat(read.path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

}  // namespace kerfcut
