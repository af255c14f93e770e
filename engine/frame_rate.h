// A video stream's frame rate. The engine counts deleted frames on it and
// hosts align their cut lists to it, so both use this one rule.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

namespace kerf {

// The stream's average frame rate, else the rate that names every
// timestamp; {0, 1} when it names neither. (A field-coded stream names
// twice its frame rate as the latter, and its average is the frame rate.)
inline AVRational StreamFrameRate(const AVStream* stream) {
    if (stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0)
        return stream->avg_frame_rate;
    if (stream->r_frame_rate.num > 0 && stream->r_frame_rate.den > 0) return stream->r_frame_rate;
    return {0, 1};
}

}  // namespace kerf
