// End-to-end cuts through the cutter object, judged by ffmpeg and ffprobe:
// frame counts, copied pictures bit-identical, re-encoded pictures close to
// the source, audio length and A/V offset kept, clean decoding.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "cut_driver.h"
#include "cutter_com.h"
#include "interval_provider.h"
#include "media_check.h"
#include "media_fixtures.h"
#include "picture_times.h"

namespace kerf::test {
namespace {

using kerfcut::CutList;
using kerfcut::Interval;
using kerfcut::IntervalProvider;

constexpr int kWidth = 640, kHeight = 480, kRate = 25;
constexpr double kSeconds = 6.0;

BSTR Wide(const std::string& s) { return BstrFromNarrow(s.c_str()); }

struct Cutter {
    CKerfmark* object = new CKerfmark;
    Cutter() { object->AddRef(); }
    ~Cutter() {
        object->Close();
        object->Release();
    }
    CKerfmark* operator->() { return object; }
};

double KeptSeconds(const std::vector<Interval>& cuts) {
    double kept = kSeconds;
    for (const auto& c : cuts) kept -= std::min(c.end, kSeconds) - c.start;
    return kept;
}

// Closed groups of 10 pictures (I B B P B B P B B P): the cut-ins at 2.1 s
// and 4.22 s fall between key frames, and each cut starts right after a
// reference picture.
const std::vector<Interval> kCuts = {{1.24, 2.1}, {3.46, 4.22}};
// Open groups of 12 pictures: the first cut starts at a reference picture,
// so the two B pictures shown before it are kept but refer forward into the
// deleted stretch; the second cut-in is a key frame whose leading B
// pictures refer back into it.
const std::vector<Interval> kOpenGopCuts = {{1.3, 2.1}, {3.5, 4.22}};
// The same cut-ins on frame boundaries (frames 31-52 and 87-105 deleted).
const std::vector<Interval> kWholeFrameCuts = {{1.24, 2.12}, {3.48, 4.24}};
// Short cuts in open groups of 15: a key frame deleted, and a second cut-in
// inside the group the first one re-encodes.
const std::vector<Interval> kShortCuts = {{0.5, 0.62}, {0.9, 1.0}, {4.44, 5.01}};

struct Container {
    const char* name;
    const char* extension;
    const char* codecs;  // ffmpeg arguments after the sources
    int audio_frame;     // samples per audio frame at 48 kHz
    const std::vector<Interval>* cuts = &kCuts;
    bool known_seam_damage = false;
};

void PrintTo(const Container& c, std::ostream* os) { *os << c.name; }

#define kClosedGop "-flags +cgop -sc_threshold 1000000000"

const Container kVideoContainers[] = {
    {"ps_mpeg2", "mpg", "-c:v mpeg2video -g 12 -bf 2 -q:v 3 " kClosedGop " -c:a mp2 -b:a 192k -f vob", 1152},
    {"ts_mpeg2", "ts", "-c:v mpeg2video -g 12 -bf 2 -q:v 3 " kClosedGop " -c:a mp2 -b:a 192k", 1152},
    // AVI counts time in whole frames: its cuts fall on frame boundaries.
    {"avi_mpeg4", "avi", "-c:v mpeg4 -g 12 -bf 0 -q:v 3 " kClosedGop " -c:a libmp3lame -b:a 128k", 1152,
     &kWholeFrameCuts},
    // No presentation times: the decoder's picture delay places the
    // pictures, so the re-encoded ones must state the source's.
    {"avi_mpeg4_bframes", "avi", "-c:v mpeg4 -g 12 -bf 2 -q:v 3 " kClosedGop " -c:a libmp3lame -b:a 128k",
     1152, &kWholeFrameCuts},
    {"mov_mpeg4", "mov", "-c:v mpeg4 -g 12 -bf 2 -q:v 3 " kClosedGop " -c:a mp2 -b:a 192k", 1152},
    {"ps_mpeg2_open_gop", "mpg", "-c:v mpeg2video -g 12 -bf 2 -q:v 3 -c:a mp2 -b:a 192k -f vob", 1152,
     &kOpenGopCuts},
    {"ts_mpeg2_open_gop", "ts", "-c:v mpeg2video -g 12 -bf 2 -q:v 3 -c:a mp2 -b:a 192k", 1152, &kOpenGopCuts},
    {"ts_mpeg2_short_cuts", "ts", "-c:v mpeg2video -g 15 -bf 2 -q:v 3 -c:a mp2 -b:a 192k", 1152, &kShortCuts},
    {"ps_mpeg1_short_cuts", "mpg", "-c:v mpeg1video -g 12 -bf 2 -q:v 3 -c:a mp2 -b:a 192k -f mpeg", 1152,
     &kShortCuts},
};

class CutVideo : public ::testing::TestWithParam<Container> {};

TEST_P(CutVideo, KeepsEveryKeptFrameAndTheAudio) {
    const Container& c = GetParam();
    const std::string source =
        Fixture(std::string("cutrun_vga2_") + c.name + "." + c.extension,
                VideoSource(kSeconds, "640x480", kRate) + " " + AudioSource(kSeconds) + " " + c.codecs);
    ASSERT_FALSE(source.empty());
    const std::string output = TempDir() + "/cutrun_out_" + c.name + "." + c.extension;
    const std::vector<Interval>& cuts = *c.cuts;
    std::vector<LONG> progress;
    ASSERT_EQ(CutFile(source, output, cuts, &progress), S_OK);

    EXPECT_EQ(DecodeErrors(output), "");

    const auto source_pictures = DecodePictures(source, kWidth, kHeight);
    const auto output_pictures = DecodePictures(output, kWidth, kHeight);
    // Kept by the container's own times (AVI leaves the slot after its
    // first picture empty).
    const auto kept = KeptPicturesByTime(source, cuts, 1.0 / kRate);
    ASSERT_EQ(output_pictures.size(), kept.size());
    int identical = 0;
    double lowest = INFINITY;
    for (size_t j = 0; j < kept.size(); ++j) {
        const double psnr = Psnr(output_pictures[j], source_pictures[kept[j]]);
        if (std::isinf(psnr)) ++identical;
        lowest = std::min(lowest, psnr);
    }
    if (!c.known_seam_damage) {
        EXPECT_GE(lowest, 38.0) << "lowest PSNR of a re-encoded picture";
    }
    EXPECT_GT(identical, int(kept.size()) / 2) << "most pictures are copied unchanged";

    const int64_t samples = DecodedAudioSamples(output, 48000);
    const double kept_samples = KeptSeconds(cuts) * 48000;
    EXPECT_NEAR(double(samples), kept_samples, double(c.audio_frame) * (cuts.size() + 1));

    const double in_offset = std::stod(ProbeStream(source, "a:0", "start_time")) -
                             std::stod(ProbeStream(source, "v:0", "start_time"));
    const double out_offset = std::stod(ProbeStream(output, "a:0", "start_time")) -
                              std::stod(ProbeStream(output, "v:0", "start_time"));
    EXPECT_NEAR(out_offset, in_offset, 0.5 * c.audio_frame / 48000.0);

    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), -1);
    for (size_t i = 1; i + 1 < progress.size(); ++i) EXPECT_LE(progress[i - 1], progress[i]);
}

INSTANTIATE_TEST_SUITE_P(Containers, CutVideo, ::testing::ValuesIn(kVideoContainers),
                         [](const auto& info) { return std::string(info.param.name); });

// Every stream is timed from the video's start, so audio that starts 0.3 s
// after the video keeps that offset through the cuts.
TEST(CutRun, LateAudioKeepsItsOffsetToTheVideo) {
    const std::string source = Fixture(
        "cutrun_late_audio.mpg", VideoSource(kSeconds) + " -itsoffset 0.3 " + AudioSource(kSeconds) +
                                     " -c:v mpeg2video -g 12 -bf 2 -c:a mp2 -f vob");
    const std::string output = TempDir() + "/cutrun_out_late_audio.mpg";
    ASSERT_EQ(CutFile(source, output, kCuts), S_OK);
    const auto offset = [](const std::string& file) {
        return std::stod(ProbeStream(file, "a:0", "start_time")) -
               std::stod(ProbeStream(file, "v:0", "start_time"));
    };
    ASSERT_NEAR(offset(source), 0.3, 0.02);
    EXPECT_NEAR(offset(output), offset(source), 0.5 * 1152 / 48000.0);
}

TEST(CutAudio, AudioOnlyFileKeepsTheKeptLength) {
    const std::string source =
        Fixture("cutrun_audio.mp2", AudioSource(kSeconds) + " -c:a mp2 -b:a 192k");
    const std::string output = TempDir() + "/cutrun_out_audio.mp2";
    ASSERT_EQ(CutFile(source, output, kCuts), S_OK);
    EXPECT_EQ(DecodeErrors(output), "");
    EXPECT_NEAR(double(DecodedAudioSamples(output, 48000)), KeptSeconds(kCuts) * 48000,
                1152.0 * (kCuts.size() + 1));
}

TEST(CutRun, NoProviderCopiesEverything) {
    const std::string source = Fixture("cutrun_plain.mpg", VideoSource(2) + " " + AudioSource(2) +
                                                               " -c:v mpeg2video -g 12 -c:a mp2 -f vob");
    const std::string output = TempDir() + "/cutrun_out_plain.mpg";
    Cutter cutter;
    BSTR in = Wide(source), out = Wide(output);
    ASSERT_EQ(cutter->Open(in), S_OK);
    ASSERT_EQ(cutter->Save(out), S_OK);
    for (LONG p = 0; p >= 0; std::this_thread::sleep_for(std::chrono::milliseconds(5)))
        cutter->get_Progress(&p);
    SysFreeString(in);
    SysFreeString(out);
    const auto a = DecodePictures(source, kWidth, kHeight);
    const auto b = DecodePictures(output, kWidth, kHeight);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], b[i]) << "picture " << i;
}

TEST(CutRun, SaveStates) {
    const std::string source = Fixture("cutrun_states.mpg", VideoSource(1) + " " + AudioSource(1) +
                                                                 " -c:v mpeg2video -c:a mp2 -f vob");
    Cutter cutter;
    BSTR in = Wide(source), out = Wide(TempDir() + "/cutrun_out_states.mpg");
    BSTR bad = Wide(TempDir() + "/no/such/folder/out.mpg");
    BSTR same = Wide(source);
    EXPECT_EQ(cutter->Save(out), S_FALSE) << "nothing open";
    ASSERT_EQ(cutter->Open(in), S_OK);
    EXPECT_EQ(cutter->Save(bad), kCutterFailure);
    double duration = -1;
    cutter->get_Duration(&duration);
    EXPECT_EQ(duration, 0.0) << "a failed Save leaves the object empty";
    EXPECT_EQ(cutter->Save(out), S_FALSE);
    ASSERT_EQ(cutter->Open(in), S_OK);
    const std::string before = RunCommand("md5sum " + ShellQuote(source));
    EXPECT_EQ(cutter->Save(same), kCutterFailure) << "output = input is refused";
    EXPECT_EQ(RunCommand("md5sum " + ShellQuote(source)), before);
    EXPECT_EQ(cutter->Close(), S_OK);
    EXPECT_EQ(cutter->Close(), S_OK);
    for (BSTR s : {in, out, bad, same}) SysFreeString(s);
}

TEST(CutRun, CloseDuringRunLeavesReadableFile) {
    const std::string source = Fixture("cutrun_long.mpg", VideoSource(20) + " " + AudioSource(20) +
                                                               " -c:v mpeg2video -g 12 -c:a mp2 -f vob");
    const std::string output = TempDir() + "/cutrun_out_closed.mpg";
    Cutter cutter;
    BSTR in = Wide(source), out = Wide(output);
    ASSERT_EQ(cutter->Open(in), S_OK);
    auto* provider = new IntervalProvider(CutList::FromDeleted({{2.1, 3.3}}), 20.0);
    cutter->SetDeleteIntervalInterface(provider);
    provider->Release();
    ASSERT_EQ(cutter->Save(out), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(cutter->Close(), S_OK);
    LONG p = 0;
    cutter->get_Progress(&p);
    EXPECT_EQ(p, -1);
    SysFreeString(in);
    SysFreeString(out);
    EXPECT_NE(ProbeFormat(output, "format_name"), "");
    EXPECT_EQ(DecodeErrors(output), "");
}

}  // namespace
}  // namespace kerf::test
