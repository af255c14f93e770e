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

#include "stream_map.h"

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

}  // namespace

// Appends one decoded frame to `block` as 16-bit interleaved samples in the
// encoder's channel layout. False when memory runs out.
bool AudioReencoder::AppendSamples(const AVFrame* decoded, std::vector<uint8_t>& block) {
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
    if (state.fifo_converter && (decoded->format != state.fifo_converter_format ||
                                 decoded->ch_layout.nb_channels != state.fifo_converter_channels))
        state.fifo_converter.reset();
    if (!state.fifo_converter) {
        state.fifo_converter =
            MakeConverter(enc->ch_layout, AV_SAMPLE_FMT_S16, decoded->ch_layout,
                          AVSampleFormat(decoded->format), decoded->sample_rate);
        if (!state.fifo_converter) return false;
        state.fifo_converter_format = decoded->format;
        state.fifo_converter_channels = decoded->ch_layout.nb_channels;
    }
    block.resize(at + size_t(bytes));
    uint8_t* planes[1] = {block.data() + at};
    const int converted =
        swr_convert(state.fifo_converter.get(), planes, decoded->nb_samples,
                    const_cast<const uint8_t**>(decoded->extended_data), decoded->nb_samples);
    block.resize(at + size_t(std::max(converted, 0) * enc->ch_layout.nb_channels * kBytesPerSample));
    return true;
}

// One encoder frame made from `samples` 16-bit interleaved samples per
// channel, in the encoder's own sample format (libmp3lame takes planar
// samples only).
FramePtr AudioReencoder::FrameFromChunk(const uint8_t* chunk, int samples) {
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
        if (!state.encoder_converter) {
            state.encoder_converter = MakeConverter(enc->ch_layout, enc->sample_fmt, enc->ch_layout,
                                                    AV_SAMPLE_FMT_S16, enc->sample_rate);
            if (!state.encoder_converter) return nullptr;
        }
        const uint8_t* in[1] = {chunk};
        if (swr_convert(state.encoder_converter.get(), frame->extended_data, samples, in,
                        samples) != samples)
            return nullptr;
    }
    frame->pts = av_rescale_q(state.encoded_samples, AVRational{1, enc->sample_rate},
                              enc->time_base);
    state.encoded_samples += samples;
    return frame;
}

// Writes whatever packets the encoder hands out, with the encoder's pts in
// the output stream's time base. Every audio packet is a key packet.
void AudioReencoder::WriteEncodedAudio() {
    AVCodecContext* enc = entry.out_codec.get();
    PacketPtr packet(av_packet_alloc());
    if (!packet) return;
    const AVRational out_time_base = output->time_base;
    while (avcodec_receive_packet(enc, packet.get()) >= 0) {
        av_packet_rescale_ts(packet.get(), enc->time_base, out_time_base);
        packet->dts = packet->pts;
        packet->flags |= AV_PKT_FLAG_KEY;
        packet->stream_index = entry.output_index;
        muxer.Write(packet.get());
    }
}

// Encodes a chunk of `samples` samples per channel and writes what comes out.
void AudioReencoder::EncodeChunk(const uint8_t* chunk, int samples) {
    FramePtr frame = FrameFromChunk(chunk, samples);
    if (!frame || avcodec_send_frame(entry.out_codec.get(), frame.get()) < 0) return;
    WriteEncodedAudio();
}

// Hands `count` bytes of samples (silence when `bytes` is null) to the
// FIFO in pieces of one encoder frame at most, and encodes every whole
// frame as soon as it is there, so the FIFO never holds more than two.
void AudioReencoder::Feed(const uint8_t* bytes, int64_t count) {
    const AVCodecContext* enc = entry.out_codec.get();
    const int32_t chunk_bytes = ChunkBytes(enc);
    AvBufferPtr chunk(static_cast<uint8_t*>(av_mallocz(size_t(chunk_bytes))));
    if (!chunk) return;
    const std::vector<uint8_t> silence(bytes ? 0 : size_t(chunk_bytes), 0);
    SampleFifo& fifo = state.sample_fifo;
    while (count > 0) {
        const int32_t piece = int32_t(std::min<int64_t>(count, chunk_bytes));
        if (fifo.Size() + piece >= fifo.Capacity()) return;
        fifo.Write(bytes ? bytes : silence.data(), piece);
        if (bytes) bytes += piece;
        count -= piece;
        TakeWholeChunks(fifo, chunk_bytes, chunk.get(), [&](const uint8_t* samples) {
            EncodeChunk(samples, enc->frame_size);
        });
    }
}

// The output time of the next sample that goes into the FIFO.
int64_t AudioReencoder::TimelineEnd() const {
    return state.encoded_samples + state.sample_fifo.Size() / SampleBytes(entry.out_codec.get());
}

// Puts `count` samples of `block`, from `first` on, at `target` on the
// output's time line. The first kept sample of the run starts the line;
// later ones continue it, unless the host's times put them elsewhere.
void AudioReencoder::Place(const DecodedBlock& block, int32_t first,
           int32_t count, int64_t target) {
    const AVCodecContext* enc = entry.out_codec.get();
    if (count <= 0) return;
    if (!state.timeline_started) {
        state.encoded_samples = target;
        state.timeline_started = true;
    }
    const int64_t gap = target - TimelineEnd();
    const int32_t sample_bytes = SampleBytes(enc);
    if (gap > Tolerance(enc)) {
        Feed(nullptr,
             std::min<int64_t>(gap, kMaxSilenceSeconds * enc->sample_rate) * sample_bytes);
    } else if (gap < -Tolerance(enc)) {
        const int32_t overlap = int32_t(std::min<int64_t>(-gap, count));
        first += overlap;
        count -= overlap;
    }
    Feed(block.samples.data() + size_t(first) * size_t(sample_bytes),
         int64_t(count) * sample_bytes);
}

// Writes the held block. Its samples go where its own decision says, up
// to the first seam inside it, and from there where the host's decision
// for that sample says. `next` is the decision for the moment right after
// the block; where it does not continue the block's, the seams are found
// to the sample by asking the host about samples inside the block.
void AudioReencoder::SettleHeldBlock(const SampleDecision& next) {
    DecodedBlock& block = state.pending;
    if (!block.held) return;
    block.held = false;
    const AVCodecContext* enc = entry.out_codec.get();
    const int64_t tol = Tolerance(enc);
    int32_t first = 0;
    SampleDecision decision = block.decision;
    for (int seams = 0; first < block.count; ++seams) {
        int32_t seam = block.count;
        SampleDecision after = next;
        if (times.AsksHost() && seams < kMaxSeamsInBlock &&
            !Continues(decision, block.count - first, next, tol)) {
            for (int32_t kept_until = first; seam - kept_until > 1;) {
                const int32_t mid = kept_until + (seam - kept_until) / 2;
                const SampleDecision at =
                    times.Decide(block.time + double(mid) / enc->sample_rate, enc->sample_rate);
                if (Continues(decision, mid - first, at, tol)) {
                    kept_until = mid;
                } else {
                    seam = mid;
                    after = at;
                }
            }
        }
        if (decision.kept) Place(block, first, seam - first, decision.target);
        first = seam;
        decision = after;
    }
}

// Decodes one packet of a re-encoded audio stream, whose first sample the
// host decided as `decision`. The block held before is written first: the
// decision for the moment after it is now known. False when the decoder
// reports an error.
bool AudioReencoder::Decode(const AVPacket* packet, const SampleDecision& decision) {
    AVCodecContext* dec = entry.in_codec.get();
    const AVCodecContext* enc = entry.out_codec.get();
    // An encoder taking fewer than two samples a frame has nothing to be
    // collected for.
    if (!entry.codecs_ok || !state.sample_fifo.HasBuffer() || enc->frame_size < 2) return true;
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
        more = AppendSamples(decoded.get(), block.samples);
        av_frame_unref(decoded.get());
    }
    SettleHeldBlock(decision);
    block.count = int32_t(block.samples.size() / size_t(SampleBytes(enc)));
    block.held = block.count > 0;
    state.pending = std::move(block);
    return decoded_well;
}

// At the end of the run: the held block goes out whole, the samples left
// in the FIFO go out as a short last frame where the encoder takes one,
// then the encoder is drained.
void AudioReencoder::FlushEncoder() {
    AVCodecContext* enc = entry.out_codec.get();
    SampleDecision end = state.pending.decision;
    end.target += state.pending.count;
    SettleHeldBlock(end);
    const int32_t frame_bytes = SampleBytes(enc);
    const int32_t left = state.sample_fifo.Size();
    if (left >= frame_bytes && (enc->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME)) {
        AvBufferPtr chunk(static_cast<uint8_t*>(av_malloc(size_t(left))));
        if (chunk && state.sample_fifo.Read(chunk.get(), left) == 0)
            EncodeChunk(chunk.get(), left / frame_bytes);
    }
    if (avcodec_send_frame(enc, nullptr) == 0) WriteEncodedAudio();
    entry.codecs_ok = false;  // a drained encoder takes no more frames
}

int TakeWholeChunks(SampleFifo& fifo, int32_t chunk_bytes, uint8_t* chunk,
                    const std::function<void(const uint8_t* chunk)>& encode) {
    int chunks = 0;
    while (chunk_bytes > 0 && fifo.Read(chunk, chunk_bytes) == 0) {
        encode(chunk);
        ++chunks;
    }
    return chunks;
}

AudioReencoder::AudioReencoder(StreamMapEntry& entry, const AVStream* input, const AVStream* output,
                               PacketSink& muxer, SampleDecider& times)
    : entry(entry), input(input), output(output), muxer(muxer), times(times) {}

bool AudioReencoder::Init(int32_t fifo_capacity) { return state.sample_fifo.Init(fifo_capacity) == 0; }

void AudioReencoder::Finish() {
    if (entry.mode == kModeReencode && entry.codecs_ok && state.sample_fifo.HasBuffer() &&
        entry.out_codec && entry.out_codec->codec_type == AVMEDIA_TYPE_AUDIO)
        FlushEncoder();
}

bool AudioReencoder::Reencode(const AVPacket* packet) {
    const AVCodecContext* enc = entry.out_codec.get();
    SampleDecision decision{true, 0};
    if (packet->pts != AV_NOPTS_VALUE)
        decision.target = av_rescale_q(packet->pts, input->time_base, AVRational{1, enc->sample_rate});
    else if (state.pending.held)
        decision.target = state.pending.decision.target + state.pending.count;
    else
        decision.target = TimelineEnd();
    return Decode(packet, decision);
}

bool AudioReencoder::LeaveOut(const AVPacket* packet) { return Decode(packet, SampleDecision{}); }

}  // namespace kerf
