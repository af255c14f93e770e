#include "timeline_judge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "cut_driver.h"
#include "media_check.h"
#include "picture_times.h"

namespace kerf::test {

void JudgeTimeline(const std::string& input, const std::string& output,
                   const std::vector<kerfcut::Interval>& cuts, double seconds_per_frame) {
    EXPECT_EQ(DecodeErrors(output), "");

    // The pictures the source shows outside the cuts, by the reader's own
    // times (a decoder may lose a picture at a join in the source too).
    const size_t kept = KeptPicturesByTime(input, cuts, seconds_per_frame).size();
    ASSERT_GT(kept, 0u);
    const std::vector<double> pictures = PictureTimes(output, seconds_per_frame);
    EXPECT_EQ(pictures.size(), kept);
    if (pictures.empty()) return;

    // Each picture in a slot of its own, slots rising, all on one frame
    // grid: video moves by whole frames, also where the cut times are none.
    long last_slot = -1;
    double worst_off_grid = 0.0;
    for (double t : pictures) {
        const double frames = (t - pictures.front()) / seconds_per_frame;
        const long slot = std::lround(frames);
        EXPECT_GT(slot, last_slot) << "picture at " << t << " s";
        last_slot = slot;
        worst_off_grid = std::max(worst_off_grid, std::fabs(frames - double(slot)));
    }
    EXPECT_LT(worst_off_grid, 0.02) << "frame periods off the grid";

    std::vector<double> dts = ProbeVideoTimes(output, "packet=dts_time");
    std::erase_if(dts, [](double t) { return std::isnan(t); });
    for (size_t i = 1; i < dts.size(); ++i) EXPECT_GT(dts[i], dts[i - 1]) << "video packet " << i;
}

void CutAndJudgeTimeline(const std::string& input, const std::string& output,
                         const std::vector<kerfcut::Interval>& cuts, double seconds_per_frame) {
    LONG refused = -1;
    ASSERT_EQ(CutFile(input, output, cuts, nullptr, &refused), S_OK);
    EXPECT_EQ(refused, 0) << "packets the muxer refused";
    JudgeTimeline(input, output, cuts, seconds_per_frame);
}

bool RunKnownFaults() {
    const char* run = std::getenv("KERF_RUN_KNOWN_FAULTS");
    return run && std::string(run) == "1";
}

}  // namespace kerf::test
