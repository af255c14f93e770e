/*
 * Reads picture times from ffprobe's text output and works out which pictures survive a list of
 * deleted intervals. KeptPicturesByTime takes its times from PictureTimes, which fills the gaps in
 * what ProbeVideoTimes parsed. The vectors keep one element for each picture, in ffprobe's order,
 * so an index means the same picture throughout.
 */
#include "picture_times.h"

#include <cmath>
#include <sstream>

#include "media_check.h"
#include "media_fixtures.h"

namespace kerf::test {

std::vector<double> ProbeVideoTimes(const std::string& path, const std::string& entry) {
    // For "frame=best_effort_timestamp_time" this is "frame"; a line that holds just that word
    // carries no time and is skipped.
    const std::string section = entry.substr(0, entry.find('='));
    std::istringstream lines(RunCommand("ffprobe -v error -select_streams v:0 -show_entries " +
                                        entry + " -of csv=p=0 " + ShellQuote(path)));
    std::vector<double> times;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line == section) continue;
        // ffprobe prints N/A for a missing value, on which stod would throw; the NaN holds the
        // picture's place so later indexes do not shift.
        times.push_back(line[0] == 'N' ? std::nan("") : std::stod(line));
    }
    return times;
}

std::vector<double> PictureTimes(const std::string& path, double seconds_per_frame) {
    std::vector<double> times = ProbeVideoTimes(path, "frame=best_effort_timestamp_time");
    // Going forward lets a run of gaps fill from the one before: 1.96, NaN, NaN with a period of
    // 0.04 becomes 1.96, 2.00, 2.04. A first picture without a time stays NaN.
    for (size_t i = 1; i < times.size(); ++i)
        if (std::isnan(times[i])) times[i] = times[i - 1] + seconds_per_frame;
    return times;
}

std::vector<size_t> KeptPicturesByTime(const std::string& path,
                                       const std::vector<kerfcut::Interval>& deleted,
                                       double seconds_per_frame) {
    const std::vector<double> times = PictureTimes(path, seconds_per_frame);
    const std::string start = ProbeStream(path, "v:0", "start_time");
    const double origin = start.empty() || start[0] == 'N' ? times.front() : std::stod(start);
    std::vector<size_t> kept;
    for (size_t i = 0; i < times.size(); ++i) {
        // ffprobe prints microseconds: a difference of two such times is
        // rounded back to them, so 2.44 - 1.44 is 1.0 as the cutter counts.
        const double t = std::round((times[i] - origin) * 1e6) / 1e6;
        bool gone = false;
        // Intervals include their start but not their end: with 1.0 to 2.0 deleted, the picture at
        // 1.0 goes and the one at 2.0 stays.
        for (const kerfcut::Interval& d : deleted) gone |= t >= d.start && t < d.end;
        if (!gone) kept.push_back(i);
    }
    return kept;
}

}  // namespace kerf::test
