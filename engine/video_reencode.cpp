// Video re-encoding at cut-in points: decoding with the stream's decoder,
// fresh codecs at every reopen, re-encoding of kept pictures and the drain
// of held pictures where copying resumes.
#include "video_reencode.h"

#include <cstring>
#include <limits>
#include <new>

#include "avc_splice.h"
#include "frame_rate.h"
#include "media_rules.h"
#include "output_stream.h"
#include "packet.h"
#include "sequence_header.h"

namespace kerf {

namespace {

int64_t FrameDuration(const AVStream* input, AVRational out_time_base) {
    const AVRational rate = StreamFrameRate(input);
    return rate.num > 0 ? av_rescale_q(1, av_inv_q(rate), out_time_base) : 0;
}

constexpr int64_t kNoLimit = std::numeric_limits<int64_t>::max();

// The packet that goes to the decoder. A replayed packet loses its
// timestamps, so that its pictures are recognisable whenever they come out;
// a packet without pts is timed by its dts.
PacketPtr PacketToDecode(const AVPacket* packet, bool replay) {
    PacketPtr sent = CopyPacket(packet);
    if (!sent) return nullptr;
    if (replay) {
        sent->pts = AV_NOPTS_VALUE;
        sent->dts = AV_NOPTS_VALUE;
    } else if (sent->pts == AV_NOPTS_VALUE) {
        sent->pts = sent->dts;
    }
    return sent;
}

// Hands every picture the decoder has ready to the sink; adds them to
// *count. 0 when the decoder wants input or is drained, else its error.
int ReceivePictures(AVCodecContext* dec, AVFrame* picture, const PictureSink& sink, int* count) {
    for (;;) {
        const int rc = avcodec_receive_frame(dec, picture);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return 0;
        if (rc < 0) return rc;
        ++*count;
        if (sink) sink(picture);
        av_frame_unref(picture);
    }
}

bool CopyExtradataOf(AVCodecContext& c, const AVCodecContext& old) {
    if (!old.extradata || old.extradata_size <= 0) return true;
    c.extradata = static_cast<uint8_t*>(av_mallocz(size_t(old.extradata_size) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!c.extradata) return false;
    std::memcpy(c.extradata, old.extradata, size_t(old.extradata_size));
    c.extradata_size = old.extradata_size;
    return true;
}

// A fresh, unopened encoder context with the settings that the output
// stream setup placed in `old`.
CodecContextPtr FreshEncoderContext(const AVCodecContext& old) {
    CodecContextPtr enc(avcodec_alloc_context3(nullptr));
    if (!enc) return nullptr;
    AVCodecContext& c = *enc;
    c.codec_type = old.codec_type;
    c.codec_id = old.codec_id;
    c.codec_tag = old.codec_tag;
    c.bit_rate = old.bit_rate;
    c.time_base = old.time_base;
    c.framerate = old.framerate;
    c.flags = old.flags;
    c.flags2 = old.flags2;
    c.strict_std_compliance = old.strict_std_compliance;
    c.thread_count = old.thread_count;
    // Picture and rate control.
    c.pix_fmt = old.pix_fmt;
    c.width = old.width;
    c.height = old.height;
    c.sample_aspect_ratio = old.sample_aspect_ratio;
    c.field_order = old.field_order;
    c.color_range = old.color_range;
    c.color_primaries = old.color_primaries;
    c.color_trc = old.color_trc;
    c.colorspace = old.colorspace;
    c.chroma_sample_location = old.chroma_sample_location;
    c.global_quality = old.global_quality;
    c.qmin = old.qmin;
    c.qmax = old.qmax;
    c.max_qdiff = old.max_qdiff;
    c.rc_buffer_size = old.rc_buffer_size;
    c.rc_initial_buffer_occupancy = old.rc_initial_buffer_occupancy;
    c.rc_max_rate = old.rc_max_rate;
    c.rc_min_rate = old.rc_min_rate;
    c.intra_dc_precision = old.intra_dc_precision;
    c.gop_size = old.gop_size;
    c.max_b_frames = old.max_b_frames;
    c.profile = old.profile;
    c.level = old.level;
    c.refs = old.refs;
    // The sample description: an encoder of parameter sets picks their ids
    // from it.
    if (!CopyExtradataOf(c, old)) return nullptr;
    // Audio.
    c.sample_rate = old.sample_rate;
    c.sample_fmt = old.sample_fmt;
    if (av_channel_layout_copy(&c.ch_layout, &old.ch_layout) < 0) return nullptr;
    return enc;
}

// A fresh, unopened decoder context for the input stream, timed as `old`.
CodecContextPtr FreshDecoderContext(const AVCodecContext& old, const AVCodecParameters* par) {
    CodecContextPtr dec(avcodec_alloc_context3(nullptr));
    if (!dec || avcodec_parameters_to_context(dec.get(), par) < 0) return nullptr;
    dec->time_base = old.time_base;
    dec->pkt_timebase = old.pkt_timebase;
    dec->framerate = old.framerate;
    dec->thread_count = old.thread_count;
    return dec;
}

bool IsInterlaced(const AVFrame& picture) { return picture.interlaced_frame != 0; }

// True when the encoder codes pictures like `picture`: its size, pixel
// format, sample aspect ratio (when the picture names one) and, for
// encoders that code fields, its interlacing. An encoder that codes fields
// takes progressive pictures as well, and takes each picture's field order
// from the picture itself.
bool EncoderFits(const AVCodecContext& enc, const AVFrame& picture) {
    if (picture.width != enc.width || picture.height != enc.height ||
        picture.format != enc.pix_fmt)
        return false;
    if (picture.sample_aspect_ratio.num != 0 &&
        av_cmp_q(picture.sample_aspect_ratio, enc.sample_aspect_ratio) != 0)
        return false;
    constexpr int kFieldFlags = AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
    return !CodesFields(enc.codec_id) || !IsInterlaced(picture) || (enc.flags & kFieldFlags);
}

// Gives an unopened encoder context the description of `picture`.
void DescribePictures(AVCodecContext& enc, const AVFrame& picture) {
    enc.width = picture.width;
    enc.height = picture.height;
    enc.pix_fmt = AVPixelFormat(picture.format);
    if (picture.sample_aspect_ratio.num != 0) enc.sample_aspect_ratio = picture.sample_aspect_ratio;
    if (!CodesFields(enc.codec_id) || !IsInterlaced(picture)) return;
    enc.flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
    enc.field_order = picture.top_field_first ? AV_FIELD_TT : AV_FIELD_BB;
}

}  // namespace

// Encodes the kept pictures of one video stream and writes the encoder's
// packets into the output stream.
class VideoReencoder::EncoderOutput {
public:
    explicit EncoderOutput(VideoReencoder& stream)
        : stream(stream),
          entry(stream.entry),
          in_time_base(stream.input->time_base),
          enc(entry.out_codec.get()),
          out_time_base(stream.output->time_base),
          frame_duration(FrameDuration(stream.input, out_time_base)) {}

    // A pts converted from the input stream's time base to the output
    // stream's.
    int64_t OutputPts(int64_t input_pts) const {
        return av_rescale_q(input_pts, in_time_base, out_time_base);
    }

    // Hands one picture (pts in the input stream's time base) to the
    // encoder at the stream's constant quantiser; the encoder chooses the
    // picture type, except for the key picture a fresh encoder starts with,
    // and makes no B pictures.
    bool Send(AVFrame* picture) {
        // The encoder codes the pictures as the stream now carries them:
        // after a change of size, aspect or interlacing it is remade for
        // them, not left as Open saw the stream.
        if (!EncoderFits(*enc, *picture) && !RemakeEncoderFor(*picture)) return false;
        picture->quality = enc->global_quality;
        picture->pict_type = stream.key_picture_due ? AV_PICTURE_TYPE_I : NonKeyPictureType(*enc);
        const int64_t exact_pts = picture->pts;
        picture->pts = av_rescale_q(exact_pts, in_time_base, enc->time_base);
        if (avcodec_send_frame(enc, picture) < 0) return false;
        stream.key_picture_due = false;
        try {
            stream.encoder_pts.emplace_back(picture->pts, exact_pts);
        } catch (const std::bad_alloc&) {
            // The packet is then timed by the encoder's coarser pts.
        }
        return true;
    }

    // A fresh encoder for pictures like `picture`, in place of the current
    // one, whose pending packets are written first. False when it cannot
    // be opened; the stream's codecs are then unusable until a reopen.
    bool RemakeEncoderFor(const AVFrame& picture) {
        SendEnd();
        WritePackets();
        stream.encoder_pts.clear();
        CodecContextPtr fresh = FreshEncoderContext(*enc);
        if (!fresh) return Unusable();
        DescribePictures(*fresh, picture);
        if (!OpenStreamEncoder(fresh.get(), entry.in_codec.get())) return Unusable();
        entry.out_codec = std::move(fresh);
        enc = entry.out_codec.get();
        stream.key_picture_due = true;
        return true;
    }

    bool Unusable() {
        entry.codecs_ok = false;
        return false;
    }

    // Drains the encoder: no picture can be sent afterwards.
    void SendEnd() { avcodec_send_frame(enc, nullptr); }

    // Writes every packet the encoder has ready whose pts (output time
    // base) lies below pts_limit, each at its picture's exact pts, with its
    // dts from the stream's decoding timeline.
    void WritePackets(int64_t pts_limit = kNoLimit) {
        PacketPtr packet(av_packet_alloc());
        if (!packet) return;
        while (avcodec_receive_packet(enc, packet.get()) >= 0) {
            const int64_t encoder_pts = packet->pts;
            av_packet_rescale_ts(packet.get(), enc->time_base, out_time_base);
            packet->pts = ExactPts(encoder_pts, packet->pts);
            if (packet->pts != AV_NOPTS_VALUE && packet->pts >= pts_limit) {
                av_packet_unref(packet.get());
                continue;
            }
            const int64_t own_dts = stream.dts_line.UsesOwnDts() ? packet->dts : AV_NOPTS_VALUE;
            packet->dts = stream.dts_line.Next(packet->pts, own_dts);
            packet->stream_index = entry.output_index;
            // Encoders leave it 0; MP4's edit list ends at the last
            // picture's pts plus its duration.
            if (packet->duration <= 0) packet->duration = frame_duration;
            if (!FitEncodedPacket(packet.get(), *enc)) {
                stream.muxer.OutOfMemory();
                av_packet_unref(packet.get());
                continue;
            }
            // The muxer takes the packet's references and leaves it blank.
            stream.muxer.Write(packet.get());
        }
    }

    // The output pts of the picture the encoder saw at encoder_pts: its exact
    // pts, not the one rounded to the encoder's time base (an MPEG-2 encoder
    // counts in frame periods, the input's times need not lie on that grid).
    // `fallback` when the picture is not known.
    int64_t ExactPts(int64_t encoder_pts, int64_t fallback) {
        auto& pending = stream.encoder_pts;
        while (!pending.empty() && pending.front().first < encoder_pts) pending.pop_front();
        if (pending.empty() || pending.front().first != encoder_pts) return fallback;
        const int64_t exact = pending.front().second;
        pending.pop_front();
        return OutputPts(exact);
    }

private:
    VideoReencoder& stream;
    StreamMapEntry& entry;
    AVRational in_time_base;
    AVCodecContext* enc;
    AVRational out_time_base;
    // One frame of the stream, in the output stream's time base; 0 when
    // the stream names no frame rate.
    int64_t frame_duration;
};

int DecodeVideo(StreamMapEntry& entry, const AVPacket* packet, const PictureSink& sink) {
    return DecodeVideoPacket(entry, packet, sink, !sink);
}

int DecodeVideoPacket(StreamMapEntry& entry, const AVPacket* packet, const PictureSink& sink,
                      bool timeless) {
    AVCodecContext* dec = entry.in_codec.get();
    FramePtr picture(av_frame_alloc());
    PacketPtr sent;
    if (packet) sent = PacketToDecode(packet, timeless);
    if (!picture || (packet && !sent)) return AVERROR(ENOMEM);
    int count = 0;
    int rc = avcodec_send_packet(dec, sent.get());
    if (rc == AVERROR(EAGAIN)) {
        // Pictures still waiting must come out before the packet fits.
        rc = ReceivePictures(dec, picture.get(), sink, &count);
        if (rc == 0) rc = avcodec_send_packet(dec, sent.get());
    }
    if (rc < 0) return rc;
    rc = ReceivePictures(dec, picture.get(), sink, &count);
    return rc < 0 ? rc : count;
}

VideoReencoder::VideoReencoder(StreamMapEntry& entry, const AVStream* input,
                               const AVStream* output, PacketSink& muxer)
    : entry(entry), input(input), output(output), muxer(muxer) {}

// Every video stream's decoding times follow one rule through copied and
// re-encoded stretches (see DecodeTimeline).
void VideoReencoder::StartTimeline() {
    dts_line = DecodeTimeline(DecodeTimeline::RuleFor(input->codecpar),
                              FramePeriodTicks(input, output->time_base), ReorderDepthOf(input->codecpar));
}

// Pictures leave the decoder in presentation order. Their times are the
// times of the kept packets sent, in ascending order: where a container
// stores no presentation times (AVI) or leaves some out (program streams),
// a packet's time is its decoding time, which a picture would otherwise
// carry out of order.
int64_t VideoReencoder::TakeEarliestPacketTime(int64_t fallback) {
    if (decoder_pts.empty()) return fallback;
    const int64_t earliest = *decoder_pts.begin();
    decoder_pts.erase(decoder_pts.begin());
    return earliest;
}

// A picture out of the decoder while the stream is re-encoded: timed by the
// kept packets and re-encoded, unless it is a replayed (timeless) one.
void VideoReencoder::ReencodeKeptPicture(EncoderOutput& encoder, AVFrame* picture) {
    if (picture->pts == AV_NOPTS_VALUE) return;
    picture->pts = TakeEarliestPacketTime(picture->pts);
    if (encoder.Send(picture)) encoder.WritePackets();
}

void VideoReencoder::FlushBefore(int64_t key_pts) {
    if (!entry.codecs_ok) return;
    entry.codecs_ok = false;
    EncoderOutput encoder(*this);
    const int64_t limit = key_pts == kNoLimit ? kNoLimit : encoder.OutputPts(key_pts);
    DecodeVideo(entry, nullptr, [&](AVFrame* picture) {
        if (picture->pts == AV_NOPTS_VALUE) return;
        picture->pts = TakeEarliestPacketTime(picture->pts);
        if (picture->pts >= key_pts) return;
        if (encoder.Send(picture)) encoder.WritePackets(limit);
    });
    encoder.SendEnd();
    encoder.WritePackets(limit);
}

void VideoReencoder::Reopen() {
    entry.codecs_ok = false;
    CodecContextPtr enc = FreshEncoderContext(*entry.out_codec);
    CodecContextPtr dec =
        FreshDecoderContext(*entry.in_codec, input->codecpar);
    // The old codecs are given back before the new ones open (both pairs
    // at once would hold twice the pictures at every cut-in); unopened
    // copies keep their settings for the next try should the open fail.
    CodecContextPtr enc_settings = FreshEncoderContext(*entry.out_codec);
    CodecContextPtr dec_settings =
        FreshDecoderContext(*entry.in_codec, input->codecpar);
    if (!enc || !dec || !enc_settings || !dec_settings) return;
    entry.out_codec = std::move(enc);
    entry.in_codec = std::move(dec);
    if (OpenStreamCodecs(entry.out_codec.get(), entry.in_codec.get()) != kSetupReencode) {
        entry.out_codec = std::move(enc_settings);
        entry.in_codec = std::move(dec_settings);
        return;
    }
    entry.codecs_ok = true;
    key_picture_due = true;
    encoder_pts.clear();
    decoder_pts.clear();
}

bool VideoReencoder::Replay(const AVPacket* packet) { return DecodeVideo(entry, packet, nullptr) >= 0; }

bool VideoReencoder::Reencode(const AVPacket* packet) {
    if (!entry.codecs_ok) return false;
    EncoderOutput encoder(*this);
    const int64_t packet_time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (packet_time != AV_NOPTS_VALUE) decoder_pts.insert(packet_time);
    const int pictures = DecodeVideo(entry, packet, [&](AVFrame* picture) {
        ReencodeKeptPicture(encoder, picture);
    });
    return pictures > 0;
}

bool VideoReencoder::WriteCopied(const AVPacket* packet) {
    PacketPtr copy = CopyToOutput(packet, input->time_base, output->time_base, entry.output_index);
    if (!copy) return false;
    copy->dts = dts_line.Next(copy->pts, copy->dts);
    muxer.Write(copy.get());
    return true;
}

void VideoReencoder::DecodeDeleted(const AVPacket* packet) {
    if (CodesParameterSets(input->codecpar->codec_id)) DecodeUnkept(packet);
}

void VideoReencoder::DecodeUnkept(const AVPacket* packet) {
    if (entry.mode != kModeReencode || !entry.codecs_ok) return;
    EncoderOutput encoder(*this);
    DecodeVideoPacket(entry, packet, [&](AVFrame* picture) { ReencodeKeptPicture(encoder, picture); },
                      true);
}

void VideoReencoder::ResumeCopyingAt(AVPacket* key) {
    FlushBefore(key->pts);
    if (!PrepareResumedKey(key, input->codecpar)) muxer.OutOfMemory();
}

}  // namespace kerf
