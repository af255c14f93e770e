// The cut list of the kerfcut host: which stretches of the input survive and
// where each surviving moment lands on the output's time line.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kerfcut {

struct Interval {
    double start;
    double end;  // +infinity for an open end
};

// Parses "12.5", "MM:SS[.frac]" or "HH:MM:SS[.frac]" into seconds.
std::optional<double> ParseTime(const std::string& text);
// Parses "A-B" or "A-" (open end).
std::optional<Interval> ParseRange(const std::string& text);
// Why ParseRange refused `text`, in words ("its end lies before its start").
std::string RangeProblem(const std::string& text);

// A stream's frame grid on MapTime's time line (the video's pictures, or
// audio frames of one size): frame k starts at first + k * period seconds.
// A period of 0 means no grid: nothing is aligned to it.
struct FrameGrid {
    double period = 0.0;
    double first = 0.0;

    bool Valid() const { return period > 0.0; }
    // The first frame shown at or after t (frame numbers may be negative).
    double FrameAtOrAfter(double t) const;
    double FrameTime(double frame) const { return first + frame * period; }
};

enum class Decision { kKeep, kDelete, kFinished };

constexpr double kFinishMargin = 1.0;  // seconds

class CutList {
public:
    // From intervals to delete, or intervals to keep (overlaps merged).
    static CutList FromDeleted(std::vector<Interval> deleted);
    static CutList FromKept(std::vector<Interval> kept);

    // The same list with every deleted stretch widened or narrowed to whole
    // frames of `grid`: a frame is deleted when its time lies in a deleted
    // interval [A, B), so each kept stretch moves by a whole number of frame
    // periods, and every stream moves with it. Moments are classified with
    // a small guard ahead of them, so that the rounding noise of a frame's
    // time never puts it on the wrong side of a boundary. Without a valid
    // grid the list is returned unchanged.
    CutList AlignedTo(const FrameGrid& grid) const;

    // Keep at new_time (t minus the deleted time before t), delete, or
    // finished once t lies kFinishMargin past the end of the last kept
    // interval.
    Decision Map(double t, double& new_time) const;
    // The kept intervals, first starting at 0 at the earliest.
    const std::vector<Interval>& Kept() const { return kept_; }
    // Total kept length up to `duration` (open ends stop there).
    double KeptLength(double duration) const;
    // The deleted intervals: the gaps between the kept ones from 0 on, the
    // last one open when the last kept interval ends.
    std::vector<Interval> Deleted() const;
    // True when a kept interval holds a frame of `grid` shown in [0, end),
    // or without a grid any moment of it.
    bool KeepsAFrameBefore(const FrameGrid& grid, double end) const;

private:
    // Kept intervals, sorted and disjoint. A kept interval that starts at
    // 0 also takes in moments before 0 (streams that start a little early).
    std::vector<Interval> kept_;
    // Moments are compared as t + guard_ (0 unless aligned to frames).
    double guard_ = 0.0;
};

}  // namespace kerfcut
