// Audio re-encoding: decoded samples wait in the stream's SampleFifo until
// a whole encoder frame is there.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "av_handles.h"
#include "packet_sink.h"
#include "sample_fifo.h"
#include "stream_map.h"

namespace kerf {

// Where a stretch of decoded samples goes: left out, or kept with its first
// sample at `target` on the output's time line (in samples).
struct SampleDecision {
    bool kept = false;
    int64_t target = 0;
};

// The decoded samples of one packet of a re-encoded audio stream, 16-bit
// interleaved in the encoder's channel layout, held until the decision for
// the moment after them is known: a seam inside them is then found to the
// sample.
struct DecodedBlock {
    std::vector<uint8_t> samples;
    int32_t count = 0;     // samples per channel
    double time = 0.0;     // the host's time of the first sample, seconds
    SampleDecision decision;
    bool held = false;
};

// Asks the host where a sample inside a packet goes.
class SampleDecider {
public:
    virtual ~SampleDecider() = default;
    // False when there is no host to ask: every sample is kept as its
    // packet is.
    virtual bool AsksHost() const = 0;
    virtual SampleDecision Decide(double time, int sample_rate) = 0;
};

// One re-encoded audio stream (MP2 becomes MP3): decodes every packet,
// kept or deleted, collects the kept samples in its FIFO and writes each
// whole encoder frame to `muxer` (output time base and index). The codecs
// are the stream's own (entry.in_codec, entry.out_codec), prepared by Open.
class AudioReencoder {
public:
    AudioReencoder(StreamMapEntry& entry, const AVStream* input, const AVStream* output,
                   PacketSink& muxer, SampleDecider& times);
    AudioReencoder(const AudioReencoder&) = delete;
    AudioReencoder& operator=(const AudioReencoder&) = delete;

    // Makes the FIFO; false when memory runs out.
    bool Init(int32_t fifo_capacity);
    int32_t FifoCapacity() const { return state.sample_fifo.Capacity(); }
    // A kept packet, moved to its new time: its samples go there, less
    // those the host deleted, and each whole encoder frame the FIFO then
    // holds is encoded and written. False when the decoder reports an error.
    bool Reencode(const AVPacket* packet);
    // A deleted packet: decoded, so that the kept samples at its end reach
    // the output.
    bool LeaveOut(const AVPacket* packet);
    // At the end of a run: encodes the samples left in the FIFO (as a short
    // last frame, where the encoder takes one) and drains the encoder, so
    // the output audio is as long as the kept input audio. The encoder
    // takes no more frames afterwards.
    void Finish();

private:
    bool Decode(const AVPacket* packet, const SampleDecision& decision);
    bool AppendSamples(const AVFrame* decoded, std::vector<uint8_t>& block);
    FramePtr FrameFromChunk(const uint8_t* chunk, int samples);
    void WriteEncodedAudio();
    void EncodeChunk(const uint8_t* chunk, int samples);
    void Feed(const uint8_t* bytes, int64_t count);
    int64_t TimelineEnd() const;
    void Place(const DecodedBlock& block, int32_t first, int32_t count, int64_t target);
    void SettleHeldBlock(const SampleDecision& next);
    void FlushEncoder();

    StreamMapEntry& entry;
    const AVStream* input;
    const AVStream* output;
    PacketSink& muxer;
    SampleDecider& times;

    struct State {
        // Decoded samples awaiting the encoder, 16-bit interleaved in the
        // encoder's channel layout.
        SampleFifo sample_fifo;
        // The output time of the next sample handed to the encoder (in
        // samples), the next frame's pts; set by the first kept sample.
        int64_t encoded_samples = 0;
        bool timeline_started = false;
        // The decoded samples of the last packet, awaiting the decision for
        // the moment after them.
        DecodedBlock pending;
        // Converters from the decoder's samples to the FIFO's format and
        // from the FIFO's format to the encoder's; made when first needed.
        SwrPtr fifo_converter;
        int fifo_converter_format = -1;  // the decoded frames it was made for
        int fifo_converter_channels = 0;
        SwrPtr encoder_converter;
    } state;
};

// Takes whole chunks of chunk_bytes out of the FIFO into `chunk` while there
// are any, and hands each to `encode`. Fewer bytes than one chunk stay for
// later. Returns the number of chunks taken.
int TakeWholeChunks(SampleFifo& fifo, int32_t chunk_bytes, uint8_t* chunk,
                    const std::function<void(const uint8_t* chunk)>& encode);

}  // namespace kerf
