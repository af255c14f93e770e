// Hostile inputs, outputs and host answers. Every bad input name or file is
// refused by Open with 0x80000001 and every bad output name by Save; nothing
// crashes, the input stays byte-identical and nothing appears beside it.
// Host answers that are no usable time, or interval lists that are empty,
// end in an ordinary run with a readable file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <thread>

#include "interval_provider.h"
#include "media_check.h"
#include "media_fixtures.h"
#include "reliability.h"

namespace kerf::test {
namespace {

namespace fs = std::filesystem;
using kerfcut::CutList;
using kerfcut::Interval;

constexpr int kRate = 25;
constexpr double kSeconds = 2.0;

std::string AvSource() {
    return VideoSource(kSeconds, "320x240", kRate) + " " + AudioSource(kSeconds);
}

// A 2 s MPEG-2 program stream with B-frames and MP2 audio.
std::string ProgramStream() {
    return Fixture("hostile_src.mpg", AvSource() + " -c:v mpeg2video -g 12 -bf 2 -c:a mp2 -f vob");
}

// Copies `source` into a fresh folder of its own, so that anything written
// beside it shows in the folder's listing.
std::string PrivateCopy(const std::string& source, const std::string& folder_name,
                        const std::string& file_name) {
    const std::string path = FreshFolder(folder_name) + "/" + file_name;
    fs::copy_file(source, path);
    return path;
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Every file of a folder with its checksum: the folder's state.
std::map<std::string, std::string> FolderState(const std::string& folder) {
    std::map<std::string, std::string> state;
    for (const std::string& name : Listing(folder)) state[name] = Md5(folder + "/" + name);
    return state;
}

std::u16string Utf16(const std::string& narrow) {
    const Bstr wide = Bstr::FromMultiByte(narrow);
    return std::u16string(wide.get(), wide.Length());
}

BSTR MakeBstr(const std::u16string& wide) { return SysAllocStringLen(wide.data(), UINT(wide.size())); }

// A path of about `bytes` bytes made of real nested folders (each name within
// the system's 255-byte limit), created under `folder`.
std::string DeepFolder(const std::string& folder, size_t bytes) {
    std::string path = folder;
    while (path.size() < bytes) path += "/" + std::string(200, 'd');
    fs::create_directories(path);
    return path;
}

// ---- Bad inputs: Open refuses them ----

struct BadInput {
    const char* name;
    // Makes whatever the case needs inside `folder` and returns the name
    // handed to Open. `media` is a readable media file in that folder.
    std::function<std::u16string(const std::string& folder, const std::string& media)> make;
};

void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

std::u16string InFolder(const std::string& folder, const std::string& file_name,
                        const std::string& bytes) {
    WriteBytes(folder + "/" + file_name, bytes);
    return Utf16(folder + "/" + file_name);
}

std::u16string CopyOf(const std::string& fixture, const std::string& folder,
                      const std::string& file_name) {
    fs::copy_file(fixture, folder + "/" + file_name);
    return Utf16(folder + "/" + file_name);
}

std::u16string Truncated(const std::string& fixture, size_t bytes, const std::string& folder) {
    return InFolder(folder, "truncated" + fs::path(fixture).extension().string(),
                    ReadBytes(fixture).substr(0, bytes));
}

const BadInput kBadInputs[] = {
    {"EmptyName", [](auto&, auto&) { return std::u16string(); }},
    {"MissingFile", [](auto& folder, auto&) { return Utf16(folder + "/missing.mpg"); }},
    {"Folder",
     [](auto& folder, auto&) {
         fs::create_directory(folder + "/sub.mpg");
         return Utf16(folder + "/sub.mpg");
     }},
    {"EmptyFile", [](auto& folder, auto&) { return InFolder(folder, "empty.mpg", ""); }},
    {"Zeros",
     [](auto& folder, auto&) { return InFolder(folder, "zeros.mpg", std::string(65536, '\0')); }},
    {"Text",
     [](auto& folder, auto&) { return InFolder(folder, "text.mpg", "not a media file\n"); }},
    {"ZeroStreams",
     [](auto& folder, auto&) {
         return CopyOf(Fixture("hostile_no_streams.ffmeta", AudioSource(1) + " -f ffmetadata"),
                       folder, "meta.ffmeta");
     }},
    {"Vp9Video",
     [](auto& folder, auto&) {
         return CopyOf(Fixture("hostile_vp9.mp4",
                               AvSource() + " -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -c:a aac"),
                       folder, "vp9.mp4");
     }},
    // Cut inside the container's header, before any stream is described.
    {"ProgramStreamCutInHeader",
     [](auto& folder, auto& media) { return Truncated(media, 12, folder); }},
    {"TransportStreamCutInHeader",
     [](auto& folder, auto&) {
         return Truncated(Fixture("hostile_src.ts", AvSource() + " -c:v mpeg2video -c:a mp2"),
                          100, folder);
     }},
    {"AviCutInHeader",
     [](auto& folder, auto&) {
         return Truncated(Fixture("hostile_src.avi", AvSource() + " -c:v mpeg4 -c:a libmp3lame"),
                          200, folder);
     }},
    // A mov file keeps its index at the end: any cut loses it.
    {"MovWithoutIndex",
     [](auto& folder, auto&) {
         const std::string mov = Fixture("hostile_src.mov", AvSource() + " -c:v mpeg4 -c:a mp2");
         return Truncated(mov, size_t(fs::file_size(mov) * 2 / 3), folder);
     }},
    // Names that would reach other protocols than the local file.
    {"HttpPrefix",
     [](auto&, auto& media) { return Utf16("http://127.0.0.1:9/" + fs::path(media).filename().string()); }},
    {"ConcatPrefix", [](auto&, auto& media) { return Utf16("concat:" + media + "|" + media); }},
    {"SubfilePrefix",
     [](auto&, auto& media) { return Utf16("subfile:,start,0,end,0,:" + media); }},
    {"PipePrefix", [](auto&, auto&) { return Utf16("pipe:0"); }},
    {"CachePrefix", [](auto&, auto& media) { return Utf16("cache:" + media); }},
    {"AsyncPrefix", [](auto&, auto& media) { return Utf16("async:" + media); }},
    // A lone surrogate has no narrow form: the name becomes one of the code
    // page's default character, and no such file exists.
    {"UnmappableCharacter",
     [](auto& folder, auto&) { return Utf16(folder + "/x") + u'\xD800' + Utf16(".mpg"); }},
};

class HostileInput : public testing::TestWithParam<BadInput> {};

TEST_P(HostileInput, OpenRefusesAndLeavesTheFolderAlone) {
    const BadInput& c = GetParam();
    const std::string media =
        PrivateCopy(ProgramStream(), std::string("hostile_in_") + c.name, "media.mpg");
    const std::string folder = fs::path(media).parent_path().string();
    const Bstr name = Bstr::Adopt(MakeBstr(c.make(folder, media)));
    const auto before = FolderState(folder);

    HeldCutter cutter;
    EXPECT_EQ(cutter->Open(name), kCutterFailure);
    double duration = -1.0;
    cutter->get_Duration(&duration);
    EXPECT_EQ(duration, 0.0) << "a failed Open leaves the object empty";
    EXPECT_EQ(cutter.Save(folder + "/out.mpg"), S_FALSE) << "nothing is prepared";
    EXPECT_EQ(cutter->Close(), S_OK);

    EXPECT_EQ(FolderState(folder), before) << "inputs byte-identical, nothing written beside them";
}

INSTANTIATE_TEST_SUITE_P(Table, HostileInput, testing::ValuesIn(kBadInputs),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Truncated files that still open: the run ends normally ----

struct TruncatedCase {
    const char* name;
    const char* fixture;
    const char* codecs;
    double kept_fraction;
};

void PrintTo(const TruncatedCase& c, std::ostream* os) { *os << c.name; }

const TruncatedCase kTruncated[] = {
    {"ProgramStreamThird", "hostile_src.mpg", "-c:v mpeg2video -g 12 -bf 2 -c:a mp2 -f vob", 0.34},
    {"ProgramStreamTwoThirds", "hostile_src.mpg", "-c:v mpeg2video -g 12 -bf 2 -c:a mp2 -f vob", 0.67},
    {"TransportStreamThird", "hostile_src.ts", "-c:v mpeg2video -c:a mp2", 0.34},
    {"TransportStreamTwoThirds", "hostile_src.ts", "-c:v mpeg2video -c:a mp2", 0.67},
    {"AviHalf", "hostile_src.avi", "-c:v mpeg4 -c:a libmp3lame", 0.5},
};

class HostileTruncated : public testing::TestWithParam<TruncatedCase> {};

TEST_P(HostileTruncated, CutsWhatIsThere) {
    const TruncatedCase& c = GetParam();
    const std::string fixture = Fixture(c.fixture, AvSource() + " " + c.codecs);
    const std::string folder = FreshFolder(std::string("hostile_trunc_") + c.name);
    const std::string input = folder + "/input" + fs::path(fixture).extension().string();
    const std::string bytes = ReadBytes(fixture);
    WriteBytes(input, bytes.substr(0, size_t(double(bytes.size()) * c.kept_fraction)));
    const std::string md5 = Md5(input);
    const std::string output = TempDir() + "/hostile_trunc_out_" + c.name +
                               fs::path(fixture).extension().string();

    HeldCutter cutter;
    ASSERT_EQ(cutter.Open(input), S_OK);
    cutter.SetCuts({{0.2, 0.5}});
    ASSERT_EQ(cutter.Save(output), S_OK);
    cutter.WaitForEnd();
    EXPECT_EQ(cutter->Close(), S_OK);

    EXPECT_TRUE(ProbeReads(output));
    EXPECT_GT(VideoFrameCount(output), 0);
    EXPECT_EQ(Md5(input), md5);
    EXPECT_EQ(Listing(folder), std::set<std::string>{fs::path(input).filename().string()});
}

INSTANTIATE_TEST_SUITE_P(Table, HostileTruncated, testing::ValuesIn(kTruncated),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Bad outputs: Save refuses them ----

struct BadOutput {
    const char* name;
    // Makes what the case needs and returns the output name for an input
    // `input` that lies alone in `folder`.
    std::function<std::string(const std::string& folder, const std::string& input)> make;
};

void PrintTo(const BadOutput& c, std::ostream* os) { *os << c.name; }

// `path` relative to the working folder, with a "./" in front.
std::string DotSlash(const std::string& path) {
    return "./" + fs::relative(path, fs::current_path()).string();
}

const BadOutput kBadOutputs[] = {
    {"EmptyName", [](auto&, auto&) { return std::string(); }},
    {"MissingFolder", [](auto& folder, auto&) { return folder + "/no/such/folder/out.mpg"; }},
    // Not writable even for root: a regular file cannot hold a folder.
    {"UnderARegularFile", [](auto&, auto& input) { return input + "/out.mpg"; }},
    {"ExistingFolder",
     [](auto& folder, auto&) {
         fs::create_directory(folder + "/sub.mpg");
         return folder + "/sub.mpg";
     }},
    {"TheInput", [](auto&, auto& input) { return input; }},
    {"TheInputDotSlash", [](auto&, auto& input) { return DotSlash(input); }},
    {"TheInputThroughDot",
     [](auto& folder, auto& input) {
         return folder + "/./" + fs::path(input).filename().string();
     }},
    {"TheInputThroughParent",
     [](auto& folder, auto& input) {
         return folder + "/../" + fs::path(folder).filename().string() + "/" +
                fs::path(input).filename().string();
     }},
    {"TheInputThroughSymlink",
     [](auto& folder, auto& input) {
         fs::create_symlink(input, folder + "/link.mpg");
         return folder + "/link.mpg";
     }},
    {"TheInputThroughHardLink",
     [](auto& folder, auto& input) {
         fs::create_hard_link(input, folder + "/hard.mpg");
         return folder + "/hard.mpg";
     }},
    {"TwoThousandBytePath",
     [](auto& folder, auto&) { return DeepFolder(folder, 2000) + "/out.mpg"; }},
    {"PipePrefix", [](auto&, auto&) { return std::string("pipe:1"); }},
    {"HttpPrefix", [](auto&, auto&) { return std::string("http://127.0.0.1:9/out.mpg"); }},
    {"CachePrefix", [](auto& folder, auto&) { return "cache:" + folder + "/out.mpg"; }},
    {"ConcatPrefix", [](auto& folder, auto&) { return "concat:" + folder + "/out.mpg"; }},
};

class HostileOutput : public testing::TestWithParam<BadOutput> {};

TEST_P(HostileOutput, SaveRefusesAndLeavesTheFolderAlone) {
    const BadOutput& c = GetParam();
    const std::string input =
        PrivateCopy(ProgramStream(), std::string("hostile_out_") + c.name, "input.mpg");
    const std::string folder = fs::path(input).parent_path().string();
    const std::string output = c.make(folder, input);

    HeldCutter cutter;
    ASSERT_EQ(cutter.Open(input), S_OK);
    cutter.SetCuts({{0.2, 0.5}});
    const auto before = FolderState(folder);
    EXPECT_EQ(cutter.Save(output), kCutterFailure);
    double duration = -1.0;
    cutter->get_Duration(&duration);
    EXPECT_EQ(duration, 0.0) << "a failed Save leaves the object empty";
    EXPECT_EQ(cutter->Close(), S_OK);

    EXPECT_EQ(FolderState(folder), before) << "input byte-identical, nothing written beside it";
}

INSTANTIATE_TEST_SUITE_P(Table, HostileOutput, testing::ValuesIn(kBadOutputs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HostileOutputFolder, NotWritableFolderIsRefused) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into any folder whatever its mode; the folder under a "
                        "regular file (HostileOutput UnderARegularFile) covers root";
    const std::string input = PrivateCopy(ProgramStream(), "hostile_readonly", "input.mpg");
    const std::string locked = FreshFolder("hostile_readonly_locked");
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    HeldCutter cutter;
    ASSERT_EQ(cutter.Open(input), S_OK);
    EXPECT_EQ(cutter.Save(locked + "/out.mpg"), kCutterFailure);
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_TRUE(Listing(locked).empty());
}

// ---- Special files ----

// Opens the other end of a FIFO if the code under test is still waiting for
// one after a few seconds, so that a fault shows as a failed test rather
// than a hang: a writer that closes at once (the reader sees the end), or a
// reader that drains whatever is written.
class FifoRescue {
public:
    enum End { kWriter, kReader };
    FifoRescue(std::string path, End end)
        : path_(std::move(path)), end_(end), thread_([this] { Watch(); }) {}
    ~FifoRescue() {
        done_ = true;
        thread_.join();
    }
    bool Rescued() const { return rescued_; }

private:
    void Watch() {
        for (int i = 0; i < 50 && !done_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (done_) return;
        rescued_ = true;
        const int fd = open(path_.c_str(), (end_ == kWriter ? O_WRONLY : O_RDONLY) | O_NONBLOCK);
        if (fd < 0) return;
        char buffer[65536];
        while (end_ == kReader && !done_) {
            if (read(fd, buffer, sizeof buffer) <= 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        close(fd);
    }

    const std::string path_;
    const End end_;
    std::atomic<bool> done_{false};
    std::atomic<bool> rescued_{false};
    std::thread thread_;
};

// Opening a FIFO waits until its other end is opened: one is refused as an
// input and as an output, at once.
TEST(HostileSpecialFiles, FifoIsRefusedWithoutWaiting) {
    const std::string folder = FreshFolder("hostile_fifo");
    const std::string fifo = folder + "/fifo.mpg";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    {
        HeldCutter cutter;
        FifoRescue rescue(fifo, FifoRescue::kWriter);
        EXPECT_EQ(cutter.Open(fifo), kCutterFailure);
        EXPECT_FALSE(rescue.Rescued()) << "Open waited for a writer";
    }
    {
        HeldCutter cutter;
        ASSERT_EQ(cutter.Open(ProgramStream()), S_OK);
        FifoRescue rescue(fifo, FifoRescue::kReader);
        EXPECT_EQ(cutter.Save(fifo), kCutterFailure);
        EXPECT_FALSE(rescue.Rescued()) << "Save waited for a reader";
        cutter->Close();
    }
}

// ---- Names that are unusual but valid ----

TEST(HostileNames, LongInputPathOpensAndCuts) {
    const std::string folder = FreshFolder("hostile_long_in");
    const std::string input = DeepFolder(folder, 2000) + "/input.mpg";
    ASSERT_GE(input.size(), 2000u);
    fs::copy_file(ProgramStream(), input);
    const std::string output = TempDir() + "/hostile_long_in_out.mpg";
    HeldCutter cutter;
    ASSERT_EQ(cutter.Open(input), S_OK);
    cutter.SetCuts({{0.2, 0.5}});
    ASSERT_EQ(cutter.Save(output), S_OK);
    cutter.WaitForEnd();
    EXPECT_TRUE(ProbeReads(output));
}

TEST(HostileNames, NonAsciiNamesRoundTrip) {
    const std::string folder = FreshFolder("hostile_unicode");
    const std::string input = folder + "/Ünïcødé ✂ 切り.mpg";
    fs::copy_file(ProgramStream(), input);
    const std::string output = folder + "/Ausgabe ✂ 出力.mpg";
    HeldCutter cutter;
    ASSERT_EQ(cutter.Open(input), S_OK);
    cutter.SetCuts({{0.2, 0.5}});
    ASSERT_EQ(cutter.Save(output), S_OK);
    cutter.WaitForEnd();
    EXPECT_TRUE(ProbeReads(output)) << "the output is written under its own name";
    EXPECT_EQ(Listing(folder).size(), 2u);
}

// ---- Hostile host answers ----

// Answers like a cut list, except that for the packets it means to delete it
// answers "keep" with `new_time`.
class KeepAtHostileTime : public CDeleteIntervalBase {
public:
    KeepAtHostileTime(CutList cuts, double new_time) : cuts_(std::move(cuts)), hostile_(new_time) {}
    HRESULT STDMETHODCALLTYPE MapTime(double time, double* new_time) override {
        switch (cuts_.Map(time, *new_time)) {
            case kerfcut::Decision::kKeep: return KERF_MAPTIME_KEEP;
            case kerfcut::Decision::kFinished: return KERF_MAPTIME_STREAM_FINISHED;
            case kerfcut::Decision::kDelete: break;
        }
        *new_time = hostile_;
        return S_OK;
    }

private:
    const CutList cuts_;
    const double hostile_;
};

struct HostileTime {
    const char* name;
    double value;
};

void PrintTo(const HostileTime& c, std::ostream* os) { *os << c.name; }

const HostileTime kHostileTimes[] = {
    {"NaN", std::numeric_limits<double>::quiet_NaN()},
    {"PlusInfinity", std::numeric_limits<double>::infinity()},
    {"MinusInfinity", -std::numeric_limits<double>::infinity()},
    // 2^63 microseconds and beyond do not fit a 64-bit count.
    {"TwoToThe63Microseconds", 9223372036854.775808},
    {"BeyondInt64Microseconds", 1e13},
    {"BelowInt64Microseconds", -1e13},
    {"Huge", 1e300},
    {"HugeNegative", -1e300},
};

class HostileMapTime : public testing::TestWithParam<HostileTime> {};

// A packet kept at such a time is treated as deleted: the output is the
// same cut as with a host that deletes those packets.
TEST_P(HostileMapTime, PacketIsTreatedAsDeleted) {
    const HostileTime& c = GetParam();
    const std::vector<Interval> deleted = {{0.8, 1.2}};
    const std::string input = ProgramStream();
    const std::string md5 = Md5(input);
    const std::string output = TempDir() + "/hostile_maptime_" + c.name + ".mpg";
    HeldCutter cutter;
    ASSERT_EQ(cutter.Open(input), S_OK);
    auto* host = new KeepAtHostileTime(CutList::FromDeleted(deleted), c.value);
    cutter->SetDeleteIntervalInterface(host);
    host->Release();
    ASSERT_EQ(cutter.Save(output), S_OK);
    cutter.WaitForEnd();
    EXPECT_EQ(cutter->Close(), S_OK);

    EXPECT_EQ(DecodeErrors(output), "");
    EXPECT_EQ(VideoFrameCount(output), int((kSeconds - 0.4) * kRate));
    EXPECT_NEAR(double(DecodedAudioSamples(output, 48000)), (kSeconds - 0.4) * 48000, 3 * 1152);
    EXPECT_EQ(Md5(input), md5);
}

INSTANTIATE_TEST_SUITE_P(Table, HostileMapTime, testing::ValuesIn(kHostileTimes),
                         [](const auto& info) { return std::string(info.param.name); });

// Keeps everything; its interval list is whatever `fill` puts in the VARIANT.
class OddIntervals : public CDeleteIntervalBase {
public:
    explicit OddIntervals(std::function<void(VARIANT*)> fill) : fill_(std::move(fill)) {}
    HRESULT STDMETHODCALLTYPE MapTime(double time, double* new_time) override {
        *new_time = time;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetIntervals(VARIANT* intervals) override {
        fill_(intervals);
        return S_OK;
    }

private:
    std::function<void(VARIANT*)> fill_;
};

struct OddIntervalCase {
    const char* name;
    std::function<void(VARIANT*)> fill;
};

void PrintTo(const OddIntervalCase& c, std::ostream* os) { *os << c.name; }

void HoldArray(VARIANT* v, VARTYPE type, ULONG count) {
    V_VT(v) = VARTYPE(VT_ARRAY | type);
    V_ARRAY(v) = SafeArrayCreateVector(type, 0, count);
}

const OddIntervalCase kOddIntervals[] = {
    {"LeftEmpty", [](VARIANT*) {}},
    {"EmptyRecordArray", [](VARIANT* v) { HoldArray(v, VT_DECIMAL, 0); }},
    {"NullArray",
     [](VARIANT* v) {
         V_VT(v) = VT_ARRAY | VT_DECIMAL;
         V_ARRAY(v) = nullptr;
     }},
    // Elements too small to be interval records.
    {"ByteArray", [](VARIANT* v) { HoldArray(v, VT_UI1, 64); }},
    {"NotAnArray",
     [](VARIANT* v) {
         V_VT(v) = VT_I4;
         V_I4(v) = 7;
     }},
};

class HostileIntervals : public testing::TestWithParam<OddIntervalCase> {};

// Nothing usable in the list: the run counts the whole Duration as 100
// percent, keeps everything and ends normally.
TEST_P(HostileIntervals, RunEndsNormally) {
    const OddIntervalCase& c = GetParam();
    const std::string output = TempDir() + "/hostile_intervals_" + c.name + ".mpg";
    HeldCutter cutter;
    ASSERT_EQ(cutter.Open(ProgramStream()), S_OK);
    auto* host = new OddIntervals(c.fill);
    cutter->SetDeleteIntervalInterface(host);
    host->Release();
    ASSERT_EQ(cutter.Save(output), S_OK);
    std::vector<LONG> progress;
    cutter.WaitForEnd(&progress);
    // A short run may end before the first poll; every value seen before
    // the end is a percentage.
    ASSERT_EQ(progress.back(), -1);
    for (size_t i = 0; i + 1 < progress.size(); ++i) {
        EXPECT_GE(progress[i], 0);
        EXPECT_LE(progress[i], 100);
    }
    EXPECT_EQ(VideoFrameCount(output), int(kSeconds * kRate));
    EXPECT_EQ(DecodeErrors(output), "");
}

INSTANTIATE_TEST_SUITE_P(Table, HostileIntervals, testing::ValuesIn(kOddIntervals),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Inputs found by fuzzing ----

// Each kept input goes through the same Open, Save, run and Close as in
// the fuzz target; under the sanitizers a fault shows as a failed test.
// Close may report that the run failed (a muxer that refuses the damaged
// timestamps), but nothing else.
TEST(HostileFuzzRegressions, EveryInputEndsCleanly) {
    const fs::path folder = fs::path(__FILE__).parent_path().parent_path().parent_path() / "fuzz" /
                            "regressions" / "fuzz_cut_run";
    if (!fs::is_directory(folder)) GTEST_SKIP() << "no regression inputs in " << folder;
    int replayed = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        SCOPED_TRACE(entry.path().filename().string());
        const std::string input = PrivateCopy(entry.path().string(), "hostile_regression", "input");
        const std::string output = TempDir() + "/hostile_regression_out";
        HeldCutter cutter;
        if (cutter.Open(input) == S_OK) {
            cutter.SetCuts({{0.2, 0.5}});
            if (cutter.Save(output) == S_OK) cutter.WaitForEnd();
        }
        const HRESULT closed = cutter->Close();
        EXPECT_TRUE(closed == S_OK || closed == kCutterFailure) << std::hex << closed;
        EXPECT_EQ(Md5(input), Md5(entry.path().string()));
        ++replayed;
    }
    EXPECT_GT(replayed, 0);
}

}  // namespace
}  // namespace kerf::test
