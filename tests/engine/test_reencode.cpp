// Re-encoding, judged by ffmpeg and ffprobe: MPEG-2 video re-encoded from a
// cut-in inside an open group of pictures up to the next key frame, through
// whole cuts, and MP2 audio in a mov file converted to MP3.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "cut_driver.h"
#include "cutter.h"
#include "media_check.h"
#include "media_fixtures.h"
#include "packet_scheduler.h"
#include "video_reencode.h"

namespace kerf::test {
namespace {

using kerfcut::Interval;

constexpr int kWidth = 640, kHeight = 480, kRate = 25;
constexpr double kSeconds = 4.0;

// One number per line of a command's output ("N/A" lines give NAN).
std::vector<double> Numbers(const std::string& text) {
    std::vector<double> values;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        values.push_back(line == "N/A" ? NAN : std::stod(line));
    }
    return values;
}

std::vector<double> PacketField(const std::string& path, const std::string& stream,
                                const std::string& field) {
    return Numbers(RunCommand("ffprobe -v error -select_streams " + stream +
                              " -show_entries packet=" + field + " -of default=nw=1:nk=1 " +
                              ShellQuote(path)));
}

// The fixture opened and analysed on its own, as a second reader of it.
InputContextPtr OpenInputFile(const std::string& path) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return nullptr;
    InputContextPtr input(raw);
    if (avformat_find_stream_info(raw, nullptr) < 0) return nullptr;
    return input;
}

// ---- Decoding ----

struct DecoderUnderTest {
    InputContextPtr input;
    int video = -1;
    StreamMapEntry entry;
};

// The fixture's video decoder, open on a stream map entry as Open leaves it.
void OpenVideoDecoder(const std::string& path, DecoderUnderTest& d) {
    AVFormatContext* raw = nullptr;
    ASSERT_EQ(avformat_open_input(&raw, path.c_str(), nullptr, nullptr), 0);
    d.input.reset(raw);
    ASSERT_GE(avformat_find_stream_info(raw, nullptr), 0);
    d.video = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    ASSERT_GE(d.video, 0);
    const AVStream* stream = raw->streams[d.video];
    d.entry.in_codec.reset(avcodec_alloc_context3(nullptr));
    ASSERT_GE(avcodec_parameters_to_context(d.entry.in_codec.get(), stream->codecpar), 0);
    d.entry.in_codec->pkt_timebase = stream->time_base;
    ASSERT_GE(avcodec_open2(d.entry.in_codec.get(),
                            avcodec_find_decoder(stream->codecpar->codec_id), nullptr),
              0);
}

// MPEG-2 with B-pictures hands reference pictures out one reference packet
// late; each picture still carries the pts of the packet it was coded in,
// in presentation order, and a replayed packet's picture carries none.
TEST(DecodeVideo, PicturesCarryThePtsOfTheirOwnPacket) {
    const std::string path =
        Fixture("reencode_decode_mpeg2.ts", VideoSource(1.0) + " -c:v mpeg2video -g 12 -bf 2 -q:v 4");
    ASSERT_FALSE(path.empty());
    DecoderUnderTest d;
    ASSERT_NO_FATAL_FAILURE(OpenVideoDecoder(path, d));
    constexpr size_t kReplayed = 4;  // the first packets are replayed
    std::vector<int64_t> packet_pts, picture_pts;
    const PictureSink collect = [&](AVFrame* picture) { picture_pts.push_back(picture->pts); };
    int during_replay = 0;
    PacketPtr packet(av_packet_alloc());
    while (av_read_frame(d.input.get(), packet.get()) >= 0) {
        if (packet->stream_index == d.video) {
            ASSERT_NE(packet->pts, AV_NOPTS_VALUE);
            const bool replayed = packet_pts.size() < kReplayed;
            packet_pts.push_back(replayed ? AV_NOPTS_VALUE : packet->pts);
            const int pictures = DecodeVideo(d.entry, packet.get(), replayed ? PictureSink() : collect);
            ASSERT_GE(pictures, 0);
            if (replayed) during_replay += pictures;
        }
        av_packet_unref(packet.get());
    }
    EXPECT_GE(DecodeVideo(d.entry, nullptr, collect), 1) << "the last reference comes out at the end";

    // Every packet gave one picture: those out during the replay were not
    // looked at, the others of replayed packets carry no pts.
    ASSERT_GT(during_replay, 0);
    ASSERT_EQ(picture_pts.size(), packet_pts.size() - size_t(during_replay));
    std::vector<int64_t> expected = packet_pts;
    std::sort(expected.begin(), expected.end());  // AV_NOPTS_VALUE first
    expected.erase(expected.begin(), expected.begin() + during_replay);
    std::vector<int64_t> got = picture_pts;
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
    // Apart from the replayed reference pictures, they come out in
    // presentation order.
    std::vector<int64_t> timed;
    for (int64_t pts : picture_pts)
        if (pts != AV_NOPTS_VALUE) timed.push_back(pts);
    EXPECT_TRUE(std::is_sorted(timed.begin(), timed.end()));
}

// Counts the packets a stream part writes.
struct CountingSink : PacketSink {
    void Write(AVPacket* packet) override {
        ++packets;
        av_packet_unref(packet);
    }
    int packets = 0;
};

// A reopen that cannot open the fresh encoder leaves the stream's codecs
// marked unusable: the re-encoder then writes nothing and says so, and a
// later reopen that succeeds makes them usable again.
TEST(ReopenCodecs, FailedReopenIsNotUsed) {
    const std::string path =
        Fixture("reencode_reopen.mpg", VideoSource(1.0) + " -c:v mpeg2video -g 12 -bf 2 -f vob");
    ASSERT_FALSE(path.empty());
    Cutter cutter;
    ASSERT_FALSE(cutter.OpenCut(path, true).Failed());
    const int video = cutter.VideoStream();
    StreamMapEntry& entry = *cutter.Stream(size_t(video));
    ASSERT_EQ(entry.mode, kModeReencode);
    const AVStream* input = cutter.Input()->streams[video];
    CountingSink sink;
    VideoReencoder reencoder(entry, input, cutter.Output()->streams[entry.output_index], sink);
    reencoder.StartTimeline();
    InputContextPtr demuxer = OpenInputFile(path);
    ASSERT_NE(demuxer, nullptr);
    PacketPtr packet(av_packet_alloc());
    while (av_read_frame(demuxer.get(), packet.get()) >= 0 && packet->stream_index != video)
        av_packet_unref(packet.get());

    const int width = entry.out_codec->width;
    entry.out_codec->width = 0;  // no encoder opens on this
    reencoder.Reopen();
    EXPECT_FALSE(entry.codecs_ok);
    EXPECT_FALSE(reencoder.Reencode(packet.get()));

    entry.out_codec->width = width;
    reencoder.Reopen();
    EXPECT_TRUE(entry.codecs_ok);
    reencoder.Reencode(packet.get());
    reencoder.FlushBefore(VideoReencoder::kAllPictures);
    EXPECT_EQ(sink.packets, 1) << "the key picture the fresh encoder starts with";
}

// Where the host puts a moment t: its time less the time deleted before it.
double MovedSeconds(double t, const std::vector<Interval>& deleted) {
    double moved = t;
    for (const Interval& d : deleted)
        if (d.start <= t) moved -= std::min(t, d.end) - d.start;
    return moved;
}

// MPEG-2 with the encoder's default open groups of 12 pictures and two
// B-pictures between references: references at every third picture, key
// pictures at 0, 12, 24, ... Each cut starts at a B-picture right after a
// reference, so no kept picture refers into the deleted stretch, and ends
// inside the group that starts at picture 48 (1.92 s): the first kept
// packet is a P-picture there, and everything from it to the key picture at
// 60 (2.4 s) is re-encoded.
struct CutInCase {
    const char* name;
    std::vector<Interval> deleted;
};

class VideoCutIn : public ::testing::TestWithParam<CutInCase> {};

TEST_P(VideoCutIn, ReencodedPicturesMatchTheSource) {
    const std::string source = Fixture(
        "reencode_mpeg2_vga.mpg",
        VideoSource(kSeconds, "640x480", kRate) + " " + AudioSource(kSeconds) +
            " -c:v mpeg2video -g 12 -bf 2 -q:v 2 -c:a mp2 -f vob");
    ASSERT_FALSE(source.empty());
    const CutInCase& c = GetParam();
    const std::string output = TempDir() + "/reencode_out_" + c.name + ".mpg";
    ASSERT_EQ(CutFile(source, output, c.deleted), S_OK);

    EXPECT_EQ(DecodeErrors(output), "");
    const auto source_pictures = DecodePictures(source, kWidth, kHeight);
    const auto output_pictures = DecodePictures(output, kWidth, kHeight);
    const auto kept = KeptPictures(source_pictures.size(), c.deleted, kRate);
    ASSERT_EQ(output_pictures.size(), kept.size()) << "no picture lost or added";

    // A kept stretch moves by the pictures deleted before it, so each output
    // picture is shown in the slot right after the one before (the cuts
    // here are no whole pictures long).
    const std::vector<double> times = VideoFrameTimes(output);
    ASSERT_EQ(times.size(), kept.size());
    for (size_t j = 0; j < times.size(); ++j)
        EXPECT_NEAR(times[j] - times[0], double(j) / kRate, 0.001) << "picture " << j;

    int reencoded = 0;
    for (size_t j = 0; j < kept.size(); ++j) {
        const double psnr = Psnr(output_pictures[j], source_pictures[kept[j]]);
        if (!std::isinf(psnr)) ++reencoded;
        EXPECT_GE(psnr, 38.0) << "output picture " << j << " = source picture " << kept[j];
    }
    EXPECT_GT(reencoded, 0);

    // Decoding times increase strictly across both seams, never after the
    // presentation time.
    const auto dts = PacketField(output, "v:0", "dts");
    const auto pts = PacketField(output, "v:0", "pts");
    ASSERT_EQ(dts.size(), pts.size());
    for (size_t i = 0; i < dts.size(); ++i) {
        if (!std::isnan(pts[i])) {
            EXPECT_LE(dts[i], pts[i]) << "packet " << i;
        }
        if (i > 0) {
            EXPECT_LT(dts[i - 1], dts[i]) << "packet " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    OpenGop, VideoCutIn,
    ::testing::Values(CutInCase{"first_p_after_key", {{1.24, 2.02}}},
                      CutInCase{"middle_p", {{1.24, 2.1}}},
                      CutInCase{"last_p_before_key", {{1.24, 2.22}}},
                      // re-encoded from picture 30 up to the key picture 36
                      CutInCase{"two_stretches", {{1.0, 1.18}, {2.44, 2.7}}},
                      // a second cut-in before the key picture 36 ends the
                      // first stretch: picture 30 is still inside the codecs
                      CutInCase{"cut_in_again_before_key", {{1.0, 1.18}, {1.24, 2.1}}},
                      // the input ends inside the re-encoded stretch, with
                      // pictures 98 and 99 still inside the codecs
                      CutInCase{"input_ends_while_reencoding", {{3.64, 3.9}}}),
    [](const auto& info) { return std::string(info.param.name); });

// MP2 in a mov file becomes MP3. The packets go through the cutter's own
// Open and packet writer as a run hands them on, without the run: packets
// shown inside `deleted` are left out, the others move to their new
// times, and at the end the encoder is drained as the run does before the
// trailer. Returns the number of input samples kept (at 48 kHz).
int64_t ConvertAudio(const std::string& source, const std::string& output,
                     const std::vector<Interval>& deleted) {
    Cutter cutter;
    if (cutter.OpenCut(source, true).Failed()) {
        ADD_FAILURE() << "Open failed";
        return 0;
    }
    const int audio = cutter.AudioStream();
    StreamMapEntry& entry = *cutter.Stream(size_t(audio));
    AVFormatContext* out = cutter.Output();
    EXPECT_GE(avio_open(&out->pb, output.c_str(), AVIO_FLAG_WRITE), 0);
    EXPECT_GE(avformat_write_header(out, nullptr), 0);
    struct MuxerSink : PacketSink {
        explicit MuxerSink(AVFormatContext* out) : out(out) {}
        void Write(AVPacket* packet) override { EXPECT_GE(av_interleaved_write_frame(out, packet), 0); }
        AVFormatContext* out;
    } muxer(out);
    struct WholePackets : SampleDecider {
        bool AsksHost() const override { return false; }
        SampleDecision Decide(double, int) override { return {}; }
    } times;
    const AVStream* input = cutter.Input()->streams[audio];
    AudioReencoder reencoder(entry, input, out->streams[entry.output_index], muxer, times);
    EXPECT_TRUE(reencoder.Init(0x40000));
    InputContextPtr demuxer = OpenInputFile(source);
    int64_t kept_samples = 0;
    PacketScheduler scheduler(demuxer.get());
    while (PacketPtr packet = scheduler.NextPacket()) {
        if (packet->stream_index != audio) continue;
        const double t = PacketSeconds(packet.get(), demuxer.get());
        bool gone = false;
        for (const Interval& d : deleted) gone |= t >= d.start && t < d.end;
        if (gone) continue;
        kept_samples += av_rescale_q(packet->duration, input->time_base, AVRational{1, 48000});
        packet->pts = packet->dts = av_rescale_q(std::llround(MovedSeconds(t, deleted) * 1e6),
                                                 AV_TIME_BASE_Q, input->time_base);
        reencoder.Reencode(packet.get());
    }
    reencoder.Finish();
    av_write_trailer(out);
    cutter.FinishClose(cutter.StopWorker());  // releases everything and closes the output file
    return kept_samples;
}

struct AudioCase {
    const char* name;
    std::vector<Interval> deleted;
};

class Mp2ToMp3 : public ::testing::TestWithParam<AudioCase> {};

// One continuous run of MP3 frames, as long as the kept audio within one
// frame.
TEST_P(Mp2ToMp3, ContinuousFramesOfTheKeptLength) {
    const std::string source =
        Fixture("reencode_mp2_only.mov", AudioSource(kSeconds) + " -c:a mp2 -ac 2 -b:a 192k");
    ASSERT_FALSE(source.empty());
    const AudioCase& c = GetParam();
    const std::string output = TempDir() + "/reencode_out_" + c.name + ".mov";
    const int64_t kept = ConvertAudio(source, output, c.deleted);

    EXPECT_EQ(DecodeErrors(output), "");
    EXPECT_EQ(ProbeStream(output, "a:0", "codec_name"), "mp3");
    EXPECT_EQ(ProbeStream(output, "a:0", "channels"), "2");
    EXPECT_NEAR(double(DecodedAudioSamples(output, 48000)), double(kept), 1152.0);

    const auto pts = PacketField(output, "a:0", "pts");
    ASSERT_GT(pts.size(), 10u);
    for (size_t i = 1; i < pts.size(); ++i)
        EXPECT_EQ(pts[i] - pts[i - 1], 1152.0) << "packet " << i;
}

INSTANTIATE_TEST_SUITE_P(Mov, Mp2ToMp3,
                         ::testing::Values(AudioCase{"uncut", {}},
                                           AudioCase{"two_cuts", {{0.5, 1.3}, {2.0, 2.61}}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kerf::test
