// Audio re-encoding (MP2 becomes MP3): every kept packet is decoded, its
// samples join the stream's FIFO as 16-bit interleaved audio, and each
// whole encoder frame is encoded and written. Leftovers wait for the next
// packet, so the audio on both sides of a cut is one continuous sequence
// of frames, timed by the count of samples encoded.
#include "audio_reencode.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "cutter.h"

namespace kerf {

namespace {

constexpr int kBytesPerSample = 2;  // 16-bit samples in the FIFO

// A converter between two sample formats and channel layouts at one rate.
SwrPtr MakeConverter(const AVChannelLayout& out_layout, AVSampleFormat out_format,
                     const AVChannelLayout& in_layout, AVSampleFormat in_format, int rate) {
    SwrContext* swr = nullptr;
    // The layouts are only read; this library generation's declaration
    // lacks the const.
    if (swr_alloc_set_opts2(&swr, const_cast<AVChannelLayout*>(&out_layout), out_format, rate,
                            const_cast<AVChannelLayout*>(&in_layout), in_format, rate, 0,
                            nullptr) < 0)
        return nullptr;
    SwrPtr converter(swr);
    if (swr_init(swr) < 0) return nullptr;
    return converter;
}

// Appends one decoded frame to `block` as 16-bit interleaved samples in the
// encoder's channel layout. False when memory runs out.
bool AppendSamples(StreamMapEntry& entry, const AVFrame* decoded, std::vector<uint8_t>& block) {
    const AVCodecContext* enc = entry.out_codec.get();
    const int32_t bytes = decoded->nb_samples * enc->ch_layout.nb_channels * kBytesPerSample;
    if (bytes <= 0) return true;
    const size_t at = block.size();
    if (decoded->format == AV_SAMPLE_FMT_S16 &&
        av_channel_layout_compare(&decoded->ch_layout, &enc->ch_layout) == 0) {
        block.insert(block.end(), decoded->data[0], decoded->data[0] + bytes);
        return true;
    }
    // The converter reads as many planes as it was made for: a stream that
    // changes its channels or sample format gets a new one.
    if (entry.audio.fifo_converter && (decoded->format != entry.audio.fifo_converter_format ||
                                 decoded->ch_layout.nb_channels != entry.audio.fifo_converter_channels))
        entry.audio.fifo_converter.reset();
    if (!entry.audio.fifo_converter) {
        entry.audio.fifo_converter =
            MakeConverter(enc->ch_layout, AV_SAMPLE_FMT_S16, decoded->ch_layout,
                          AVSampleFormat(decoded->format), decoded->sample_rate);
        if (!entry.audio.fifo_converter) return false;
        entry.audio.fifo_converter_format = decoded->format;
        entry.audio.fifo_converter_channels = decoded->ch_layout.nb_channels;
    }
    block.resize(at + size_t(bytes));
    uint8_t* planes[1] = {block.data() + at};
    const int converted =
        swr_convert(entry.audio.fifo_converter.get(), planes, decoded->nb_samples,
                    const_cast<const uint8_t**>(decoded->extended_data), decoded->nb_samples);
    block.resize(at + size_t(std::max(converted, 0) * enc->ch_layout.nb_channels * kBytesPerSample));
    return true;
}

// One encoder frame made from `samples` 16-bit interleaved samples per
// channel, in the encoder's own sample format (libmp3lame takes planar
// samples only).
FramePtr FrameFromChunk(StreamMapEntry& entry, const uint8_t* chunk, int samples) {
    const AVCodecContext* enc = entry.out_codec.get();
    FramePtr frame(av_frame_alloc());
    if (!frame) return nullptr;
    frame->nb_samples = samples;
    frame->format = enc->sample_fmt;
    frame->sample_rate = enc->sample_rate;
    if (av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout) < 0 ||
        av_frame_get_buffer(frame.get(), 0) < 0)
        return nullptr;
    if (enc->sample_fmt == AV_SAMPLE_FMT_S16) {
        std::memcpy(frame->data[0], chunk,
                    size_t(samples) * size_t(enc->ch_layout.nb_channels) * kBytesPerSample);
    } else {
        if (!entry.audio.encoder_converter) {
            entry.audio.encoder_converter = MakeConverter(enc->ch_layout, enc->sample_fmt, enc->ch_layout,
                                                    AV_SAMPLE_FMT_S16, enc->sample_rate);
            if (!entry.audio.encoder_converter) return nullptr;
        }
        const uint8_t* in[1] = {chunk};
        if (swr_convert(entry.audio.encoder_converter.get(), frame->extended_data, samples, in,
                        samples) != samples)
            return nullptr;
    }
    frame->pts = av_rescale_q(entry.audio.encoded_samples, AVRational{1, enc->sample_rate},
                              enc->time_base);
    entry.audio.encoded_samples += samples;
    return frame;
}

// Writes whatever packets the encoder hands out, with the encoder's pts in
// the output stream's time base. Every audio packet is a key packet.
void WriteEncodedAudio(Cutter& cutter, StreamMapEntry& entry) {
    AVCodecContext* enc = entry.out_codec.get();
    PacketPtr packet(av_packet_alloc());
    if (!packet) return;
    const AVRational out_time_base = cutter.output_ctx->streams[entry.output_index]->time_base;
    while (avcodec_receive_packet(enc, packet.get()) >= 0) {
        av_packet_rescale_ts(packet.get(), enc->time_base, out_time_base);
        packet->dts = packet->pts;
        packet->flags |= AV_PKT_FLAG_KEY;
        packet->stream_index = entry.output_index;
        cutter.WriteToMuxer(packet.get());
    }
}

// Encodes a chunk of `samples` samples per channel and writes what comes out.
void EncodeChunk(Cutter& cutter, StreamMapEntry& entry, const uint8_t* chunk, int samples) {
    FramePtr frame = FrameFromChunk(entry, chunk, samples);
    if (!frame || avcodec_send_frame(entry.out_codec.get(), frame.get()) < 0) return;
    WriteEncodedAudio(cutter, entry);
}

// One whole encoder frame of every channel, in bytes of the FIFO.
int32_t ChunkBytes(const AVCodecContext* enc) {
    return enc->ch_layout.nb_channels * enc->frame_size * kBytesPerSample;
}

int32_t SampleBytes(const AVCodecContext* enc) {
    return enc->ch_layout.nb_channels * kBytesPerSample;
}

// Kept samples farther than this from where the host's times put them are
// moved there: silence fills a gap, an overlap is dropped. Half a
// millisecond, in samples.
int64_t Tolerance(const AVCodecContext* enc) { return enc->sample_rate / 2000; }

// Silence that fills one gap at most, in seconds: a host answer far off
// the line cannot make the run encode without end.
constexpr int64_t kMaxSilenceSeconds = 600;

// Seams searched for within one block at most.
constexpr int kMaxSeamsInBlock = 8;

// True when `at`, the decision for the sample `offset` samples after one
// decided `from`, continues it: both left out, or both kept on one line.
bool Continues(const SampleDecision& from, int64_t offset, const SampleDecision& at, int64_t tol) {
    if (from.kept != at.kept) return false;
    return !from.kept || std::llabs(at.target - (from.target + offset)) <= tol;
}

// Hands `count` bytes of samples (silence when `bytes` is null) to the
// FIFO in pieces of one encoder frame at most, and encodes every whole
// frame as soon as it is there, so the FIFO never holds more than two.
void Feed(Cutter& cutter, StreamMapEntry& entry, const uint8_t* bytes, int64_t count) {
    const AVCodecContext* enc = entry.out_codec.get();
    const int32_t chunk_bytes = ChunkBytes(enc);
    AvBufferPtr chunk(static_cast<uint8_t*>(av_mallocz(size_t(chunk_bytes))));
    if (!chunk) return;
    const std::vector<uint8_t> silence(bytes ? 0 : size_t(chunk_bytes), 0);
    SampleFifo& fifo = entry.audio.sample_fifo;
    while (count > 0) {
        const int32_t piece = int32_t(std::min<int64_t>(count, chunk_bytes));
        if (fifo.Size() + piece >= fifo.Capacity()) return;
        fifo.Write(bytes ? bytes : silence.data(), piece);
        if (bytes) bytes += piece;
        count -= piece;
        TakeWholeChunks(fifo, chunk_bytes, chunk.get(), [&](const uint8_t* samples) {
            EncodeChunk(cutter, entry, samples, enc->frame_size);
        });
    }
}

// The output time of the next sample that goes into the FIFO.
int64_t TimelineEnd(const StreamMapEntry& entry) {
    return entry.audio.encoded_samples + entry.audio.sample_fifo.Size() / SampleBytes(entry.out_codec.get());
}

// Puts `count` samples of `block`, from `first` on, at `target` on the
// output's time line. The first kept sample of the run starts the line;
// later ones continue it, unless the host's times put them elsewhere.
void Place(Cutter& cutter, StreamMapEntry& entry, const DecodedBlock& block, int32_t first,
           int32_t count, int64_t target) {
    const AVCodecContext* enc = entry.out_codec.get();
    if (count <= 0) return;
    if (!entry.audio.timeline_started) {
        entry.audio.encoded_samples = target;
        entry.audio.timeline_started = true;
    }
    const int64_t gap = target - TimelineEnd(entry);
    const int32_t sample_bytes = SampleBytes(enc);
    if (gap > Tolerance(enc)) {
        Feed(cutter, entry, nullptr,
             std::min<int64_t>(gap, kMaxSilenceSeconds * enc->sample_rate) * sample_bytes);
    } else if (gap < -Tolerance(enc)) {
        const int32_t overlap = int32_t(std::min<int64_t>(-gap, count));
        first += overlap;
        count -= overlap;
    }
    Feed(cutter, entry, block.samples.data() + size_t(first) * size_t(sample_bytes),
         int64_t(count) * sample_bytes);
}

// Writes the held block. Its samples go where its own decision says, up
// to the first seam inside it, and from there where the host's decision
// for that sample says. `next` is the decision for the moment right after
// the block; where it does not continue the block's, the seams are found
// to the sample by asking the host about samples inside the block.
void SettleHeldBlock(Cutter& cutter, StreamMapEntry& entry, const SampleDecision& next) {
    DecodedBlock& block = entry.audio.pending;
    if (!block.held) return;
    block.held = false;
    const AVCodecContext* enc = entry.out_codec.get();
    const int64_t tol = Tolerance(enc);
    int32_t first = 0;
    SampleDecision decision = block.decision;
    for (int seams = 0; first < block.count; ++seams) {
        int32_t seam = block.count;
        SampleDecision after = next;
        if (cutter.decider && seams < kMaxSeamsInBlock &&
            !Continues(decision, block.count - first, next, tol)) {
            for (int32_t kept_until = first; seam - kept_until > 1;) {
                const int32_t mid = kept_until + (seam - kept_until) / 2;
                const SampleDecision at =
                    cutter.DecideSample(block.time + double(mid) / enc->sample_rate, enc->sample_rate);
                if (Continues(decision, mid - first, at, tol)) {
                    kept_until = mid;
                } else {
                    seam = mid;
                    after = at;
                }
            }
        }
        if (decision.kept) Place(cutter, entry, block, first, seam - first, decision.target);
        first = seam;
        decision = after;
    }
}

// Decodes one packet of a re-encoded audio stream, whose first sample the
// host decided as `decision`. The block held before is written first: the
// decision for the moment after it is now known. False when the decoder
// reports an error.
bool DecodeAudioPacket(Cutter& cutter, AVPacket* packet, const SampleDecision& decision) {
    StreamMapEntry& entry = *cutter.stream_map[size_t(packet->stream_index)];
    AVCodecContext* dec = entry.in_codec.get();
    const AVCodecContext* enc = entry.out_codec.get();
    // An encoder taking fewer than two samples a frame has nothing to be
    // collected for.
    if (!entry.codecs_ok || !entry.audio.sample_fifo.HasBuffer() || enc->frame_size < 2) return true;
    DecodedBlock block;
    block.time = entry.packet_time;
    block.decision = decision;
    FramePtr decoded(av_frame_alloc());
    if (!decoded) return true;
    bool decoded_well = avcodec_send_packet(dec, packet) >= 0;
    for (bool more = decoded_well; more;) {
        const int rc = avcodec_receive_frame(dec, decoded.get());
        if (rc < 0) {
            decoded_well = rc == AVERROR(EAGAIN) || rc == AVERROR_EOF;
            break;
        }
        // Out of memory: the rest of the packet is abandoned.
        more = AppendSamples(entry, decoded.get(), block.samples);
        av_frame_unref(decoded.get());
    }
    SettleHeldBlock(cutter, entry, decision);
    block.count = int32_t(block.samples.size() / size_t(SampleBytes(enc)));
    block.held = block.count > 0;
    entry.audio.pending = std::move(block);
    return decoded_well;
}

// At the end of the run: the held block goes out whole, the samples left
// in the FIFO go out as a short last frame where the encoder takes one,
// then the encoder is drained.
void FlushAudioEncoder(Cutter& cutter, StreamMapEntry& entry) {
    AVCodecContext* enc = entry.out_codec.get();
    SampleDecision end = entry.audio.pending.decision;
    end.target += entry.audio.pending.count;
    SettleHeldBlock(cutter, entry, end);
    const int32_t frame_bytes = SampleBytes(enc);
    const int32_t left = entry.audio.sample_fifo.Size();
    if (left >= frame_bytes && (enc->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME)) {
        AvBufferPtr chunk(static_cast<uint8_t*>(av_malloc(size_t(left))));
        if (chunk && entry.audio.sample_fifo.Read(chunk.get(), left) == 0)
            EncodeChunk(cutter, entry, chunk.get(), left / frame_bytes);
    }
    if (avcodec_send_frame(enc, nullptr) == 0) WriteEncodedAudio(cutter, entry);
    entry.codecs_ok = false;  // a drained encoder takes no more frames
}

}  // namespace

int TakeWholeChunks(SampleFifo& fifo, int32_t chunk_bytes, uint8_t* chunk,
                    const std::function<void(const uint8_t* chunk)>& encode) {
    int chunks = 0;
    while (chunk_bytes > 0 && fifo.Read(chunk, chunk_bytes) == 0) {
        encode(chunk);
        ++chunks;
    }
    return chunks;
}

void FlushAudioEncoders(Cutter& cutter) {
    for (size_t s = 0; s < cutter.stream_map.size(); ++s) {
        StreamMapEntry& entry = *cutter.stream_map[s];
        if (entry.mode == kModeReencode && entry.codecs_ok && entry.audio.sample_fifo.HasBuffer() &&
            entry.out_codec && entry.out_codec->codec_type == AVMEDIA_TYPE_AUDIO)
            FlushAudioEncoder(cutter, entry);
    }
}

// A kept packet, moved to its new time: its samples go there, less those
// the host deleted, and each whole encoder frame the FIFO then holds is
// encoded and written. False when the decoder reports an error.
bool Cutter::ReencodeAudioPacket(AVPacket* packet) {
    const StreamMapEntry& entry = *stream_map[size_t(packet->stream_index)];
    const AVCodecContext* enc = entry.out_codec.get();
    SampleDecision decision{true, 0};
    if (packet->pts != AV_NOPTS_VALUE)
        decision.target = av_rescale_q(packet->pts, input_ctx->streams[packet->stream_index]->time_base,
                                       AVRational{1, enc->sample_rate});
    else if (entry.audio.pending.held)
        decision.target = entry.audio.pending.decision.target + entry.audio.pending.count;
    else
        decision.target = TimelineEnd(entry);
    return DecodeAudioPacket(*this, packet, decision);
}

bool Cutter::LeaveOutAudioPacket(AVPacket* packet) {
    return DecodeAudioPacket(*this, packet, SampleDecision{});
}

// A kept sample moves with its stretch, as every packet does (StretchShifts).
SampleDecision Cutter::DecideSample(double time, int sample_rate) {
    double new_time = 0.0;
    StretchShift shift;
    int64_t microseconds = 0;
    if (!decider || decider->Decide(time, new_time) != TimeDecision::kKeep ||
        !MicrosecondsFromSeconds(new_time, microseconds) ||
        !stretch_shifts.Of(time, new_time, shift) ||
        !MicrosecondsFromSeconds(time + shift.Seconds(), microseconds))
        return {};
    return {true, av_rescale(microseconds, sample_rate, 1000000)};
}

}  // namespace kerf
