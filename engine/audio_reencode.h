// Audio re-encoding: decoded samples wait in the stream's SampleFifo until
// a whole encoder frame is there.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sample_fifo.h"

namespace kerf {

class Cutter;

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

// At the end of a run (part of FinishReencoding): every re-encoded audio
// stream encodes the samples left in its FIFO (as a short last frame, where
// the encoder takes one) and drains its encoder, so the output audio is as
// long as the kept input audio. The encoders take no more frames afterwards.
void FlushAudioEncoders(Cutter& cutter);

// Takes whole chunks of chunk_bytes out of the FIFO into `chunk` while there
// are any, and hands each to `encode`. Fewer bytes than one chunk stay for
// later. Returns the number of chunks taken.
int TakeWholeChunks(SampleFifo& fifo, int32_t chunk_bytes, uint8_t* chunk,
                    const std::function<void(const uint8_t* chunk)>& encode);

}  // namespace kerf
