// kerfcut's progress bar: its line as figures give it, and the rule that
// it is drawn only on a terminal and never under --quiet.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>

#include "media_fixtures.h"
#include "progress_bar.h"

namespace kerf::test {
namespace {

using kerfcut::CutList;
using kerfcut::FormatProgress;
using kerfcut::ProgressFigures;

TEST(ProgressBar, LineSaysHowFarAndHowFast) {
    const struct {
        ProgressFigures figures;  // done, total, elapsed, fraction
        const char* line;
    } cases[] = {
        {{0, 200, 0, 0}, "[....................]   0%  00:00:00 of 00:03:20  speed=N/A  --:--:-- left"},
        {{50, 200, 20, 0.25}, "[#####...............]  25%  00:00:50 of 00:03:20  speed=2.5x  00:01:00 left"},
        {{3000, 4000, 10, 0.75}, "[###############.....]  75%  00:50:00 of 01:06:40  speed=300x  00:00:03 left"},
        {{200, 200, 400, 1}, "[####################] 100%  00:03:20 of 00:03:20  speed=0.5x  00:00:00 left"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatProgress(c.figures), c.line);
}

TEST(ProgressBar, KeptSecondsFollowTheRunThroughTheInput) {
    // 100 s with 20-40 and 90- deleted: 70 s kept; the run ends at 90 s.
    const CutList cuts = CutList::FromDeleted({{20, 40}, {90, INFINITY}});
    const struct {
        long percent;
        double done;
    } cases[] = {{0, 0}, {10, 9}, {30, 20}, {50, 25}, {100, 70}};
    for (const auto& c : cases) {
        const ProgressFigures f = kerfcut::FiguresAt(c.percent, 5, cuts, 100);
        EXPECT_NEAR(f.done, c.done, 1e-9) << c.percent;
        EXPECT_NEAR(f.total, 70, 1e-9);
    }
}

TEST(ProgressBar, DrawnOnlyOnATerminalAndNeverWhenQuiet) {
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    const int null = open("/dev/null", O_WRONLY);
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    EXPECT_FALSE(kerfcut::ShowsProgress(false, pipe_ends[1]));
    EXPECT_FALSE(kerfcut::ShowsProgress(false, null));
    EXPECT_TRUE(kerfcut::ShowsProgress(false, terminal));
    EXPECT_FALSE(kerfcut::ShowsProgress(true, terminal));
    for (int fd : {pipe_ends[0], pipe_ends[1], null, terminal}) close(fd);
}

#ifdef KERFCUT_PATH
// kerfcut on a pseudo-terminal (script(1) gives it one) draws the bar;
// --quiet keeps it off.
TEST(ProgressBar, KerfcutDrawsItOnATerminal) {
    const std::string in = Fixture("progress_sample.mpg", VideoSource(4) + " -c:v mpeg2video -g 12 -f vob");
    const std::string out = TempDir() + "/progress_out.mpg";
    for (const bool quiet : {false, true}) {
        const std::string command = std::string(KERFCUT_PATH) + (quiet ? " --quiet" : "") +
                                    " --cut 1-2 " + ShellQuote(in) + " " + ShellQuote(out);
        int status = 0;
        const std::string screen = RunCommand("script -qec " + ShellQuote(command) + " /dev/null", &status);
        EXPECT_EQ(status, 0) << screen;
        EXPECT_EQ(screen.find("100%  00:00:03 of 00:00:03  speed=") != std::string::npos, !quiet) << screen;
    }
}
#endif

}  // namespace
}  // namespace kerf::test
