// Reading past long deleted stretches: instead of demuxing a stretch that
// the host deletes throughout, the run seeks to a little before the key
// frame that precedes the next kept stretch and reads on from there.
#pragma once

#include <cstdint>
#include <vector>

#include "av_handles.h"
#include "cut_decider.h"

namespace kerf {

class PacketScheduler;

// A deleted stretch [start, end) between two kept intervals of the host,
// in seconds on the decider's line.
struct DeletedStretch {
    double start = 0.0;
    double end = 0.0;
};

// The stretches between the host's kept intervals that are at least
// `min_length` seconds long, in time order. The stretch before the first
// kept interval (at least `min_length` from 0) starts at minus infinity;
// after the last one nothing is listed (the run ends there).
std::vector<DeletedStretch> DeletedStretchesBetween(std::vector<KeptInterval> kept,
                                                     double min_length);

// Everything read after a seek must end up as it would without one: the
// packets judged around the next kept stretch, the held audio, the groups
// of pictures a cut-in replays, the reader's timestamp repair. So a seek
// lands well before the kept stretch, and before any packet near it is
// handled the skipper checks that enough was read since the seek: at least
// kMinLeadSeconds of the line and the key frames that start the two groups
// of pictures before the kept stretch (one more where the seek lands at a
// byte position rather than on a key frame of an index). When that fails it
// seeks further back, up to the place it left. Nothing is skipped where the
// input cannot seek, where the host names no kept intervals, where the
// decider keeps any moment of what would be skipped, and, in containers
// whose clock may jump, where timestamps sampled across the skipped bytes
// do not all lie in the deleted stretch in order.
class DeletedStretchSkipper {
public:
    DeletedStretchSkipper() = default;  // skips nothing
    // `line_stream`: the stream whose times are the decider's line;
    // `video_stream`: the video stream whose groups of pictures must be
    // read again before a kept stretch (-1: none).
    DeletedStretchSkipper(AVFormatContext* input, CutDecider* decider, int line_stream,
                          int video_stream);

    // Called with every packet the scheduler hands out, at `t` seconds on
    // the decider's line, before it is handled. True when the packet is to
    // be left out: the input was moved past it (it lies in a deleted
    // stretch), or it was read again after a seek that landed before a
    // place already handled.
    bool LeavesOut(PacketScheduler& scheduler, const AVPacket* packet, double t);

    static constexpr double kMinStretchSeconds = 6.0;
    static constexpr double kLeadInSeconds = 2.0;
    static constexpr double kMinSkipSeconds = 2.0;
    static constexpr double kMinLeadSeconds = 2.0;
    static constexpr double kGuardSeconds = 1.5;
    static constexpr int kMaxAttempts = 4;

private:
    void NoteKeyFrame(double t);
    bool StartSkip(PacketScheduler& scheduler, const AVPacket* packet, double t);
    bool Verify(PacketScheduler& scheduler, const AVPacket* packet, double t);
    bool DeletedThroughout(double from, double to);
    bool SeekTo(PacketScheduler& scheduler, double target);
    bool SeekToByte(PacketScheduler& scheduler, int64_t position);
    bool TimesInOrderAcross(int64_t from, int64_t to, const DeletedStretch& stretch);
    double SampleTimeAt(int64_t position);
    int64_t StreamTimestamp(double seconds) const;
    double MarginSeconds() const;

    AVFormatContext* input = nullptr;
    CutDecider* decider = nullptr;
    int line_stream = -1;
    int video_stream = -1;
    // The decider is asked about every frame time, or every 20 ms without
    // a frame rate, of what would be skipped.
    double probe_step = 0.02;
    // Whether a seek lands on a key frame of an index (the container's
    // clock runs on without jumps) or at a byte position found from
    // timestamps.
    bool lands_on_index = false;
    std::vector<DeletedStretch> stretches;
    size_t next_stretch = 0;

    // The longest distance seen between two key frames read in a row, and
    // the last key frame's time (NaN before one).
    double longest_group = 0.0;
    double last_key_time = 0.0;
    bool key_seen = false;

    // The skip in progress: where it left (the line's time and the input
    // position of the packet there), the kept stretch it goes to, what was
    // read since the seek.
    bool skipping = false;
    DeletedStretch stretch;
    double left_at = 0.0;
    int64_t left_position = -1;
    double margin = 0.0;
    int attempts = 0;
    int key_frames_read = 0;
    double first_read = 0.0;
    bool read_any = false;
};

}  // namespace kerf
