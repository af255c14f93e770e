// Output stream setup: fills an output stream's codec context from its input
// stream and, for streams that can be re-encoded, opens an encoder on the
// output context and a decoder on the input context.
#include "output_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "avc_splice.h"
#include "media_rules.h"
#include "sequence_header.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace kerf {
namespace {

// Stream time bases below this many seconds are container clocks rather
// than codec periods.
constexpr double kTimeBaseThreshold = 0.001;

// An undefined quotient such as 0/0 gives NaN, which compares false.
double Seconds(AVRational q) {
    if (q.den == 0) return std::numeric_limits<double>::quiet_NaN();
    return double(q.num) / double(q.den);
}

bool IsValid(AVRational q) { return q.num > 0 && q.den > 0; }

// The codec time base where it is coarser than a fine stream clock, else the
// stream's own time base.
AVRational ChooseTimeBase(AVRational codec_time_base, AVRational stream_time_base) {
    const double k = Seconds(codec_time_base);
    const double s = Seconds(stream_time_base);
    if (k > s && s < kTimeBaseThreshold) return codec_time_base;
    return stream_time_base;
}

// A video encoder needs its frame period as time base: the MPEG-1/2
// encoders accept only standard frame rates and MPEG-4 no denominator above
// 65535. The input context carries the frame period, so a time base finer
// than it (a stream clock such as 1/90000 or 1/1000) is replaced by it.
AVRational VideoEncoderTimeBase(AVRational chosen, AVRational frame_period) {
    if (IsValid(frame_period) && (!IsValid(chosen) || av_cmp_q(chosen, frame_period) < 0))
        return frame_period;
    return chosen;
}

// The output context gets bytes of its own: encoders may free or replace
// their context's extradata, and the input's bytes must stay untouched.
bool CopyExtradata(AVCodecContext* out_codec, const AVCodecContext* in_codec) {
    av_freep(&out_codec->extradata);
    out_codec->extradata_size = 0;
    if (!in_codec->extradata || in_codec->extradata_size <= 0) return true;
    const size_t size = size_t(in_codec->extradata_size);
    out_codec->extradata =
        static_cast<uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!out_codec->extradata) return false;
    std::memcpy(out_codec->extradata, in_codec->extradata, size);
    out_codec->extradata_size = in_codec->extradata_size;
    return true;
}

void CopyCommonFields(AVCodecContext* out_codec, const AVCodecContext* in_codec,
                      AVRational stream_time_base) {
    out_codec->codec_id = in_codec->codec_id;
    out_codec->codec_type = in_codec->codec_type;
    if (out_codec->codec_tag == 0) out_codec->codec_tag = in_codec->codec_tag;
    out_codec->bit_rate = in_codec->bit_rate;
    out_codec->time_base = ChooseTimeBase(in_codec->time_base, stream_time_base);
    out_codec->strict_std_compliance = FF_COMPLIANCE_NORMAL;
}

// The audio fields; false when memory runs out.
bool CopyAudioFields(AVCodecContext* out_codec, const AVCodecContext* in_codec) {
    out_codec->sample_rate = in_codec->sample_rate;
    if (av_channel_layout_copy(&out_codec->ch_layout, &in_codec->ch_layout) < 0) return false;
    out_codec->frame_size = in_codec->frame_size;
    out_codec->block_align = in_codec->block_align;
    // Headers of copied ADPCM and PCM audio state their sample width.
    out_codec->bits_per_coded_sample = in_codec->bits_per_coded_sample;
    if (out_codec->frame_size == 0) out_codec->frame_size = DefaultAudioFrameSize(out_codec->codec_id);
    return true;
}

// Audio the container cannot carry (MP2 in a mov-family file) is converted
// (to MP3). The input's tag names the input's codec, which the muxer refuses
// for the new one, so the muxer chooses the tag.
void ConvertAudio(AVCodecContext* out_codec, const AudioConversionRule& rule) {
    out_codec->codec_id = rule.to;
    out_codec->codec_tag = 0;
    if (out_codec->bit_rate == 0) out_codec->bit_rate = 128000;
}

bool IsInterlaced(AVFieldOrder order) {
    return order != AV_FIELD_UNKNOWN && order != AV_FIELD_PROGRESSIVE;
}

// Re-encoded pictures are spliced into the copied stream, and the output
// stream's parameters describe the copied pictures: both keep the input's
// aspect, colours and interlacing. Of the encoders here only MPEG-2,
// MPEG-4 and H.264 code interlaced pictures.
void CopyPictureDescription(AVCodecContext* out_codec, const AVCodecContext* in_codec) {
    out_codec->sample_aspect_ratio = in_codec->sample_aspect_ratio;
    out_codec->field_order = in_codec->field_order;
    out_codec->color_range = in_codec->color_range;
    out_codec->color_primaries = in_codec->color_primaries;
    out_codec->color_trc = in_codec->color_trc;
    out_codec->colorspace = in_codec->colorspace;
    out_codec->chroma_sample_location = in_codec->chroma_sample_location;
    if (CodesFields(out_codec->codec_id) && IsInterlaced(in_codec->field_order))
        out_codec->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
}

// Re-encoded video is coded at the constant quantiser reencode_qscale.
void SetVideoFields(AVCodecContext* out_codec, const AVCodecContext* in_codec) {
    out_codec->pix_fmt = in_codec->pix_fmt;
    out_codec->width = in_codec->width;
    out_codec->height = in_codec->height;
    CopyPictureDescription(out_codec, in_codec);
    CopySequenceFields(out_codec, in_codec);
    CopyPictureDelay(out_codec, in_codec);
    out_codec->has_b_frames = in_codec->has_b_frames;
    out_codec->flags |= AV_CODEC_FLAG_QSCALE;
    out_codec->global_quality = reencode_qscale * FF_QP2LAMBDA;
    out_codec->qmax = reencode_qscale;
    out_codec->qmin = reencode_qscale;
    out_codec->max_qdiff = 3;
    out_codec->thread_count = 1;
    if (out_codec->rc_initial_buffer_occupancy == 0)
        out_codec->rc_initial_buffer_occupancy = int(int64_t(out_codec->rc_buffer_size) * 3 / 4);
    out_codec->intra_dc_precision = 0;
    if (CodesParameterSets(out_codec->codec_id)) SetAvcEncoderFields(out_codec, in_codec);
}

// Options dictionary handed to avcodec_open2; what an encoder does not know
// stays in it unused.
class EncoderOptions {
public:
    EncoderOptions() = default;
    EncoderOptions(const EncoderOptions&) = delete;
    EncoderOptions& operator=(const EncoderOptions&) = delete;
    ~EncoderOptions() { av_dict_free(&dict); }
    bool Set(const char* key, const char* value) { return av_dict_set(&dict, key, value, 0) >= 0; }
    AVDictionary** Get() { return &dict; }

private:
    AVDictionary* dict = nullptr;
};

// The sample format handed to an audio encoder: 16-bit planar where the
// encoder takes it (the decoded audio is 16-bit), else its first format.
AVSampleFormat EncoderSampleFormat(const AVCodec* encoder) {
    if (!encoder->sample_fmts) return AV_SAMPLE_FMT_S16;
    for (const AVSampleFormat* f = encoder->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == AV_SAMPLE_FMT_S16P || *f == AV_SAMPLE_FMT_S16) return *f;
    return encoder->sample_fmts[0];
}

// Opens the encoder. An encoder may replace the context's extradata while
// opening (MPEG-4 writes its own global header there, without freeing what
// was set); the context keeps the input's bytes, which the copied packets
// of the stream need. `source`: the input's codec context, whose sequence
// header names what an option of the encoder says (nullptr: none).
bool OpenEncoder(AVCodecContext* out_codec, const AVCodec* encoder, const AVCodecContext* source) {
    EncoderOptions options;
    if (out_codec->codec_type == AVMEDIA_TYPE_VIDEO) {
        // Some encoders (rawvideo) read the pixel format's description
        // without checking it: a stream whose format is unknown cannot be
        // encoded.
        if (!av_pix_fmt_desc_get(out_codec->pix_fmt)) return false;
        if (!options.Set("motion_est", "epzs") || !options.Set("rc_eq", "tex^qComp"))
            return false;
        // The encoder re-encodes a picture that would overflow the VBV
        // buffer at a higher lambda, up to lmax: the buffer is only stated,
        // the quantiser stays.
        if (out_codec->global_quality > 0 &&
            !options.Set("lmax", std::to_string(out_codec->global_quality).c_str()))
            return false;
        const int video_format = SourceVideoFormat(source);
        if (video_format >= 0 && !options.Set("video_format", std::to_string(video_format).c_str()))
            return false;
        if (CodesParameterSets(out_codec->codec_id))
            for (const auto& [key, value] : AvcEncoderOptions(*out_codec))
                if (!options.Set(key.c_str(), value.c_str())) return false;
    } else if (out_codec->codec_type == AVMEDIA_TYPE_AUDIO &&
               out_codec->sample_fmt == AV_SAMPLE_FMT_NONE) {
        out_codec->sample_fmt = EncoderSampleFormat(encoder);
    }
    uint8_t* const extradata = out_codec->extradata;
    const int extradata_size = out_codec->extradata_size;
    out_codec->extradata = nullptr;
    out_codec->extradata_size = 0;
    const int rc = avcodec_open2(out_codec, encoder, options.Get());
    // An H.264 encoder's global header holds its parameter sets, which the
    // stream's sample description lists beside the stream's own.
    const std::vector<uint8_t> encoder_headers(
        out_codec->extradata, out_codec->extradata + std::max(out_codec->extradata_size, 0));
    av_freep(&out_codec->extradata);
    out_codec->extradata = extradata;
    out_codec->extradata_size = extradata_size;
    if (rc >= 0 && CodesParameterSets(out_codec->codec_id))
        return AddEncoderSetsToDescription(out_codec, encoder_headers.data(), int(encoder_headers.size()));
    return rc >= 0;
}

bool TakesPixelFormat(const AVCodec* encoder, int format) {
    if (!encoder->pix_fmts) return true;
    for (const AVPixelFormat* f = encoder->pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
        if (*f == format) return true;
    return false;
}

std::string VideoRefusal(const AVStream* stream) {
    const AVCodecParameters* codec = stream->codecpar;
    const bool attached = stream->disposition & AV_DISPOSITION_ATTACHED_PIC;
    switch (VideoStreamTreatment(codec->codec_id, attached)) {
        case VideoTreatment::kCopy:
            return "";
        case VideoTreatment::kRefuse:
            if (IsUnknownCodec(codec->codec_id)) return "the video codec is unknown";
            return CodecName(codec->codec_id) + " video cannot be cut at non-key frames yet";
        case VideoTreatment::kReencode:
            break;
    }
    const AVCodec* encoder = CutInEncoder(codec->codec_id);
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
std::string AudioRefusal(const AVCodecParameters* codec, const char* demuxer) {
    const AudioConversionRule* rule = FindAudioConversion(demuxer, codec->codec_id);
    if (rule && !avcodec_find_encoder(rule->to))
        return CodecName(rule->from) + " audio in this container becomes " + CodecName(rule->to) +
               ", and this FFmpeg has no " + CodecName(rule->to) + " encoder";
    return "";
}

}  // namespace

std::string WhyNotPrepared(const AVStream* stream, const char* demuxer) {
    switch (stream->codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO: return VideoRefusal(stream);
        case AVMEDIA_TYPE_AUDIO: return AudioRefusal(stream->codecpar, demuxer);
        default: return "";
    }
}

int32_t OpenStreamCodecs(AVCodecContext* out_codec, AVCodecContext* in_codec) {
    // Also at a reopen: video that is only copied never gets codecs.
    if (out_codec->codec_type == AVMEDIA_TYPE_VIDEO &&
        VideoCodecTreatment(out_codec->codec_id) != VideoTreatment::kReencode)
        return kSetupFailed;
    const AVCodec* encoder = out_codec->codec_type == AVMEDIA_TYPE_VIDEO
                                 ? CutInEncoder(out_codec->codec_id)
                                 : avcodec_find_encoder(out_codec->codec_id);
    const AVCodec* decoder = avcodec_find_decoder(in_codec->codec_id);
    if (!encoder || !decoder) return kSetupFailed;
    if (!OpenEncoder(out_codec, encoder, in_codec)) return kSetupFailed;
    // The decoder hands out 16-bit samples where it can.
    if (in_codec->codec_type == AVMEDIA_TYPE_AUDIO)
        in_codec->request_sample_fmt = AV_SAMPLE_FMT_S16;
    if (avcodec_open2(in_codec, decoder, nullptr) < 0) return kSetupFailed;
    return kSetupReencode;
}

int32_t SetupOutputStream(AVCodecContext* out_codec, AVCodecContext* in_codec,
                          AVRational stream_time_base, const char* demuxer,
                          bool attached_picture) {
    CopyCommonFields(out_codec, in_codec, stream_time_base);
    if (!CopyExtradata(out_codec, in_codec)) return kSetupFailed;
    switch (out_codec->codec_type) {
        case AVMEDIA_TYPE_AUDIO:
            if (!CopyAudioFields(out_codec, in_codec)) return kSetupFailed;
            if (const AudioConversionRule* rule = FindAudioConversion(demuxer, out_codec->codec_id)) {
                ConvertAudio(out_codec, *rule);
                break;
            }
            return kSetupCopyOnly;
        case AVMEDIA_TYPE_VIDEO:
            SetVideoFields(out_codec, in_codec);
            switch (VideoStreamTreatment(out_codec->codec_id, attached_picture)) {
                case VideoTreatment::kReencode: break;
                // Copied packets keep the stream's clock: no encoder needs a
                // frame period, and variable frame rates stay exact.
                case VideoTreatment::kCopy: return kSetupCopyOnly;
                case VideoTreatment::kRefuse: return kSetupFailed;
            }
            out_codec->time_base = VideoEncoderTimeBase(out_codec->time_base, in_codec->time_base);
            break;
        default:
            return kSetupCopyOnly;
    }
    return OpenStreamCodecs(out_codec, in_codec);
}

bool OpenStreamEncoder(AVCodecContext* out_codec, const AVCodecContext* in_codec) {
    const AVCodec* encoder = CutInEncoder(out_codec->codec_id);
    return encoder && OpenEncoder(out_codec, encoder, in_codec);
}

}  // namespace kerf
