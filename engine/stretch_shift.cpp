#include "stretch_shift.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace kerf {

namespace {

// No more frames than this are counted, whatever the duration says: ten
// hours at 60 frames a second.
constexpr int64_t kMaxCountedFrames = int64_t(10) * 3600 * 60;

}  // namespace

bool MicrosecondsFromSeconds(double seconds, int64_t& microseconds) {
    const double scaled = seconds * 1000000.0;
    if (!std::isfinite(scaled) || std::fabs(scaled) >= 9.2e18) return false;
    microseconds = int64_t(scaled);  // truncation toward zero
    return true;
}

StretchShifts::StretchShifts(CutDecider* host, AVRational frame_rate, AVRational time_base,
                             double last_frame_time)
    : host(host), frame_rate(frame_rate), time_base(time_base) {
    if (!host || frame_rate.num <= 0 || frame_rate.den <= 0 || time_base.num <= 0 ||
        time_base.den <= 0) {
        this->frame_rate = {0, 1};
        return;
    }
    const double frames = std::ceil(last_frame_time * av_q2d(frame_rate));
    frame_limit = std::isfinite(frames) ? int64_t(std::clamp(frames, 0.0, double(kMaxCountedFrames)))
                                        : 0;
}

bool StretchShifts::Of(double t, double new_time, StretchShift& shift) {
    // The frames shown before t: frame k lies at k / rate.
    const double before = std::ceil(t * av_q2d(frame_rate) - 1e-9);
    if (frame_rate.num > 0 && std::isfinite(before) && before <= double(frame_limit)) {
        shift = {-DeletedAmongFirst(std::max<int64_t>(0, int64_t(before))), av_inv_q(frame_rate)};
        return true;
    }
    int64_t microseconds = 0;
    if (!MicrosecondsFromSeconds(new_time - t, microseconds)) return false;
    shift = {microseconds, {1, AV_TIME_BASE}};
    return true;
}

bool StretchShifts::HostKeeps(int64_t frame) {
    double new_time = 0.0;
    int64_t microseconds = 0;
    // As the frame's packet is timed (PacketSeconds): its ticks from the
    // stream's start, times the tick, so that a host's boundary on a frame
    // time classifies the frame as it classifies the frame's packet.
    const int64_t ticks = av_rescale_q(frame, av_inv_q(frame_rate), time_base);
    const double t = double(time_base.num) / double(time_base.den) * double(ticks);
    return host->Decide(t, new_time) == TimeDecision::kKeep &&
           MicrosecondsFromSeconds(new_time, microseconds);
}

int64_t StretchShifts::DeletedAmongFirst(int64_t end) {
    for (; frames_asked < end; ++frames_asked) {
        if (HostKeeps(frames_asked)) continue;
        if (!deleted_runs.empty() && deleted_runs.back().end == frames_asked) {
            ++deleted_runs.back().end;
            continue;
        }
        const int64_t before =
            deleted_runs.empty() ? 0 : deleted_runs.back().deleted_before + deleted_runs.back().end -
                                           deleted_runs.back().first;
        try {
            deleted_runs.push_back({frames_asked, frames_asked + 1, before});
        } catch (const std::bad_alloc&) {
            // Out of memory: this frame is counted as kept.
        }
    }
    // The last run that starts before `end`.
    const auto after = std::upper_bound(
        deleted_runs.begin(), deleted_runs.end(), end,
        [](int64_t frame, const DeletedRun& run) { return frame <= run.first; });
    if (after == deleted_runs.begin()) return 0;
    const DeletedRun& run = *(after - 1);
    return run.deleted_before + std::min(run.end, end) - run.first;
}

}  // namespace kerf
