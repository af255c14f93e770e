#include "stream_report.h"

#include <cstring>

#include "media_probe.h"
#include "video_codec_policy.h"

namespace kerfcut {

namespace {

// The component's rule: MPEG-1/2/4 video is re-encoded from a cut-in to the
// next key frame (an input with other inter-coded video is refused before
// this is asked), MP2 audio in the mov/mp4 family becomes MP3, and
// everything else is copied: intra-only video and cover art too.
const char* Treatment(const AVStream* stream, bool mov_family) {
    const AVCodecParameters* codec = stream->codecpar;
    const bool attached_picture = stream->disposition & AV_DISPOSITION_ATTACHED_PIC;
    if (codec->codec_type == AVMEDIA_TYPE_VIDEO)
        return kerf::VideoStreamTreatment(codec->codec_id, attached_picture) ==
                       kerf::VideoTreatment::kCopy
                   ? "copied (every picture is a key picture)"
                   : "re-encoded from each cut-in to the next key frame";
    if (codec->codec_type == AVMEDIA_TYPE_AUDIO && codec->codec_id == AV_CODEC_ID_MP2 && mov_family)
        return "converted to MP3";
    return "copied";
}

}  // namespace

std::string DescribeStreams(const std::string& path) {
    const kerf::InputContextPtr input = OpenMedia(path);
    if (!input) return "";
    std::string report;
    const bool mov_family = std::strcmp(input->iformat->name, "mov,mp4,m4a,3gp,3g2,mj2") == 0;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVCodecParameters* codec = input->streams[i]->codecpar;
        char line[256];
        std::snprintf(line, sizeof line, "stream %u: %-8s %-12s %s\n", i,
                      av_get_media_type_string(codec->codec_type)
                          ? av_get_media_type_string(codec->codec_type)
                          : "unknown",
                      avcodec_get_name(codec->codec_id), Treatment(input->streams[i], mov_family));
        report += line;
    }
    return report;
}

}  // namespace kerfcut
