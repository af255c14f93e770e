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
// Reads an EDL file (lines "start end type"; types 0 and 3 delete; '#'
// starts a comment). Returns the deleted intervals, or an error message.
bool ReadEdl(const std::string& path, std::vector<Interval>& deleted, std::string& error);

enum class Decision { kKeep, kDelete, kFinished };

constexpr double kFinishMargin = 1.0;  // seconds

class CutList {
public:
    // From intervals to delete, or intervals to keep (overlaps merged).
    static CutList FromDeleted(std::vector<Interval> deleted);
    static CutList FromKept(std::vector<Interval> kept);

    // Keep at new_time (t minus the deleted time before t), delete, or
    // finished once t lies kFinishMargin past the end of the last kept
    // interval.
    Decision Map(double t, double& new_time) const;
    // The kept intervals, first starting at 0 at the earliest.
    const std::vector<Interval>& Kept() const { return kept_; }
    // Total kept length up to `duration` (open ends stop there).
    double KeptLength(double duration) const;

private:
    // Kept intervals, sorted and disjoint. A kept interval that starts at
    // 0 also takes in moments before 0 (streams that start a little early).
    std::vector<Interval> kept_;
};

}  // namespace kerfcut
