// H.264 and HEVC cut frame-exactly, judged as the timeline table judges
// MPEG-2 (the exact kept count, a silent decode, one picture per slot on the
// grid, strictly rising dts), and more: pictures outside the re-encoded
// stretches bit-identical to the source's; re-encoded ones at least 40 dB
// against the decoded source and at most about twice the source's bits for
// the same pictures; the sound beside them within half an audio packet of
// the picture at every sync marker; and a second decoder, independent of
// FFmpeg's (OpenH264, libde265), decoding as many pictures with no error.
//
// A row that does not pass names its reason in `known_fault` and is
// skipped with it; KERF_RUN_KNOWN_FAULTS=1 runs it anyway. Beside the table:
// the second decoders read every source whole, and kerfcut cuts H.264 and
// still refuses a codec it has no splice rule for (VP9), with its reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

#include "media_check.h"
#include "media_fixtures.h"
#include "picture_times.h"
#include "second_decoder.h"
#include "sync_markers.h"
#include "timeline_judge.h"

namespace kerf::test {
namespace {

using kerfcut::Interval;

constexpr double kSecondsPerFrame = 1.0 / 25;
constexpr double kLeastPsnr = 40.0;
// "About twice": the re-encoded stretch starts at a key picture where the
// source had a P or B picture, which costs some bits of its own.
constexpr double kMostBitsRatio = 2.2;

enum class Codec { kH264, kHevc };

struct AvcCase {
    const char* name;
    const char* extension;
    Codec codec;
    double seconds;
    const char* size;
    const char* codecs;  // ffmpeg's arguments after the marker sources
    double audio_packet_seconds;
    std::vector<Interval> cuts;
    // The most pictures one cut may re-encode: those from its cut-in to the
    // next random access point, and the leading pictures of that point.
    int reencoded_per_cut;
    // OpenH264 decodes no field or MBAFF pictures: interlaced rows have no
    // second decoder.
    bool second_decoder = true;
    const char* known_fault = nullptr;
};

void PrintTo(const AvcCase& c, std::ostream* os) { *os << c.name; }

// Marker pictures and a marker tone, coded by the row's arguments, every
// encoder on one thread (x264's and x265's own threads too) and the muxer
// bit-exact (no random Matroska segment identifier), so the file is the
// same on every machine.
std::string MakeSource(const AvcCase& c) {
    return Fixture(std::string("avc_") + c.name + c.extension,
                   "-threads 1 " + MarkerVideoSource(c.seconds, 25, 0, c.size) + " -threads 1 " +
                       MarkerAudioSource(c.seconds + 1.0) + " -shortest " + c.codecs + " -threads 1 -fflags +bitexact");
}

SecondDecoding SecondDecoder(const AvcCase& c, const std::string& path) {
    return c.codec == Codec::kH264 ? DecodeWithOpenH264(path) : DecodeWithLibde265(path);
}

// Packet sizes of the first video stream by presentation time (ffprobe's
// microseconds), in display order.
std::vector<long> PictureBits(const std::string& path) {
    std::istringstream lines(RunCommand("ffprobe -v error -select_streams v:0 -show_entries "
                                        "packet=pts_time,size -of csv=p=0 " + ShellQuote(path)));
    std::map<double, long> by_time;
    for (std::string line; std::getline(lines, line);) {
        const size_t comma = line.find(',');
        if (comma == std::string::npos || line[0] == 'N') continue;
        by_time[std::stod(line.substr(0, comma))] += 8 * std::stol(line.substr(comma + 1));
    }
    std::vector<long> bits;
    for (const auto& [time, size] : by_time) bits.push_back(size);
    return bits;
}

// The kept pictures that are not bit-identical to the source's: indexes
// into `kept`.
std::vector<size_t> ChangedPictures(const std::string& input, const std::string& output,
                                    const std::vector<size_t>& kept) {
    const std::vector<std::string> source = PictureHashes(input, 0);
    const std::vector<std::string> cut = PictureHashes(output, 0);
    std::vector<size_t> changed;
    for (size_t j = 0; j < std::min(kept.size(), cut.size()); ++j)
        if (kept[j] >= source.size() || cut[j] != source[kept[j]]) changed.push_back(j);
    return changed;
}

// The re-encoded pictures close to their source's, in no more than about
// the source's bits for them.
void ExpectReencodedLikeTheSource(const std::string& input, const std::string& output,
                                  const std::vector<size_t>& kept, const std::vector<size_t>& changed) {
    EXPECT_GE(LowestPsnr(input, output, kept, changed), kLeastPsnr)
        << "re-encoded pictures against the decoded source, of " << changed.size();
    const std::vector<long> source_bits = PictureBits(input), cut_bits = PictureBits(output);
    long source_total = 0, cut_total = 0;
    for (size_t j : changed) {
        if (kept[j] < source_bits.size()) source_total += source_bits[kept[j]];
        if (j < cut_bits.size()) cut_total += cut_bits[j];
    }
    EXPECT_LE(double(cut_total), kMostBitsRatio * double(source_total))
        << "bits of " << changed.size() << " re-encoded pictures; the source's: " << source_total;
}

class AvcCut : public ::testing::TestWithParam<AvcCase> {};

TEST_P(AvcCut, CutAsTheJudgeAndASecondDecoderSee) {
    const AvcCase& c = GetParam();
    if (c.known_fault && !RunKnownFaults()) GTEST_SKIP() << "known fault: " << c.known_fault;
    const std::string input = MakeSource(c);
    ASSERT_FALSE(input.empty());
    const std::string output = TempDir() + "/avc_out_" + c.name + c.extension;
    CutAndJudgeTimeline(input, output, c.cuts, kSecondsPerFrame);
    if (HasFatalFailure()) return;

    const std::vector<size_t> kept = KeptPicturesByTime(input, c.cuts, kSecondsPerFrame);
    const std::vector<size_t> changed = ChangedPictures(input, output, kept);
    EXPECT_LE(changed.size(), c.cuts.size() * size_t(c.reencoded_per_cut))
        << "pictures not bit-identical to the source's, of " << kept.size() << " kept";
    if (!changed.empty()) ExpectReencodedLikeTheSource(input, output, kept, changed);

    const MarkerVerdict sync = ExpectMarkersKeepOffsets(input, output, c.cuts, 0,
                                                        0.5 * c.audio_packet_seconds + 0.0001, 0.05);
    EXPECT_GE(sync.checked, 2) << "markers judged";

    if (!c.second_decoder) return;
    const SecondDecoding second = SecondDecoder(c, output);
    EXPECT_FALSE(second.Failed()) << "status " << second.exit_status << ", " << second.messages;
    EXPECT_EQ(second.pictures, long(PictureTimes(output, kSecondsPerFrame).size()));
}

// What holds today and makes the row's verdict worth having: the second
// decoder reads the source whole, as ffmpeg does.
TEST_P(AvcCut, SecondDecoderReadsTheSource) {
    const AvcCase& c = GetParam();
    if (!c.second_decoder) GTEST_SKIP() << "OpenH264 decodes no interlaced H.264";
    const std::string input = MakeSource(c);
    ASSERT_FALSE(input.empty());
    const SecondDecoding second = SecondDecoder(c, input);
    EXPECT_FALSE(second.Failed()) << "status " << second.exit_status << ", " << second.messages;
    EXPECT_EQ(second.pictures, long(PictureTimes(input, kSecondsPerFrame).size()));
}

#define kX264 "-c:v libx264 -preset fast -g 25 -keyint_min 25 "
#define kX264Params(extra) "-x264-params threads=1:scenecut=0" extra " "
#define kX265(extra) \
    "-c:v libx265 -preset fast -g 25 -keyint_min 25 -x265-params " \
    "pools=none:frame-threads=1:scenecut=0:log-level=error" extra " "
#define kAac "-c:a aac "
#define kMp2 "-c:a mp2 "

constexpr double kAacPacket = 1024 / 48000.0, kMp2Packet = 1152 / 48000.0;
// Up to 25 pictures a group and the 4 B pictures at most that lead a
// group's key picture in display order.
constexpr int kGroupAndBs = 29;

const std::vector<Interval> kTwoCuts = {{1.3, 2.1}, {3.9, 4.3}};
// Deletes the second group of 25 whole: copying resumes at an IDR, and
// the pictures before the cut, of a closed group, refer to none deleted.
const std::vector<Interval> kWholeGroup = {{1.0, 2.0}};
const std::vector<Interval> kTwelveCuts = {
    {0.7, 1.1},   {1.9, 2.3},   {3.3, 3.45},  {4.5, 5.1},   {6.2, 6.6},   {7.3, 7.9},
    {8.7, 9.35},  {10.1, 10.5}, {11.5, 12.2}, {13.3, 13.7}, {14.6, 15.2}, {16.1, 16.7}};

const AvcCase kCases[] = {
    {"x264_bf0_ts", ".ts", Codec::kH264, 6, "320x240", kX264 "-bf 0 " kX264Params("") kAac,
     kAacPacket, kTwoCuts, kGroupAndBs},
    {"x264_bf1_mkv", ".mkv", Codec::kH264, 6, "320x240", kX264 "-bf 1 " kX264Params("") kAac,
     kAacPacket, kTwoCuts, kGroupAndBs},
    {"x264_bf2_mp4", ".mp4", Codec::kH264, 6, "320x240", kX264 "-bf 2 " kX264Params("") kAac,
     kAacPacket, kTwoCuts, kGroupAndBs},
    {"x264_bf3_pyramid_ts", ".ts", Codec::kH264, 6, "320x240",
     kX264 "-bf 3 " kX264Params(":b-pyramid=normal") kAac, kAacPacket, kTwoCuts, kGroupAndBs},
    // I pictures with a recovery point of 0 frames after the first IDR,
    // B pictures leading some of them, a reference among them: copying
    // resumes at such an I picture, written as an IDR, and the pictures
    // after it are numbered from it. Weighted prediction names a reference
    // twice in a list (a step of a whole frame_num cycle).
    {"x264_open_gop_ts", ".ts", Codec::kH264, 6, "320x240",
     kX264 "-bf 3 " kX264Params(":open-gop=1:weightp=2") kAac, kAacPacket, kTwoCuts, kGroupAndBs},
    // CAVLC: the rewritten headers change length, and the slice data after
    // them is shifted bit by bit.
    {"x264_open_gop_cavlc_mkv", ".mkv", Codec::kH264, 6, "320x240",
     kX264 "-bf 3 " kX264Params(":open-gop=1:cabac=0") kAac, kAacPacket, kTwoCuts, kGroupAndBs},
    {"x264_open_gop_twelve_cuts_mkv", ".mkv", Codec::kH264, 18, "320x240",
     kX264 "-bf 3 " kX264Params(":open-gop=1") kAac, kAacPacket, kTwelveCuts, kGroupAndBs},
    // A cut-in at a recovery point: copied from there, as an IDR.
    {"x264_open_gop_cut_in_at_key_mp4", ".mp4", Codec::kH264, 6, "320x240",
     kX264 "-bf 3 " kX264Params(":open-gop=1") kAac, kAacPacket, kWholeGroup, 0},
    // Groups of 4 s: each cut-in re-encodes up to 100 pictures, then
    // copying resumes at the next IDR.
    {"x264_gop100_mkv", ".mkv", Codec::kH264, 10, "320x240",
     "-c:v libx264 -preset fast -g 100 -keyint_min 100 -bf 3 " kX264Params("") kAac, kAacPacket,
     {{2.3, 3.1}, {6.5, 7.0}}, 104},
    {"x264_interlaced_ts", ".ts", Codec::kH264, 6, "320x240",
     kX264 "-bf 2 -flags +ildct+ilme " kX264Params(":tff=1") kMp2, kMp2Packet, kTwoCuts,
     kGroupAndBs, false},
    {"x264_576i_mp2_ts", ".ts", Codec::kH264, 4, "720x576",
     kX264 "-bf 3 -flags +ildct+ilme " kX264Params(":tff=1") kMp2, kMp2Packet,
     {{1.3, 2.1}}, kGroupAndBs, false},
    // Broadcast sizes: 1080i with MP2 in a transport stream; 720p with AAC
    // in MP4, ending in a re-encoded stretch (its last picture is within
    // the edit list).
    {"x264_1080i_mp2_ts", ".ts", Codec::kH264, 4, "1920x1080",
     kX264 "-bf 3 -flags +ildct+ilme " kX264Params(":tff=1") kMp2, kMp2Packet,
     {{1.3, 2.1}}, kGroupAndBs, false},
    {"x264_720p_aac_mp4", ".mp4", Codec::kH264, 4, "1280x720",
     kX264 "-bf 3 " kX264Params(":b-pyramid=normal") kAac, kAacPacket, {{1.3, 1.9}, {3.5, 3.7}},
     kGroupAndBs},
    {"x264_360p_aac_mp4", ".mp4", Codec::kH264, 4, "640x360",
     kX264 "-bf 3 " kX264Params(":b-pyramid=normal") kAac, kAacPacket, {{1.3, 2.1}}, kGroupAndBs},
    {"x264_twelve_cuts_ts", ".ts", Codec::kH264, 18, "320x240",
     kX264 "-bf 3 " kX264Params(":b-pyramid=normal") kAac, kAacPacket, kTwelveCuts, kGroupAndBs},
    // Six seconds: the markers at 3, 4 and 5 s lie away from the seam.
    {"x264_cut_in_at_idr_mkv", ".mkv", Codec::kH264, 6, "320x240",
     kX264 "-bf 3 " kX264Params("") kAac, kAacPacket, kWholeGroup, 0},
    // x265's groups are open unless told otherwise; with 4 B pictures each CRA
    // after the first picture has 4 RASL pictures (with 3, none).
    {"x265_open_gop_mkv", ".mkv", Codec::kHevc, 6, "320x240", kX265(":bframes=4") kAac, kAacPacket,
     kTwoCuts, kGroupAndBs},
    {"x265_closed_gop_ts", ".ts", Codec::kHevc, 6, "320x240",
     kX265(":bframes=3:open-gop=0") kAac, kAacPacket, kTwoCuts, kGroupAndBs},
    {"x265_closed_gop_mp4", ".mp4", Codec::kHevc, 6, "320x240",
     kX265(":bframes=3:open-gop=0") kAac, kAacPacket, kTwoCuts, kGroupAndBs},
    {"x265_cut_in_at_idr_ts", ".ts", Codec::kHevc, 6, "320x240",
     kX265(":bframes=3:open-gop=0") kAac, kAacPacket, kWholeGroup, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, AvcCut, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

#ifdef KERFCUT_PATH
const AvcCase& CaseNamed(const std::string& name) {
    return *std::find_if(std::begin(kCases), std::end(kCases),
                         [&](const AvcCase& c) { return c.name == name; });
}

int RunKerfcut(const std::string& input, const std::string& output, std::string* said) {
    int status = 0;
    *said = RunCommand(std::string(KERFCUT_PATH) + " --cut 1-2 " + ShellQuote(input) + " " +
                           ShellQuote(output) + " 2>&1",
                       &status);
    return status;
}

// kerfcut cuts H.264 and HEVC as a user runs it, and still refuses a codec
// without a splice rule, naming the reason.
TEST(AvcRefusal, KerfcutRefusesWithItsReason) {
    for (const char* name : {"x264_bf0_ts", "x265_closed_gop_ts"}) {
        const AvcCase& c = CaseNamed(name);
        const std::string input = MakeSource(c);
        ASSERT_FALSE(input.empty());
        std::string said;
        EXPECT_EQ(RunKerfcut(input, TempDir() + "/avc_kerfcut_" + c.name + c.extension, &said), 0)
            << c.name << ": " << said;
    }
    const std::string vp9 = Fixture("avc_refused_vp9.mkv",
                                    "-threads 1 -f lavfi -i testsrc=size=160x120:rate=25:duration=3 "
                                    "-pix_fmt yuv420p -c:v libvpx-vp9 -threads 1 -deadline realtime "
                                    "-cpu-used 8 -g 25 -fflags +bitexact");
    ASSERT_FALSE(vp9.empty());
    std::string said;
    EXPECT_EQ(RunKerfcut(vp9, TempDir() + "/avc_refused_vp9_out.mkv", &said), 1);
    EXPECT_NE(said.find("VP9 video cannot be cut at non-key frames yet"), std::string::npos) << said;
}
#endif

}  // namespace
}  // namespace kerf::test
