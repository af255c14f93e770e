// Packets as the cut works with them: each stream whose codec has a reading
// filter (media_rules.h: packed MPEG-4 is unpacked) passes through it, in
// the stream parameters at Open and in every packet read.
#pragma once

#include <vector>

#include "av_handles.h"

namespace kerf {

// Gives each stream with a reading filter the parameters the filter makes
// of them (unpacking clears packed MPEG-4's "packed" mark in its header).
// False when memory runs out or a filter cannot be set up; a filter this
// FFmpeg lacks is left out.
bool FilterStreamParameters(AVFormatContext* input_ctx);

// One filter for each stream that has one, for one run's reading.
class ReadingFilters {
public:
    explicit ReadingFilters(const AVFormatContext* input_ctx);
    // Passes a non-empty packet through its stream's filter, in place (an
    // empty one would end the filter's input). False when the filter holds
    // it back or fails: the packet is then blank and left out.
    bool Filter(AVPacket* packet);

private:
    std::vector<BitstreamFilterPtr> filters;  // per stream; null without one
};

}  // namespace kerf
