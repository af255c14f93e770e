#include "stream_report.h"

#include <cstring>
#include <string>

#include "media_probe.h"
#include "media_rules.h"

namespace kerfcut {

namespace {

// The component's rule: MPEG-1/2/4 video is re-encoded from a cut-in to the
// next key frame (an input with other inter-coded video is refused before
// this is asked), MP2 audio in the mov/mp4 family becomes MP3, and
// everything else is copied: intra-only video and cover art too.
std::string Treatment(const AVStream* stream, const char* demuxer, const AVOutputFormat* muxer) {
    const AVCodecParameters* codec = stream->codecpar;
    const std::string left_out = kerf::WhyLeftOut(muxer, codec->codec_type);
    if (!left_out.empty()) return "left out (" + left_out + ")";
    const bool attached_picture = stream->disposition & AV_DISPOSITION_ATTACHED_PIC;
    if (codec->codec_type == AVMEDIA_TYPE_VIDEO)
        return kerf::VideoStreamTreatment(codec->codec_id, attached_picture) ==
                       kerf::VideoTreatment::kCopy
                   ? "copied (every picture is a key picture)"
                   : "re-encoded from each cut-in to the next key frame";
    if (codec->codec_type != AVMEDIA_TYPE_AUDIO) return "copied";
    if (const kerf::AudioConversionRule* rule = kerf::FindAudioConversion(demuxer, codec->codec_id))
        return std::string("converted to ") + kerf::CodecName(rule->to);
    return "copied";
}

// The container the component writes the input in: chosen, as the
// component does, by the input's format and its last video and audio
// streams.
const AVOutputFormat* OutputFormatOf(const AVFormatContext* input, const std::string& path) {
    int video = -1, audio = -1;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* stream = input->streams[i];
        const AVMediaType type = stream->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            video = int(i);
        if (type == AVMEDIA_TYPE_AUDIO) audio = int(i);
    }
    return kerf::OutputFormatFor(input, video, audio, path.c_str());
}

}  // namespace

std::string DescribeStreams(const std::string& path) {
    const kerf::InputContextPtr input = OpenMedia(path);
    if (!input) return "";
    const AVOutputFormat* muxer = OutputFormatOf(input.get(), path);
    std::string report;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVCodecParameters* codec = input->streams[i]->codecpar;
        char line[256];
        std::snprintf(line, sizeof line, "stream %u: %-8s %-12s %s\n", i,
                      av_get_media_type_string(codec->codec_type)
                          ? av_get_media_type_string(codec->codec_type)
                          : "unknown",
                      avcodec_get_name(codec->codec_id), Treatment(input->streams[i], input->iformat->name, muxer).c_str());
        report += line;
    }
    return report;
}

}  // namespace kerfcut
