#include "avc_splice.h"

#include <cstring>

#include "media_rules.h"
#include "nal_units.h"
#include "packet.h"
#include "recovery_point_copy.h"

namespace kerf {

namespace {

// HEVC VCL units are the types below 32.
constexpr int kHevcFirstNonVcl = 32;

// The id x264 gives its sets: one that the stream's first SPS does not
// have, found from the stream alone, so that every reopen of the encoder
// picks the same one and the sample description lists it once.
// The stream's first SPS, from its sample description.
bool FirstSps(const AVCodecContext& out_codec, NalUnit* sps) {
    for (const NalUnit& unit :
         SampleDescriptionUnits(StartCodeSyntax::kH264, out_codec.extradata, out_codec.extradata_size)) {
        if (NalType(StartCodeSyntax::kH264, unit) != h264::kSps) continue;
        *sps = unit;
        return true;
    }
    return false;
}

int EncoderSpsId(const AVCodecContext& out_codec) {
    NalUnit sps;
    const int id = FirstSps(out_codec, &sps) ? H264SpsId(sps) : -1;
    return id >= 0 ? (id + 16) % 32 : 16;
}

// As many reference pictures as the stream's SPS allows: the decoded
// picture buffer stays as large as it was, which decoders that reset at a
// change of it (OpenH264 drops a picture there) need.
int EncoderReferences(const AVCodecContext& out_codec) {
    NalUnit sps;
    const int refs = FirstSps(out_codec, &sps) ? H264MaxRefFrames(sps) : -1;
    return refs >= 1 ? refs : 1;
}

}  // namespace

bool AvcKeyHasLeadingPictures(const AVPacket* key_frame, const AVCodecParameters* codec) {
    if (codec->video_delay <= 0) return false;
    for (const NalUnit& unit : PacketNalUnits(key_frame, PacketNalLengthSize(codec))) {
        const int type = NalType(StartCodesOf(codec->codec_id), unit);
        if (StartCodesOf(codec->codec_id) == StartCodeSyntax::kH264) {
            if (type == h264::kIdrSlice) return false;
        } else if (type < kHevcFirstNonVcl) {
            return type != hevc::kIdrWithDecodable && type != hevc::kIdrNoLeading &&
                   type != hevc::kBlaNoLeading;
        }
    }
    return true;
}

bool CopyingMayResumeAt(const AVPacket* key_frame, const AVCodecParameters* codec) {
    if (StartCodesOf(codec->codec_id) != StartCodeSyntax::kH264) return true;
    for (const NalUnit& unit : PacketNalUnits(key_frame, PacketNalLengthSize(codec)))
        if (NalType(StartCodeSyntax::kH264, unit) == h264::kIdrSlice) return true;
    return H264RecoveryPointConverts(key_frame, codec);
}

void SetAvcEncoderFields(AVCodecContext* out_codec, const AVCodecContext* in_codec) {
    out_codec->flags &= ~AV_CODEC_FLAG_QSCALE;
    out_codec->global_quality = 0;
    out_codec->qmin = -1;
    out_codec->qmax = -1;
    out_codec->max_qdiff = -1;
    out_codec->max_b_frames = 0;
    out_codec->refs = 1;
    out_codec->gop_size = -1;
    out_codec->thread_count = 1;
    if (StartCodesOf(out_codec->codec_id) != StartCodeSyntax::kHevc) return;
    // x265's sets carry the ids of the stream's own: they travel in-band.
    out_codec->flags &= ~AV_CODEC_FLAG_GLOBAL_HEADER;
    if (in_codec->codec_tag == MKTAG('h', 'v', 'c', '1')) out_codec->codec_tag = MKTAG('h', 'e', 'v', '1');
}

std::vector<std::pair<std::string, std::string>> AvcEncoderOptions(const AVCodecContext& out_codec) {
    const std::string rate_factor = std::to_string(CutInRateFactor(out_codec.codec_id));
    if (StartCodesOf(out_codec.codec_id) == StartCodeSyntax::kHevc)
        return {{"x265-params", std::string("pools=none:frame-threads=1:bframes=0:ref=1:keyint=-1:"
                                            "scenecut=0:open-gop=0:repeat-headers=1:info=0:"
                                            "log-level=error:crf=") + rate_factor}};
    return {{"x264-params", "threads=1:sps-id=" + std::to_string(EncoderSpsId(out_codec)) +
                                ":bframes=0:ref=" + std::to_string(EncoderReferences(out_codec)) +
                                ":keyint=infinite:scenecut=0:open-gop=0:crf=" +
                                rate_factor}};
}

bool AddEncoderSetsToDescription(AVCodecContext* out_codec, const uint8_t* encoder_headers,
                                 int encoder_headers_size) {
    if (StartCodesOf(out_codec->codec_id) != StartCodeSyntax::kH264) return true;
    const std::vector<uint8_t> avcc = AvcCWithMoreSets(out_codec->extradata, out_codec->extradata_size,
                                                       encoder_headers, encoder_headers_size);
    if (avcc.empty()) return true;
    auto* bytes = static_cast<uint8_t*>(av_mallocz(avcc.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!bytes) return false;
    std::memcpy(bytes, avcc.data(), avcc.size());
    av_freep(&out_codec->extradata);
    out_codec->extradata = bytes;
    out_codec->extradata_size = int(avcc.size());
    return true;
}

bool FitEncodedPacket(AVPacket* packet, const AVCodecContext& out_codec) {
    const int length_size =
        NalLengthSize(StartCodesOf(out_codec.codec_id), out_codec.extradata, out_codec.extradata_size);
    if (length_size == 0) return true;
    return ReplacePayload(packet, JoinNalUnits(PacketNalUnits(packet, 0), length_size));
}

namespace {

bool IsParameterSet(StartCodeSyntax syntax, int type) {
    if (syntax == StartCodeSyntax::kHevc) return type == hevc::kVps || type == hevc::kSps || type == hevc::kPps;
    return type == h264::kSps || type == h264::kPps;
}

}  // namespace

bool PrepareResumedKey(AVPacket* packet, const AVCodecParameters* codec) {
    const StartCodeSyntax syntax = StartCodesOf(codec->codec_id);
    const int length_size = PacketNalLengthSize(codec);
    // In MP4 and Matroska an H.264 stream's sets are in its description.
    if (syntax != StartCodeSyntax::kHevc && (syntax != StartCodeSyntax::kH264 || length_size != 0))
        return true;
    const std::vector<NalUnit> own = PacketNalUnits(packet, length_size);
    std::vector<NalUnit> units;
    bool has_sets = false;
    for (const NalUnit& unit : own) has_sets |= IsParameterSet(syntax, NalType(syntax, unit));
    if (!has_sets)
        for (const NalUnit& unit : SampleDescriptionUnits(syntax, codec->extradata, codec->extradata_size))
            if (IsParameterSet(syntax, NalType(syntax, unit))) units.push_back(unit);
    if (units.empty() && syntax == StartCodeSyntax::kH264) return true;
    units.insert(units.end(), own.begin(), own.end());
    std::vector<uint8_t> bytes;
    for (const NalUnit& unit : units) {
        const size_t header = bytes.size() + size_t(length_size == 0 ? 4 : length_size);
        const std::vector<uint8_t> joined = JoinNalUnits({unit}, length_size);
        bytes.insert(bytes.end(), joined.begin(), joined.end());
        // nal_unit_type sits in bits 1..6 of the first header byte.
        if (syntax == StartCodeSyntax::kHevc && NalType(syntax, unit) == hevc::kCra)
            bytes[header] = uint8_t((bytes[header] & 0x81) | (hevc::kBlaWithLeading << 1));
    }
    return ReplacePayload(packet, bytes);
}

}  // namespace kerf
