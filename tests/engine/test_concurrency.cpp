// The host's thread against the worker: Close and Open at random moments of
// a run, Progress polled while the worker writes, and eight cutter objects
// cutting at once, each on a thread of its own. Run under ThreadSanitizer in
// CI (every test here is named Concurrency.*); each output must be readable.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "media_check.h"
#include "media_fixtures.h"
#include "reliability.h"

namespace kerf::test {
namespace {

namespace fs = std::filesystem;
using kerfcut::Interval;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 25;
constexpr double kSeconds = 2.0;
// Cut-ins at non-key pictures (groups of 12): the runs reopen, replay and
// re-encode as well as copy.
const std::vector<Interval> kCuts = {{0.3, 0.7}, {1.1, 1.3}};
const int kKeptFrames = int((kSeconds - 0.6) * kRate);

std::string AvSource() {
    return VideoSource(kSeconds, "320x240", kRate) + " " + AudioSource(kSeconds);
}

std::string ProgramStream() {
    return Fixture("concurrency_src.mpg",
                   AvSource() + " -c:v mpeg2video -g 12 -bf 2 -c:a mp2 -f vob");
}

// Pictures decoded, by ffmpeg's own reckoning, with a checksum each: two
// outputs with the same list hold the same pictures.
std::string FrameChecksums(const std::string& path) {
    return RunCommand("ffmpeg -nostdin -v error -i " + ShellQuote(path) +
                      " -map 0:v:0 -f framemd5 - 2>&1 | grep -v '^#'");
}

// What ffprobe says against a file that a stopped run left, "" when it reads
// it. The trailer is written however early the run stopped; a program
// stream's header goes out with its first packet, so a run stopped before
// any packet reached the muxer leaves an empty file, which is accepted.
std::string ProbeErrors(const std::string& path) {
    if (fs::file_size(path) == 0) return "";
    int status = 0;
    const std::string errors =
        RunCommand("ffprobe -v error " + ShellQuote(path) + " 2>&1 >/dev/null", &status);
    return status == 0 ? "" : "ffprobe: " + errors;
}

// A source of random delays whose seed is printed with any failure.
class Delays {
public:
    Delays() : seed_(std::random_device{}()), engine_(seed_) {}
    unsigned seed() const { return seed_; }
    std::chrono::microseconds Upto(std::chrono::microseconds limit) {
        return std::chrono::microseconds(
            std::uniform_int_distribution<int64_t>(0, limit.count())(engine_));
    }

private:
    unsigned seed_;
    std::mt19937 engine_;
};

// How long one whole run takes here (sanitizer builds are much slower):
// the random moments below are spread over it.
std::chrono::microseconds WholeRunTime(const std::string& input, const std::string& output) {
    HeldCutter cutter;
    EXPECT_EQ(cutter.Open(input), S_OK);
    cutter.SetCuts(kCuts);
    const auto start = Clock::now();
    EXPECT_EQ(cutter.Save(output), S_OK);
    cutter.WaitForEnd();
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
}

TEST(Concurrency, CloseAtRandomMoments) {
    const std::string input = ProgramStream();
    const std::string output = TempDir() + "/concurrency_close.mpg";
    const auto whole = WholeRunTime(input, output);
    Delays delays;
    SCOPED_TRACE("seed " + std::to_string(delays.seed()));
    int with_content = 0;
    for (int i = 0; i < 30; ++i) {
        HeldCutter cutter;
        ASSERT_EQ(cutter.Open(input), S_OK);
        cutter.SetCuts(kCuts);
        ASSERT_EQ(cutter.Save(output), S_OK);
        const auto delay = delays.Upto(whole * 6 / 5);
        std::this_thread::sleep_for(delay);
        EXPECT_EQ(cutter->Close(), S_OK);
        EXPECT_EQ(cutter.Progress(), -1) << "Close returns after the run has ended";
        if (fs::file_size(output) > 0) ++with_content;
        EXPECT_EQ(ProbeErrors(output), "")
            << "closed after " << delay.count() << " us, iteration " << i;
    }
    EXPECT_GE(with_content, 15) << "most moments lie after the first packets are written";
}

TEST(Concurrency, OpenDuringRun) {
    const std::string input = ProgramStream();
    const std::string first = TempDir() + "/concurrency_open_first.mpg";
    const std::string second = TempDir() + "/concurrency_open_second.mpg";
    const auto whole = WholeRunTime(input, first);
    Delays delays;
    SCOPED_TRACE("seed " + std::to_string(delays.seed()));
    for (int i = 0; i < 8; ++i) {
        HeldCutter cutter;
        ASSERT_EQ(cutter.Open(input), S_OK);
        cutter.SetCuts(kCuts);
        ASSERT_EQ(cutter.Save(first), S_OK);
        std::this_thread::sleep_for(delays.Upto(whole));
        // Open begins by closing the running cut, also when it then fails.
        if (i % 2 == 1) {
            EXPECT_EQ(cutter.Open(input + ".missing"), kCutterFailure);
            EXPECT_EQ(cutter.Progress(), -1);
            EXPECT_EQ(ProbeErrors(first), "") << "iteration " << i;
            continue;
        }
        ASSERT_EQ(cutter.Open(input), S_OK);
        EXPECT_EQ(ProbeErrors(first), "") << "iteration " << i;
        cutter.SetCuts(kCuts);
        ASSERT_EQ(cutter.Save(second), S_OK);
        cutter.WaitForEnd();
        EXPECT_EQ(VideoFrameCount(second), kKeptFrames) << "iteration " << i;
    }
}

// Only a prepared object saves: a second Save while the worker runs, or
// after its run ended, starts nothing and touches neither file.
TEST(Concurrency, SaveDuringRunIsRefused) {
    const std::string output = TempDir() + "/concurrency_save_twice.mpg";
    const std::string second = TempDir() + "/concurrency_save_twice_second.mpg";
    std::filesystem::remove(second);
    HeldCutter cutter;
    ASSERT_EQ(cutter.Open(ProgramStream()), S_OK);
    cutter.SetCuts(kCuts);
    ASSERT_EQ(cutter.Save(output), S_OK);
    EXPECT_EQ(cutter.Save(second), S_FALSE);
    EXPECT_EQ(cutter.Save(output), S_FALSE);
    cutter.WaitForEnd();
    EXPECT_EQ(cutter.Save(second), S_FALSE);
    EXPECT_FALSE(fs::exists(second));
    EXPECT_EQ(VideoFrameCount(output), kKeptFrames);
}

// A host that lets go of the object without Close: the last Release stops
// the run, which still finishes its file.
TEST(Concurrency, ReleaseDuringRun) {
    const std::string input = ProgramStream();
    const std::string output = TempDir() + "/concurrency_release.mpg";
    const auto whole = WholeRunTime(input, output);
    Delays delays;
    SCOPED_TRACE("seed " + std::to_string(delays.seed()));
    for (int i = 0; i < 8; ++i) {
        auto* cutter = new CKerfmark;
        cutter->AddRef();
        ASSERT_EQ(cutter->Open(Bstr::FromMultiByte(input)), S_OK);
        ASSERT_EQ(cutter->Save(Bstr::FromMultiByte(output)), S_OK);
        std::this_thread::sleep_for(delays.Upto(whole));
        EXPECT_EQ(cutter->Release(), 0u);
        EXPECT_EQ(ProbeErrors(output), "") << "iteration " << i;
    }
}

// Close from a second host thread while Save is still opening the output
// and writing its header: the two run one after the other, never on the
// same contexts at once. Whichever comes first, the object ends closed,
// and a Save that started a run leaves a readable file.
TEST(Concurrency, CloseFromAnotherThreadDuringSave) {
    const std::string input = ProgramStream();
    const std::string output = TempDir() + "/concurrency_close_during_save.mpg";
    Delays delays;
    SCOPED_TRACE("seed " + std::to_string(delays.seed()));
    for (int i = 0; i < 20; ++i) {
        HeldCutter cutter;
        ASSERT_EQ(cutter.Open(input), S_OK);
        cutter.SetCuts(kCuts);
        HRESULT saved = E_FAIL, closed = E_FAIL;
        std::thread saver([&] { saved = cutter.Save(output); });
        std::thread closer([&] {
            std::this_thread::sleep_for(delays.Upto(std::chrono::microseconds(2000)));
            closed = cutter->Close();
        });
        saver.join();
        closer.join();
        EXPECT_EQ(closed, S_OK) << "iteration " << i;
        EXPECT_TRUE(saved == S_OK || saved == S_FALSE) << std::hex << saved << ", iteration " << i;
        EXPECT_EQ(cutter->Close(), S_OK);
        if (saved == S_OK) {
            EXPECT_EQ(ProbeErrors(output), "") << "iteration " << i;
        }
    }
}

// Progress read in a tight loop while the worker writes: it never goes
// down, and once it reads -1 the file is complete and closed.
TEST(Concurrency, ProgressPolledWhileWriting) {
    const std::string output = TempDir() + "/concurrency_progress.mpg";
    HeldCutter cutter;
    ASSERT_EQ(cutter.Open(ProgramStream()), S_OK);
    cutter.SetCuts(kCuts);
    ASSERT_EQ(cutter.Save(output), S_OK);
    std::vector<LONG> seen;
    for (LONG p = 0; p != -1;) {
        p = cutter.Progress();
        if (seen.empty() || seen.back() != p) seen.push_back(p);
    }
    EXPECT_EQ(VideoFrameCount(output), kKeptFrames) << "-1 comes after the file is closed";
    for (size_t i = 1; i + 1 < seen.size(); ++i) EXPECT_LT(seen[i - 1], seen[i]);
    for (size_t i = 0; i + 1 < seen.size(); ++i) EXPECT_LE(seen[i], 100);
}

struct ParallelCut {
    std::string input;
    std::string output;
    HRESULT open = E_FAIL;
    HRESULT save = E_FAIL;
    LONG last_progress = 0;
};

// One host thread: its own object, Open, Save, polling, Close.
void RunOnOwnThread(ParallelCut& cut) {
    CoInitialize(nullptr);
    {
        HeldCutter cutter;
        cut.open = cutter.Open(cut.input);
        if (cut.open == S_OK) {
            cutter.SetCuts(kCuts);
            cut.save = cutter.Save(cut.output);
            if (cut.save == S_OK) cutter.WaitForEnd();
        }
        EXPECT_EQ(cutter->Close(), S_OK);
        cut.last_progress = cutter.Progress();
    }
    CoUninitialize();
}

// Eight objects at once, over several containers (copy, re-encoded video,
// MP2 converted to MP3): every output holds exactly the pictures that the
// same cut made alone holds.
TEST(Concurrency, EightCuttersAtOnce) {
    const std::vector<std::pair<std::string, std::string>> sources = {
        {"concurrency_src.mpg", "-c:v mpeg2video -g 12 -bf 2 -c:a mp2 -f vob"},
        {"concurrency_src.ts", "-c:v mpeg2video -g 12 -bf 2 -c:a mp2"},
        {"concurrency_src.avi", "-c:v mpeg4 -g 12 -bf 2 -c:a libmp3lame"},
        {"concurrency_src.mov", "-c:v mpeg4 -g 12 -bf 2 -c:a mp2"},
    };
    std::vector<std::string> inputs, expected;
    for (const auto& [name, codecs] : sources) {
        inputs.push_back(Fixture(name, AvSource() + " " + codecs));
        const std::string alone = TempDir() + "/concurrency_alone_" + name;
        WholeRunTime(inputs.back(), alone);
        expected.push_back(FrameChecksums(alone));
        ASSERT_FALSE(expected.back().empty()) << name;
    }
    std::vector<ParallelCut> cuts(8);
    for (size_t i = 0; i < cuts.size(); ++i) {
        cuts[i].input = inputs[i % inputs.size()];
        cuts[i].output = TempDir() + "/concurrency_parallel_" + std::to_string(i) + "_" +
                         sources[i % sources.size()].first;
    }
    std::vector<std::thread> threads;
    for (ParallelCut& cut : cuts) threads.emplace_back(RunOnOwnThread, std::ref(cut));
    for (std::thread& thread : threads) thread.join();
    for (size_t i = 0; i < cuts.size(); ++i) {
        SCOPED_TRACE(cuts[i].output);
        EXPECT_EQ(cuts[i].open, S_OK);
        EXPECT_EQ(cuts[i].save, S_OK);
        EXPECT_EQ(cuts[i].last_progress, -1);
        EXPECT_EQ(FrameChecksums(cuts[i].output), expected[i % expected.size()]);
    }
}

}  // namespace
}  // namespace kerf::test
