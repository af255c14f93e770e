// The video timeline through cuts, for a table of encoder layouts,
// containers and cut lists: every kept picture comes out once, each in its
// own frame slot, on the stream's frame grid, with strictly rising dts, and
// the muxer refuses nothing. Judged by ffprobe and ffmpeg alone.
#include <gtest/gtest.h>

#include <sstream>

#include "cut_driver.h"
#include "media_fixtures.h"
#include "timeline_judge.h"

namespace kerf::test {
namespace {

using kerfcut::Interval;

struct Rate {
    int num = 25;
    int den = 1;
    double fps() const { return double(num) / den; }
    std::string text() const { return std::to_string(num) + "/" + std::to_string(den); }
};

// Deletes pictures first .. end-1: the bounds lie half a frame before
// each, so the deleted length is a whole number of frames.
Interval Frames(int first, int end, Rate rate = {}) {
    return {(first - 0.5) / rate.fps(), (end - 0.5) / rate.fps()};
}

struct TimelineCase {
    const char* name;
    const char* extension;  // chooses the container
    // Encoder options after the inputs, before the output file.
    const char* encoder;
    std::vector<Interval> cuts;
    double seconds = 6.0;
    Rate rate = {};
    // Thread options in place of the default single thread ("" = default).
    const char* threads = "";
};

std::ostream& operator<<(std::ostream& os, const TimelineCase& c) { return os << c.name; }

std::string Sources(const TimelineCase& c, const std::string& size = "320x240",
                    const std::string& extra_filter = "") {
    std::ostringstream args;
    args << c.threads << " -f lavfi -i testsrc2=size=" << size << ":rate=" << c.rate.text()
         << ":duration=" << c.seconds << extra_filter << " " << AudioSource(c.seconds) << " "
         << c.threads << " " << c.encoder;
    return args.str();
}

// A file of two parts made separately, joined byte for byte: 320x240 with
// square pixels, then 240x240 at 4:3 pixels, its clock running on.
std::string SizeChangeFixture(const TimelineCase& c) {
    TimelineCase half = c;
    half.seconds = c.seconds / 2;
    const std::string first = Fixture(std::string(c.name) + "_a" + c.extension,
                                      Sources(half, "320x240", ",setsar=1"));
    const std::string second =
        Fixture(std::string(c.name) + "_b" + c.extension,
                Sources(half, "240x240", ",setsar=4/3") + " -output_ts_offset " +
                    std::to_string(half.seconds + 1.0 / c.rate.fps()));
    const std::string joined = TempDir() + "/" + c.name + c.extension;
    int status = 0;
    RunCommand("cat " + ShellQuote(first) + " " + ShellQuote(second) + " > " + ShellQuote(joined),
               &status);
    EXPECT_EQ(status, 0);
    return joined;
}

class Timeline : public ::testing::TestWithParam<TimelineCase> {};

TEST_P(Timeline, EveryKeptPictureInItsOwnSlotOnTheGrid) {
    const TimelineCase& c = GetParam();
    const std::string input = std::string(c.name).find("SizeChange") != std::string::npos
                                  ? SizeChangeFixture(c)
                                  : Fixture(std::string(c.name) + c.extension, Sources(c));
    ASSERT_FALSE(input.empty());
    const std::string output = TempDir() + "/timeline_" + c.name + c.extension;
    LONG refused = -1;
    ASSERT_EQ(CutFile(input, output, c.cuts, nullptr, &refused), S_OK);
    EXPECT_EQ(refused, 0) << "packets the muxer refused";
    JudgeTimeline(input, output, c.cuts, 1.0 / c.rate.fps());
}

const Rate kNtsc = {30000, 1001};
// Twelve cuts of 1 to 12 pictures in 8 s: at B pictures, at reference
// pictures and at key frames, some a single picture.
const std::vector<Interval> kManyCuts = {Frames(5, 9),     Frames(14, 15),   Frames(20, 27),
                                         Frames(33, 34),   Frames(40, 52),   Frames(61, 63),
                                         Frames(70, 71),   Frames(80, 90),   Frames(99, 100),
                                         Frames(110, 118), Frames(130, 131), Frames(150, 160)};
// Cut times that are no whole number of frames (5.13-6.31 style).
const std::vector<Interval> kFractionalCuts = {{1.13, 2.31}, {3.05, 3.17}, {4.41, 5.66}};
const std::vector<Interval> kCutAtStart = {{0.0, 0.3}, Frames(50, 63)};
const std::vector<Interval> kThreeCuts = {Frames(13, 33), Frames(60, 61), Frames(95, 120)};

const char kMpeg2Bf2[] = "-c:v mpeg2video -g 12 -bf 2 -c:a mp2";

INSTANTIATE_TEST_SUITE_P(
    Layouts, Timeline,
    ::testing::Values(
        // The slice-threaded program stream of the issue, its own cut.
        TimelineCase{"VobSliceThreads", ".mpg", "-c:v mpeg2video -g 12 -bf 2 -c:a mp2 -f vob",
                     {{1.5, 2.5}}, 4.0, {}, "-threads 4"},
        // One tick per frame: MPEG-1/2/4 with B pictures, and without.
        TimelineCase{"AviMpeg1Bf2", ".avi", "-c:v mpeg1video -g 12 -bf 2 -c:a mp2", {{0.5, 1.3}}},
        TimelineCase{"AviMpeg2Bf2", ".avi", kMpeg2Bf2, {{0.5, 1.3}, Frames(60, 61), Frames(95, 120)}},
        TimelineCase{"AviMpeg4Bf2", ".avi", "-c:v mpeg4 -g 12 -bf 2 -c:a mp2", kThreeCuts},
        TimelineCase{"AviMpeg4Bf0", ".avi", "-c:v mpeg4 -g 25 -bf 0 -c:a mp2", kThreeCuts},
        TimelineCase{"AviMpeg2ManyCuts", ".avi", kMpeg2Bf2, kManyCuts, 8.0},
        TimelineCase{"AviFractionalCuts", ".avi", kMpeg2Bf2, kFractionalCuts, 6.0},
        // 1/90000 program and transport streams.
        TimelineCase{"PsMpeg2Bf0Gop15", ".mpg", "-c:v mpeg2video -g 15 -bf 0 -c:a mp2", kThreeCuts},
        TimelineCase{"TsMpeg2Bf3Gop100Closed", ".ts",
                     "-c:v mpeg2video -g 100 -bf 3 -flags +cgop -sc_threshold 1000000000 -c:a mp2",
                     kThreeCuts},
        TimelineCase{"TsMpeg2FieldCoded", ".ts",
                     "-c:v mpeg2video -g 12 -bf 2 -flags +ilme+ildct -top 1 -c:a mp2", kThreeCuts},
        TimelineCase{"PsMpeg2ManyCuts", ".mpg", kMpeg2Bf2, kManyCuts, 8.0},
        TimelineCase{"PsFractionalCuts", ".mpg", kMpeg2Bf2, kFractionalCuts, 6.0},
        TimelineCase{"TsNtsc", ".ts", "-c:v mpeg2video -g 15 -bf 2 -c:a mp2",
                     {Frames(13, 33, kNtsc), Frames(70, 71, kNtsc), Frames(100, 131, kNtsc)},
                     6.0, kNtsc},
        // MOV: a time base of many ticks per frame, MP2 becomes MP3.
        TimelineCase{"MovMpeg4Bf1", ".mov", "-c:v mpeg4 -g 12 -bf 1 -c:a mp2", kThreeCuts},
        TimelineCase{"MovMpeg2ManyCuts", ".mov", kMpeg2Bf2, kManyCuts, 8.0},
        // The run starts re-encoding: the copied B pictures after it still
        // find room.
        TimelineCase{"MovCutAtStart", ".mov", "-c:v mpeg4 -g 12 -bf 1 -c:a mp2", kCutAtStart},
        TimelineCase{"AviCutAtStart", ".avi", kMpeg2Bf2, kCutAtStart},
        // Picture size and aspect change mid-stream, cut-ins on both sides.
        TimelineCase{"TsSizeChange", ".ts", "-c:v mpeg2video -g 12 -bf 2 -c:a mp2 -f mpegts",
                     {Frames(13, 23), Frames(62, 72), Frames(78, 83)}}),
    [](const ::testing::TestParamInfo<TimelineCase>& info) { return info.param.name; });

}  // namespace
}  // namespace kerf::test
