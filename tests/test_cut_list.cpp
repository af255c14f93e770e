// The kerfcut host's cut list: time syntax, ranges, merging, EDL files and
// the keep/delete/finished answers it gives the component.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "cut_list.h"
#include "media_fixtures.h"

namespace kerfcut {
namespace {

TEST(CutListTime, Syntax) {
    const struct {
        const char* text;
        double seconds;  // NAN: refused
    } cases[] = {
        {"12.5", 12.5},   {"0", 0},           {"01:30", 90},     {"1:02:03.5", 3723.5},
        {"", NAN},        {"-3", NAN},        {"1:60", NAN},     {"1.5:10", NAN},
        {"1:2:3:4", NAN}, {"12s", NAN},       {"1:", NAN},       {"inf", NAN},
    };
    for (const auto& c : cases) {
        const auto parsed = ParseTime(c.text);
        if (std::isnan(c.seconds)) {
            EXPECT_FALSE(parsed) << c.text;
        } else {
            ASSERT_TRUE(parsed) << c.text;
            EXPECT_DOUBLE_EQ(*parsed, c.seconds) << c.text;
        }
    }
}

TEST(CutListTime, Ranges) {
    auto r = ParseRange("10-20.5");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->start, 10);
    EXPECT_EQ(r->end, 20.5);
    r = ParseRange("00:01:00-");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->start, 60);
    EXPECT_TRUE(std::isinf(r->end));
    for (const char* bad : {"20-10", "5-5", "-10", "abc", "10"}) EXPECT_FALSE(ParseRange(bad)) << bad;
}

struct MapCase {
    double t;
    Decision decision;
    double new_time;
};

void ExpectMaps(const CutList& list, std::initializer_list<MapCase> cases) {
    for (const auto& c : cases) {
        double new_time = -1;
        EXPECT_EQ(list.Map(c.t, new_time), c.decision) << "t=" << c.t;
        if (c.decision == Decision::kKeep) {
            EXPECT_DOUBLE_EQ(new_time, c.new_time) << "t=" << c.t;
        }
    }
}

TEST(CutListMap, DeletedIntervalsAreMergedAndShiftLaterTimes) {
    // Unsorted and overlapping: [10, 25) and [40, 50) remain.
    const auto list = CutList::FromDeleted({{20, 25}, {10, 22}, {40, 50}});
    ExpectMaps(list, {{-0.02, Decision::kKeep, -0.02},
                      {5, Decision::kKeep, 5},
                      {10, Decision::kDelete, 0},
                      {24.99, Decision::kDelete, 0},
                      {25, Decision::kKeep, 10},
                      {45, Decision::kDelete, 0},
                      {60, Decision::kKeep, 35}});
    ASSERT_EQ(list.Kept().size(), 3u);
    EXPECT_DOUBLE_EQ(list.KeptLength(100), 75);
}

TEST(CutListMap, CutFromTheStartAlsoTakesEarlierMoments) {
    const auto list = CutList::FromDeleted({{0, 10}});
    ExpectMaps(list, {{-0.01, Decision::kDelete, 0}, {10, Decision::kKeep, 0}});
}

TEST(CutListMap, OpenEndFinishesTheStream) {
    const auto list = CutList::FromDeleted({{30, INFINITY}});
    ExpectMaps(list, {{29.9, Decision::kKeep, 29.9},
                      {30, Decision::kDelete, 0},
                      {30 + kFinishMargin, Decision::kFinished, 0}});
}

TEST(CutListMap, KeepModeKeepsOnlyTheGivenIntervals) {
    const auto list = CutList::FromKept({{50, 60}, {10, 20}, {15, 30}});
    ExpectMaps(list, {{5, Decision::kDelete, 0},
                      {10, Decision::kKeep, 0},
                      {29, Decision::kKeep, 19},
                      {40, Decision::kDelete, 0},
                      {55, Decision::kKeep, 25},
                      {60, Decision::kDelete, 0},
                      {61, Decision::kFinished, 0}});
}

TEST(CutListEdl, ReadsDeleteTypesAndSkipsComments) {
    const std::string path = kerf::test::TempDir() + "/cutlist.edl";
    std::ofstream(path) << "# commercials\n10.0 20.5 0\n\n30 40 1  # a scene marker\n"
                           "50 01:00 3\n70 80\n";
    std::vector<Interval> deleted;
    std::string error;
    ASSERT_TRUE(ReadEdl(path, deleted, error)) << error;
    ASSERT_EQ(deleted.size(), 3u);
    EXPECT_EQ(deleted[0].end, 20.5);
    EXPECT_EQ(deleted[1].start, 50);
    EXPECT_EQ(deleted[1].end, 60);
    EXPECT_EQ(deleted[2].start, 70);

    std::ofstream(path) << "10 20 0\nbogus line\n";
    EXPECT_FALSE(ReadEdl(path, deleted, error));
    EXPECT_NE(error.find(":2:"), std::string::npos) << error;
    EXPECT_FALSE(ReadEdl(path + ".missing", deleted, error));
}

}  // namespace
}  // namespace kerfcut
