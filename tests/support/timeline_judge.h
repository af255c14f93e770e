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

// Cuts `input` to `output` by `cuts` through a cutter object (CutFile) and
// judges the timeline; a failing run is a fatal failure of the test, the
// muxer refusing packets a failure.
void CutAndJudgeTimeline(const std::string& input, const std::string& output,
                         const std::vector<kerfcut::Interval>& cuts, double seconds_per_frame);

// Whether rows skipped for a known fault run too (KERF_RUN_KNOWN_FAULTS=1).
bool RunKnownFaults();

}  // namespace kerf::test
