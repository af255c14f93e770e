/*
 * Generates pictures that flash and sound that beeps once a second, then measures how far apart
 * the two lie in a file. ReadSyncMarkers gets flash times from LitPictures and beep times from
 * BeepStarts and pairs them through Nearest. ExpectMarkersKeepOffsets reads source and output this
 * way, maps source flashes through the cuts with OutputTime and compares the offsets. Times stay
 * as stored in the files until that comparison, which takes away each file's own video start.
 */
#include "sync_markers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "media_check.h"
#include "media_fixtures.h"

namespace kerf::test {

namespace {

// Well under half the one-second spacing of the markers, so a flash cannot pair with the beep of
// the next second.
constexpr double kPairWindow = 0.3;  // seconds between a flash and its beep at most

// Presentation times of the pictures whose marker box is lit.
std::vector<double> LitPictures(const std::string& path) {
    // The crop takes the middle 16x16 of the 32x32 box, 8 pixels in from its edges, where
    // compression blurs less of the surrounding picture into the average.
    const std::string log = RunCommand(
        "ffmpeg -nostdin -v error -copyts -i " + ShellQuote(path) +
        " -map 0:v:0 -vf crop=16:16:8:8,signalstats,"
        "metadata=print:key=lavfi.signalstats.YAVG:file=- -f null -");
    std::vector<double> lit;
    std::istringstream lines(log);
    double time = NAN;
    for (std::string line; std::getline(lines, line);) {
        // The filter prints a picture's time before its brightness, so the time is held until the
        // YAVG line arrives. A black box averages near 16 and a white one near 235; 128 splits
        // them.
        if (const size_t at = line.find("pts_time:"); at != std::string::npos)
            time = std::strtod(line.c_str() + at + 9, nullptr);
        else if (const size_t yavg = line.find("YAVG="); yavg != std::string::npos &&
                 std::strtod(line.c_str() + yavg + 5, nullptr) > 128.0)
            lit.push_back(time);
    }
    return lit;
}

// Start times of the beeps: the ends of the silences before them.
std::vector<double> BeepStarts(const std::string& path, int audio_track) {
    // silencedetect reports through ffmpeg's log on standard error at the default level, so the
    // log is not limited to errors and is merged into the output. A beep with no silence of at
    // least 0.1 s before it is not found.
    const std::string log = RunCommand(
        "ffmpeg -nostdin -copyts -i " + ShellQuote(path) + " -map 0:a:" +
        std::to_string(audio_track) + " -af silencedetect=n=-30dB:d=0.1 -f null - 2>&1");
    std::vector<double> starts;
    const std::string key = "silence_end: ";
    for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1))
        starts.push_back(std::strtod(log.c_str() + at + key.size(), nullptr));
    return starts;
}

// The lit picture or beep in `times` nearest to `time`; null when none
// lies within kPairWindow.
const double* Nearest(const std::vector<double>& times, double time) {
    // The result points into `times`, which must outlive it. On a tie the earlier element wins.
    const double* nearest = nullptr;
    for (const double& t : times)
        if (!nearest || std::fabs(t - time) < std::fabs(*nearest - time)) nearest = &t;
    return nearest && std::fabs(*nearest - time) < kPairWindow ? nearest : nullptr;
}

// Where a kept moment of the source (seconds from the first picture) lies
// in the output; negative when it was deleted or lies within `margin` of a
// seam.
double OutputTime(double source, const std::vector<kerfcut::Interval>& cuts, double margin) {
    double deleted = 0.0;
    for (const kerfcut::Interval& cut : cuts) {
        // With a cut from 2 to 4 and a margin of 0.1, a moment at 5 maps to 3, while 1.95 and 4.05
        // both give -1. Lengths are summed cut by cut, so cuts must not overlap; their order does
        // not matter.
        if (source >= cut.start - margin && source < cut.end + margin) return -1.0;
        if (source >= cut.end) deleted += cut.end - cut.start;
    }
    return source - deleted;
}

}  // namespace

std::string MarkerVideoSource(double seconds, int rate, int lead_frames, const std::string& size) {
    // The box is painted black on each frame and white over it when n + lead_frames is a multiple
    // of the rate: at 25 with a lead of 2, frames 23, 48 and so on. The backslashes keep the
    // commas from ending the filter, and the single quotes keep the shell off the brackets.
    const std::string frames_per_second = std::to_string(rate);
    return "-f lavfi -i testsrc2=size=" + size + ":rate=" + frames_per_second +
           ":duration=" + std::to_string(seconds) +
           ",drawbox=x=0:y=0:w=32:h=32:color=black:t=fill"
           ",drawbox=x=0:y=0:w=32:h=32:color=white:t=fill:enable='eq(mod(n+" +
           std::to_string(lead_frames) + "\\," + frames_per_second + ")\\,0)'";
}

std::string MarkerAudioSource(double seconds, int sample_rate) {
    // The 1000 Hz tone fits 20 whole cycles into its 20 ms, so each beep begins and ends at a zero
    // crossing.
    return "-f lavfi -i aevalsrc='0.6*sin(2*PI*1000*t)*lt(mod(t\\,1)\\,0.02)':s=" +
           std::to_string(sample_rate) + ":d=" + std::to_string(seconds);
}

SyncReading ReadSyncMarkers(const std::string& path, int audio_track) {
    const std::vector<double> beeps = BeepStarts(path, audio_track);
    const std::vector<double> pictures = LitPictures(path);
    SyncReading reading;
    // A flash without a beep is left out. A positive offset means the sound comes after the
    // picture.
    for (double picture : pictures)
        if (const double* beep = Nearest(beeps, picture))
            reading.markers.push_back({picture, *beep - picture});
    // Sound may start before the video or run on after it, so beeps outside the span of the
    // flashes are not counted.
    for (double beep : beeps)
        if (!pictures.empty() && beep > pictures.front() && beep < pictures.back() &&
            !Nearest(pictures, beep))
            ++reading.lone_beeps;
    return reading;
}

MarkerVerdict ExpectMarkersKeepOffsets(const std::string& source, const std::string& output,
                                       const std::vector<kerfcut::Interval>& cuts, int track,
                                       double tolerance, double seam_margin) {
    const double source_start = std::stod(ProbeStream(source, "v:0", "start_time"));
    const double output_start = std::stod(ProbeStream(output, "v:0", "start_time"));
    const SyncReading in = ReadSyncMarkers(source, track);
    const SyncReading out = ReadSyncMarkers(output, track);
    MarkerVerdict verdict;
    verdict.source_markers = int(in.markers.size());
    verdict.lone_beeps = out.lone_beeps;
    for (const SyncMarker& source_marker : in.markers) {
        // Source time is counted from the video start because the cuts are; the output's start is
        // taken away likewise when matching.
        const double expected = OutputTime(source_marker.picture - source_start, cuts, seam_margin);
        if (expected < 0.0) continue;
        const SyncMarker* found = nullptr;
        // The 0.1 s here only identifies the marker; `tolerance` applies to the offset alone, so a
        // flash slightly out of place is still matched.
        for (const SyncMarker& m : out.markers)
            if (std::fabs(m.picture - output_start - expected) < 0.1) found = &m;
        // A missing marker fails the test but the loop goes on, so one run reports all of them.
        if (!found) {
            ADD_FAILURE() << "track " << track << ": no marker for the source's at "
                          << source_marker.picture;
            continue;
        }
        // Counted before the offset is judged. When no marker is read or kept, nothing is compared
        // and nothing fails here, so callers should look at this count too.
        ++verdict.checked;
        // An offset of 0.010 in the source and 0.030 in the output is a drift of 0.020: the sound
        // has slipped later. The largest by size is kept with its sign.
        const double drift = found->offset - source_marker.offset;
        if (std::fabs(drift) > std::fabs(verdict.worst)) verdict.worst = drift;
        EXPECT_NEAR(found->offset, source_marker.offset, tolerance)
            << "track " << track << ", source marker at " << source_marker.picture;
    }
    return verdict;
}

}  // namespace kerf::test
