// The kerfcut host's cut list: time syntax, ranges, merging, EDL files and
// the keep/delete/finished answers it gives the component.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "cut_list.h"
#include "cut_list_file.h"
#include "media_fixtures.h"

namespace kerfcut {
namespace {

// Checks the cut list from text to decision. ParseTime and ParseRange turn text into seconds or
// refuse it. The mapping tests build a CutList from deleted or kept intervals, in some cases move
// it onto a frame grid with AlignedTo, and hand it to ExpectMaps, which asks Map about single
// moments. The file test writes small lists to the temporary folder and reads them back with
// ReadCutList, which needs the grid to turn frame numbers into seconds. Intervals are half-open
// throughout: the start belongs to the interval, the end does not.
TEST(CutListTime, Syntax) {
    const struct {
        const char* text;
        double seconds;  // NAN: refused
    } cases[] = {
        {"12.5", 12.5},   {"0", 0},           {"01:30", 90},     {"1:02:03.5", 3723.5},
        {"", NAN},        {"-3", NAN},        {"1:60", NAN},     {"1.5:10", NAN},
        {"1:2:3:4", NAN}, {"12s", NAN},       {"1:", NAN},       {"inf", NAN},
    };
    for (const auto& c : cases) {
        const auto parsed = ParseTime(c.text);
        // NaN is unequal even to itself, so a refused row has to be told by isnan; a comparison
        // with NAN would never hold.
        if (std::isnan(c.seconds)) {
            EXPECT_FALSE(parsed) << c.text;
        } else {
            // Fatal, because the next line dereferences the result.
            ASSERT_TRUE(parsed) << c.text;
            EXPECT_DOUBLE_EQ(*parsed, c.seconds) << c.text;
        }
    }
}

TEST(CutListTime, Ranges) {
    auto r = ParseRange("10-20.5");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->start, 10);
    EXPECT_EQ(r->end, 20.5);
    // An open end is stored as infinity, so later code can compare it like any other end.
    r = ParseRange("00:01:00-");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->start, 60);
    EXPECT_TRUE(std::isinf(r->end));
    // In turn: reversed, empty, without a start, not a time, without a dash. Only the end may be
    // left out, so "-10" is refused while "00:01:00-" is accepted.
    for (const char* bad : {"20-10", "5-5", "-10", "abc", "10"}) EXPECT_FALSE(ParseRange(bad)) << bad;
}

struct MapCase {
    double t;
    Decision decision;
    // Compared for kKeep rows only; the 0 in the other rows is not checked.
    double new_time;
};

void ExpectMaps(const CutList& list, std::initializer_list<MapCase> cases) {
    for (const auto& c : cases) {
        // No row expects -1, so a kept moment for which Map sets no time fails the comparison
        // below.
        double new_time = -1;
        EXPECT_EQ(list.Map(c.t, new_time), c.decision) << "t=" << c.t;
        if (c.decision == Decision::kKeep) {
            EXPECT_DOUBLE_EQ(new_time, c.new_time) << "t=" << c.t;
        }
    }
}

TEST(CutListMap, DeletedIntervalsAreMergedAndShiftLaterTimes) {
    // Unsorted and overlapping: [10, 25) and [40, 50) remain.
    const auto list = CutList::FromDeleted({{20, 25}, {10, 22}, {40, 50}});
    // The overlapping pair merges into 15 s and the second cut takes 10 s, so 25 maps to 25 - 15 =
    // 10 and 60 to 60 - 25 = 35. Counting the overlap 20-22 twice would give 33.
    ExpectMaps(list, {{-0.02, Decision::kKeep, -0.02},
                      {5, Decision::kKeep, 5},
                      {10, Decision::kDelete, 0},
                      {24.99, Decision::kDelete, 0},
                      {25, Decision::kKeep, 10},
                      {45, Decision::kDelete, 0},
                      {60, Decision::kKeep, 35}});
    // The stretches before 10, from 25 to 40 and from 50 on; of the first 100 s, 100 - 25 = 75
    // remain.
    ASSERT_EQ(list.Kept().size(), 3u);
    EXPECT_DOUBLE_EQ(list.KeptLength(100), 75);
}

TEST(CutListMap, CutFromTheStartAlsoTakesEarlierMoments) {
    const auto list = CutList::FromDeleted({{0, 10}});
    ExpectMaps(list, {{-0.01, Decision::kDelete, 0}, {10, Decision::kKeep, 0}});
}

TEST(CutListMap, OpenEndFinishesTheStream) {
    const auto list = CutList::FromDeleted({{30, INFINITY}});
    // The start of the open cut is only deleted; the stream counts as finished from kFinishMargin
    // later.
    ExpectMaps(list, {{29.9, Decision::kKeep, 29.9},
                      {30, Decision::kDelete, 0},
                      {30 + kFinishMargin, Decision::kFinished, 0}});
}

TEST(CutListMap, KeepModeKeepsOnlyTheGivenIntervals) {
    const auto list = CutList::FromKept({{50, 60}, {10, 20}, {15, 30}});
    // The kept parts merge into [10, 30) and [50, 60). The second begins after 20 kept seconds, so
    // 55 maps to 20 + 5 = 25. No kept part follows 60, so 61 answers finished, whereas 40 is
    // merely deleted.
    ExpectMaps(list, {{5, Decision::kDelete, 0},
                      {10, Decision::kKeep, 0},
                      {29, Decision::kKeep, 19},
                      {40, Decision::kDelete, 0},
                      {55, Decision::kKeep, 25},
                      {60, Decision::kDelete, 0},
                      {61, Decision::kFinished, 0}});
}

TEST(CutListTime, RangeProblemsInWords) {
    EXPECT_EQ(RangeProblem("5-2"), "its end lies before its start");
    EXPECT_EQ(RangeProblem("5-5"), "it is empty (its end is its start)");
    EXPECT_EQ(RangeProblem("abc"), "expected A-B or A-");
}

constexpr double kFrame = 0.04;  // 25 fps
const FrameGrid kGrid25{kFrame, 0.0};

TEST(CutListFrames, DeletionsCountWholeFrames) {
    // 5.13-6.31 is 29.5 frames long: the frames shown at 5.16 ... 6.28 lie
    // in it, 29 of them; the kept stretch after it moves by 29 frames.
    const auto list = CutList::FromDeleted({{5.13, 6.31}}).AlignedTo(kGrid25);
    ASSERT_EQ(list.Deleted().size(), 1u);
    // Both edges move up to the next frame time: 5.13 / 0.04 = 128.25 gives frame 129 at 5.16, and
    // 6.31 / 0.04 = 157.75 gives frame 158 at 6.32. That deletes 158 - 129 = 29 frames.
    EXPECT_NEAR(list.Deleted()[0].start, 5.16, 1e-9);
    EXPECT_NEAR(list.Deleted()[0].end, 6.32, 1e-9);
    // A time 1e-7 s short of a frame's time has to fall on the same side of the cut as the frame
    // itself, at the cut's start and at its end.
    ExpectMaps(list, {{5.12, Decision::kKeep, 5.12},
                      {5.16 - 1e-7, Decision::kDelete, 0},  // a frame's time with rounding noise
                      {6.28, Decision::kDelete, 0},
                      {6.32 - 1e-7, Decision::kKeep, 6.32 - 1e-7 - 29 * kFrame},
                      {6.32, Decision::kKeep, 6.32 - 29 * kFrame}});

    // NTSC: frame 30 at 1.001 s is the first that lies in [1, 2), frame 60
    // at 2.002 s the first kept after it.
    const FrameGrid ntsc{1001.0 / 30000, 0.0};
    const auto ntsc_list = CutList::FromDeleted({{1.0, 2.0}}).AlignedTo(ntsc);
    EXPECT_NEAR(ntsc_list.Deleted()[0].start, 30 * ntsc.period, 1e-9);
    EXPECT_NEAR(ntsc_list.Deleted()[0].end, 60 * ntsc.period, 1e-9);

    // Without a video stream there is no grid, and nothing moves.
    const auto unaligned = CutList::FromDeleted({{5.13, 6.31}}).AlignedTo(FrameGrid{});
    EXPECT_DOUBLE_EQ(unaligned.Deleted()[0].start, 5.13);
}

TEST(CutListFrames, StartsAndKeepsOnTheGrid) {
    // Deleting from the start still takes in the moments before 0, and the
    // first kept frame lands at 0.
    ExpectMaps(CutList::FromDeleted({{0, 1.99}}).AlignedTo(kGrid25),
               {{-0.01, Decision::kDelete, 0}, {1.96, Decision::kDelete, 0}, {2.0, Decision::kKeep, 0}});
    // A kept part from the start keeps audio that starts a little early.
    ExpectMaps(CutList::FromKept({{0, 1.01}}).AlignedTo(kGrid25),
               {{-0.05, Decision::kKeep, -0.05}, {1.0, Decision::kKeep, 1.0}, {1.04, Decision::kDelete, 0}});
    // Whole kept frames decide whether anything is kept at all.
    EXPECT_FALSE(CutList::FromKept({{1.01, 1.03}}).AlignedTo(kGrid25).KeepsAFrameBefore(kGrid25, 10));
    // The edges become 1.04 and 1.08, which leaves frame 26.
    EXPECT_TRUE(CutList::FromKept({{1.01, 1.05}}).AlignedTo(kGrid25).KeepsAFrameBefore(kGrid25, 10));
    // The last argument is a limit in seconds: a part that begins at 20 has no frame before 10.
    EXPECT_FALSE(CutList::FromKept({{20, 30}}).AlignedTo(kGrid25).KeepsAFrameBefore(kGrid25, 10));
    EXPECT_FALSE(CutList::FromDeleted({{0, INFINITY}}).KeepsAFrameBefore(FrameGrid{}, 10));
    // Unaligned (audio frames of 24 ms): a kept part must hold a frame's start.
    const FrameGrid audio{0.024, 0.0};
    // 1.0 / 0.024 = 41.67, so the next audio frame starts at 42 * 0.024 = 1.008: outside [1.0,
    // 1.001), inside [1.0, 1.01).
    EXPECT_FALSE(CutList::FromKept({{1.0, 1.001}}).KeepsAFrameBefore(audio, 10));
    EXPECT_TRUE(CutList::FromKept({{1.0, 1.01}}).KeepsAFrameBefore(audio, 10));
}

struct ListCase {
    const char* name;
    const char* text;
    const char* format;
    std::vector<Interval> deleted;  // when parsed
    size_t warnings;
    const char* error;  // when refused: the start of the message after "FILE:"
};

// At 25 fps "#250" and comskip's 250 both mean 10 s. An EDL line of type 1 deletes nothing and
// adds a warning, as does the empty 12-12; a line without a type deletes. VDR marks alternate
// between the start and end of a kept part and number the frames of a second from 1: 0:00:30.26 is
// 30 + 25 / 25 = 31 s, and a frame number of 00 is refused. An odd last mark keeps everything
// after it.
TEST(CutListFile, FormatsAreRecognisedByContent) {
    const double inf = INFINITY;
    const ListCase cases[] = {
        {"mplayer.edl", "# commercials\n10.0 20.5 0\n\n30 40 1  # mute\n50 01:00 3\n70 80\n",
         "EDL", {{10, 20.5}, {50, 60}, {70, 80}}, 1, nullptr},
        {"kodi.edl", "#250 #500 0\r\n00:01:00.5 00:01:10 3\r\n12 12 2\r\n", "EDL",
         {{10, 20}, {60.5, 70}}, 1, nullptr},
        {"comskip.txt",
         "FILE PROCESSING COMPLETE  53999 FRAMES AT  2500\n-------------------\n250\t500\n1000\t1250\n",
         "comskip", {{10, 20}, {40, 50}}, 0, nullptr},
        {"marks", "0:00:10.01 start\n0:00:20.01\n0:00:30.26\n0:00:40.01\n", "VDR marks",
         {{0, 10}, {20, 31}, {40, inf}}, 0, nullptr},
        {"marks-odd", "0:00:00.01\n0:00:05.01\n0:00:10.01\n", "VDR marks", {{5, 10}}, 0, nullptr},
        {"list.csv", "start,end\n10, 20.5\n30,40\n", "CSV", {{10, 20.5}, {30, 40}}, 0, nullptr},
        {"reversed.edl", "10 20 0\n40 30 0\n", "", {}, 0, "2: the end lies before the start"},
        {"broken.edl", "10 20 0\nbogus line\n", "", {}, 0, "2: expected 'start end [type]'"},
        {"broken.txt", "FILE PROCESSING COMPLETE 100 FRAMES AT 2500\n---\n10 x\n", "", {}, 0,
         "3: expected 'start end' in frames"},
        {"broken.csv", "10,20\n30;40\n", "", {}, 0, "2: expected 'start,end' in seconds"},
        {"broken-marks", "0:00:10.01\n0:00:20.00\n", "", {}, 0, "2: the frames of a second"},
    };
    for (const auto& c : cases) {
        const std::string path = kerf::test::TempDir() + "/cutlist_" + c.name;
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // ReadCutList opens the file.
        std::ofstream(path) << c.text;
        CutListFile list;
        std::string error;
        const bool read = ReadCutList(path, kGrid25, list, error);
        if (c.error) {
            EXPECT_FALSE(read) << c.name;
            // rfind from position 0 can match only at the start, which makes this a prefix test;
            // the message may go on after the expected words.
            EXPECT_EQ(error.rfind(path + ":" + c.error, 0), 0u) << c.name << ": " << error;
            continue;
        }
        ASSERT_TRUE(read) << c.name << ": " << error;
        EXPECT_EQ(list.format, c.format) << c.name;
        EXPECT_EQ(list.warnings.size(), c.warnings) << c.name;
        // Fatal, since the loop below indexes both lists by the expected size.
        ASSERT_EQ(list.deleted.size(), c.deleted.size()) << c.name;
        for (size_t i = 0; i < c.deleted.size(); ++i) {
            EXPECT_NEAR(list.deleted[i].interval.start, c.deleted[i].start, 1e-9) << c.name << " " << i;
            // Compared exactly because an open end is infinite, and infinity minus infinity is
            // NaN, not a zero difference.
            EXPECT_EQ(list.deleted[i].interval.end, c.deleted[i].end) << c.name << " " << i;
        }
    }
    CutListFile list;
    std::string error;
    EXPECT_FALSE(ReadCutList(kerf::test::TempDir() + "/cutlist_missing", kGrid25, list, error));
    EXPECT_NE(error.find("cannot read cut list"), std::string::npos);
    // Frame numbers need a frame rate.
    const std::string path = kerf::test::TempDir() + "/cutlist_frames_no_video.edl";
    std::ofstream(path) << "#25 #50 0\n";
    // The default grid has no frame period to convert #25 with, so the file is refused, and the
    // message names the line and the number.
    EXPECT_FALSE(ReadCutList(path, FrameGrid{}, list, error));
    EXPECT_NE(error.find(":1: frame number #25 needs a video stream"), std::string::npos) << error;
}

}  // namespace
}  // namespace kerfcut
