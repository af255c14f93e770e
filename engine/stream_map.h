// How each input stream is written: copied, or re-encoded with the codecs
// Open prepared for it.
#pragma once

#include "av_handles.h"

namespace kerf {

// Stream modes.
constexpr int kModeReencode = 1;
constexpr int kModeCopy = 0;        // video between a key frame and the next cut-in
constexpr int kModeCopyOnly = -1;   // no re-encoder: always copied
constexpr int kModeLeftOut = -2;    // the output container cannot carry it: not written

// One input stream: how it is written and its codecs. The state of its
// re-encoding lives in the stream's own part (VideoCutIn, AudioReencoder).
struct StreamMapEntry {
    int mode = 0;
    int output_index = 0;  // -1 for a stream left out
    // The input stream's codec context, made from its parameters; a decoder
    // is open on it when the stream can be re-encoded.
    CodecContextPtr in_codec;
    // The output stream's codec context; an encoder is open on it when the
    // stream can be re-encoded. Its parameters are copied into the output
    // stream before the header is written.
    CodecContextPtr out_codec;
    // False while the codecs must not be used: a reopen failed, or the video
    // codecs were drained at the switch back to copying. A reopen that
    // succeeds makes it true again.
    bool codecs_ok = true;
    // The host's time (seconds) of the packet in hand, as the run asked it.
    double packet_time = 0.0;
};

}  // namespace kerf
