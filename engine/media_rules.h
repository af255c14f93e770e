// Every rule that depends on a codec or a container, in one table: what a
// cut does with each video codec, how its pictures are found and ordered,
// which audio codecs a container converts, and which output container an
// input gets. Header-only, so that a host can tell its user beforehand what
// the component will do. No other file names a codec id or a container.
//
// Adding a re-encodable video codec is one row of kVideoCodecRules (plus its
// start-code syntax in key_frames.cpp if it brings a new one); adding a
// container rule is one row of kOutputFormatRules, kAudioConversionRules or
// kMuxerFamilies.
#pragma once

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace kerf {

// ---- Video codecs ----

enum class VideoTreatment {
    kReencode,  // re-encoded from a cut-in that is not a key frame to the next key frame
    kCopy,      // every picture is a key picture: any cut-in is a key frame
    kRefuse,    // no splice of re-encoded pictures into it is made right
};

// How group and picture headers are found in a packet: the start code
// 00 00 01 xx layouts of MPEG-1/2 and of MPEG-4 Part 2, and the NAL units
// of H.264 and HEVC (start codes or lengths, see nal_units.h).
enum class StartCodeSyntax { kNone, kMpeg12, kMpeg4, kH264, kHevc };

// Which decoding times the output gets for a video stream's pictures.
enum class TimelineRule {
    kReorderedByOne,      // the decoder holds every reference picture back by one
    kReorderedIfDelayed,  // reordered by one where the stream has a picture delay, else in order
    kReorderedByDelay,    // reordered by the stream's picture delay, in order without one
    kInOrder,             // decoded in presentation order
    kOwnDts,              // the packets' own decoding times
};

struct VideoCodecRule {
    AVCodecID codec;
    VideoTreatment treatment;
    // Pictures come out of the decoder in another order than they are coded
    // in, when the stream has a picture delay.
    bool reorders_pictures;
    // The encoder codes interlaced pictures as fields.
    bool codes_fields;
    StartCodeSyntax start_codes;
    TimelineRule timeline;
    AVCodecID encoder;  // the encoder of re-encoded cut-ins
};

// The MPEG-1/2, MPEG-4 Part 2, H.264 and HEVC splices are made right
// (picture and group headers, open groups, missing presentation times; for
// H.264 and HEVC also parameter sets, reordering depth and leading
// pictures, see avc_splice.h). Other inter codecs (VP9, AV1, ...) would
// need reference structures and bitstream formats of their own kept across
// the seam, so an input holding one is refused. The last rows only name a
// timeline.
inline constexpr VideoCodecRule kVideoCodecRules[] = {
    {AV_CODEC_ID_MPEG1VIDEO, VideoTreatment::kReencode, true, false, StartCodeSyntax::kMpeg12,
     TimelineRule::kReorderedByOne, AV_CODEC_ID_MPEG1VIDEO},
    {AV_CODEC_ID_MPEG2VIDEO, VideoTreatment::kReencode, true, true, StartCodeSyntax::kMpeg12,
     TimelineRule::kReorderedByOne, AV_CODEC_ID_MPEG2VIDEO},
    {AV_CODEC_ID_MPEG4, VideoTreatment::kReencode, true, true, StartCodeSyntax::kMpeg4,
     TimelineRule::kReorderedIfDelayed, AV_CODEC_ID_MPEG4},
    {AV_CODEC_ID_H264, VideoTreatment::kReencode, true, true, StartCodeSyntax::kH264,
     TimelineRule::kReorderedByDelay, AV_CODEC_ID_H264},
    {AV_CODEC_ID_HEVC, VideoTreatment::kReencode, true, false, StartCodeSyntax::kHevc,
     TimelineRule::kReorderedByDelay, AV_CODEC_ID_HEVC},
    {AV_CODEC_ID_MJPEG, VideoTreatment::kCopy, false, false, StartCodeSyntax::kNone,
     TimelineRule::kInOrder, AV_CODEC_ID_NONE},
    {AV_CODEC_ID_H263, VideoTreatment::kRefuse, false, false, StartCodeSyntax::kNone,
     TimelineRule::kInOrder, AV_CODEC_ID_NONE},
    {AV_CODEC_ID_MSMPEG4V2, VideoTreatment::kRefuse, false, false, StartCodeSyntax::kNone,
     TimelineRule::kInOrder, AV_CODEC_ID_NONE},
};

// The row of a codec; nullptr for a codec without one.
inline const VideoCodecRule* FindVideoCodecRule(AVCodecID codec_id) {
    for (const VideoCodecRule& rule : kVideoCodecRules)
        if (rule.codec == codec_id) return &rule;
    return nullptr;
}

// A codec without a row is copied when it is intra-only (it never needs a
// picture re-encoded) and refused otherwise.
inline VideoTreatment VideoCodecTreatment(AVCodecID codec_id) {
    if (const VideoCodecRule* rule = FindVideoCodecRule(codec_id)) return rule->treatment;
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec_id);
    if (descriptor && (descriptor->props & AV_CODEC_PROP_INTRA_ONLY)) return VideoTreatment::kCopy;
    return VideoTreatment::kRefuse;
}

// An attached picture (cover art) is one still picture, copied whatever its
// codec; other video streams are treated by their codec.
inline VideoTreatment VideoStreamTreatment(AVCodecID codec_id, bool attached_picture) {
    return attached_picture ? VideoTreatment::kCopy : VideoCodecTreatment(codec_id);
}

inline bool ReordersPictures(const AVCodecParameters* codec) {
    const VideoCodecRule* rule = FindVideoCodecRule(codec->codec_id);
    return codec->video_delay > 0 && rule && rule->reorders_pictures;
}

inline bool CodesFields(AVCodecID codec_id) {
    const VideoCodecRule* rule = FindVideoCodecRule(codec_id);
    return rule && rule->codes_fields;
}

inline StartCodeSyntax StartCodesOf(AVCodecID codec_id) {
    const VideoCodecRule* rule = FindVideoCodecRule(codec_id);
    return rule ? rule->start_codes : StartCodeSyntax::kNone;
}

// The decoding-timeline rule of a stream, its picture delay resolved.
inline TimelineRule TimelineRuleOf(const AVCodecParameters* codec) {
    const VideoCodecRule* rule = FindVideoCodecRule(codec->codec_id);
    if (!rule) return TimelineRule::kOwnDts;
    if (rule->timeline == TimelineRule::kReorderedIfDelayed ||
        rule->timeline == TimelineRule::kReorderedByDelay)
        return codec->video_delay > 0 ? TimelineRule::kReorderedByOne : TimelineRule::kInOrder;
    return rule->timeline;
}

// Streams of the codec reorder pictures only when they have a picture
// delay, and its encoder states that delay (MPEG-4's VOL low_delay) by
// whether it may make B pictures.
inline bool DelayFollowsBPictures(AVCodecID codec_id) {
    const VideoCodecRule* rule = FindVideoCodecRule(codec_id);
    return rule && rule->timeline == TimelineRule::kReorderedIfDelayed;
}

// Bitstream filters the packets of a codec pass through as they are read.
// DivX and Xvid "packed" MPEG-4 stores a B picture in the packet of the
// reference picture before it and a placeholder VOP in its own: unpacked,
// every packet holds one picture, in decoding order, as for any stream with
// B pictures. Streams that are not packed pass unchanged.
struct ReadingFilterRule {
    AVCodecID codec;
    const char* filter;
};
inline constexpr ReadingFilterRule kReadingFilterRules[] = {
    {AV_CODEC_ID_MPEG4, "mpeg4_unpack_bframes"},
};

// The bitstream filter of a codec's packets on reading; nullptr for none.
inline const char* ReadingFilterOf(AVCodecID codec_id) {
    for (const ReadingFilterRule& rule : kReadingFilterRules)
        if (rule.codec == codec_id) return rule.filter;
    return nullptr;
}

// How many pictures a reordered stream's decoder holds back: one for MPEG
// video, the stream's own picture delay for codecs that signal it (H.264's
// max_num_reorder_frames, HEVC's sps_max_num_reorder_pics).
inline int ReorderDepthOf(const AVCodecParameters* codec) {
    const VideoCodecRule* rule = FindVideoCodecRule(codec->codec_id);
    if (rule && rule->timeline == TimelineRule::kReorderedByDelay && codec->video_delay > 1)
        return codec->video_delay;
    return 1;
}

// The rate factor (x264's and x265's crf) of re-encoded H.264 and HEVC: a
// quality, not a bit rate, since a stretch of a few pictures that starts
// with a key picture has no rate to keep. Five below each encoder's own
// default (23, 28), which broadcast and camera streams lie near or above:
// pictures then come out at 40 dB or more against the decoded source, in
// at most about twice its bits (the key picture that starts the stretch
// costs most of them).
inline int CutInRateFactor(AVCodecID codec_id) { return codec_id == AV_CODEC_ID_HEVC ? 23 : 18; }

// The re-encoder of these codecs keeps a quality by a rate factor and
// codes its own parameter sets; the others code at a constant quantiser.
inline bool CodesParameterSets(AVCodecID codec_id) {
    return StartCodesOf(codec_id) == StartCodeSyntax::kH264 ||
           StartCodesOf(codec_id) == StartCodeSyntax::kHevc;
}

// The encoder for re-encoded cut-ins of a codec; nullptr where it has none.
// H.264 and HEVC are coded by x264 and x265 by name, whose options the
// splice sets (avc_splice.h), whatever other encoders of them a build has.
inline const AVCodec* CutInEncoder(AVCodecID codec_id) {
    const VideoCodecRule* rule = FindVideoCodecRule(codec_id);
    if (!rule || rule->encoder == AV_CODEC_ID_NONE) return nullptr;
    if (rule->encoder == AV_CODEC_ID_H264) return avcodec_find_encoder_by_name("libx264");
    if (rule->encoder == AV_CODEC_ID_HEVC) return avcodec_find_encoder_by_name("libx265");
    return avcodec_find_encoder(rule->encoder);
}

inline bool IsUnknownCodec(AVCodecID codec_id) { return codec_id == AV_CODEC_ID_NONE; }

// The name people know a codec by: its long name up to the first
// alternative ("H.264 / AVC / ..." gives "H.264", "MP3 (MPEG audio layer 3)"
// gives "MP3").
inline std::string CodecName(AVCodecID codec_id) {
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec_id);
    if (!descriptor) return "unknown";
    const std::string name = descriptor->long_name ? descriptor->long_name : descriptor->name;
    return name.substr(0, std::min(name.find(" / "), name.find(" (")));
}

// ---- Audio codecs ----

// The frame size of copied audio whose input names none.
struct AudioFrameSizeRule {
    AVCodecID codec;
    int samples;
};
inline constexpr AudioFrameSizeRule kAudioFrameSizeRules[] = {
    {AV_CODEC_ID_MP2, 1152},
    {AV_CODEC_ID_AMR_NB, 160},
};

inline int DefaultAudioFrameSize(AVCodecID codec_id) {
    for (const AudioFrameSizeRule& rule : kAudioFrameSizeRules)
        if (rule.codec == codec_id) return rule.samples;
    return 0;
}

// ---- Containers ----

// The demuxer name of the QuickTime/MP4 family.
inline constexpr const char* kMovFamily = "mov,mp4,m4a,3gp,3g2,mj2";

// Audio a container cannot carry as it is, re-encoded to a codec it can.
struct AudioConversionRule {
    const char* demuxer;
    AVCodecID from;
    AVCodecID to;
    const char* words;  // for a host: what is converted where
};
inline constexpr AudioConversionRule kAudioConversionRules[] = {
    {kMovFamily, AV_CODEC_ID_MP2, AV_CODEC_ID_MP3, "audio in mov/mp4, becomes mp3"},
};

// The conversion of `codec_id` audio read by `demuxer`; nullptr where it is
// copied.
inline const AudioConversionRule* FindAudioConversion(const char* demuxer, AVCodecID codec_id) {
    for (const AudioConversionRule& rule : kAudioConversionRules)
        if (std::strcmp(demuxer, rule.demuxer) == 0 && rule.from == codec_id) return &rule;
    return nullptr;
}

// One bit for each kind of stream, for sets of kinds.
constexpr unsigned MediaTypeBit(AVMediaType type) { return 1u << (int(type) + 1); }

// The kinds of stream a muxer writes; a stream of another kind is left out
// of the output, and the cut goes on without it.
struct CarriedStreamsRule {
    const char* muxers[6];
    unsigned carried;  // MediaTypeBit of each kind written
};
inline constexpr unsigned kAudioVideoSubtitles = MediaTypeBit(AVMEDIA_TYPE_AUDIO) |
                                                 MediaTypeBit(AVMEDIA_TYPE_VIDEO) |
                                                 MediaTypeBit(AVMEDIA_TYPE_SUBTITLE);
// The MPEG program stream muxers write audio, video and subtitles only, so a
// DVD's navigation packs (a data stream) cannot go into the output; they
// name no codec tags, and avformat_query_codec cannot tell. The Matroska
// muxer writes no data streams either (attachments it writes).
inline constexpr CarriedStreamsRule kCarriedStreamsRules[] = {
    {{"mpeg", "vob", "dvd", "svcd", "vcd"}, kAudioVideoSubtitles},
    {{"matroska", "webm"}, kAudioVideoSubtitles | MediaTypeBit(AVMEDIA_TYPE_ATTACHMENT)},
};

inline bool RuleNamesMuxer(const CarriedStreamsRule& rule, const char* muxer) {
    for (const char* name : rule.muxers)
        if (name && std::strcmp(name, muxer) == 0) return true;
    return false;
}

// Why `muxer` cannot carry a stream of `type`, in words that end a sentence
// ("the vob container cannot carry data streams"); empty where it can.
inline std::string WhyLeftOut(const AVOutputFormat* muxer, AVMediaType type) {
    if (!muxer) return "";
    for (const CarriedStreamsRule& rule : kCarriedStreamsRules) {
        if (!RuleNamesMuxer(rule, muxer->name) || (rule.carried & MediaTypeBit(type))) continue;
        const char* kind = av_get_media_type_string(type);
        return std::string("the ") + muxer->name + " container cannot carry " +
               (kind ? kind : "unknown") + " streams";
    }
    return "";
}

// An output format chosen by what the input holds: `video` or `audio` as
// the input's first stream of that kind, AV_CODEC_ID_NONE for "any".
struct OutputFormatRule {
    const char* demuxer;
    AVCodecID video;
    AVCodecID audio;
    const char* muxer;
};
// MPEG-2 video in a program stream goes into "vob". The "mp3" demuxer also
// reads layer I/II files, which the "mp3" muxer refuses; they go into "mp2".
inline constexpr OutputFormatRule kOutputFormatRules[] = {
    {"mpeg", AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_NONE, "vob"},
    {"mp3", AV_CODEC_ID_NONE, AV_CODEC_ID_MP1, "mp2"},
    {"mp3", AV_CODEC_ID_NONE, AV_CODEC_ID_MP2, "mp2"},
};

inline AVCodecID StreamCodec(const AVFormatContext* input, int index) {
    return index == -1 ? AV_CODEC_ID_NONE : input->streams[index]->codecpar->codec_id;
}

// The output container follows the input: a rule above, or else the muxer
// named like the demuxer, or else the one that claims the input file's
// extension. video_index, audio_index: the streams that name the input's
// video and audio codec, -1 for none.
inline const AVOutputFormat* OutputFormatFor(const AVFormatContext* input, int video_index,
                                             int audio_index, const char* file_name) {
    const char* name = input->iformat->name;
    const AVCodecID video = StreamCodec(input, video_index);
    const AVCodecID audio = StreamCodec(input, audio_index);
    for (const OutputFormatRule& rule : kOutputFormatRules) {
        if (std::strcmp(name, rule.demuxer) != 0) continue;
        if (rule.video != AV_CODEC_ID_NONE && rule.video != video) continue;
        if (rule.audio != AV_CODEC_ID_NONE && rule.audio != audio) continue;
        return av_guess_format(rule.muxer, nullptr, nullptr);
    }
    return av_guess_format(name, file_name, nullptr);
}

// Codecs a muxer writes only where experimental use is allowed (FFmpeg
// 5.1's mp4 muxer calls FLAC so, later versions do not). An input that
// holds such a stream in that container is written back as it was.
struct ExperimentalInMuxerRule {
    const char* muxer;
    AVCodecID codec;
};
inline constexpr ExperimentalInMuxerRule kExperimentalInMuxerRules[] = {
    {"mp4", AV_CODEC_ID_FLAC},
};

inline bool MuxerCallsExperimental(const char* muxer, AVCodecID codec_id) {
    for (const ExperimentalInMuxerRule& rule : kExperimentalInMuxerRules)
        if (std::strcmp(muxer, rule.muxer) == 0 && rule.codec == codec_id) return true;
    return false;
}

// True when `name` is one of the comma-separated names in `list`.
inline bool NameListContains(const char* list, const char* name) {
    if (!list || !name) return false;
    std::istringstream names(list);
    for (std::string item; std::getline(names, item, ',');)
        if (item == name) return true;
    return false;
}

// Muxers whose files the demuxer of the same family reads, under other
// names: a demuxer name (or one name of its list) and the muxers.
struct MuxerFamily {
    const char* demuxer;
    const char* muxers[4];
};
inline constexpr MuxerFamily kMuxerFamilies[] = {
    {"mpeg", {"vob", "svcd", "dvd", "vcd"}},
    {"mov", {"ipod", "psp", "ismv", "f4v"}},
};

// True when the demuxer named `demuxer` reads what the muxer `muxer` writes
// under another name.
inline bool SameContainerFamily(const char* demuxer, const char* muxer) {
    for (const MuxerFamily& family : kMuxerFamilies) {
        if (!NameListContains(demuxer, family.demuxer)) continue;
        for (const char* name : family.muxers)
            if (std::strcmp(muxer, name) == 0) return true;
    }
    return false;
}

}  // namespace kerf
