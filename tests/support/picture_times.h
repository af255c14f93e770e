// The presentation times of a file's pictures as ffprobe reads them, and
// the pictures a cut keeps by those times.
#pragma once

#include <string>
#include <vector>

#include "cut_list.h"

namespace kerf::test {

// One number per line of ffprobe's csv output of one entry of the first
// video stream ("frame=best_effort_timestamp_time", "packet=dts_time"); an
// entry without a value is NaN.
std::vector<double> ProbeVideoTimes(const std::string& path, const std::string& entry);

// The times of the pictures decoded from the file, in seconds; a picture
// the reader gives no time (the last one of some program streams) is shown
// one frame period (seconds_per_frame) after the one before.
std::vector<double> PictureTimes(const std::string& path, double seconds_per_frame);

// Indexes of the file's pictures whose time, counted from the video
// stream's start_time as the cutter counts it, lies outside the deleted
// intervals. Unlike KeptPictures this follows the container's own times:
// AVI files made by ffmpeg show their first picture one frame after
// start_time, or leave the slot after it empty (times 0, 2, 3, ...).
std::vector<size_t> KeptPicturesByTime(const std::string& path,
                                       const std::vector<kerfcut::Interval>& deleted,
                                       double seconds_per_frame);

}  // namespace kerf::test
