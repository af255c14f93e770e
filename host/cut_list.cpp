/*
 * Turns typed times and ranges into intervals of seconds, and reduces intervals to a sorted,
 * disjoint list of kept stretches that can place a moment on the output's time line. Both
 * factories go through Merge, and the other methods rely on the order it gives. Alignment works on
 * the complement: it takes the deleted gaps, snaps their ends to frames and rebuilds the list from
 * them, adding the guard that Map applies.
 */
#include "cut_list.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>

namespace kerfcut {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

std::optional<double> ParseNumber(const std::string& text) {
    // Admitting only digits and dots shuts out the signs, exponents, spaces and "inf" that strtod
    // would take; the end check below then refuses "1.2.3" and a lone ".".
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos)
        return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (*end != '\0' || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::vector<Interval> Merge(std::vector<Interval> intervals) {
    std::sort(intervals.begin(), intervals.end(),
              [](const Interval& a, const Interval& b) { return a.start < b.start; });
    std::vector<Interval> merged;
    for (const Interval& i : intervals) {
        // Empty and reversed intervals are dropped here.
        if (!(i.end > i.start)) continue;
        // Touching intervals join too: [0, 5) and [5, 8) become [0, 8). The max keeps the longer
        // end when one interval lies inside another.
        if (!merged.empty() && i.start <= merged.back().end)
            merged.back().end = std::max(merged.back().end, i.end);
        else
            merged.push_back(i);
    }
    return merged;
}

}  // namespace

std::optional<double> ParseTime(const std::string& text) {
    std::vector<std::string> fields;
    std::stringstream stream(text);
    for (std::string field; std::getline(stream, field, ':');) fields.push_back(field);
    // getline yields no field after a final colon, so "5:" has to be caught by its last character.
    if (text.empty() || text.back() == ':' || fields.empty() || fields.size() > 3)
        return std::nullopt;
    double seconds = 0.0;
    for (size_t i = 0; i < fields.size(); ++i) {
        const bool last = i + 1 == fields.size();
        if (!last && fields[i].find('.') != std::string::npos) return std::nullopt;
        const auto value = ParseNumber(fields[i]);
        if (!value) return std::nullopt;
        // Only the leading field may reach 60: "90:00" is 5400 s, but "1:60" is refused.
        if (fields.size() > 1 && i > 0 && *value >= 60.0) return std::nullopt;
        // "1:02:03.5" runs 1, 62, 3723.5.
        seconds = seconds * 60.0 + *value;
    }
    return seconds;
}

std::optional<Interval> ParseRange(const std::string& text) {
    const size_t dash = text.find('-');
    if (dash == std::string::npos || dash == 0) return std::nullopt;
    const auto start = ParseTime(text.substr(0, dash));
    if (!start) return std::nullopt;
    // A second dash stays in the rest, where ParseTime refuses it.
    const std::string rest = text.substr(dash + 1);
    if (rest.empty()) return Interval{*start, kInfinity};
    const auto end = ParseTime(rest);
    if (!end || !(*end > *start)) return std::nullopt;
    return Interval{*start, *end};
}

std::string RangeProblem(const std::string& text) {
    const size_t dash = text.find('-');
    if (dash != std::string::npos && dash > 0) {
        const auto start = ParseTime(text.substr(0, dash));
        const auto end = ParseTime(text.substr(dash + 1));
        if (start && end && *end < *start) return "its end lies before its start";
        if (start && end && *end == *start) return "it is empty (its end is its start)";
    }
    return "expected A-B or A-";
}

double FrameGrid::FrameAtOrAfter(double t) const {
    // A time typed as a frame's time (1.48 at 25 fps) carries rounding
    // noise of either sign; it names that frame.
    constexpr double kNoise = 1e-6;  // of a frame
    // At 25 fps from 0, 1.48 gives frame 37 even if the quotient comes out a hair above 37, while
    // 1.49 (37.25) gives 38.
    return std::ceil((t - first) / period - kNoise);
}

CutList CutList::FromDeleted(std::vector<Interval> deleted) {
    CutList list;
    double kept_from = 0.0;
    // Walks the cuts in order and keeps what lies between them: deleting [10, 20) and [30,
    // infinity) leaves [0, 10) and [20, 30).
    for (const Interval& cut : Merge(std::move(deleted))) {
        if (cut.start > kept_from) list.kept_.push_back({kept_from, cut.start});
        kept_from = std::max(kept_from, cut.end);
    }
    if (kept_from < kInfinity) list.kept_.push_back({kept_from, kInfinity});
    return list;
}

CutList CutList::FromKept(std::vector<Interval> kept) {
    CutList list;
    list.kept_ = Merge(std::move(kept));
    return list;
}

CutList CutList::AlignedTo(const FrameGrid& grid) const {
    if (!grid.Valid()) return *this;
    std::vector<Interval> deleted;
    for (const Interval& d : Deleted()) {
        // A deletion from the start keeps taking in the moments before 0.
        const double start = d.start <= 0.0 ? d.start : grid.FrameTime(grid.FrameAtOrAfter(d.start));
        // Both ends round up to a frame. At 25 fps from 0, [1.01, 1.05) becomes [1.04, 1.08),
        // which is frame 26; [1.01, 1.03) holds no frame's time, so both ends meet at 1.04 and it
        // is dropped.
        const double end = std::isfinite(d.end) ? grid.FrameTime(grid.FrameAtOrAfter(d.end)) : d.end;
        if (end > start) deleted.push_back({start, end});
    }
    CutList aligned = FromDeleted(std::move(deleted));
    // Wide enough for the millisecond rounding of some containers, small
    // enough that audio right before a boundary stays on its side.
    aligned.guard_ = std::min(grid.period / 4, 0.002);
    return aligned;
}

std::vector<Interval> CutList::Deleted() const {
    std::vector<Interval> deleted;
    double previous_end = 0.0;
    for (const Interval& k : kept_) {
        if (k.start > previous_end) deleted.push_back({previous_end, k.start});
        previous_end = k.end;
    }
    // An empty kept list ends up here with everything from 0 on deleted.
    if (previous_end < kInfinity) deleted.push_back({previous_end, kInfinity});
    return deleted;
}

bool CutList::KeepsAFrameBefore(const FrameGrid& grid, double end) const {
    for (const Interval& k : kept_) {
        double first = std::max(k.start, 0.0);
        // A kept stretch shorter than a frame period may hold no frame, so its first frame must
        // also come before its end.
        if (grid.Valid()) first = std::max(first, grid.FrameTime(grid.FrameAtOrAfter(first)));
        if (first < end && first < k.end) return true;
    }
    return false;
}

Decision CutList::Map(double time, double& new_time) const {
    const double t = time + guard_;
    double deleted_before = 0.0;
    double previous_end = 0.0;
    for (size_t i = 0; i < kept_.size(); ++i) {
        const Interval& k = kept_[i];
        // Adds the gap before this interval. With [0, 10) and [20, 30) kept, 25 has 10 s deleted
        // before it and lands at 15.
        deleted_before += k.start - previous_end;
        const bool starts_at_zero = i == 0 && k.start <= 0.0;
        if ((t >= k.start || starts_at_zero) && t < k.end) {
            // Uses the time without the guard, so the guard affects the decision but never shifts
            // the output. new_time is left untouched for the other decisions.
            new_time = time - deleted_before;
            return Decision::kKeep;
        }
        // The intervals are sorted, so a moment before this one lies in a gap.
        if (t < k.start) return Decision::kDelete;
        previous_end = k.end;
    }
    // Pictures are stored in decoding order: B pictures shown before the end
    // of the last kept interval can follow a picture shown after it. The
    // streams are declared finished only well past the end.
    return t < previous_end + kFinishMargin ? Decision::kDelete : Decision::kFinished;
}

double CutList::KeptLength(double duration) const {
    double total = 0.0;
    // An interval starting past the duration counts as 0 instead of a negative length.
    for (const Interval& k : kept_) total += std::max(0.0, std::min(k.end, duration) - k.start);
    return total;
}

}  // namespace kerfcut
