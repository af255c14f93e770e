// kerfcut's progress bar: how much of the kept length is written, how fast
// (as a multiple of real time) and how long is left, on one line of a
// terminal that is redrawn in place.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "cut_list.h"

namespace kerfcut {

struct ProgressFigures {
    double done = 0.0;      // seconds of the kept length written
    double total = 0.0;     // the kept length, seconds
    double elapsed = 0.0;   // wall-clock seconds since the cut started
    double fraction = 0.0;  // of the run, 0 to 1, as the component reports it
};

// The figures at the component's Progress percentage: it counts how far
// the run has read into the input, up to the end of the last kept
// interval, so the kept seconds done are the kept length up to there.
ProgressFigures FiguresAt(long percent, double elapsed, const CutList& cuts, double duration);

// One line of the bar, without the carriage return:
// "[#####...]  25%  00:00:30 of 00:02:00  speed=3.1x  00:00:29 left".
// The speed is kept seconds per wall-clock second; the time left follows
// from the fraction of the run done, since deleted stretches cost little.
std::string FormatProgress(const ProgressFigures& figures);

// The bar is drawn only on a terminal, and never under --quiet.
bool ShowsProgress(bool quiet, int fd);

class ProgressBar {
public:
    ProgressBar(FILE* out, const CutList& cuts, double duration);
    void Draw(long percent);
    // Draws the finished bar and ends its line.
    void Finish();
    // Ends the line, leaving the bar as it is.
    void Break();

private:
    FILE* out_;
    const CutList& cuts_;
    double duration_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

}  // namespace kerfcut
