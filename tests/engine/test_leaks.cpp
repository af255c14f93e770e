// Nothing leaks across many Open/Save/Close cycles, failed Opens and failed
// Saves: in the AddressSanitizer build LeakSanitizer checks every test's
// process at its exit; in a plain build the heap in use must not grow from
// one batch of cycles to the next. The host's object is released exactly
// when the cutter is done with it.
#include <gtest/gtest.h>
#include <malloc.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "media_fixtures.h"
#include "reliability.h"

namespace kerf::test {
namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kPlainHeap = false;  // the sanitizers keep their own heap
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kPlainHeap = false;
#else
constexpr bool kPlainHeap = true;
#endif
#else
constexpr bool kPlainHeap = true;
#endif

// Bytes of heap in use, over every arena and the separately mapped blocks.
size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

std::string ProgramStream() {
    return Fixture("leaks_src.mpg", VideoSource(1) + " " + AudioSource(1) +
                                        " -c:v mpeg2video -g 12 -bf 2 -c:a mp2 -f vob");
}

// Runs `cycle` a few times to let one-time allocations settle, then twice
// `rounds` times, and checks that the second batch did not leave more heap
// in use than the first. Each cycle allocates megabytes, so a lost codec
// context or packet queue per cycle shows well above the margin.
void ExpectNoGrowth(const std::function<void()>& cycle, int rounds) {
    for (int i = 0; i < 3; ++i) cycle();
    if (!kPlainHeap) {
        for (int i = 0; i < rounds; ++i) cycle();
        return;  // LeakSanitizer judges at exit
    }
    malloc_trim(0);
    const size_t start = HeapInUse();
    for (int i = 0; i < rounds; ++i) cycle();
    malloc_trim(0);
    const size_t after_first = HeapInUse();
    for (int i = 0; i < rounds; ++i) cycle();
    malloc_trim(0);
    const size_t after_second = HeapInUse();
    constexpr size_t kMargin = 64 * 1024;
    EXPECT_LT(after_first, start + kMargin) << "heap grew by " << (after_first - start);
    EXPECT_LT(after_second, after_first + kMargin) << "heap grew by " << (after_second - after_first);
}

TEST(Leaks, RepeatedOpenSaveCloseCycles) {
    const std::string input = ProgramStream();
    const std::string output = TempDir() + "/leaks_out.mpg";
    const std::string bad_output = TempDir() + "/leaks_no_such_folder/out.mpg";
    const std::vector<kerfcut::Interval> cuts = {{0.3, 0.5}};
    ExpectNoGrowth(
        [&] {
            {  // a whole run
                HeldCutter cutter;
                ASSERT_EQ(cutter.Open(input), S_OK);
                cutter.SetCuts(cuts);
                ASSERT_EQ(cutter.Save(output), S_OK);
                cutter.WaitForEnd();
            }
            {  // closed at once, with packets queued and codecs busy
                HeldCutter cutter;
                ASSERT_EQ(cutter.Open(input), S_OK);
                cutter.SetCuts(cuts);
                ASSERT_EQ(cutter.Save(output), S_OK);
                cutter->Close();
            }
            {  // opened twice, the second Open ending the first run
                HeldCutter cutter;
                ASSERT_EQ(cutter.Open(input), S_OK);
                ASSERT_EQ(cutter.Save(output), S_OK);
                ASSERT_EQ(cutter.Open(input), S_OK);
            }
            {  // prepared but never saved, and a failed Save
                HeldCutter cutter;
                ASSERT_EQ(cutter.Open(input), S_OK);
                ASSERT_EQ(cutter.Open(input), S_OK);
                ASSERT_EQ(cutter.Save(bad_output), kCutterFailure);
            }
        },
        5);
}

TEST(Leaks, FailedOpens) {
    const std::string folder = FreshFolder("leaks_failed");
    std::ofstream(folder + "/zeros.mpg", std::ios::binary) << std::string(4096, '\0');
    std::ifstream source(ProgramStream(), std::ios::binary);
    std::string header(64, '\0');
    source.read(header.data(), 64);
    std::ofstream(folder + "/header.mpg", std::ios::binary) << header;
    const std::vector<std::string> inputs = {
        "",
        folder + "/missing.mpg",
        folder,
        folder + "/zeros.mpg",
        folder + "/header.mpg",
        // The input opens; the output cannot be prepared.
        Fixture("leaks_vp9.webm", VideoSource(1) + " -c:v libvpx-vp9 -deadline realtime -cpu-used 8"),
        Fixture("leaks_no_streams.ffmeta", AudioSource(1) + " -f ffmetadata"),
        "concat:" + ProgramStream() + "|" + ProgramStream(),
    };
    ExpectNoGrowth(
        [&] {
            for (const std::string& input : inputs) {
                HeldCutter cutter;
                EXPECT_EQ(cutter.Open(input), kCutterFailure) << input;
            }
        },
        10);
}

// A host that records its own destruction.
class CountedHost : public CDeleteIntervalBase {
public:
    explicit CountedHost(bool& destroyed) : destroyed_(destroyed) {}
    ~CountedHost() override { destroyed_ = true; }
    HRESULT STDMETHODCALLTYPE MapTime(double time, double* new_time) override {
        *new_time = time;
        return S_OK;
    }

private:
    bool& destroyed_;
};

// Hands a fresh CountedHost to the cutter, keeping no reference of its own.
void HandOverHost(HeldCutter& cutter, bool& destroyed) {
    auto* host = new CountedHost(destroyed);
    cutter->SetDeleteIntervalInterface(host);
    host->Release();
}

TEST(Leaks, HostObjectIsReleased) {
    const std::string input = ProgramStream();
    const std::string output = TempDir() + "/leaks_host_out.mpg";
    bool replaced = false, after_run = false, by_open = false, by_release = false;
    {
        HeldCutter cutter;
        ASSERT_EQ(cutter.Open(input), S_OK);
        HandOverHost(cutter, replaced);
        HandOverHost(cutter, after_run);
        EXPECT_TRUE(replaced) << "a replaced host is released";
        ASSERT_EQ(cutter.Save(output), S_OK);
        cutter.WaitForEnd();
        EXPECT_FALSE(after_run) << "the host is kept until Close";
        EXPECT_EQ(cutter->Close(), S_OK);
        EXPECT_TRUE(after_run);

        ASSERT_EQ(cutter.Open(input), S_OK);
        HandOverHost(cutter, by_open);
        ASSERT_EQ(cutter.Save(output), S_OK);
        ASSERT_EQ(cutter.Open(input), S_OK);
        EXPECT_TRUE(by_open) << "Open during a run drops the host";
        HandOverHost(cutter, by_release);
    }
    EXPECT_TRUE(by_release) << "the last Release of the cutter drops the host";
}

}  // namespace
}  // namespace kerf::test
