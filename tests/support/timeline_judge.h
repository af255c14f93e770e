// The judge of a cut's video timeline, by ffprobe and ffmpeg alone: every
// picture the source shows outside the deleted intervals comes out once,
// each in its own frame slot, on the stream's frame grid, with strictly
// rising dts, and the output decodes without a complaint.
#pragma once

#include <string>
#include <vector>

#include "cut_list.h"

namespace kerf::test {

// Judges `output`, cut from `input` by `cuts`, with gtest expectations.
// `seconds_per_frame` is the video's frame period.
void JudgeTimeline(const std::string& input, const std::string& output,
                   const std::vector<kerfcut::Interval>& cuts, double seconds_per_frame);

}  // namespace kerf::test
