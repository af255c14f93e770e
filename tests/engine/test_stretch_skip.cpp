// Seeking over long deleted stretches: a cut whose host names its kept
// intervals skips the deleted bytes, and writes the same output as a cut
// that reads every packet (a host that names no intervals).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <thread>

#include "cut_driver.h"
#include "cutter.h"
#include "interval_provider.h"
#include "media_check.h"
#include "media_fixtures.h"
#include "stretch_skip.h"

namespace kerf::test {
namespace {

using kerfcut::CutList;
using kerfcut::Interval;
using kerfcut::IntervalProvider;

constexpr double kSeconds = 40.0;

// Answers MapTime as kerfcut does but names no kept intervals: the run
// then reads every packet.
class ProviderWithoutIntervals : public IntervalProvider {
public:
    using IntervalProvider::IntervalProvider;
    HRESULT STDMETHODCALLTYPE GetIntervals(VARIANT*) override { return S_OK; }
};

// Bytes this process has read so far.
int64_t BytesRead() {
    std::ifstream io("/proc/self/io");
    std::string key;
    int64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

// The output's packets and their times: a Matroska file also holds random
// identifiers, which differ from run to run.
std::string OutputDigest(const std::string& path) {
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".mkv") == 0)
        return RunCommand("ffmpeg -v error -i " + ShellQuote(path) + " -map 0 -c copy -f framemd5 - | md5sum");
    return RunCommand("md5sum < " + ShellQuote(path));
}

struct SkipCase {
    const char* name;
    const char* extension;
    std::string (*make)(const std::string& name);
    std::vector<Interval> deleted;
    bool skips;  // the input is read in part (otherwise it may be read whole)
};

void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.name; }

// Pictures of a few Mbit/s, so that the bytes a seek reads (the search,
// the timestamps sampled) are small beside those it skips.
std::string Recording(const std::string& name, const std::string& codecs, double seconds = kSeconds) {
    return Fixture(name, VideoSource(seconds) + " " + AudioSource(seconds) + " -q:v 3 " + codecs);
}

// Two recordings joined byte for byte: the second one's clock starts 5 s
// in, so from 20 s of the file on its clock runs 15 s behind.
std::string ClockGoesBack(const std::string& name) {
    const std::string codecs = " -c:v mpeg2video -g 12 -bf 2 -c:a mp2 -f mpegts";
    const std::string first = Fixture("skip_clock_a.ts", VideoSource(20) + " " + AudioSource(20) + codecs);
    const std::string second = Fixture("skip_clock_b.ts", VideoSource(20) + " " + AudioSource(20) +
                                                              codecs + " -output_ts_offset 5");
    return JoinedFixture(name, {first, second});
}

const SkipCase kSkipCases[] = {
    {"TsMpeg2Mp2", "ts",
     [](const std::string& n) { return Recording(n, "-c:v mpeg2video -g 12 -bf 2 -c:a mp2 -f mpegts"); },
     {{2.3, 20.7}, {24.1, 35.5}}, true},
    {"PsMpeg2Mp2", "mpg",
     [](const std::string& n) { return Recording(n, "-c:v mpeg2video -g 15 -bf 2 -c:a mp2 -f vob"); },
     {{2.3, 20.7}, {24.1, 35.5}}, true},
    // A group of 4 s and a deletion from the start: the first landing is
    // too late for the two groups a cut-in may replay, so it seeks again.
    {"TsLongGroupsFromTheStart", "ts",
     [](const std::string& n) {
         return Recording(n, "-c:v mpeg2video -g 100 -bf 2 -c:a ac3 -f mpegts", 60.0);
     },
     {{0.0, 50.1}}, true},
    {"AviMpeg4Mp3", "avi",
     [](const std::string& n) {
         return Recording(n, "-c:v mpeg4 -vtag XVID -g 50 -bf 2 -c:a libmp3lame -f avi");
     },
     {{5.3, 27.7}}, true},
    {"MkvMpeg4Aac", "mkv",
     [](const std::string& n) { return Recording(n, "-c:v mpeg4 -g 30 -bf 2 -c:a aac -f matroska"); },
     {{3.1, 18.3}, {21.0, 33.3}}, true},
    // The demuxer of MPEG audio files finds a place by reading up to it.
    {"AudioOnlyMp2", "mp2",
     [](const std::string& n) { return Fixture(n, AudioSource(kSeconds) + " -c:a mp2 -f mp2"); },
     {{4.0, 30.0}}, false},
    // MP2 in mov is re-encoded throughout: every packet is decoded.
    {"MovMp2ReencodedAudio", "mov",
     [](const std::string& n) { return Recording(n, "-c:v mpeg2video -g 12 -bf 2 -c:a mp2 -f mov"); },
     {{2.3, 20.7}}, false},
    // Where the clock steps back inside the deleted stretch, a seek by time
    // could land past kept pictures: the sampled times refuse it. (The
    // muxer refuses the second recording's kept packets, whose times go
    // back, in both runs alike.)
    {"TsClockStepsBack", "ts", ClockGoesBack, {{3.0, 18.0}}, false},
};

class SkipDeleted : public ::testing::TestWithParam<SkipCase> {};

TEST_P(SkipDeleted, WritesWhatReadingEveryPacketWrites) {
    const SkipCase& c = GetParam();
    const std::string source = c.make(std::string("skip_") + c.name + "." + c.extension);
    ASSERT_NE(source, "");
    const std::string base = TempDir() + "/skip_out_" + c.name;
    const std::string skipped = base + "_skipped." + c.extension;
    const std::string read_all = base + "_read." + c.extension;
    const CutList cuts = CutList::FromDeleted(c.deleted);

    const int64_t before = BytesRead();
    ASSERT_EQ(CutFileWith(source, skipped, [&](double d) { return new IntervalProvider(cuts, d); }), S_OK);
    const int64_t between = BytesRead();
    ASSERT_EQ(CutFileWith(source, read_all,
                          [&](double d) { return new ProviderWithoutIntervals(cuts, d); }),
              S_OK);
    const int64_t after = BytesRead();

    EXPECT_EQ(OutputDigest(skipped), OutputDigest(read_all));
    EXPECT_EQ(DecodeErrors(skipped), "");
    if (c.skips) {
        EXPECT_LT(double(between - before), 0.8 * double(after - between)) << "nothing skipped";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SkipDeleted, ::testing::ValuesIn(kSkipCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The engine's decider for a cut list, as the shell's adapter answers for
// kerfcut's host.
class ListDecider : public CutDecider {
public:
    ListDecider(CutList cuts, double duration) : cuts(std::move(cuts)), duration(duration) {}
    TimeDecision Decide(double time, double& new_time) override {
        switch (cuts.Map(time, new_time)) {
            case kerfcut::Decision::kKeep: return TimeDecision::kKeep;
            case kerfcut::Decision::kFinished: return TimeDecision::kStreamFinished;
            case kerfcut::Decision::kDelete: break;
        }
        return TimeDecision::kDelete;
    }
    double EndOfKeptIntervals() override {
        const double end = cuts.Kept().back().end;
        return std::isfinite(end) ? end : duration;
    }
    std::vector<KeptInterval> KeptIntervals() override {
        std::vector<KeptInterval> kept;
        for (const Interval& k : cuts.Kept())
            kept.push_back({k.start, std::isfinite(k.end) ? k.end : duration});
        return kept;
    }

private:
    CutList cuts;
    double duration;
};

// An input the file layer cannot seek in (as a pipe would be) is read
// through, and cut as one that can.
TEST(SkipDeletedStretches, InputThatCannotSeekIsReadThrough) {
    const SkipCase& c = kSkipCases[0];
    const std::string source = c.make(std::string("skip_") + c.name + "." + c.extension);
    ASSERT_NE(source, "");
    const std::string output = TempDir() + "/skip_out_unseekable.ts";
    const std::string expected = TempDir() + "/skip_out_unseekable_expected.ts";
    const CutList cuts = CutList::FromDeleted(c.deleted);
    ASSERT_EQ(CutFileWith(source, expected, [&](double d) { return new IntervalProvider(cuts, d); }), S_OK);

    Cutter cutter;
    ASSERT_FALSE(cutter.OpenCut(source, true).Failed());
    cutter.Input()->pb->seekable = 0;
    ListDecider decider(cuts, cutter.Duration());
    cutter.SetDecider(&decider);
    const int64_t before = BytesRead();
    ASSERT_FALSE(cutter.StartCut(output, true).Failed());
    while (cutter.RunInProgress()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(cutter.StopWorker());
    EXPECT_EQ(cutter.FinishClose(true), "");
    const int64_t size = int64_t(std::stoll(RunCommand("stat -c %s " + ShellQuote(source))));
    EXPECT_GE(BytesRead() - before, size) << "the whole input is read";
    EXPECT_EQ(OutputDigest(output), OutputDigest(expected));
}

#ifdef KERFCUT_PATH
// Damage is reported where the cut reads: in a kept stretch after a skip,
// not inside the skipped stretch, which is not read.
TEST(SkipDeletedStretches, DamageIsNamedWhereTheCutReads) {
    const SkipCase& c = kSkipCases[0];
    const std::string source = c.make(std::string("skip_") + c.name + "." + c.extension);
    ASSERT_NE(source, "");
    std::ifstream in(source, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Zeroed blocks of 256 KiB at about 10 s (deleted, skipped) and 22 s
    // (kept, between the two skips).
    for (const double at : {10.0, 22.0})
        std::fill_n(bytes.begin() + int64_t(double(bytes.size()) * at / kSeconds), 256 * 1024, 0);
    const std::string damaged = TempDir() + "/skip_damaged.ts";
    std::ofstream(damaged, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    int status = -1;
    const std::string said = RunCommand(std::string(KERFCUT_PATH) +
                                            " --quiet --cut 2.3-20.7 --cut 24.1-35.5 " +
                                            ShellQuote(damaged) + " " +
                                            ShellQuote(TempDir() + "/skip_out_damaged.ts") + " 2>&1",
                                        &status);
    EXPECT_EQ(status, 0) << said;
    const size_t named = said.find("the input had unreadable data near ");
    ASSERT_NE(named, std::string::npos) << said;
    std::istringstream places(said.substr(named + 35));
    std::vector<double> times;
    for (std::string word; places >> word && word != "s";)
        if (word.find_first_not_of("0123456789.") == std::string::npos) times.push_back(std::stod(word));
    ASSERT_EQ(times.size(), 1u) << said;
    EXPECT_NEAR(times[0], 22.0, 1.5) << said;
}
#endif

TEST(SkipDeletedStretches, StretchesLieBetweenTheKeptIntervals) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        std::vector<KeptInterval> kept;
        std::vector<std::pair<double, double>> stretches;
    };
    const Row rows[] = {
        {{}, {}},
        {{{0, 10}, {30, 40}}, {{10, 30}}},
        {{{30, 40}, {0, 10}}, {{10, 30}}},                 // any order
        {{{0, 10}, {12, 20}, {40, 50}}, {{20, 40}}},       // short gaps are read
        {{{20, 30}}, {{-inf, 20}}},                        // before the first
        {{{0, 25}, {5, 10}, {40, 50}}, {{25, 40}}},        // nested and overlapping
        {{{0, 10}, {nan, 5}, {30, inf}, {50, 50}}, {}},    // unusable records are left out
    };
    for (const Row& row : rows) {
        const std::vector<DeletedStretch> found =
            DeletedStretchesBetween(row.kept, DeletedStretchSkipper::kMinStretchSeconds);
        ASSERT_EQ(found.size(), row.stretches.size());
        for (size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].start, row.stretches[i].first);
            EXPECT_EQ(found[i].end, row.stretches[i].second);
        }
    }
}

}  // namespace
}  // namespace kerf::test
