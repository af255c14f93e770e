// Audio re-encoding: decoded samples wait in the stream's SampleFifo until
// a whole encoder frame is there.
#pragma once

#include <functional>

#include "sample_fifo.h"

namespace kerf {

class CKerfmark;

// At the end of a run (part of FinishReencoding): every re-encoded audio
// stream encodes the samples left in its FIFO (as a short last frame, where
// the encoder takes one) and drains its encoder, so the output audio is as
// long as the kept input audio. The encoders take no more frames afterwards.
void FlushAudioEncoders(CKerfmark& cutter);

// Takes whole chunks of chunk_bytes out of the FIFO into `chunk` while there
// are any, and hands each to `encode`. Fewer bytes than one chunk stay for
// later. Returns the number of chunks taken.
int TakeWholeChunks(SampleFifo& fifo, int32_t chunk_bytes, uint8_t* chunk,
                    const std::function<void(const uint8_t* chunk)>& encode);

}  // namespace kerf
