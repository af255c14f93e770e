// The rule table's rows hold together: a codec the cutter re-encodes can be
// found in packets, ordered and encoded; and the container rules pick the
// muxers the engine and kerfcut rely on.
#include <gtest/gtest.h>

#include <string>

#include "av_handles.h"
#include "media_rules.h"

namespace kerf::test {
namespace {

TEST(MediaRules, EveryReencodedCodecIsFoundInPacketsAndHasAnEncoder) {
    for (const VideoCodecRule& rule : kVideoCodecRules) {
        // Rows with another treatment are passed over, because the three checks below concern
        // codecs the cutter has to decode and encode. Each check names its codec and lets the loop
        // go on, so one run reports all incomplete rows.
        if (rule.treatment != VideoTreatment::kReencode) continue;
        const std::string name = avcodec_get_name(rule.codec);
        EXPECT_NE(rule.start_codes, StartCodeSyntax::kNone) << name;
        EXPECT_NE(rule.timeline, TimelineRule::kOwnDts) << name;
        EXPECT_NE(CutInEncoder(rule.codec), nullptr) << name;
    }
}

TEST(MediaRules, CodecsWithoutARowAreCopiedWhenIntraOnlyElseRefused) {
    // ProRes is intra-only, so any packet can be dropped without harming its neighbours, and
    // copying works without a row in the table.
    EXPECT_EQ(VideoCodecTreatment(AV_CODEC_ID_PRORES), VideoTreatment::kCopy);
    EXPECT_EQ(VideoCodecTreatment(AV_CODEC_ID_VP9), VideoTreatment::kRefuse);
    EXPECT_EQ(CutInEncoder(AV_CODEC_ID_VP9), nullptr);
    // The codec is the same one refused above; the second argument alone turns the answer from
    // refuse to copy.
    EXPECT_EQ(VideoStreamTreatment(AV_CODEC_ID_VP9, true), VideoTreatment::kCopy);
}

TEST(MediaRules, TimelineOfMpeg4DependsOnItsPictureDelay) {
    // Zero-initialising leaves video_delay at 0, which is the in-order case tested first. The same
    // struct is then changed step by step.
    AVCodecParameters codec{};
    codec.codec_id = AV_CODEC_ID_MPEG4;
    EXPECT_EQ(TimelineRuleOf(&codec), TimelineRule::kInOrder);
    EXPECT_FALSE(ReordersPictures(&codec));
    codec.video_delay = 1;
    EXPECT_EQ(TimelineRuleOf(&codec), TimelineRule::kReorderedByOne);
    EXPECT_TRUE(ReordersPictures(&codec));
    codec.video_delay = 2;
    EXPECT_EQ(ReorderDepthOf(&codec), 1) << "MPEG-4 holds back one picture whatever it signals";
    // video_delay is still 2 here, so this shows that a codec on its own DTS does not count as
    // reordering even with a delay signalled.
    codec.codec_id = AV_CODEC_ID_VP9;
    EXPECT_EQ(TimelineRuleOf(&codec), TimelineRule::kOwnDts);
    EXPECT_FALSE(ReordersPictures(&codec));
}

// H.264 and HEVC reorder as deep as the stream signals (B pyramids hold
// two pictures back), and in order without B pictures.
TEST(MediaRules, TimelineOfH264AndHevcFollowsTheirSignalledDelay) {
    for (const AVCodecID id : {AV_CODEC_ID_H264, AV_CODEC_ID_HEVC}) {
        // A fresh struct per codec puts the delay back to 0, so HEVC does not inherit the 2 set
        // for H.264.
        AVCodecParameters codec{};
        codec.codec_id = id;
        EXPECT_EQ(TimelineRuleOf(&codec), TimelineRule::kInOrder);
        codec.video_delay = 2;
        // A depth of two still yields kReorderedByOne. The rule tells that pictures are reordered;
        // how far has to be asked of ReorderDepthOf.
        EXPECT_EQ(TimelineRuleOf(&codec), TimelineRule::kReorderedByOne);
        EXPECT_EQ(ReorderDepthOf(&codec), 2);
        EXPECT_TRUE(CodesParameterSets(id));
    }
    EXPECT_FALSE(CodesParameterSets(AV_CODEC_ID_MPEG2VIDEO));
}

TEST(MediaRules, AudioConversionOnlyInTheMovFamily) {
    const AudioConversionRule* rule = FindAudioConversion(kMovFamily, AV_CODEC_ID_MP2);
    // Stops the test on null, since the next line reads through the pointer. Null is also the
    // normal answer for "no conversion", as the last two checks expect.
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->to, AV_CODEC_ID_MP3);
    EXPECT_EQ(FindAudioConversion("mpeg", AV_CODEC_ID_MP2), nullptr);
    EXPECT_EQ(FindAudioConversion(kMovFamily, AV_CODEC_ID_AAC), nullptr);
}

TEST(MediaRules, MuxerFamilies) {
    struct Case {
        const char* demuxer;
        const char* muxer;
        bool same;
    };
    const Case cases[] = {
        {"mpeg", "vob", true},       {"mpeg", "dvd", true},     {kMovFamily, "ipod", true},
        {kMovFamily, "f4v", true},   {"mpegts", "vob", false},  {"matroska,webm", "ipod", false},
        {"mpeg", "mpegts", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SameContainerFamily(c.demuxer, c.muxer), c.same) << c.demuxer << " " << c.muxer;
}

// Streams a muxer cannot write are left out; every muxer the table names
// exists.
TEST(MediaRules, StreamsTheOutputContainerCannotCarry) {
    for (const CarriedStreamsRule& rule : kCarriedStreamsRules) {
        for (const char* muxer : rule.muxers) {
            // A rule's muxer array may have null entries, which are skipped rather than looked up.
            if (!muxer) continue;
            EXPECT_NE(av_guess_format(muxer, nullptr, nullptr), nullptr) << muxer;
        }
    }
    struct Case {
        const char* muxer;
        AVMediaType type;
        bool left_out;
    };
    const Case cases[] = {
        {"vob", AVMEDIA_TYPE_DATA, true},        {"mpeg", AVMEDIA_TYPE_DATA, true},
        {"vob", AVMEDIA_TYPE_SUBTITLE, false},   {"vob", AVMEDIA_TYPE_AUDIO, false},
        {"matroska", AVMEDIA_TYPE_DATA, true},   {"matroska", AVMEDIA_TYPE_ATTACHMENT, false},
        {"mpegts", AVMEDIA_TYPE_DATA, false},    {"avi", AVMEDIA_TYPE_VIDEO, false},
    };
    // An empty reason means the stream is carried. For vob with data the text is non-empty, so
    // empty() is false and matches !left_out, also false.
    for (const Case& c : cases)
        EXPECT_EQ(WhyLeftOut(av_guess_format(c.muxer, nullptr, nullptr), c.type).empty(), !c.left_out)
            << c.muxer << " " << av_get_media_type_string(c.type);
    EXPECT_EQ(WhyLeftOut(av_guess_format("vob", nullptr, nullptr), AVMEDIA_TYPE_DATA),
              "the vob container cannot carry data streams");
}

TEST(MediaRules, EveryReadingFilterExists) {
    for (const ReadingFilterRule& rule : kReadingFilterRules)
        EXPECT_NE(av_bsf_get_by_name(rule.filter), nullptr) << rule.filter;
    // A codec without a reading filter gets null, not an empty name, so callers must test the
    // pointer.
    EXPECT_EQ(ReadingFilterOf(AV_CODEC_ID_MPEG2VIDEO), nullptr);
}

}  // namespace
}  // namespace kerf::test
