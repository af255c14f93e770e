// How far a kept stretch moves: by the video frames the host deleted before
// it, whatever the host's own times, and by the host's times without a grid.
#include <gtest/gtest.h>

#include "delete_interval_decider.h"
#include "interval_provider.h"
#include "stretch_shift.h"

namespace kerf::test {
namespace {

using kerfcut::CutList;
using kerfcut::Interval;

constexpr AVRational k25 = {25, 1};
constexpr AVRational kPsTicks = {1, 90000};

struct ShiftCase {
    const char* name;
    CutList cuts;
    AVRational rate;
    double t;                // a kept moment
    double expected_seconds;  // its stretch's shift
};

void PrintTo(const ShiftCase& c, std::ostream* os) { *os << c.name; }

const ShiftCase kCases[] = {
    // 1.13-2.31 holds the frames 1.16 .. 2.28: 29 frames, not 29.5.
    {"CutBetweenFramesCountsItsFrames", CutList::FromDeleted({{1.13, 2.31}}), k25, 2.4, -29 * 0.04},
    // Deletions of 11.75 and 11 frame periods: 12 and 11 frames.
    {"EveryCutCountsItsOwnFrames", CutList::FromDeleted({{1.3, 1.77}, {2.61, 3.05}}), k25, 3.2,
     -23 * 0.04},
    // A host that deletes whole frames gets its own shift back.
    {"FrameAlignedHostKeepsItsTimes",
     CutList::FromDeleted({{1.13, 2.31}}).AlignedTo({0.04, 0.0}), k25, 2.4, -29 * 0.04},
    {"BeforeTheFirstCutNothingMoves", CutList::FromDeleted({{1.13, 2.31}}), k25, 0.5, 0.0},
    // A cut shorter than a frame, between two frames, deletes none.
    {"CutBetweenTwoFramesDeletesNone", CutList::FromDeleted({{1.01, 1.03}}), k25, 1.2, 0.0},
    // Without a frame rate the host's own shift holds.
    {"NoGridTakesTheHostsShift", CutList::FromDeleted({{1.13, 2.31}}), {0, 1}, 2.4, -1.18},
};

class StretchShiftOf : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(StretchShiftOf, MovesByTheDeletedFrames) {
    const ShiftCase& c = GetParam();
    auto* host = new kerfcut::IntervalProvider(c.cuts, 10.0);
    DeleteIntervalDecider decider(host);
    StretchShifts shifts(&decider, c.rate, kPsTicks, 10.0);
    double new_time = 0.0;
    ASSERT_EQ(host->MapTime(c.t, &new_time), KERF_MAPTIME_KEEP);
    StretchShift shift;
    ASSERT_TRUE(shifts.Of(c.t, new_time, shift));
    EXPECT_NEAR(shift.Seconds(), c.expected_seconds, 1e-6);
    host->Release();
}

INSTANTIATE_TEST_SUITE_P(Table, StretchShiftOf, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Packets arrive in decoding order: a later stretch may be asked about
// before an earlier one, and each still gets its own frames.
TEST(StretchShifts, OrderOfQuestionsDoesNotMatter) {
    auto* host = new kerfcut::IntervalProvider(
        CutList::FromDeleted({{1.13, 2.31}, {3.05, 3.17}, {4.41, 5.66}}), 10.0);
    DeleteIntervalDecider decider(host);
    StretchShifts shifts(&decider, k25, kPsTicks, 10.0);
    const struct {
        double t;
        int frames;
    } questions[] = {{6.0, 29 + 3 + 31}, {2.5, 29}, {4.0, 29 + 3}, {0.2, 0}};
    for (const auto& q : questions) {
        double new_time = 0.0;
        ASSERT_EQ(host->MapTime(q.t, &new_time), KERF_MAPTIME_KEEP) << q.t;
        StretchShift shift;
        ASSERT_TRUE(shifts.Of(q.t, new_time, shift));
        EXPECT_NEAR(shift.Seconds(), -q.frames * 0.04, 1e-6) << q.t;
        EXPECT_EQ(shift.Ticks(kPsTicks), -q.frames * 3600) << q.t;
    }
    host->Release();
}

}  // namespace
}  // namespace kerf::test
