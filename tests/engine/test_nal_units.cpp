// NAL units of H.264 as x264 writes them: the fields a splice reads from an
// SPS, and sample descriptions that list a second encoder's sets; and the
// bits of a unit's payload, escaped and read again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "av_handles.h"
#include "nal_units.h"
#include "rbsp_bits.h"

namespace kerf::test {
namespace {

// x264's global header (start-code layout) for the given x264 parameters.
std::vector<uint8_t> X264Headers(const std::string& params) {
    const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
    if (!x264) return {};
    CodecContextPtr enc(avcodec_alloc_context3(x264));
    enc->width = 64;
    enc->height = 48;
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    enc->time_base = {1, 25};
    enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "x264-params", ("threads=1:" + params).c_str(), 0);
    const int rc = avcodec_open2(enc.get(), x264, &options);
    av_dict_free(&options);
    if (rc < 0) return {};
    return std::vector<uint8_t>(enc->extradata, enc->extradata + enc->extradata_size);
}

NalUnit UnitOfType(const std::vector<uint8_t>& bytes, int type, int length_size = 0) {
    for (const NalUnit& unit : SplitNalUnits(bytes.data(), bytes.size(), length_size))
        if (NalType(StartCodeSyntax::kH264, unit) == type) return unit;
    return {};
}

// An avcC listing one SPS and one PPS.
std::vector<uint8_t> AvcCOf(const NalUnit& sps, const NalUnit& pps) {
    std::vector<uint8_t> avcc = {1, sps.data[1], sps.data[2], sps.data[3], 0xFF, 0xE1};
    avcc.push_back(uint8_t(sps.size >> 8));
    avcc.push_back(uint8_t(sps.size));
    avcc.insert(avcc.end(), sps.data, sps.data + sps.size);
    avcc.insert(avcc.end(), {1, uint8_t(pps.size >> 8), uint8_t(pps.size)});
    avcc.insert(avcc.end(), pps.data, pps.data + pps.size);
    return avcc;
}

TEST(NalUnits, SpsIdAndReferencesAsX264WroteThem) {
    struct Case {
        const char* params;
        int id;
        int refs;
    };
    for (const Case& c : {Case{"sps-id=0:ref=3:bframes=0", 0, 3}, Case{"sps-id=21:ref=1:bframes=0", 21, 1},
                          Case{"sps-id=5:ref=4:bframes=3:b-pyramid=normal", 5, 4}}) {
        const std::vector<uint8_t> headers = X264Headers(c.params);
        ASSERT_FALSE(headers.empty()) << c.params;
        const NalUnit sps = UnitOfType(headers, h264::kSps);
        ASSERT_NE(sps.size, 0u) << c.params;
        EXPECT_EQ(H264SpsId(sps), c.id) << c.params;
        EXPECT_EQ(H264MaxRefFrames(sps), c.refs) << c.params;
    }
}

TEST(NalUnits, LengthLayoutKeepsTheUnits) {
    const std::vector<uint8_t> headers = X264Headers("sps-id=0");
    const std::vector<NalUnit> units = SplitNalUnits(headers.data(), headers.size(), 0);
    ASSERT_GE(units.size(), 2u);
    for (const int length_size : {2, 4}) {
        const std::vector<uint8_t> joined = JoinNalUnits(units, length_size);
        const std::vector<NalUnit> again = SplitNalUnits(joined.data(), joined.size(), length_size);
        ASSERT_EQ(again.size(), units.size()) << length_size;
        for (size_t i = 0; i < units.size(); ++i)
            EXPECT_EQ(std::vector<uint8_t>(again[i].data, again[i].data + again[i].size),
                      std::vector<uint8_t>(units[i].data, units[i].data + units[i].size));
    }
}

// The stream's sets and the encoder's side by side, each listed once
// however often the encoder is opened again.
TEST(NalUnits, SampleDescriptionListsTheEncodersSetsOnce) {
    const std::vector<uint8_t> stream = X264Headers("sps-id=0"), encoder = X264Headers("sps-id=16:ref=1");
    ASSERT_FALSE(stream.empty());
    ASSERT_FALSE(encoder.empty());
    const std::vector<uint8_t> avcc = AvcCOf(UnitOfType(stream, h264::kSps), UnitOfType(stream, h264::kPps));
    EXPECT_EQ(NalLengthSize(StartCodeSyntax::kH264, avcc.data(), int(avcc.size())), 4);
    const std::vector<uint8_t> both =
        AvcCWithMoreSets(avcc.data(), int(avcc.size()), encoder.data(), int(encoder.size()));
    const std::vector<uint8_t> again =
        AvcCWithMoreSets(both.data(), int(both.size()), encoder.data(), int(encoder.size()));
    EXPECT_EQ(again, both);
    std::vector<int> sps_ids;
    int pps_count = 0;
    for (const NalUnit& unit :
         SampleDescriptionUnits(StartCodeSyntax::kH264, both.data(), int(both.size()))) {
        if (NalType(StartCodeSyntax::kH264, unit) == h264::kSps) sps_ids.push_back(H264SpsId(unit));
        pps_count += NalType(StartCodeSyntax::kH264, unit) == h264::kPps;
    }
    EXPECT_EQ(sps_ids, (std::vector<int>{0, 16}));
    EXPECT_EQ(pps_count, 2);
    EXPECT_TRUE(AvcCWithMoreSets(encoder.data(), int(encoder.size()), stream.data(), int(stream.size())).empty())
        << "a description in start-code layout is no avcC";
}

// Payloads whose zero bytes need emulation prevention, or nearly do: each
// comes back from its unit as it was, and the unit holds no start code.
TEST(RbspBits, EscapedPayloadsReadBackAsTheyWere) {
    const std::vector<std::vector<uint8_t>> payloads = {
        {0x65, 0x00, 0x00, 0x00, 0x10},  // a start code's zeros
        {0x65, 0x00, 0x00, 0x01},        // a start code
        {0x65, 0x00, 0x00, 0x03, 0x00, 0x00, 0x02},
        {0x65, 0x00, 0x00, 0x04},  // needs none
        {0x65, 0x80, 0x00, 0x00},  // ends in zeros, as CABAC zero words do
    };
    for (const std::vector<uint8_t>& payload : payloads) {
        const std::vector<uint8_t> unit = EscapeRbsp(payload);
        for (size_t i = 0; i + 2 < unit.size(); ++i)
            EXPECT_FALSE(unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] <= 2) << "start code at " << i;
        EXPECT_NE(unit.back(), 0);
        EXPECT_EQ(Rbsp({unit.data(), unit.size()}), payload);
    }
}

// Exp-Golomb numbers and bits copied from any bit offset come back as
// written.
TEST(RbspBits, WrittenFieldsReadBack) {
    BitWriter writer;
    writer.Ue(0);
    writer.Ue(41);
    writer.Se(-7);
    writer.Se(12);
    writer.Bits(0x2D, 6);
    const std::vector<uint8_t> source = {0xA5, 0x3C, 0xFF, 0x01, 0x80};
    writer.CopyBits(source.data(), 3, 37);
    writer.Bit(1);
    BitReader reader(writer.Bytes().data(), writer.Bytes().size());
    EXPECT_EQ(reader.Ue(), 0);
    EXPECT_EQ(reader.Ue(), 41);
    EXPECT_EQ(reader.Se(), -7);
    EXPECT_EQ(reader.Se(), 12);
    EXPECT_EQ(reader.Bits(6), 0x2D);
    BitReader copied(source.data(), source.size(), 3);
    for (int bit = 3; bit < 37; ++bit) EXPECT_EQ(reader.Bit(), copied.Bit()) << "bit " << bit;
    EXPECT_EQ(reader.Bit(), 1);
    EXPECT_FALSE(reader.Failed());
}

}  // namespace
}  // namespace kerf::test
