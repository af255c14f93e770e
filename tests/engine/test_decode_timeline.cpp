// The decoding times of one output video stream (DecodeTimeline) at 25 fps
// in 90 kHz ticks (3600 a frame), packets in writing order: copied MPEG-2
// pictures reordered by one, then a re-encoded stretch in display order,
// then copying again from a key frame.
#include <gtest/gtest.h>

#include <vector>

#include "video_timeline.h"

namespace kerf::test {
namespace {

constexpr int64_t kFrame = 3600;

struct Written {
    int64_t pts;
    int64_t own_dts;  // the packet's dts before the rule
    int64_t dts;      // the dts the rule gives
};

void ExpectLine(DecodeTimeline::Rule rule, const std::vector<Written>& packets, int depth = 1) {
    DecodeTimeline line(rule, kFrame, depth);
    for (const Written& p : packets)
        EXPECT_EQ(line.Next(p.pts, p.own_dts), p.dts) << "packet of pts " << p.pts;
}

// Each dts is the pts of the picture shown one place earlier, so the seams
// between copied and re-encoded pictures need no nudge.
TEST(DecodeTimeline, ReorderedByOneAcrossBothSeams) {
    ExpectLine(DecodeTimeline::Rule::kReorderedByOne,
               {
                   {3600, 0, 0},             // I, copied: its own dts
                   {14400, 3600, 3600},      // P
                   {7200, 7200, 7200},       // B
                   {10800, 10800, 10800},    // B
                   {18000, AV_NOPTS_VALUE, 14400},  // re-encoded, in display order
                   {21600, AV_NOPTS_VALUE, 18000},
                   {25200, AV_NOPTS_VALUE, 21600},
                   {28800, 25200, 25200},    // I, copied again
                   {39600, 28800, 28800},    // P
                   {32400, 32400, 32400},    // B
                   {36000, 36000, 36000},    // B
               });
}

// Without a usable own dts the first packet is decoded one frame before
// it is shown.
TEST(DecodeTimeline, FirstPacketWithoutDtsStartsOneFrameEarly) {
    ExpectLine(DecodeTimeline::Rule::kReorderedByOne,
               {{3600, AV_NOPTS_VALUE, 0}, {14400, AV_NOPTS_VALUE, 3600}, {7200, AV_NOPTS_VALUE, 7200}});
}

// An H.264 B pyramid holds two pictures back (I P B b b, the middle B a
// reference): each dts is the pts of the picture shown two places earlier,
// through copied, re-encoded (in display order) and copied pictures again,
// with or without the packets' own dts.
TEST(DecodeTimeline, ReorderedByTwoAcrossBothSeams) {
    for (const bool own : {true, false}) {
        const auto dts_of = [own](int64_t dts) { return own ? dts : AV_NOPTS_VALUE; };
        ExpectLine(DecodeTimeline::Rule::kReorderedByOne,
                   {
                       {7200, dts_of(0), 0},           // I, copied
                       {21600, dts_of(3600), 3600},    // P
                       {14400, dts_of(7200), 7200},    // B, a reference
                       {10800, dts_of(10800), 10800},  // b
                       {18000, dts_of(14400), 14400},  // b
                       {25200, AV_NOPTS_VALUE, 18000},  // re-encoded, in display order
                       {28800, AV_NOPTS_VALUE, 21600},
                       {32400, dts_of(25200), 25200},  // IDR, copied again
                       {46800, dts_of(28800), 28800},  // P
                       {39600, dts_of(32400), 32400},  // B
                       {36000, dts_of(36000), 36000},  // b
                       {43200, dts_of(39600), 39600},  // b
                   },
                   2);
    }
}

TEST(DecodeTimeline, OwnDtsIsRaisedWhereItWouldNotRise) {
    ExpectLine(DecodeTimeline::Rule::kOwnDts,
               {{7200, 0, 0}, {3600, 0, 1}, {10800, 3600, 3600}});
}

}  // namespace
}  // namespace kerf::test
