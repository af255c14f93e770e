/*
 * Reads facts from media files through libavformat. ReadFrameGrid and MediaSeconds each open the
 * file anew through OpenMedia and release the context on return, so nothing is shared between
 * calls. ContainerMismatch opens no file: it compares format names and extensions from
 * libavformat's own tables.
 */
#include "media_probe.h"

#include "frame_rate.h"
#include "media_rules.h"

namespace kerfcut {

namespace {

// 25/1 gives 0.04 s. A rate whose numerator is not positive gives 0.0 and is never inverted.
double FramePeriod(const AVStream* stream) {
    const AVRational rate = kerf::StreamFrameRate(stream);
    return rate.num > 0 ? av_q2d(av_inv_q(rate)) : 0.0;
}

}  // namespace

kerf::InputContextPtr OpenMedia(const std::string& path) {
    AVFormatContext* input = nullptr;
    AVDictionary* options = nullptr;
    // The whitelist also binds files that the input itself refers to, such as a playlist's
    // entries.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int rc = avformat_open_input(&input, path.c_str(), nullptr, &options);
    // The open call leaves options it did not use in the dictionary, so it is freed on success and
    // failure alike.
    av_dict_free(&options);
    if (rc < 0) return nullptr;
    // A failed open frees the context itself, so ownership is taken only after `rc` is checked.
    kerf::InputContextPtr owned(input);
    if (avformat_find_stream_info(input, nullptr) < 0) return nullptr;
    return owned;
}

FrameGrid ReadFrameGrid(const std::string& path, AVMediaType type) {
    const kerf::InputContextPtr input = OpenMedia(path);
    FrameGrid grid;
    if (!input) return grid;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVCodecParameters* codec = input->streams[i]->codecpar;
        // Cover art is no video the engine cuts by.
        if (codec->codec_type != type ||
            (input->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC))
            continue;
        if (type == AVMEDIA_TYPE_VIDEO) grid.period = FramePeriod(input->streams[i]);
        // 1024 samples at 48000 Hz make a period of about 0.0213 s.
        if (type == AVMEDIA_TYPE_AUDIO)
            grid.period = codec->frame_size > 0 && codec->sample_rate > 0
                              ? double(codec->frame_size) / codec->sample_rate
                              : 0.0;
    }
    // MapTime counts every stream's time from the start of the stream that
    // progress follows (the video, else the audio), which is its first
    // frame: the grid starts at 0.
    grid.first = 0.0;
    return grid;
}

double MediaSeconds(const std::string& path) {
    const kerf::InputContextPtr input = OpenMedia(path);
    if (!input || input->duration == AV_NOPTS_VALUE) return -1.0;
    return double(input->duration) / AV_TIME_BASE;
}

std::string ContainerMismatch(const std::string& input_format, const std::string& output) {
    const AVInputFormat* written = av_find_input_format(input_format.c_str());
    if (!written) return "";
    const AVOutputFormat* named = av_guess_format(nullptr, output.c_str(), nullptr);
    if (named && (kerf::NameListContains(written->name, named->name) ||
                  kerf::SameContainerFamily(written->name, named->name)))
        return "";
    // Second chance: an extension the input's demuxer lists for itself also counts as a match.
    if (written->extensions && av_match_ext(output.c_str(), written->extensions)) return "";
    const std::string container = written->long_name ? written->long_name : written->name;
    return "'" + output + "' will be written as " + container +
           ", the container of the input, not as its name suggests";
}

}  // namespace kerfcut
