// SetupOutputStream on codec contexts built by hand: the time-base,
// frame-size, bit-rate, tag and flag rules, and which streams get codecs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media_rules.h"
#include "output_stream.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace {

using kerf::CodecContextPtr;

// Compared byte for byte with both contexts after the call, so a setup that shares the buffer,
// moves it out of the input, or lets an opened encoder overwrite it makes the test fail.
const std::vector<uint8_t> kExtradata = {0x00, 0x00, 0x01, 0xb5, 0x42};
// Set on each input context by MakeInput. It is not 0 and differs from kPresetTag, so the tag
// found in the output shows which of the two it came from.
const uint32_t kInputTag = MKTAG('i', 'n', 'p', 't');
const uint32_t kPresetTag = MKTAG('o', 'w', 'n', ' ');
// Default for an expected time base. A case that forgets to set out_time_base is checked against
// 0/0 and fails when setup gives a real one.
constexpr AVRational kNone{0, 0};

// One row of the table: an input, what the output context already holds, and the expected outcome.
// The builders below fill the first six members by position and the rest by name, so those six
// must keep their order. The defaults describe a stream that is copied with the input's codec, bit
// rate and tag.
struct SetupCase {
    const char* label;
    // The input stream.
    AVMediaType type;
    AVCodecID codec_id;
    AVRational codec_time_base;
    AVRational stream_time_base;
    bool mov_family;
    int frame_size = 0;
    int64_t bit_rate = 0;
    // Given to both contexts before the call, so the occupancy rule sees the same buffer size
    // whichever one it reads.
    int rc_buffer_size = 0;
    int rc_initial_buffer_occupancy = 0;  // already in the output context
    uint32_t output_tag = 0;              // already in the output context
    // What SetupOutputStream must give.
    int32_t result = kerf::kSetupCopyOnly;
    AVCodecID out_codec_id = AV_CODEC_ID_NONE;  // NONE: the input's
    AVRational out_time_base = kNone;
    int out_frame_size = 0;
    int64_t out_bit_rate = -1;  // -1: the input's
    int out_occupancy = 0;
    // Wider than the 32-bit tag so that -1 cannot be mistaken for a real tag. 0 is a real
    // expectation here: the MP3 rows use it to say the tag was cleared.
    int64_t out_tag = -1;  // -1: the preset tag, else the input's
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SetupCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const SetupCase& c, std::ostream* os) { *os << c.label; }

// Subtitles are expected to be copied and get no codec, which leaves the time base as the one
// result that varies between these rows. The bit rate is not 0, so copying it is really tested.
SetupCase Subtitle(const char* label, AVRational codec_tb, AVRational stream_tb,
                   AVRational expected_tb) {
    SetupCase c{label, AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_ASS, codec_tb, stream_tb, false};
    c.bit_rate = 1000;
    c.out_time_base = expected_tb;
    return c;
}

// Audio at 48 kHz. The MP3 encoder fixes its own frame size on opening.
SetupCase Audio(const char* label, AVCodecID id, bool mov_family, int frame_size,
                int64_t bit_rate, int expected_frame_size, int32_t result = kerf::kSetupCopyOnly,
                AVCodecID expected_id = AV_CODEC_ID_NONE, int64_t expected_bit_rate = -1) {
    // The codec's period of 1/48000 s is longer than the 1/90000 s stream tick, so each audio row
    // expects 1/48000, by the same rule as the first subtitle row.
    SetupCase c{label, AVMEDIA_TYPE_AUDIO, id, {1, 48000}, {1, 90000}, mov_family};
    c.frame_size = frame_size;
    c.bit_rate = bit_rate;
    c.result = result;
    c.out_codec_id = expected_id;
    c.out_time_base = {1, 48000};
    c.out_frame_size = expected_frame_size;
    c.out_bit_rate = expected_bit_rate;
    // Without this line the row would fall back to -1 and expect kInputTag to survive the change
    // of codec.
    if (expected_id == AV_CODEC_ID_MP3) c.out_tag = 0;  // the input's tag names MP2
    return c;
}

// Indeo 3 is an inter codec other than MPEG-1/2/4: the video fields are
// set, then it is refused.
SetupCase Indeo(const char* label, int rc_buffer_size, int occupancy, int expected) {
    // Both time bases are 1/25, so the time-base rule cannot affect the result, and the rows
    // differ in the buffer fields alone.
    SetupCase c{label, AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_INDEO3, {1, 25}, {1, 25}, false};
    c.rc_buffer_size = rc_buffer_size;
    c.rc_initial_buffer_occupancy = occupancy;
    // AppliesTheRules goes on to check the output fields after a refusal. These rows therefore
    // also require the fields to be filled in before setup gives up.
    c.result = kerf::kSetupFailed;
    c.out_time_base = {1, 25};
    // An unset occupancy becomes three quarters of the buffer, rounded down: 1000 gives 750, and
    // 1001 gives 750.75, hence 750 again. A value already set, such as 123, stays, and without a
    // buffer the result is 0.
    c.out_occupancy = expected;
    return c;
}

// The output must show the same 2 Mbit/s whether the stream is copied, re-encoded or refused. No
// buffer size is set, so the expected occupancy stays at its default of 0.
SetupCase Video(const char* label, AVCodecID id, AVRational codec_tb, AVRational stream_tb,
                bool mov_family, int32_t result, AVRational expected_tb) {
    SetupCase c{label, AVMEDIA_TYPE_VIDEO, id, codec_tb, stream_tb, mov_family};
    c.bit_rate = 2000000;
    c.result = result;
    c.out_time_base = expected_tb;
    return c;
}

std::vector<SetupCase> SetupCases() {
    // The subtitle rows mark the limits of the time-base rule. The codec's 1/25 replaces a 1/90000
    // clock, but a 1/1000 clock stays, as it is not below the threshold. A codec time base that is
    // equal, finer or 0/0 never wins, and 1/10 does not displace 1/25, which is already coarse.
    std::vector<SetupCase> cases = {
        // The time-base rule, seen on streams that are only copied.
        Subtitle("CodecPeriodBeatsFineStreamClock", {1, 25}, {1, 90000}, {1, 25}),
        Subtitle("MillisecondClockIsNotBelowThreshold", {1, 25}, {1, 1000}, {1, 1000}),
        Subtitle("EqualTimeBasesGiveStreamTimeBase", {1, 90000}, {1, 90000}, {1, 90000}),
        Subtitle("UndefinedCodecTimeBaseGivesStreamTimeBase", {0, 0}, {1, 90000}, {1, 90000}),
        Subtitle("FinerCodecTimeBaseGivesStreamTimeBase", {1, 180000}, {1, 90000}, {1, 90000}),
        Subtitle("CoarseStreamTimeBaseIsKept", {1, 10}, {1, 25}, {1, 25}),
        // Frame sizes and the MP2 conversion.
        Audio("Mp2GetsDefaultFrameSize", AV_CODEC_ID_MP2, false, 0, 192000, 1152),
        Audio("AmrNbGetsDefaultFrameSize", AV_CODEC_ID_AMR_NB, false, 0, 12200, 160),
        Audio("OtherAudioKeepsZeroFrameSize", AV_CODEC_ID_AC3, true, 0, 384000, 0),
        Audio("Mp2KeepsItsFrameSize", AV_CODEC_ID_MP2, false, 576, 64000, 576),
        Audio("Mp2InMovBecomesMp3", AV_CODEC_ID_MP2, true, 0, 192000, 1152,
              kerf::kSetupReencode, AV_CODEC_ID_MP3),
        Audio("Mp2InMovWithoutBitRateGets128kbit", AV_CODEC_ID_MP2, true, 0, 0, 1152,
              kerf::kSetupReencode, AV_CODEC_ID_MP3, 128000),
        // Video fields that do not depend on an encoder.
        Indeo("OccupancyStaysZeroWithoutBuffer", 0, 0, 0),
        Indeo("OccupancyIsThreeQuartersOfBuffer", 1000, 0, 750),
        Indeo("OccupancyTruncates", 1001, 0, 750),
        Indeo("OccupancyAlreadySetIsKept", 1000, 123, 123),
        // Video: refused, or re-encoded with its frame period as time base.
        Video("Vp9IsRefused", AV_CODEC_ID_VP9, {1, 25}, {1, 90000}, false, kerf::kSetupFailed,
              {1, 25}),
        Video("Vp9InMovIsRefused", AV_CODEC_ID_VP9, {1, 25}, {1, 12800}, true,
              kerf::kSetupFailed, {1, 25}),
        Video("Av1IsRefused", AV_CODEC_ID_AV1, {1, 25}, {1, 90000}, false, kerf::kSetupFailed,
              {1, 25}),
        // Intra-only video is copied, and keeps the stream's clock.
        Video("MjpegIsCopied", AV_CODEC_ID_MJPEG, {1, 25}, {1, 1000}, false,
              kerf::kSetupCopyOnly, {1, 1000}),
        Video("DvIsCopied", AV_CODEC_ID_DVVIDEO, {1, 25}, {1, 90000}, false,
              kerf::kSetupCopyOnly, {1, 25}),
        Video("Mpeg2WithStreamClock", AV_CODEC_ID_MPEG2VIDEO, {1, 25}, {1, 90000}, false,
              kerf::kSetupReencode, {1, 25}),
        Video("Mpeg1NtscFramePeriod", AV_CODEC_ID_MPEG1VIDEO, {1001, 30000}, {1, 90000}, false,
              kerf::kSetupReencode, {1001, 30000}),
        // A 1/1000 clock is not below the threshold, but no frame period.
        Video("Mpeg4WithMillisecondClockUsesFramePeriod", AV_CODEC_ID_MPEG4, {1, 25}, {1, 1000},
              false, kerf::kSetupReencode, {1, 25}),
        Video("Mpeg2WithMillisecondClockUsesFramePeriod", AV_CODEC_ID_MPEG2VIDEO, {1, 25},
              {1, 1000}, false, kerf::kSetupReencode, {1, 25}),
        Video("Mpeg4InMovWithFramePeriodClock", AV_CODEC_ID_MPEG4, {1, 25}, {1, 25}, true,
              kerf::kSetupReencode, {1, 25}),
    };
    // The one row whose output context already has a tag. The two time bases are equal, so a
    // failure here points to the tag rule.
    SetupCase own_tag = Subtitle("PresetTagIsKept", {1, 25}, {1, 25}, {1, 25});
    own_tag.output_tag = kPresetTag;
    cases.push_back(own_tag);
    return cases;
}

// The context owns this buffer and avcodec_free_context frees it with av_free, so it must come
// from FFmpeg's allocator. FFmpeg's readers may run past the end, hence the zeroed padding, which
// extradata_size must not count.
void SetExtradata(AVCodecContext* ctx) {
    ctx->extradata =
        static_cast<uint8_t*>(av_mallocz(kExtradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(ctx->extradata, kExtradata.data(), kExtradata.size());
    ctx->extradata_size = int(kExtradata.size());
}

// An input context as Open makes it from a stream's parameters.
CodecContextPtr MakeInput(const SetupCase& c) {
    // Allocated without a codec, so the context starts closed and codec_id is set by hand. Setup
    // has to find and open the decoder itself where one is needed.
    CodecContextPtr in(avcodec_alloc_context3(nullptr));
    in->codec_type = c.type;
    in->codec_id = c.codec_id;
    in->codec_tag = kInputTag;
    in->time_base = c.codec_time_base;
    in->bit_rate = c.bit_rate;
    in->rc_buffer_size = c.rc_buffer_size;
    SetExtradata(in.get());
    if (c.type == AVMEDIA_TYPE_AUDIO) {
        in->sample_rate = 48000;
        av_channel_layout_default(&in->ch_layout, 2);
        in->frame_size = c.frame_size;
        // This and the next value differ from the defaults of a fresh context, so finding them in
        // the output proves that they were copied.
        in->block_align = 384;
        in->bits_per_coded_sample = 4;
        in->sample_fmt = AV_SAMPLE_FMT_S16P;
    } else if (c.type == AVMEDIA_TYPE_VIDEO) {
        // An encoder refuses to open without a picture size and a pixel format, so the re-encoding
        // rows depend on these three fields.
        in->width = 320;
        in->height = 240;
        in->pix_fmt = AV_PIX_FMT_YUV420P;
    }
    return in;
}

class Setup : public testing::TestWithParam<SetupCase> {};

TEST_P(Setup, AppliesTheRules) {
    const SetupCase& c = GetParam();
    CodecContextPtr in = MakeInput(c);
    CodecContextPtr out(avcodec_alloc_context3(nullptr));
    out->codec_tag = c.output_tag;
    out->rc_buffer_size = c.rc_buffer_size;
    out->rc_initial_buffer_occupancy = c.rc_initial_buffer_occupancy;
    // Starts at a value setup must change. A fresh context already holds FF_COMPLIANCE_NORMAL, so
    // the check below would otherwise pass even if setup never touched the field.
    out->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;

    // The stream's time base goes in as its own argument, since a codec context holds just the
    // codec's. The last argument decides the MP2 rows: with kMovFamily they turn into MP3, without
    // it they are copied.
    const int32_t result =
        kerf::SetupOutputStream(out.get(), in.get(), c.stream_time_base,
                                c.mov_family ? kerf::kMovFamily : "");

    EXPECT_EQ(result, c.result);
    EXPECT_EQ(out->codec_type, c.type);
    EXPECT_EQ(out->codec_id, c.out_codec_id == AV_CODEC_ID_NONE ? c.codec_id : c.out_codec_id);
    // A tag already in the output wins over the input's. The row's out_tag, when not -1, overrides
    // both.
    const uint32_t kept_tag = c.output_tag ? c.output_tag : kInputTag;
    EXPECT_EQ(out->codec_tag, c.out_tag == -1 ? kept_tag : uint32_t(c.out_tag));
    EXPECT_EQ(out->bit_rate, c.out_bit_rate == -1 ? c.bit_rate : c.out_bit_rate);
    EXPECT_EQ(out->time_base.num, c.out_time_base.num);
    EXPECT_EQ(out->time_base.den, c.out_time_base.den);
    EXPECT_EQ(out->strict_std_compliance, FF_COMPLIANCE_NORMAL);
    // The output has its own copy of the input's bytes.
    ASSERT_EQ(out->extradata_size, int(kExtradata.size()));
    // Two contexts sharing one buffer would each free it on destruction.
    EXPECT_NE(out->extradata, in->extradata);
    EXPECT_EQ(std::memcmp(out->extradata, kExtradata.data(), kExtradata.size()), 0);
    // Checked after the codecs may have been opened, so opening the decoder must leave the input's
    // bytes alone as well.
    EXPECT_EQ(std::memcmp(in->extradata, kExtradata.data(), kExtradata.size()), 0);
    if (c.type == AVMEDIA_TYPE_AUDIO) {
        EXPECT_EQ(out->frame_size, c.out_frame_size);
        EXPECT_EQ(out->sample_rate, 48000);
        EXPECT_EQ(out->ch_layout.nb_channels, 2);
        EXPECT_EQ(out->block_align, 384);
        EXPECT_EQ(out->bits_per_coded_sample, 4);
    }
    if (c.type == AVMEDIA_TYPE_VIDEO) {
        EXPECT_EQ(out->rc_initial_buffer_occupancy, c.out_occupancy);
    }
    // Codecs are open exactly for re-encodable streams.
    EXPECT_EQ(avcodec_is_open(out.get()) != 0, result == kerf::kSetupReencode);
    EXPECT_EQ(avcodec_is_open(in.get()) != 0, result == kerf::kSetupReencode);
}

// The label becomes part of the test name, so it must be unique and made of letters, digits and
// underscores, or GoogleTest rejects the suite.
INSTANTIATE_TEST_SUITE_P(Cases, Setup, testing::ValuesIn(SetupCases()),
                         [](const testing::TestParamInfo<SetupCase>& info) {
                             return std::string(info.param.label);
                         });

// ---- The re-encoding settings of a video encoder ----

TEST(SetupVideo, CopiesPictureFieldsBeforeTheCodecLookup) {
    // Indeo 3 is refused, so no encoder is ever opened and every value checked below was written
    // by setup itself.
    SetupCase c{"", AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_INDEO3, {1, 25}, {1, 25}, false};
    CodecContextPtr in = MakeInput(c);
    in->has_b_frames = 2;
    in->sample_aspect_ratio = {16, 15};
    CodecContextPtr out(avcodec_alloc_context3(nullptr));
    // Set before the call to show that setup adds its own flags to those present instead of
    // overwriting them.
    out->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    ASSERT_EQ(kerf::SetupOutputStream(out.get(), in.get(), {1, 25}, ""), kerf::kSetupFailed);
    EXPECT_EQ(out->width, 320);
    EXPECT_EQ(out->height, 240);
    EXPECT_EQ(out->pix_fmt, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(out->has_b_frames, 2);
    EXPECT_EQ(av_cmp_q(out->sample_aspect_ratio, AVRational{16, 15}), 0);
    EXPECT_TRUE(out->flags & AV_CODEC_FLAG_GLOBAL_HEADER);
    EXPECT_TRUE(out->flags & AV_CODEC_FLAG_QSCALE);
    // FFmpeg states quality in lambda units, 118 (FF_QP2LAMBDA) to one quantiser step, so 8 * 118
    // = 944 agrees with the fixed quantiser of 8 in qmin and qmax.
    EXPECT_EQ(out->global_quality, 944);
    EXPECT_EQ(out->qmin, 8);
    EXPECT_EQ(out->qmax, 8);
    EXPECT_EQ(out->max_qdiff, 3);
    EXPECT_EQ(out->thread_count, 1);
    EXPECT_EQ(out->intra_dc_precision, 0);
}

// Pictures re-encoded into an interlaced stream stay interlaced where the
// encoder can code fields.
TEST(SetupVideo, InterlacedInputGetsInterlacedCoding) {
    struct Row {
        AVCodecID codec_id;
        AVFieldOrder order;
        bool interlaced_coding;
    };
    // The field order must reach the output in each row, but the two interlacing flags depend on
    // the codec too: MPEG-1 keeps AV_FIELD_TT and still gets neither flag.
    const Row rows[] = {
        {AV_CODEC_ID_MPEG2VIDEO, AV_FIELD_TT, true},
        {AV_CODEC_ID_MPEG2VIDEO, AV_FIELD_BB, true},
        {AV_CODEC_ID_MPEG4, AV_FIELD_TB, true},
        {AV_CODEC_ID_MPEG2VIDEO, AV_FIELD_PROGRESSIVE, false},
        {AV_CODEC_ID_MPEG2VIDEO, AV_FIELD_UNKNOWN, false},
        {AV_CODEC_ID_MPEG1VIDEO, AV_FIELD_TT, false},  // MPEG-1 has no fields
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(avcodec_get_name(row.codec_id)) + " field order " +
                     std::to_string(int(row.order)));
        SetupCase c{"", AVMEDIA_TYPE_VIDEO, row.codec_id, {1, 25}, {1, 90000}, false};
        CodecContextPtr in = MakeInput(c);
        in->field_order = row.order;
        in->color_range = AVCOL_RANGE_MPEG;
        in->chroma_sample_location = AVCHROMA_LOC_LEFT;
        CodecContextPtr out(avcodec_alloc_context3(nullptr));
        // EXPECT and not ASSERT, so that one failing row does not hide the results of the rows
        // after it.
        EXPECT_EQ(kerf::SetupOutputStream(out.get(), in.get(), {1, 90000}, ""),
                  kerf::kSetupReencode);
        EXPECT_EQ(out->field_order, row.order);
        EXPECT_EQ(out->color_range, AVCOL_RANGE_MPEG);
        EXPECT_EQ(out->chroma_sample_location, AVCHROMA_LOC_LEFT);
        EXPECT_EQ((out->flags & AV_CODEC_FLAG_INTERLACED_DCT) != 0, row.interlaced_coding);
        EXPECT_EQ((out->flags & AV_CODEC_FLAG_INTERLACED_ME) != 0, row.interlaced_coding);
    }
}

TEST(SetupVideo, OpensMpeg4WithGlobalHeaderAndTheQuantiserSettings) {
    SetupCase c{"", AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_MPEG4, {1, 25}, {1, 12800}, true};
    CodecContextPtr in = MakeInput(c);
    CodecContextPtr out(avcodec_alloc_context3(nullptr));
    // Asks the encoder to put its headers into extradata when it opens. That is what makes the
    // extradata check at the end of this test meaningful.
    out->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    ASSERT_EQ(kerf::SetupOutputStream(out.get(), in.get(), {1, 12800}, kerf::kMovFamily),
              kerf::kSetupReencode);
    // The codec pointers are set once the contexts are open, so the ASSERT above must come first:
    // after a refusal these lines would follow a null pointer.
    EXPECT_EQ(out->codec->id, AV_CODEC_ID_MPEG4);
    EXPECT_TRUE(av_codec_is_encoder(out->codec));
    EXPECT_TRUE(av_codec_is_decoder(in->codec));
    EXPECT_TRUE(out->flags & AV_CODEC_FLAG_GLOBAL_HEADER);
    EXPECT_TRUE(out->flags & AV_CODEC_FLAG_QSCALE);
    EXPECT_EQ(out->qmin, 8);
    EXPECT_EQ(out->qmax, 8);
    uint8_t* rc_eq = nullptr;
    // rc_eq is looked up with AV_OPT_SEARCH_CHILDREN because it belongs to the encoder's private
    // options, not to the codec context. av_opt_get returns a newly allocated string, which the
    // caller must free.
    ASSERT_GE(av_opt_get(out.get(), "rc_eq", AV_OPT_SEARCH_CHILDREN, &rc_eq), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(rc_eq), "tex^qComp");
    av_free(rc_eq);
    // The encoder's own global header does not replace the input's bytes,
    // which the copied packets need.
    ASSERT_EQ(out->extradata_size, int(kExtradata.size()));
    EXPECT_EQ(std::memcmp(out->extradata, kExtradata.data(), kExtradata.size()), 0);
}

// Cover art is one still picture: copied whatever its codec. And no
// codecs are ever opened for video that is only copied, also not by the
// reopen at a cut-in.
TEST(SetupVideo, StillPicturesAndIntraOnlyVideoGetNoCodecs) {
    // PNG is a codec that setup refuses as ordinary video, so the two rounds of the loop differ by
    // the attached_picture argument alone: true gives a copy, false a refusal.
    SetupCase c{"", AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_PNG, {1, 25}, {1, 90000}, false};
    for (const bool attached_picture : {true, false}) {
        CodecContextPtr in = MakeInput(c);
        CodecContextPtr out(avcodec_alloc_context3(nullptr));
        EXPECT_EQ(kerf::SetupOutputStream(out.get(), in.get(), {1, 90000}, "", attached_picture),
                  attached_picture ? kerf::kSetupCopyOnly : kerf::kSetupFailed);
    }
    c.codec_id = AV_CODEC_ID_MJPEG;
    CodecContextPtr in = MakeInput(c);
    CodecContextPtr out(avcodec_alloc_context3(nullptr));
    ASSERT_EQ(kerf::SetupOutputStream(out.get(), in.get(), {1, 90000}, ""),
              kerf::kSetupCopyOnly);
    // Opening codecs for a copied stream must be refused and must leave both contexts closed, even
    // though setup itself succeeded just before.
    EXPECT_EQ(kerf::OpenStreamCodecs(out.get(), in.get()), kerf::kSetupFailed);
    EXPECT_FALSE(avcodec_is_open(out.get()));
    EXPECT_FALSE(avcodec_is_open(in.get()));
}

TEST(SetupAudio, Mp3EncoderGetsASampleFormatItTakes) {
    // Just the input half of this case is used, by MakeInput; the expected values are ignored. The
    // bit rate of 0 leads to the 128000 checked at the end.
    SetupCase c = Audio("", AV_CODEC_ID_MP2, true, 1152, 0, 1152);
    CodecContextPtr in = MakeInput(c);
    CodecContextPtr out(avcodec_alloc_context3(nullptr));
    ASSERT_EQ(kerf::SetupOutputStream(out.get(), in.get(), {1, 48000}, kerf::kMovFamily),
              kerf::kSetupReencode);
    // The input's planar 16-bit format must carry over unchanged, along with the rate and the
    // channels, since the encoder is opened with them.
    EXPECT_EQ(out->sample_fmt, AV_SAMPLE_FMT_S16P);
    EXPECT_EQ(out->sample_rate, 48000);
    EXPECT_EQ(out->ch_layout.nb_channels, 2);
    EXPECT_EQ(out->bit_rate, 128000);
}

}  // namespace
