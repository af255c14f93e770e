// Which video the cutter takes: MPEG-1/2/4, H.264 and HEVC are re-encoded at cut-ins,
// intra-only video is copied, every other video codec is refused at Open.
// For each, Open's result, the reason it gives for a refusal (which kerfcut
// prints), and kerfcut --info's words; and a cut of intra-only video judged by ffmpeg.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "cut_driver.h"
#include "cutter_com.h"
#include "media_check.h"
#include "media_fixtures.h"

namespace kerf::test {
namespace {

struct PolicyCase {
    const char* label;
    const char* fixture;
    std::string ffmpeg_args;  // empty: a text file, no media at all
    LONG video_mode;          // of the last video stream when Open succeeds
    const char* reason;       // Open's reason; nullptr when Open succeeds
    const char* info_words;   // in kerfcut --info's output
};

void PrintTo(const PolicyCase& c, std::ostream* os) { *os << c.label; }

const std::string kVideo = VideoSource(1, "160x120");
// Encoders with their own thread pools are held to one thread as well.
const std::string kX264 = " -c:v libx264 -preset ultrafast -x264-params threads=1";
const std::string kX265 =
    " -c:v libx265 -preset ultrafast -x265-params pools=1:frame-threads=1:log-level=error";
const std::string kVp9 = " -c:v libvpx-vp9 -deadline realtime -cpu-used 8";

std::vector<PolicyCase> PolicyCases() {
    return {
        {"H264", "policy_h264.mkv", kVideo + kX264, kModeReencode, nullptr,
         "video    h264         re-encoded from each cut-in"},
        {"Hevc", "policy_hevc.mp4", kVideo + kX265, kModeReencode, nullptr,
         "video    hevc         re-encoded from each cut-in"},
        {"Vp9", "policy_vp9.webm", kVideo + kVp9, 0,
         "Google VP9 video cannot be cut at non-key frames yet", nullptr},
        // One refused stream refuses the input, though the other could be cut.
        {"Vp9BesideMpeg2", "policy_vp9_mpeg2.mkv",
         kVideo + " -map 0:v -map 0:v -c:v:0 mpeg2video -c:v:1 libvpx-vp9 -deadline realtime"
                  " -cpu-used 8",
         0, "Google VP9 video cannot be cut at non-key frames yet", nullptr},
        {"Mjpeg", "policy_mjpeg.avi", kVideo + " -c:v mjpeg", kModeCopyOnly, nullptr,
         "video    mjpeg        copied"},
        {"Mpeg1", "policy_mpeg1.mpg", kVideo + " -c:v mpeg1video -f mpeg", kModeReencode,
         nullptr, "video    mpeg1video   re-encoded from each cut-in"},
        {"Mpeg2", "policy_mpeg2.ts", kVideo + " -c:v mpeg2video", kModeReencode, nullptr,
         "video    mpeg2video   re-encoded from each cut-in"},
        {"Mpeg4", "policy_mpeg4.mp4", kVideo + " -c:v mpeg4", kModeReencode, nullptr,
         "video    mpeg4        re-encoded from each cut-in"},
        // No muxer is named like the raw MPEG video demuxer, and ".vid"
        // belongs to none.
        {"NoContainerToWrite", "policy_raw.vid", kVideo + " -c:v mpeg2video -f mpeg2video", 0,
         "no container can be written for its format mpegvideo or for the file's extension",
         nullptr},
        {"NoAudioOrVideo", "policy_no_streams.ffmeta", AudioSource(1) + " -f ffmetadata", 0,
         "it has no audio or video stream", nullptr},
        {"NotMedia", "policy_not_media.dat", "", 0, "its format is not recognised", nullptr},
    };
}

std::string MakeFixture(const PolicyCase& c) {
    if (!c.ffmpeg_args.empty()) return Fixture(c.fixture, c.ffmpeg_args);
    const std::string path = TempDir() + "/" + c.fixture;
    std::ofstream(path) << "these bytes are no media file\n";
    return path;
}

// Open's result, its reason and, when it succeeds, the mode of the last
// video stream.
HRESULT OpenWithCutter(const std::string& path, std::string* reason, LONG* video_mode) {
    auto* cutter = new CKerfmark;
    cutter->AddRef();
    BSTR name = BstrFromNarrow(path.c_str());
    const HRESULT hr = cutter->Open(name);
    const Cutter& engine = cutter->engine;
    *reason = engine.LastError().Reason();
    if (hr == S_OK && engine.VideoStream() >= 0)
        *video_mode = engine.Stream(size_t(engine.VideoStream()))->mode;
    SysFreeString(name);
    cutter->Close();
    cutter->Release();
    return hr;
}

class VideoPolicy : public testing::TestWithParam<PolicyCase> {};

TEST_P(VideoPolicy, OpenAndKerfcutAgree) {
    const PolicyCase& c = GetParam();
    const std::string path = MakeFixture(c);
    ASSERT_FALSE(path.empty());
    LONG mode = 0;
    std::string reason;
    const HRESULT hr = OpenWithCutter(path, &reason, &mode);
    EXPECT_EQ(reason, c.reason ? c.reason : "");
    if (c.reason) {
        EXPECT_EQ(hr, kCutterFailure);
    } else {
        ASSERT_EQ(hr, S_OK);
        EXPECT_EQ(mode, c.video_mode);
    }
#ifdef KERFCUT_PATH
    int status = 0;
    const std::string info =
        RunCommand(std::string(KERFCUT_PATH) + " --info " + ShellQuote(path) + " 2>&1", &status);
    EXPECT_EQ(status, c.reason ? 1 : 0) << info;
    const std::string words =
        c.reason ? "cannot open '" + path + "': " + c.reason + "\n" : c.info_words;
    EXPECT_NE(info.find(words), std::string::npos) << info;
#endif
}

INSTANTIATE_TEST_SUITE_P(Codecs, VideoPolicy, testing::ValuesIn(PolicyCases()),
                         [](const testing::TestParamInfo<PolicyCase>& info) {
                             return std::string(info.param.label);
                         });

// Intra-only video is copied: every kept picture comes out as it went in.
TEST(IntraOnlyVideo, IsCopiedAcrossCuts) {
    const std::string in = Fixture("policy_mjpeg_cut.mkv",
                                   VideoSource(4) + " " + AudioSource(4) + " -c:v mjpeg -c:a mp2");
    ASSERT_FALSE(in.empty());
    const std::string out = TempDir() + "/policy_mjpeg_cut_out.mkv";
    const std::vector<kerfcut::Interval> deleted = {{0.5, 1.3}, {2.1, 2.9}};
    ASSERT_EQ(CutFile(in, out, deleted), S_OK);
    EXPECT_EQ(DecodeErrors(out), "");
    EXPECT_EQ(ProbeStream(out, "v:0", "codec_name"), "mjpeg");
    const std::vector<std::vector<uint8_t>> source = DecodePictures(in, 320, 240);
    const std::vector<std::vector<uint8_t>> output = DecodePictures(out, 320, 240);
    ASSERT_EQ(source.size(), 100u);
    const std::vector<size_t> kept = KeptPictures(source.size(), deleted, 25);
    ASSERT_EQ(output.size(), kept.size());
    for (size_t i = 0; i < kept.size(); ++i)
        EXPECT_TRUE(output[i] == source[kept[i]]) << "output picture " << i;
}

}  // namespace
}  // namespace kerf::test
