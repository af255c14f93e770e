// Reading transport and program streams without libavformat's parsers:
// MPEG video cut into the frames FFmpeg's parser cuts, and every stream's
// packets as av_read_frame gives them with its parsers.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foreign_fixtures.h"
#include "frame_assembly.h"
#include "media_fixtures.h"
#include "mpeg_video_frames.h"
#include "start_codes.h"

namespace kerf::test {
namespace {

using Bytes = std::vector<uint8_t>;

// ---- Frame cutting, against FFmpeg's MPEG video parser ----

constexpr uint8_t kTopField = 1, kBottomField = 2, kFrame = 3;
constexpr int kIntra = 1, kPredicted = 2, kBidirectional = 3;

// An MPEG-2 elementary stream with the headers an encoder writes and slices
// of bytes that hold no start code: enough to cut into frames, not to
// decode. Records where each frame's first picture starts.
class SyntheticStream {
public:
    void SequenceHeader() {
        Code(0xB3, {0x2D, 0x02, 0x40, 0x33, 0xFF, 0xFF, 0xE0, 0x18});  // 720x576, 25/s
        Code(0xB5, {0x14, 0x82, 0x00, 0x01, 0x00, 0x00});              // interlaced sequence
    }
    void Group() { Code(0xB8, {0x00, 0x08, 0x00, 0x00}); }
    void UserData() { Code(0xB2, {'k', 'e', 'r', 'f'}); }
    void SequenceEnd() { Code(0xB7, {}); }
    // `opens_frame`: the first picture of a frame as FFmpeg's parser cuts
    // it (not a second field).
    void Picture(int type, uint8_t structure, bool opens_frame = true) {
        if (opens_frame) frame_pictures.push_back(bytes.size());
        Code(0x00, {0x00, uint8_t(type << 3), 0xFF, 0xF8});
        Code(0xB5, {0x8F, 0xFF, uint8_t(0xF0 | structure), 0x80, structure == kFrame ? uint8_t(0x80) : uint8_t(0)});
        for (uint8_t row = 1; row <= 3; ++row) {
            Code(row, {});
            const int length = 40 + int(Next() % 160);
            for (int i = 0; i < length; ++i) bytes.push_back(uint8_t(1 + Next() % 255));
        }
    }
    void FieldPair(int type) {
        Picture(type, kTopField);
        Picture(type == kIntra ? kPredicted : type, kBottomField, false);
    }

    Bytes bytes;
    std::vector<size_t> frame_pictures;

private:
    void Code(uint8_t code, std::initializer_list<uint8_t> after) {
        bytes.insert(bytes.end(), {0, 0, 1, code});
        bytes.insert(bytes.end(), after);
    }
    uint32_t Next() { return seed = seed * 1103515245u + 12345u, seed >> 8; }
    uint32_t seed = 1;
};

SyntheticStream FramePictures() {
    SyntheticStream s;
    for (int group = 0; group < 3; ++group) {
        s.SequenceHeader();
        s.Group();
        for (int type : {kIntra, kBidirectional, kBidirectional, kPredicted, kBidirectional, kPredicted})
            s.Picture(type, kFrame);
    }
    return s;
}

SyntheticStream FieldPairs() {
    SyntheticStream s;
    for (int group = 0; group < 2; ++group) {
        s.SequenceHeader();
        s.Group();
        for (int type : {kIntra, kBidirectional, kPredicted, kBidirectional}) s.FieldPair(type);
    }
    return s;
}

// User data after slices, a first field whose second never comes (a
// sequence header follows, and a frame picture), fields and frames mixed, a sequence end inside
// the stream and at its end.
SyntheticStream Oddities() {
    SyntheticStream s;
    s.SequenceHeader();
    s.Group();
    s.Picture(kIntra, kFrame);
    s.UserData();
    s.Picture(kPredicted, kFrame);
    s.Picture(kPredicted, kTopField);
    s.SequenceHeader();
    s.Picture(kIntra, kFrame, false);  // one frame with the lone field, as FFmpeg's parser cuts it
    s.FieldPair(kPredicted);
    s.SequenceEnd();
    s.SequenceHeader();
    s.Group();
    s.Picture(kIntra, kFrame);
    s.FieldPair(kBidirectional);
    s.SequenceEnd();
    return s;
}

// The stream in pieces of `size` bytes (0: one piece), each stamped with
// the pts of the first frame whose first picture starts in it.
std::vector<PacketPtr> Pieces(const SyntheticStream& s, size_t size) {
    if (size == 0) size = s.bytes.size();
    std::vector<PacketPtr> pieces;
    size_t frame = 0;
    for (size_t at = 0; at < s.bytes.size(); at += size) {
        const size_t length = std::min(size, s.bytes.size() - at);
        PacketPtr piece(av_packet_alloc());
        EXPECT_EQ(av_new_packet(piece.get(), int(length)), 0);
        std::copy_n(s.bytes.begin() + long(at), length, piece->data);
        piece->pos = int64_t(at);
        if (frame < s.frame_pictures.size() && s.frame_pictures[frame] < at + length) {
            piece->pts = piece->dts = 1000 + 3600 * int64_t(frame);
            while (frame < s.frame_pictures.size() && s.frame_pictures[frame] < at + length) ++frame;
        }
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

// A frame as a parser gives it: its bytes and the times it takes from the
// pieces.
struct CutFrame {
    Bytes data;
    int64_t pts, dts, pos;
    bool operator==(const CutFrame&) const = default;
};

std::ostream& operator<<(std::ostream& out, const CutFrame& f) {
    return out << "{" << f.data.size() << " bytes, pts " << f.pts << ", dts " << f.dts << ", pos " << f.pos << "}";
}

// FFmpeg's parser, fed as libavformat feeds it: a piece's times with the
// first call on it only.
std::vector<CutFrame> FramesOfFfmpegsParser(const std::vector<PacketPtr>& pieces) {
    const ParserPtr parser(av_parser_init(AV_CODEC_ID_MPEG2VIDEO));
    const CodecContextPtr codec(avcodec_alloc_context3(nullptr));
    std::vector<CutFrame> frames;
    const auto parse = [&](const uint8_t* data, int size, int64_t pts, int64_t dts, int64_t pos) {
        uint8_t* out = nullptr;
        int out_size = 0;
        const int used = av_parser_parse2(parser.get(), codec.get(), &out, &out_size, data, size, pts, dts, pos);
        if (out_size > 0) frames.push_back({Bytes(out, out + out_size), parser->pts, parser->dts, parser->pos});
        return std::pair{used, out_size};
    };
    for (const PacketPtr& piece : pieces) {
        int64_t pts = piece->pts, dts = piece->dts, pos = piece->pos;
        for (int done = 0; done < piece->size; pts = dts = AV_NOPTS_VALUE, pos = -1)
            done += parse(piece->data + done, piece->size - done, pts, dts, pos).first;
    }
    while (parse(nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, -1).second > 0) {
    }
    return frames;
}

std::vector<PacketPtr> FramesOfAssembly(std::vector<PacketPtr> pieces) {
    MpegVideoFrames assembly;
    std::deque<AssembledFrame> frames;
    for (PacketPtr& piece : pieces) EXPECT_TRUE(assembly.Push(std::move(piece), frames));
    EXPECT_TRUE(assembly.Flush(frames));
    std::vector<PacketPtr> packets;
    for (AssembledFrame& frame : frames) packets.push_back(std::move(frame.packet));
    return packets;
}

struct Layout {
    const char* name;
    SyntheticStream (*make)();
};

class FrameCutting : public ::testing::TestWithParam<Layout> {};

TEST_P(FrameCutting, CutsAndTimesAsFfmpegsParserWhateverThePieces) {
    const SyntheticStream stream = GetParam().make();
    for (size_t size : {0, 1, 2, 3, 5, 7, 188, 2048}) {
        SCOPED_TRACE("pieces of " + std::to_string(size) + " bytes");
        const std::vector<CutFrame> expected = FramesOfFfmpegsParser(Pieces(stream, size));
        std::vector<CutFrame> cut;
        for (const PacketPtr& frame : FramesOfAssembly(Pieces(stream, size)))
            cut.push_back({Bytes(frame->data, frame->data + frame->size), frame->pts, frame->dts, frame->pos});
        ASSERT_EQ(cut.size(), expected.size());
        for (size_t i = 0; i < cut.size(); ++i) EXPECT_EQ(cut[i], expected[i]) << "frame " << i;
    }
}

// Where pieces are stamped as a muxer stamps them, a frame takes the stamp
// of the piece its picture starts in, when it is the first to start there.
TEST(FrameStamps, ComeFromThePieceTheirPictureStartsIn) {
    for (const SyntheticStream& stream : {FramePictures(), FieldPairs()}) {
        for (size_t size : {3, 188, 2048}) {
            SCOPED_TRACE("pieces of " + std::to_string(size) + " bytes");
            std::vector<int64_t> expected, times;
            for (size_t i = 0; i < stream.frame_pictures.size(); ++i) {
                const bool first_in_piece =
                    i == 0 || stream.frame_pictures[i - 1] / size != stream.frame_pictures[i] / size;
                expected.push_back(first_in_piece ? 1000 + 3600 * int64_t(i) : AV_NOPTS_VALUE);
            }
            for (const PacketPtr& frame : FramesOfAssembly(Pieces(stream, size))) times.push_back(frame->pts);
            EXPECT_EQ(times, expected);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, FrameCutting,
                         ::testing::Values(Layout{"FramePictures", FramePictures},
                                           Layout{"FieldPairs", FieldPairs}, Layout{"Oddities", Oddities}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FrameCutting, HoldsNoMoreThanABoundedFrame) {
    MpegVideoFrames assembly;
    std::deque<AssembledFrame> frames;
    const int64_t piece_size = 1 << 20;
    int64_t held = 0;
    for (int64_t pushed = 0; pushed <= 2 * MpegVideoFrames::kMaxFrameBytes; pushed += piece_size) {
        PacketPtr piece(av_packet_alloc());
        ASSERT_EQ(av_new_packet(piece.get(), int(piece_size)), 0);
        std::fill_n(piece->data, piece_size, 0x5A);
        ASSERT_TRUE(assembly.Push(std::move(piece), frames));
        held = pushed + piece_size;
        for (const AssembledFrame& frame : frames) held -= frame.packet->size;
        EXPECT_LE(held, MpegVideoFrames::kMaxFrameBytes);
    }
    EXPECT_FALSE(frames.empty());
}

TEST(StartCodePrefix, FoundWhereverItLies) {
    for (size_t size : {3, 4, 17, 18, 19, 40, 100}) {
        for (size_t at = 0; at + 3 <= size; ++at) {
            Bytes data(size, 0xFF);
            data[at] = data[at + 1] = 0;
            data[at + 2] = 1;
            EXPECT_EQ(FindStartCodePrefix(data.data(), 0, size), at) << size << " " << at;
            EXPECT_EQ(FindStartCodePrefix(data.data(), at + 1, size), size);
        }
    }
    const Bytes zeros(64, 0);
    EXPECT_EQ(FindStartCodePrefix(zeros.data(), 0, zeros.size()), zeros.size());
}

// ---- Whole inputs, against av_read_frame with libavformat's parsers ----

struct ReadPacket {
    Bytes data;
    int64_t pts, dts, duration, pos;
    bool key;
    bool operator==(const ReadPacket&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ReadPacket& p) {
    return out << "{" << p.data.size() << " bytes, pts " << p.pts << ", dts " << p.dts << ", duration "
               << p.duration << ", pos " << p.pos << (p.key ? ", key}" : "}");
}

// Every stream's packets from the start, read with libavformat's parsers or
// assembled.
std::vector<std::vector<ReadPacket>> ReadAll(const std::string& path, bool assembled) {
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << path;
        return {};
    }
    const InputContextPtr input(ctx);
    EXPECT_GE(avformat_find_stream_info(ctx, nullptr), 0);
    // libavformat's reading from the start, as after a seek: the packets
    // that analysing the input left buffered were timed differently.
    std::unique_ptr<FrameAssembly> assembly = assembled ? FrameAssembly::Start(ctx) : nullptr;
    if (assembled && !assembly) ADD_FAILURE() << "the input does not suit frame assembly";
    if (!assembled) {
        EXPECT_GE(av_seek_frame(ctx, -1, 0, AVSEEK_FLAG_BYTE), 0);
    }
    std::vector<std::vector<ReadPacket>> streams(ctx->nb_streams);
    const PacketPtr packet(av_packet_alloc());
    for (;;) {
        const int code = assembly ? assembly->ReadFrame(packet.get()) : av_read_frame(ctx, packet.get());
        if (code == AVERROR(EAGAIN)) continue;
        if (code < 0) break;
        if (size_t(packet->stream_index) < streams.size())
            streams[size_t(packet->stream_index)].push_back(
                {Bytes(packet->data, packet->data + packet->size), packet->pts, packet->dts, packet->duration,
                 packet->pos, (packet->flags & AV_PKT_FLAG_KEY) != 0});
        av_packet_unref(packet.get());
    }
    return streams;
}

struct Input {
    const char* name;
    std::string (*make)();
};

class AssembledReading : public ::testing::TestWithParam<Input> {};

TEST_P(AssembledReading, GivesThePacketsOfLibavformatsParsers) {
    const std::string path = GetParam().make();
    ASSERT_FALSE(path.empty());
    const auto expected = ReadAll(path, false);
    const auto assembled = ReadAll(path, true);
    ASSERT_EQ(assembled.size(), expected.size());
    for (size_t s = 0; s < expected.size(); ++s) {
        SCOPED_TRACE("stream " + std::to_string(s));
        ASSERT_EQ(assembled[s].size(), expected[s].size());
        for (size_t i = 0; i < expected[s].size(); ++i)
            ASSERT_EQ(assembled[s][i], expected[s][i]) << "packet " << i;
    }
}

const char kMpeg2[] = " -c:v mpeg2video -g 12 -bf 2";
const char kMpeg2AndMp2[] = " -c:v mpeg2video -g 12 -bf 2 -c:a mp2";

std::string AssemblyFixture(const std::string& name, double seconds, const std::string& codecs,
                  const std::string& size = "320x240") {
    return Fixture("assembly_" + name, VideoSource(seconds, size) + " " + AudioSource(seconds) + codecs);
}

// A copy of the file at `path` with stretches of its bytes overwritten by a
// fixed sequence, as in a damaged recording.
std::string DamagedCopy(const std::string& path, const std::string& name) {
    return MadeFixture(name, "the damage", [&](const std::string& out, std::string* log) {
        std::ifstream in(path, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        if (bytes.size() < 10000) {
            *log = path + " is missing or too short";
            return false;
        }
        uint32_t seed = 7;
        const auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
        for (int stretch = 0; stretch < 30; ++stretch) {
            const size_t at = next() % (bytes.size() - 500), length = 1 + next() % 400;
            for (size_t k = 0; k < length; ++k) bytes[at + k] = char(next());
        }
        return bool(std::ofstream(out, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size())));
    });
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, AssembledReading,
    ::testing::Values(
        Input{"TsMpeg2Mp2", [] { return AssemblyFixture("mp2.ts", 2, std::string(kMpeg2) + " -c:a mp2"); }},
        Input{"PsMpeg2Mp2", [] { return AssemblyFixture("mp2.vob", 2, std::string(kMpeg2) + " -c:a mp2 -f vob"); }},
        Input{"PsMpeg1", [] { return AssemblyFixture("mpeg1.mpg", 2, " -c:v mpeg1video -g 12 -bf 2 -c:a mp2 -f mpeg"); }},
        Input{"TsInterlaced",
              [] { return AssemblyFixture("interlaced.ts", 2, std::string(kMpeg2) + " -flags +ilme+ildct -top 1 -c:a ac3"); }},
        Input{"TsFourAudioCodecs",
              [] {
                  return AssemblyFixture("audio.ts", 2,
                               std::string(kMpeg2) + " -map 0:v -map 1:a -map 1:a -map 1:a -map 1:a -c:a:0 mp2"
                                                     " -c:a:1 ac3 -c:a:2 aac -c:a:3 libmp3lame");
              }},
        // Intra frames beyond the transport stream demuxer's 200 KiB of a
        // PES packet: it hands each frame out in parts.
        Input{"TsFramesBeyondAPesPacket",
              [] { return AssemblyFixture("large.ts", 0.3, " -c:v mpeg2video -q:v 1 -g 1 -c:a mp2", "1920x1080"); }},
        Input{"GstTransportStream", GstTransportStream}, Input{"GstProgramStream", GstProgramStream},
        Input{"MplexVob", [] { return MjpegtoolsVob(true); }},
        Input{"MplexPulldown", MjpegtoolsPulldownProgramStream},
        // Damage: frames without a picture start code, stamps in the wrong
        // pieces, stray start codes.
        Input{"TsDamaged", [] { return DamagedCopy(AssemblyFixture("damage.ts", 8, kMpeg2AndMp2), "assembly_damaged.ts"); }},
        Input{"PsDamaged",
              [] { return DamagedCopy(AssemblyFixture("damage.vob", 8, std::string(kMpeg2AndMp2) + " -f vob"),
                                      "assembly_damaged.vob"); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Other inputs are read through libavformat's parsers, as before.
TEST(AssembledReading, LeavesOtherInputsToLibavformat) {
    for (const std::string& path :
         {Fixture("assembly_other.avi", VideoSource(1) + std::string(kMpeg2)),
          Fixture("assembly_other.mkv", VideoSource(1) + std::string(kMpeg2)),
          Fixture("assembly_h264.ts", VideoSource(1) + " -c:v libx264 -f mpegts")}) {
        AVFormatContext* ctx = nullptr;
        ASSERT_EQ(avformat_open_input(&ctx, path.c_str(), nullptr, nullptr), 0) << path;
        const InputContextPtr input(ctx);
        ASSERT_GE(avformat_find_stream_info(ctx, nullptr), 0);
        EXPECT_EQ(FrameAssembly::Start(ctx), nullptr) << path;
        EXPECT_EQ(ctx->flags & (AVFMT_FLAG_NOPARSE | AVFMT_FLAG_NOFILLIN), 0) << path;
    }
}

}  // namespace
}  // namespace kerf::test
