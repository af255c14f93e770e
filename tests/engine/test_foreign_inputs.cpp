// Inputs made by other tools (GStreamer, mjpegtools, MEncoder, mkvmerge, a
// transport stream of two programmes), cut and judged as the timeline table
// judges ffmpeg's own files, and more: pictures outside the re-encoded
// stretches stay bit-identical in every video stream, and libmpeg2, a
// second MPEG-2 decoder, decodes as many of an MPEG-2 output's pictures as
// ffmpeg does, but for those it loses of the source's own stream.
//
// A row whose input the cutter mishandles today names the fault in
// `known_fault` and is skipped with it; set KERF_RUN_KNOWN_FAULTS=1 to run
// those rows too and see what they give.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "foreign_fixtures.h"
#include "media_check.h"
#include "media_fixtures.h"
#include "picture_times.h"
#include "second_decoder.h"
#include "timeline_judge.h"

namespace kerf::test {
namespace {

using kerfcut::Interval;

constexpr double kSecondsPerFrame = 1.0 / 25;
// A re-encoded picture is at least this close to its source picture; a
// neighbouring picture of the test pattern is not.
constexpr double kLeastPsnr = 30.0;

struct ForeignCase {
    const char* name;
    std::string (*make)();
    const char* extension;  // of the output: the input's container
    std::vector<Interval> cuts;
    // The most pictures one cut may re-encode: those from its cut-in to
    // the next key frame, and the B pictures before it that refer to a
    // deleted one (the group length plus the B pictures in a row).
    int reencoded_per_cut;
    // What the cutter does wrong with this input today; the row is skipped
    // with this reason until that is mended (nullptr: the row runs).
    const char* known_fault = nullptr;
};

std::ostream& operator<<(std::ostream& os, const ForeignCase& c) { return os << c.name; }

// The re-encoded pictures (indexes `changed` into `kept`) of the first
// video stream close to the source pictures of their slots.
void ExpectLikeTheirSlots(const std::string& input, const std::string& output,
                          const std::vector<size_t>& kept, const std::vector<size_t>& changed) {
    EXPECT_GE(LowestPsnr(input, output, kept, changed), kLeastPsnr)
        << "re-encoded pictures against their slot's, of " << changed.size();
}

// Counted by index: ffprobe names a transport stream's streams once per
// programme and once on their own.
int VideoStreamCount(const std::string& path) {
    std::istringstream lines(RunCommand("ffprobe -v error -select_streams v -show_entries "
                                        "stream=index -of csv=p=0 " + ShellQuote(path)));
    std::set<std::string> indexes;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) indexes.insert(line);
    return int(indexes.size());
}

// The number of pictures ffmpeg decodes of the first video stream.
struct FfmpegPictures {
    long source = 0, cut = 0;
};

// Every video stream's kept pictures, in order, bit-identical to the
// source's but for at most `reencoded_per_cut` for each cut; in the first
// stream those re-encoded still look like the source picture of their
// slot (a picture one slot early or late does not). The streams share the
// first one's frame grid, so the same pictures are kept.
FfmpegPictures ExpectCopiedPicturesUnchanged(const std::string& input, const std::string& output,
                                             const ForeignCase& c) {
    FfmpegPictures counted;
    const std::vector<size_t> kept = KeptPicturesByTime(input, c.cuts, kSecondsPerFrame);
    const int streams = VideoStreamCount(input);
    EXPECT_EQ(VideoStreamCount(output), streams);
    for (int stream = 0; stream < streams; ++stream) {
        const std::vector<std::string> source = PictureHashes(input, stream);
        const std::vector<std::string> cut = PictureHashes(output, stream);
        std::vector<size_t> changed;  // indexes into `kept`
        for (size_t j = 0; j < std::min(kept.size(), cut.size()); ++j)
            if (kept[j] >= source.size() || cut[j] != source[kept[j]]) changed.push_back(j);
        const size_t missing = std::max(kept.size(), cut.size()) - std::min(kept.size(), cut.size());
        EXPECT_LE(changed.size() + missing, c.cuts.size() * size_t(c.reencoded_per_cut))
            << "pictures of video stream " << stream << " not bit-identical to the source's, of "
            << kept.size() << " kept (" << cut.size() << " in the output)";
        if (stream != 0) continue;
        counted = {long(source.size()), long(cut.size())};
        if (!changed.empty()) ExpectLikeTheirSlots(input, output, kept, changed);
    }
    return counted;
}

// libmpeg2 holds back the last pictures of a stream that ends without a
// sequence end code (ffmpeg's encoder writes none), and GStreamer's program
// stream reader loses the first pictures of its own muxer's files. So the
// measure is the source's video copied by ffmpeg into the output's
// container: the output may lose as many pictures as that loses, and no
// more.
void ExpectSecondDecoderAgrees(const std::string& input, const std::string& output,
                               const std::string& extension, const FfmpegPictures& ffmpeg) {
    const std::string copied = TempDir() + "/.libmpeg2-measure-" + std::to_string(getpid()) + extension;
    int status = 0;
    RunCommand("ffmpeg -nostdin -v error -y -i " + ShellQuote(input) + " -map 0:v:0 -c copy " +
                   ShellQuote(copied) + " 2>&1",
               &status);
    ASSERT_EQ(status, 0) << "ffmpeg could not copy the source's video";
    const SecondDecoding source = DecodeWithLibmpeg2(copied);
    std::remove(copied.c_str());
    const SecondDecoding cut = DecodeWithLibmpeg2(output);
    ASSERT_FALSE(source.Failed()) << "libmpeg2 on the source: status " << source.exit_status
                                  << ", " << source.messages;
    EXPECT_FALSE(cut.Failed()) << "libmpeg2: status " << cut.exit_status << ", " << cut.messages;
    EXPECT_LE(ffmpeg.cut - cut.pictures, ffmpeg.source - source.pictures)
        << "pictures libmpeg2 loses; output: ffmpeg " << ffmpeg.cut << ", libmpeg2 " << cut.pictures
        << "; source: ffmpeg " << ffmpeg.source << ", libmpeg2 " << source.pictures;
}

// ffprobe names a transport stream's streams once per programme and once
// on their own.
bool IsMpeg12(const std::string& path) {
    const std::string codec = ProbeStream(path, "v:0", "codec_name");
    return codec.rfind("mpeg2video", 0) == 0 || codec.rfind("mpeg1video", 0) == 0;
}

class ForeignInput : public ::testing::TestWithParam<ForeignCase> {};

TEST_P(ForeignInput, CutAsTheJudgeAndASecondDecoderSee) {
    const ForeignCase& c = GetParam();
    if (c.known_fault && !RunKnownFaults()) GTEST_SKIP() << "known fault: " << c.known_fault;
    const std::string input = c.make();
    ASSERT_FALSE(input.empty());
    const std::string output = TempDir() + "/foreign_out_" + c.name + c.extension;
    CutAndJudgeTimeline(input, output, c.cuts, kSecondsPerFrame);
    if (HasFatalFailure()) return;
    const FfmpegPictures ffmpeg = ExpectCopiedPicturesUnchanged(input, output, c);
    if (IsMpeg12(output)) ExpectSecondDecoderAgrees(input, output, c.extension, ffmpeg);
}

std::string PlainTransportStream() {
    return Fixture("foreign_ffmpeg_plain.ts", VideoSource(6) + " " + AudioSource(6) +
                                                  " -c:v mpeg2video -g 12 -bf 2 -c:a mp2");
}

std::string FfmpegMpeg4BframesAvi() {
    return Fixture("foreign_ffmpeg_mpeg4_bf2.avi",
                   VideoSource(6) + " " + AudioSource(6) + " -c:v mpeg4 -bf 2 -g 50 -c:a mp2");
}

// Interlaced 1080 at 6 Mbit/s: libmpeg2 aborts at a seam of it.
std::string Interlaced1080TransportStream() {
    return Fixture("foreign_ffmpeg_1080i.ts",
                   VideoSource(3, "1920x1080") + " " + AudioSource(3) +
                       " -c:v mpeg2video -g 12 -bf 2 -flags +ilme+ildct -top 1 -b:v 6M -c:a mp2");
}

// bitexact: no random segment identifier, so the same file every time.
std::string FfmpegMpeg4BframesMkv() {
    return Fixture("foreign_ffmpeg_mpeg4_bf2.mkv", VideoSource(6) + " " + AudioSource(6) +
                                                       " -c:v mpeg4 -bf 2 -g 50 -c:a mp2 -fflags +bitexact");
}

const std::vector<Interval> kTwoCuts = {{1.3, 2.1}, {2.9, 3.3}};
// Cuts that leave nothing to re-encode: from picture 70, the first B of
// the group of an I at 72 (12 a group, 2 B, open), to the end; and, in
// groups of 15 of I and P pictures only (mpeg2enc's), pictures 30 to 59.
const std::vector<Interval> kTailCut = {{2.78, 10.0}};
const std::vector<Interval> kGroupCut = {{1.18, 2.38}};
const std::vector<Interval> kXvidThreeCuts = {{2.1, 3.3}, {5.5, 6.2}, {8.0, 8.6}};
const std::vector<Interval> kAviBframeCut = {{2.5, 4.1}};
// ffmpeg's open groups of 12 pictures with 2 B: the first kept picture is
// the I at 24 (0.96 s), or the first of the two B pictures that lead it.
const std::vector<Interval> kCutInAtKeyFrame = {{0.38, 0.94}};
const std::vector<Interval> kCutInAtLeadingB = {{0.38, 0.86}};

INSTANTIATE_TEST_SUITE_P(
    Tools, ForeignInput,
    ::testing::Values(
        ForeignCase{"GstMpegtsmuxAc3", GstTransportStream, ".ts", kTwoCuts, 14},
        ForeignCase{"GstMpegpsmuxMp2", GstProgramStream, ".mpg", kTwoCuts, 14},
        ForeignCase{"GstMpegtsmuxAc3TailCut", GstTransportStream, ".ts", kTailCut, 0},
        ForeignCase{"GstMpegpsmuxMp2TailCut", GstProgramStream, ".mpg", kTailCut, 0},
        ForeignCase{"MplexDvdNavPacks", [] { return MjpegtoolsVob(true); }, ".vob", kTwoCuts, 17},
        ForeignCase{"MplexDvdNoNavPacks", [] { return MjpegtoolsVob(false); }, ".vob", kTwoCuts, 17},
        ForeignCase{"MplexDvdNoNavPacksGroupCut", [] { return MjpegtoolsVob(false); }, ".vob",
                    kGroupCut, 0},
        ForeignCase{"MencoderXvidPackedOneCut", [] { return MencoderXvidAvi(true); }, ".avi",
                    {{9.0, 10.0}}, 52},
        ForeignCase{"MencoderXvidPackedThreeCuts", [] { return MencoderXvidAvi(true); }, ".avi",
                    kXvidThreeCuts, 52},
        ForeignCase{"MencoderXvidThreeCuts", [] { return MencoderXvidAvi(false); }, ".avi",
                    kXvidThreeCuts, 52},
        ForeignCase{"MencoderLavcMpeg4Bf2", MencoderLavcMpeg4Avi, ".avi", kAviBframeCut, 52},
        ForeignCase{"FfmpegMpeg4Bf2Gop50Avi", FfmpegMpeg4BframesAvi, ".avi", kAviBframeCut, 52},
        // The same pictures in Matroska, which stores their times.
        ForeignCase{"FfmpegMpeg4Bf2Gop50Mkv", FfmpegMpeg4BframesMkv, ".mkv", kAviBframeCut, 52},
        ForeignCase{"MkvmergeMpeg2", MkvmergeRemux, ".mkv", kTwoCuts, 14},
        ForeignCase{"MkvmergeMpeg2TailCut", MkvmergeRemux, ".mkv", kTailCut, 0},
        ForeignCase{"TwoProgrammes", TwoProgrammeTransportStream, ".ts", kTwoCuts, 14},
        ForeignCase{"FfmpegTsSeam", PlainTransportStream, ".ts", {{3.1, 4.3}}, 14},
        // Only the kept pictures that lead the key frame are re-encoded.
        ForeignCase{"FfmpegTsCutInAtKeyFrame", PlainTransportStream, ".ts", kCutInAtKeyFrame, 0},
        ForeignCase{"FfmpegTsCutInAtLeadingB", PlainTransportStream, ".ts", kCutInAtLeadingB, 2},
        ForeignCase{"FfmpegTs1080iSeam", Interlaced1080TransportStream, ".ts", {{0.7, 1.3}}, 14}),
    [](const ::testing::TestParamInfo<ForeignCase>& info) { return info.param.name; });

// ---- Sequence headers of re-encoded MPEG-2 ----

// Every distinct sequence header (with its extensions, up to the group or
// picture header) of a file's first video stream, as the fields FFmpeg's
// header tracer names, with the number of times each occurs. A decoder may take a header that differs
// from the one before for a new sequence.
std::map<std::string, int> SequenceHeaders(const std::string& path) {
    std::istringstream lines(RunCommand("ffmpeg -nostdin -v trace -i " + ShellQuote(path) +
                                        " -map 0:v:0 -c copy -bsf:v trace_headers -f null - 2>&1"));
    const std::regex field(R"(\]\s+\d+\s+(\w+)\s+[01]+\s+=\s+(-?\d+))");
    std::map<std::string, int> headers;
    std::string header;
    bool inside = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("trace_headers") == std::string::npos) continue;
        if (line.find("Sequence Header") != std::string::npos) {
            if (inside) ++headers[header];
            header.clear();
            inside = true;
        } else if (inside && (line.find("Picture Header") != std::string::npos ||
                              line.find("Group of Pictures Header") != std::string::npos)) {
            ++headers[header];
            inside = false;
        }
        std::smatch m;
        if (inside && std::regex_search(line, m, field) && m[1] != "marker_bit")
            header += m[1].str() + "=" + m[2].str() + " ";
    }
    return headers;
}

std::string RateLimitedTransportStream() {
    return Fixture("foreign_ffmpeg_vbv.ts", VideoSource(6) + " " + AudioSource(6) +
                                                " -c:v mpeg2video -g 12 -bf 2 -b:v 5M -maxrate 9M "
                                                "-bufsize 1835008 -c:a mp2");
}

// The stretches re-encoded at quantiser 8 repeat the source's sequence
// header, field for field: its bit rate and VBV buffer size (stated, or
// "not stated" as 0x3FFFF), profile and level, progressive_sequence, and
// mpeg2enc's video format and colour description.
TEST(ReencodedSequenceHeaders, RepeatTheSourcesHeader) {
    const struct {
        const char* name;
        std::string (*make)();
    } cases[] = {
        {"ffmpeg, no rate stated", PlainTransportStream},
        {"ffmpeg, 9 Mbit/s peak, 1835008 bit buffer", RateLimitedTransportStream},
        {"mpeg2enc", [] { return MjpegtoolsVob(false); }},
    };
    for (const auto& c : cases) {
        const std::string input = c.make();
        ASSERT_FALSE(input.empty()) << c.name;
        const std::map<std::string, int> source = SequenceHeaders(input);
        ASSERT_EQ(source.size(), 1u) << c.name;
        const std::string output = TempDir() + "/sequence_headers" + input.substr(input.rfind('.'));
        CutAndJudgeTimeline(input, output, {{1.3, 2.1}, {2.9, 3.3}}, kSecondsPerFrame);
        const std::map<std::string, int> cut = SequenceHeaders(output);
        ASSERT_EQ(cut.size(), 1u) << c.name << ": " << cut.size() << " different headers";
        EXPECT_EQ(cut.begin()->first, source.begin()->first) << c.name;
    }
}

// ---- Packed MPEG-4 ----

// The packets of a file's first video stream, as their checksums, in
// order; `unpack`: as FFmpeg's own filter unpacks them.
std::vector<std::string> PacketHashes(const std::string& path, bool unpack) {
    std::istringstream lines(RunCommand("ffmpeg -nostdin -v error -i " + ShellQuote(path) +
                                        " -map 0:v:0 -c copy " +
                                        (unpack ? "-bsf:v mpeg4_unpack_bframes " : "") +
                                        "-f framemd5 - 2>/dev/null"));
    std::vector<std::string> hashes;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != '#') hashes.push_back(line.substr(line.rfind(',') + 1));
    return hashes;
}

// Packed pictures are unpacked as they are read: every kept picture comes
// out, one a packet, and the copied ones are the unpacked source's packets
// byte for byte (every picture that decodes as the source's is one).
TEST(PackedBitstream, EveryPictureIsKeptAndCopiedOnesAreTheUnpackedSources) {
    const std::string input = MencoderXvidAvi(true);
    ASSERT_FALSE(input.empty());
    const std::string output = TempDir() + "/packed_unpacked.avi";
    CutAndJudgeTimeline(input, output, kXvidThreeCuts, kSecondsPerFrame);
    if (HasFatalFailure()) return;
    const std::vector<size_t> kept = KeptPicturesByTime(input, kXvidThreeCuts, kSecondsPerFrame);
    const std::vector<std::string> packets = PacketHashes(output, false);
    EXPECT_EQ(packets.size(), kept.size());
    const std::vector<std::string> unpacked = PacketHashes(input, true);
    const std::set<std::string> source_packets(unpacked.begin(), unpacked.end());
    const std::vector<std::string> source = PictureHashes(input);
    const std::vector<std::string> cut = PictureHashes(output);
    size_t same_pictures = 0, same_packets = 0;
    for (size_t j = 0; j < std::min(kept.size(), cut.size()); ++j)
        if (kept[j] < source.size() && cut[j] == source[kept[j]]) ++same_pictures;
    for (const std::string& packet : packets) same_packets += source_packets.count(packet);
    EXPECT_GT(same_pictures, kept.size() / 3);
    EXPECT_GE(same_packets, same_pictures);
}

}  // namespace
}  // namespace kerf::test
