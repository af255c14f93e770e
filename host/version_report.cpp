/*
 * Builds the text of the version report by asking the linked FFmpeg libraries at run time.
 * VersionReport first lists the library versions, then walks libavcodec's codec descriptors and
 * sorts the video ones by the treatment the shared media rules give them. Re-encoded codecs and
 * audio conversions get a line each, saying whether the decoder and encoder needed are present;
 * copied and refused codecs are gathered and summed up at the end.
 */
#include "version_report.h"

#include <cstdio>
#include <vector>

#include "media_rules.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswresample/swresample.h>
#ifdef KERFCUT_HAVE_SWSCALE
#include <libswscale/swscale.h>
#endif
}

namespace kerfcut {

namespace {

// FFmpeg packs a version into one integer, major << 16 | minor << 8 | micro: 0x3D1364 prints as
// 61.19.100.
std::string LibraryLine(const char* name, unsigned version) {
    char line[96];
    std::snprintf(line, sizeof line, "  %-14s %u.%u.%u\n", name, AV_VERSION_MAJOR(version),
                  AV_VERSION_MINOR(version), AV_VERSION_MICRO(version));
    return line;
}

// A re-encoded stream needs the library's decoder for its codec and the
// encoder the component opens for the codec written (`encoder`, null when
// this library has none).
std::string ReencodeLine(AVCodecID id, const AVCodec* encoder, AVCodecID written, const char* what) {
    const bool decoder = avcodec_find_decoder(id) != nullptr;
    std::string answer = "yes";
    // The decoder is tested first, so when both are lacking the line names the decoder alone.
    if (!decoder) answer = std::string("no: this libavcodec has no ") + avcodec_get_name(id) + " decoder";
    else if (!encoder) answer = std::string("no: this libavcodec has no ") + avcodec_get_name(written) + " encoder";
    char line[160];
    std::snprintf(line, sizeof line, "  %-12s %-36s %s\n", avcodec_get_name(id), what, answer.c_str());
    return line;
}

// Joins at most `shown` names: with a limit of 8, ten names give eight and ", ...", while exactly
// eight end without the dots.
std::string NameList(const std::vector<const char*>& names, size_t shown) {
    std::string list;
    for (size_t i = 0; i < names.size() && i < shown; ++i) list += (i ? ", " : "") + std::string(names[i]);
    if (names.size() > shown) list += ", ...";
    return list;
}

}  // namespace

std::string VersionReport(const std::string& version) {
    std::string report = "kerfcut " + version + "\n\nmedia libraries in use:\n";
    report += LibraryLine("libavformat", avformat_version());
    report += LibraryLine("libavcodec", avcodec_version());
    report += LibraryLine("libavutil", avutil_version());
    report += LibraryLine("libswresample", swresample_version());
#ifdef KERFCUT_HAVE_SWSCALE
    report += LibraryLine("libswscale", swscale_version());
#endif
    report += std::string("  FFmpeg         ") + av_version_info() + "\n";

    report += "\nre-encoding at cut-ins (codec, what is done, possible here):\n";
    std::vector<const char*> copied, refused;
    // Descriptors cover codecs the library knows by name, even those it was built without a
    // decoder for; hence the separate lookup in ReencodeLine.
    for (const AVCodecDescriptor* d = avcodec_descriptor_next(nullptr); d;
         d = avcodec_descriptor_next(d)) {
        if (d->type != AVMEDIA_TYPE_VIDEO) continue;
        switch (kerf::VideoCodecTreatment(d->id)) {
            case kerf::VideoTreatment::kReencode:
                // Video is written back in its own codec, so `id` and `written` are the same here;
                // the audio rules below pass two codecs.
                report += ReencodeLine(d->id, kerf::CutInEncoder(d->id), d->id,
                                       "video, from a cut-in to a key frame");
                break;
            // Storing the bare pointer is enough, as descriptor names are static data of
            // libavcodec.
            case kerf::VideoTreatment::kCopy: copied.push_back(d->name); break;
            case kerf::VideoTreatment::kRefuse: refused.push_back(d->name); break;
        }
    }
    for (const kerf::AudioConversionRule& rule : kerf::kAudioConversionRules)
        report += ReencodeLine(rule.from, avcodec_find_encoder(rule.to), rule.to, rule.words);
    char counts[256];
    std::snprintf(counts, sizeof counts,
                  "\ncopied, every picture a key picture: %zu intra-only video codecs\n  (%s)\n"
                  "refused: %zu other video codecs\n  (%s)\n",
                  copied.size(), NameList(copied, 8).c_str(), refused.size(),
                  NameList(refused, 8).c_str());
    return report + counts;
}

}  // namespace kerfcut
