// The kerfcut host's cut list: time syntax, ranges, merging, EDL files and
// the keep/delete/finished answers it gives the component.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "cut_list.h"
#include "cut_list_file.h"
#include "media_fixtures.h"

namespace kerfcut {
namespace {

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
        if (std::isnan(c.seconds)) {
            EXPECT_FALSE(parsed) << c.text;
        } else {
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
    r = ParseRange("00:01:00-");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->start, 60);
    EXPECT_TRUE(std::isinf(r->end));
    for (const char* bad : {"20-10", "5-5", "-10", "abc", "10"}) EXPECT_FALSE(ParseRange(bad)) << bad;
}

struct MapCase {
    double t;
    Decision decision;
    double new_time;
};

void ExpectMaps(const CutList& list, std::initializer_list<MapCase> cases) {
    for (const auto& c : cases) {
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
    ExpectMaps(list, {{-0.02, Decision::kKeep, -0.02},
                      {5, Decision::kKeep, 5},
                      {10, Decision::kDelete, 0},
                      {24.99, Decision::kDelete, 0},
                      {25, Decision::kKeep, 10},
                      {45, Decision::kDelete, 0},
                      {60, Decision::kKeep, 35}});
    ASSERT_EQ(list.Kept().size(), 3u);
    EXPECT_DOUBLE_EQ(list.KeptLength(100), 75);
}

TEST(CutListMap, CutFromTheStartAlsoTakesEarlierMoments) {
    const auto list = CutList::FromDeleted({{0, 10}});
    ExpectMaps(list, {{-0.01, Decision::kDelete, 0}, {10, Decision::kKeep, 0}});
}

TEST(CutListMap, OpenEndFinishesTheStream) {
    const auto list = CutList::FromDeleted({{30, INFINITY}});
    ExpectMaps(list, {{29.9, Decision::kKeep, 29.9},
                      {30, Decision::kDelete, 0},
                      {30 + kFinishMargin, Decision::kFinished, 0}});
}

TEST(CutListMap, KeepModeKeepsOnlyTheGivenIntervals) {
    const auto list = CutList::FromKept({{50, 60}, {10, 20}, {15, 30}});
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
    EXPECT_NEAR(list.Deleted()[0].start, 5.16, 1e-9);
    EXPECT_NEAR(list.Deleted()[0].end, 6.32, 1e-9);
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
    EXPECT_TRUE(CutList::FromKept({{1.01, 1.05}}).AlignedTo(kGrid25).KeepsAFrameBefore(kGrid25, 10));
    EXPECT_FALSE(CutList::FromKept({{20, 30}}).AlignedTo(kGrid25).KeepsAFrameBefore(kGrid25, 10));
    EXPECT_FALSE(CutList::FromDeleted({{0, INFINITY}}).KeepsAFrameBefore(FrameGrid{}, 10));
    // Unaligned (audio frames of 24 ms): a kept part must hold a frame's start.
    const FrameGrid audio{0.024, 0.0};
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

TEST(CutListFile, FormatsAreRecognisedByContent) {
    const double inf = INFINITY;
    const ListCase cases[] = {
        {"mplayer.edl", "# commercials\n10.0 20.5 0\n\n30 40 1  # mute\n50 01:00 3\n70 80\n",
         "EDL", {{10, 20.5}, {50, 60}, {70, 80}}, 1, nullptr},
        {"kodi.edl", "#250 #500 0\r\n00:01:00.5 00:01:10 3\r\n12 12 2\r\n", "EDL",
         {{10, 20}, {60.5, 70}}, 1, nullptr},
        // comskip numbers frames from 1 and deletes both ends: frames 0-249
        // and 999-1249 counted from 0.
        {"comskip.txt",
         "FILE PROCESSING COMPLETE  53999 FRAMES AT  2500\n-------------------\n1\t250\n1000\t1250\n",
         "comskip", {{0, 10}, {39.96, 50}}, 0, nullptr},
        // VDR counts the frame of a second from 0: "0:00:01.01" is frame 26,
        // frame 1677 is "0:01:07.02" (as VDR's HMSFToIndex and IndexToHMSF
        // give them), and "0:00:00.00" is its first frame.
        {"marks-measured", "0:00:01.01\n0:01:07.02\n", "VDR marks", {{0, 26 * kFrame}, {1677 * kFrame, inf}},
         0, nullptr},
        {"marks", "0:00:10.01 start\n0:00:20.01\n0:00:30.24\n0:00:40.00\n", "VDR marks",
         {{0, 10.04}, {20.04, 30.96}, {40, inf}}, 0, nullptr},
        {"marks-odd", "0:00:00.00\n0:00:05.01\n0:00:10.01\n", "VDR marks", {{5.04, 10.04}}, 0, nullptr},
        // comskip's marks of a break it found at frames 537-836 (its .txt
        // says "538 837"); its frame part is cut off from hundredths, so
        // ".10" names frame 836 at 33.44 s, not VDR's 835.
        {"comskip.vdr", "0:00:21.12 start\n0:00:33.10 end\n", "comskip marks", {{21.48, 837 * kFrame}}, 0,
         nullptr},
        // comskip marked 1677-2476; frames 1676 and 1677, at 67.04 s and
        // 67.08 s, are both written "0:01:07.01", and VDR's count decides.
        {"comskip-alike.vdr", "0:01:07.01 start\n0:01:39.01 end\n", "comskip marks",
         {{1676 * kFrame, 2477 * kFrame}}, 0, nullptr},
        {"list.csv", "start,end\n10, 20.5\n30,40\n", "CSV", {{10, 20.5}, {30, 40}}, 0, nullptr},
        {"reversed.edl", "10 20 0\n40 30 0\n", "", {}, 0, "2: the end lies before the start"},
        {"broken.edl", "10 20 0\nbogus line\n", "", {}, 0, "2: expected 'start end [type]'"},
        {"broken.txt", "FILE PROCESSING COMPLETE 100 FRAMES AT 2500\n---\n10 x\n", "", {}, 0,
         "3: expected 'start end' in frames"},
        {"broken.csv", "10,20\n30;40\n", "", {}, 0, "2: expected 'start,end' in seconds"},
        {"broken-marks", "0:00:10.01\nsoon\n", "", {}, 0, "2: expected a mark 'h:mm:ss.ff'"},
        {"broken-comskip.vdr", "0:00:20.00 start\n0:00:10.00 end\n", "", {}, 0,
         "2: the end lies before the start"},
    };
    for (const auto& c : cases) {
        const std::string path = kerf::test::TempDir() + "/cutlist_" + c.name;
        std::ofstream(path) << c.text;
        CutListFile list;
        std::string error;
        const bool read = ReadCutList(path, kGrid25, list, error);
        if (c.error) {
            EXPECT_FALSE(read) << c.name;
            EXPECT_EQ(error.rfind(path + ":" + c.error, 0), 0u) << c.name << ": " << error;
            continue;
        }
        ASSERT_TRUE(read) << c.name << ": " << error;
        EXPECT_EQ(list.format, c.format) << c.name;
        EXPECT_EQ(list.warnings.size(), c.warnings) << c.name;
        ASSERT_EQ(list.deleted.size(), c.deleted.size()) << c.name;
        for (size_t i = 0; i < c.deleted.size(); ++i) {
            EXPECT_NEAR(list.deleted[i].interval.start, c.deleted[i].start, 1e-9) << c.name << " " << i;
            if (std::isinf(c.deleted[i].end))
                EXPECT_EQ(list.deleted[i].interval.end, c.deleted[i].end) << c.name << " " << i;
            else
                EXPECT_NEAR(list.deleted[i].interval.end, c.deleted[i].end, 1e-9) << c.name << " " << i;
        }
    }
    CutListFile list;
    std::string error;
    EXPECT_FALSE(ReadCutList(kerf::test::TempDir() + "/cutlist_missing", kGrid25, list, error));
    EXPECT_NE(error.find("cannot read cut list"), std::string::npos);
    // Frame numbers need a frame rate.
    const std::string path = kerf::test::TempDir() + "/cutlist_frames_no_video.edl";
    std::ofstream(path) << "#25 #50 0\n";
    EXPECT_FALSE(ReadCutList(path, FrameGrid{}, list, error));
    EXPECT_NE(error.find(":1: frame number #25 needs a video stream"), std::string::npos) << error;
}

// A recording with a break comskip finds: 21 s of programme, then 1 s of
// black and silence before, between and after two 5 s advertisements
// (frames 525-549, 675-699 and 825-849 are black), then programme again.
// 55 s is about as short as comskip still tells it apart, with the ini
// settings of ComskipIni.
std::string ComskipRecording() {
    auto part = [](const std::string& video, const std::string& audio, int seconds, int n) {
        const std::string d = ":d=" + std::to_string(seconds);
        return video + (video.back() == '=' ? "" : ":") + "s=320x240:r=25" + d + "[v" + std::to_string(n) + "];" + audio + d + "[a" +
               std::to_string(n) + "];";
    };
    const std::string programme = "testsrc2=", black = "color=c=black";
    const std::string tone = "sine=f=440:r=48000", quiet = "anullsrc=r=48000:cl=mono";
    const std::string graph =
        part(programme, tone, 21, 0) + part(black, quiet, 1, 1) + part("smptebars=", "sine=f=1000:r=48000", 5, 2) +
        part(black, quiet, 1, 3) + part("rgbtestsrc=", "sine=f=300:r=48000", 5, 4) + part(black, quiet, 1, 5) +
        part(programme, tone, 21, 6) +
        "[v0][a0][v1][a1][v2][a2][v3][a3][v4][a4][v5][a5][v6][a6]concat=n=7:v=1:a=1[v][a_];"
        "[a_]asetnsamples=n=1152:p=0[a]";
    return kerf::test::Fixture("comskip_break.ts", "-filter_complex " + kerf::test::ShellQuote(graph) +
                                                       " -map '[v]' -map '[a]' -c:v mpeg2video -g 12 -bf 2"
                                                       " -c:a mp2 -f mpegts");
}

// comskip's defaults take a short recording's programme for advertisements;
// these fit one break of two 5 s spots between 21 s of programme.
constexpr const char* kComskipIni =
    "detect_method=111\nmax_commercial_size=6\nmin_commercialbreak=8\nmax_commercialbreak=120\n"
    "min_show_segment_length=20\noutput_default=1\noutput_edl=1\noutput_vdr=1\n";

struct FrameSpan {
    long first, last;  // counted from 0, both deleted
    bool operator==(const FrameSpan& o) const { return first == o.first && last == o.last; }
};

std::ostream& operator<<(std::ostream& out, const FrameSpan& s) {
    return out << s.first << "-" << s.last;
}

// The frames of kGrid25 whose time lies in each listed interval.
std::vector<FrameSpan> DeletedFrames(const CutListFile& list) {
    std::vector<FrameSpan> spans;
    for (const ListedInterval& d : list.deleted)
        spans.push_back({long(kGrid25.FrameAtOrAfter(d.interval.start)),
                         long(kGrid25.FrameAtOrAfter(d.interval.end)) - 1});
    return spans;
}

TEST(CutListFile, ComskipsOwnFilesDeleteTheFramesItMarked) {
    const std::string recording = ComskipRecording();
    ASSERT_FALSE(recording.empty());
    ASSERT_EQ(kerf::test::RunCommand("command -v comskip >/dev/null && echo found"), "found\n")
        << "comskip is not installed; scripts/install-deps.sh installs it";
    const std::string dir = kerf::test::TempDir() + "/comskip_run";
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/comskip.ini") << kComskipIni;
    int status = 0;
    const std::string log = kerf::test::RunCommand(
        "comskip --csvout --ini=" + kerf::test::ShellQuote(dir + "/comskip.ini") + " --output=" +
            kerf::test::ShellQuote(dir) + " " + kerf::test::ShellQuote(recording) + " 2>&1",
        &status);
    ASSERT_EQ(status, 0) << log;
    const std::string base = dir + "/comskip_break.";

    // The reference: the frames of comskip's .txt, numbered from 1.
    std::ifstream txt(base + "txt");
    std::vector<FrameSpan> marked;
    for (std::string line; std::getline(txt, line);) {
        std::istringstream fields(line);
        long first = 0, last = 0;
        if (line.find("FRAMES") == std::string::npos && fields >> first >> last)
            marked.push_back({first - 1, last - 1});
    }
    ASSERT_FALSE(marked.empty()) << "comskip found no break:\n" << log;
    // The break runs from the middle of the first black second to the
    // middle of the last.
    EXPECT_GE(marked[0].first, 525);
    EXPECT_LE(marked[0].first, 549);
    EXPECT_GE(marked[0].last, 825);
    EXPECT_LE(marked[0].last, 849);

    // Its frame numbers count from 1: its own frame table gives frame 1
    // the time 0 and frame N the time of frame N-1 counted from 0.
    std::ifstream csv(base + "csv");
    std::string header;
    for (std::string line; std::getline(csv, line) && header.empty();)
        if (line.rfind("frame,", 0) == 0) header = line;
    std::vector<std::string> columns;
    std::istringstream header_fields(header);
    for (std::string column; std::getline(header_fields, column, ',');) columns.push_back(column);
    const size_t pts_column = size_t(std::find(columns.begin(), columns.end(), "PTS") - columns.begin());
    ASSERT_LT(pts_column, columns.size()) << header;
    std::map<long, double> frame_times;
    for (std::string line; std::getline(csv, line);) {
        std::vector<std::string> fields;
        std::istringstream row(line);
        for (std::string field; std::getline(row, field, ',');) fields.push_back(field);
        if (fields.size() > pts_column) frame_times[std::stol(fields[0])] = std::stod(fields[pts_column]);
    }
    EXPECT_NEAR(frame_times[1], 0.0, 1e-6);
    EXPECT_NEAR(frame_times[marked[0].first + 1], marked[0].first * kFrame, 1e-6);

    const struct {
        const char* extension;
        const char* format;
        std::vector<FrameSpan> deleted;
    } cases[] = {
        {"txt", "comskip", marked},
        // Only breaks of more than a few frames go into the .vdr.
        {"vdr", "comskip marks", {marked[0]}},
        // MPlayer's rule [start, end) keeps the frame at the end, the last
        // one comskip marked.
        {"edl", "EDL", {{marked[0].first, marked[0].last - 1}}},
    };
    for (const auto& c : cases) {
        CutListFile list;
        std::string error;
        ASSERT_TRUE(ReadCutList(base + c.extension, kGrid25, list, error)) << error;
        EXPECT_EQ(list.format, c.format) << c.extension;
        EXPECT_EQ(DeletedFrames(list), c.deleted) << c.extension;
    }
}

}  // namespace
}  // namespace kerfcut
