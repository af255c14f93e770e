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

void ExpectLine(DecodeTimeline::Rule rule, const std::vector<Written>& packets) {
    DecodeTimeline line(rule, kFrame);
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

TEST(DecodeTimeline, OwnDtsIsRaisedWhereItWouldNotRise) {
    ExpectLine(DecodeTimeline::Rule::kOwnDts,
               {{7200, 0, 0}, {3600, 0, 1}, {10800, 3600, 3600}});
}

}  // namespace
}  // namespace kerf::test
