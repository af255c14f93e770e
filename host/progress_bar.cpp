/*
 * Turns the component's percentage into a one-line progress display. ProgressBar::Draw measures
 * the elapsed time, FiguresAt converts the percentage into kept seconds, and FormatProgress lays
 * out the text. Finish or Break has to come last, since Draw leaves the cursor on the bar's line.
 */
#include "progress_bar.h"

#include <algorithm>
#include <cmath>

#ifdef _WIN32
#include <io.h>
#define KERF_ISATTY _isatty
#else
#include <unistd.h>
#define KERF_ISATTY isatty
#endif

namespace kerfcut {

namespace {

std::string Clock(double seconds) {
    // FormatProgress passes -1 for an unknown time left, which ends up here as dashes.
    if (!std::isfinite(seconds) || seconds < 0.0) return "--:--:--";
    const long s = std::lround(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    return text;
}

}  // namespace

ProgressFigures FiguresAt(long percent, double elapsed, const CutList& cuts, double duration) {
    ProgressFigures figures;
    figures.elapsed = elapsed;
    figures.fraction = std::clamp(double(percent) / 100.0, 0.0, 1.0);
    if (!(duration > 0.0)) return figures;
    // The run ends at the end of the last kept interval, or of the input.
    double run_end = duration;
    // If 0-20 and 40-80 are kept of 100 s, the run ends at 80. At 50% it has read 40 s, which is
    // 20 kept seconds of 60.
    if (!cuts.Kept().empty()) run_end = std::min(run_end, cuts.Kept().back().end);
    figures.total = cuts.KeptLength(duration);
    figures.done = std::min(cuts.KeptLength(figures.fraction * run_end), figures.total);
    return figures;
}

std::string FormatProgress(const ProgressFigures& f) {
    constexpr int kWidth = 20;
    // 0.29 * 100.0 falls just short of 29 in floating point; the small addition keeps truncation
    // from showing 28.
    const int percent = int(f.fraction * 100.0 + 1e-9);
    const int filled = percent * kWidth / 100;
    std::string bar(size_t(filled), '#');
    bar.append(size_t(kWidth - filled), '.');
    std::string speed = "N/A";
    if (f.elapsed > 0.0 && f.done > 0.0) {
        char text[32];
        std::snprintf(text, sizeof text, "%.3gx", f.done / f.elapsed);
        speed = text;
    }
    // 10 s elapsed at a quarter done leaves 10 * 0.75 / 0.25 = 30 s.
    const double left = f.fraction > 0.0 ? f.elapsed * (1.0 - f.fraction) / f.fraction : -1.0;
    char line[160];
    std::snprintf(line, sizeof line, "[%s] %3d%%  %s of %s  speed=%s  %s left", bar.c_str(),
                  percent, Clock(f.done).c_str(), Clock(f.total).c_str(), speed.c_str(),
                  Clock(left).c_str());
    return line;
}

bool ShowsProgress(bool quiet, int fd) { return !quiet && KERF_ISATTY(fd); }

// The cut list is held by reference and must outlive the bar.
ProgressBar::ProgressBar(FILE* out, const CutList& cuts, double duration)
    : out_(out), cuts_(cuts), duration_(duration) {}

void ProgressBar::Draw(long percent) {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    // Trailing blanks wipe what a longer line before left behind.
    std::fprintf(out_, "\r%s   ", FormatProgress(FiguresAt(percent, elapsed, cuts_, duration_)).c_str());
    std::fflush(out_);
}

void ProgressBar::Finish() {
    Draw(100);
    Break();
}

void ProgressBar::Break() { std::fputc('\n', out_); }

}  // namespace kerfcut
