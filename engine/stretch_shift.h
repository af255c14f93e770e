// How far each kept stretch of the input moves on the output's time line.
#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "cut_decider.h"

namespace kerf {

// The host's new time in whole microseconds; false when it is not a finite
// number or lies beyond what a 64-bit count holds.
bool MicrosecondsFromSeconds(double seconds, int64_t& microseconds);

// A stretch's shift: `count` units of `unit` seconds (negative: earlier).
struct StretchShift {
    int64_t count = 0;
    AVRational unit = {1, AV_TIME_BASE};

    double Seconds() const { return double(count) * av_q2d(unit); }
    int64_t Ticks(AVRational time_base) const { return av_rescale_q(count, unit, time_base); }
};

// Every stream of a kept stretch moves by one amount, so the streams keep
// their offsets through any number of cuts. With a video frame grid that
// amount is the video frames the host deleted before the stretch, each one
// frame period: the host is asked about every frame time (frame k at
// k / rate on MapTime's line, the video's first picture at 0, reckoned as
// the video's own timestamps are, in its time base). A host whose
// deletions are whole frames gets its own times back; one that cuts
// between frames gets the frames it deleted, so every picture stays on the
// grid, one per slot, and the audio moves with the pictures. Without a
// grid (no video, or no frame rate) a stretch moves as the host's times say.
class StretchShifts {
public:
    StretchShifts() = default;
    // frame_rate {0, 1}: no grid. Frames are counted up to last_frame_time
    // seconds; beyond it (only a broken timestamp lies there) the host's
    // times are taken as they are.
    StretchShifts(CutDecider* host, AVRational frame_rate, AVRational time_base,
                  double last_frame_time);

    // The shift of the stretch that holds the kept moment t (seconds on
    // MapTime's line), which the host put at new_time; false when that
    // shift is no usable number.
    bool Of(double t, double new_time, StretchShift& shift);

private:
    // Frames the host deleted among frames 0 .. end-1.
    int64_t DeletedAmongFirst(int64_t end);
    bool HostKeeps(int64_t frame);

    // A stretch of deleted frames [first, end), with the count of the ones
    // deleted before it.
    struct DeletedRun {
        int64_t first;
        int64_t end;
        int64_t deleted_before;
    };

    CutDecider* host = nullptr;
    AVRational frame_rate = {0, 1};
    AVRational time_base = {1, AV_TIME_BASE};
    int64_t frame_limit = 0;
    int64_t frames_asked = 0;
    std::vector<DeletedRun> deleted_runs;
};

}  // namespace kerf
