// Seeking over long deleted stretches (see stretch_skip.h).
#include "stretch_skip.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "frame_rate.h"
#include "packet_scheduler.h"

namespace kerf {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Timestamps sampled across skipped bytes: one per this many bytes, from
// kMinSamples to kMaxSamples besides both ends, each read from at most kPacketsPerSample packets.
constexpr int64_t kBytesPerSample = int64_t(1) << 20;
constexpr int64_t kMinSamples = 3;
constexpr int64_t kMaxSamples = 64;
constexpr int kPacketsPerSample = 256;
// How far sampled times may step back (B pictures, streams muxed apart).
constexpr double kSampleToleranceSeconds = 1.0;
// No more decider questions than this for one stretch.
constexpr double kMaxProbes = 2e6;

bool IsKeyFrame(const AVPacket* packet, int video_stream) {
    return packet->stream_index == video_stream && (packet->flags & AV_PKT_FLAG_KEY);
}

}  // namespace

std::vector<DeletedStretch> DeletedStretchesBetween(std::vector<KeptInterval> kept,
                                                     double min_length) {
    kept.erase(std::remove_if(kept.begin(), kept.end(),
                              [](const KeptInterval& k) {
                                  return !std::isfinite(k.start) || !std::isfinite(k.end) ||
                                         !(k.start < k.end);
                              }),
               kept.end());
    std::sort(kept.begin(), kept.end(),
              [](const KeptInterval& a, const KeptInterval& b) { return a.start < b.start; });
    std::vector<DeletedStretch> stretches;
    // Before the first kept interval everything is deleted, from the
    // line's start (the first picture) or whatever lies before it.
    double deleted_from = -kInfinity;
    for (const KeptInterval& k : kept) {
        if (k.start - std::max(deleted_from, 0.0) >= min_length)
            stretches.push_back({deleted_from, k.start});
        deleted_from = std::max(deleted_from, k.end);
    }
    return stretches;
}

DeletedStretchSkipper::DeletedStretchSkipper(AVFormatContext* input, CutDecider* decider,
                                             int line_stream, int video_stream)
    : input(input), decider(decider), line_stream(line_stream), video_stream(video_stream) {
    if (!decider || !input || !input->pb || !(input->pb->seekable & AVIO_SEEKABLE_NORMAL) ||
        line_stream < 0)
        return;
    try {
        stretches = DeletedStretchesBetween(decider->KeptIntervals(), kMinStretchSeconds);
    } catch (const std::bad_alloc&) {
        stretches.clear();
    }
    lands_on_index = !(input->iformat->flags & AVFMT_TS_DISCONT);
    if (video_stream >= 0) {
        const AVRational rate = StreamFrameRate(input->streams[video_stream]);
        if (rate.num > 0) probe_step = av_q2d(av_inv_q(rate));
    }
}

bool DeletedStretchSkipper::LeavesOut(PacketScheduler& scheduler, const AVPacket* packet, double t) {
    if (skipping) return Verify(scheduler, packet, t);
    if (IsKeyFrame(packet, video_stream)) NoteKeyFrame(t);
    if (packet->stream_index != line_stream || next_stretch >= stretches.size()) return false;
    return StartSkip(scheduler, packet, t);
}

void DeletedStretchSkipper::NoteKeyFrame(double t) {
    if (key_seen && t > last_key_time) longest_group = std::max(longest_group, t - last_key_time);
    key_seen = true;
    last_key_time = t;
}

// The seek lands this far before the kept stretch: the lead, the guard and
// the groups of pictures the check wants, as long as the longest seen.
double DeletedStretchSkipper::MarginSeconds() const {
    constexpr double kUnknownGroupSeconds = 2.0;
    const double group = longest_group > 0.0 ? longest_group : kUnknownGroupSeconds;
    return kMinLeadSeconds + kGuardSeconds + (lands_on_index ? 2.0 : 3.0) * group;
}

bool DeletedStretchSkipper::StartSkip(PacketScheduler& scheduler, const AVPacket* packet, double t) {
    while (next_stretch < stretches.size() && !(t < stretches[next_stretch].end)) ++next_stretch;
    if (next_stretch >= stretches.size()) return false;
    const DeletedStretch& next = stretches[next_stretch];
    const double target = next.end - MarginSeconds();
    if (t < next.start + kLeadInSeconds || target - t < kMinSkipSeconds ||
        scheduler.Reader().ReadError() != 0)
        return false;
    ++next_stretch;  // one skip a stretch
    // What was read ahead lies up to a second before t.
    if (!DeletedThroughout(t - 1.0, target)) return false;
    stretch = next;
    left_at = t;
    left_position = packet->pos;
    margin = MarginSeconds();
    attempts = 0;
    if (SeekTo(scheduler, target)) return true;
    return SeekToByte(scheduler, left_position);
}

bool DeletedStretchSkipper::DeletedThroughout(double from, double to) {
    if (!((to - from) / probe_step < kMaxProbes)) return false;
    for (double x = from; x <= to; x += probe_step) {
        double new_time = 0.0;
        if (decider->Decide(x, new_time) != TimeDecision::kDelete) return false;
    }
    return true;
}

bool DeletedStretchSkipper::Verify(PacketScheduler& scheduler, const AVPacket* packet, double t) {
    if (IsKeyFrame(packet, video_stream)) {
        ++key_frames_read;
        NoteKeyFrame(t);
    }
    if (!read_any && packet->stream_index == line_stream) {
        first_read = t;
        read_any = true;
    }
    if (t < left_at) return true;  // handled before the seek
    if (!(t >= stretch.end - kGuardSeconds)) return false;
    skipping = false;
    const int needed = video_stream < 0 ? 0 : lands_on_index ? 2 : 3;
    const bool enough =
        read_any && first_read <= stretch.end - kMinLeadSeconds && key_frames_read >= needed;
    if (enough || attempts >= kMaxAttempts) return false;
    // Further back: as far as the groups seen since ask, and at least half
    // as far again.
    margin = std::max(MarginSeconds(), margin * 1.5);
    const double target = stretch.end - margin;
    if (target > left_at && SeekTo(scheduler, target)) return true;
    attempts = kMaxAttempts;  // the place it left is the last resort
    return SeekToByte(scheduler, left_position);
}

// A seek to the last key frame at or before `target`; then the reading
// starts anew. False when the input could not be moved there, or its
// clock cannot be trusted across the bytes skipped (then no later stretch
// is skipped either).
bool DeletedStretchSkipper::SeekTo(PacketScheduler& scheduler, double target) {
    const int64_t read_up_to = avio_tell(input->pb);
    if (av_seek_frame(input, line_stream, StreamTimestamp(target), AVSEEK_FLAG_BACKWARD) < 0) {
        next_stretch = stretches.size();
        return false;
    }
    if (!lands_on_index) {
        const int64_t landed = avio_tell(input->pb);
        if (landed > read_up_to && !TimesInOrderAcross(read_up_to, landed, stretch)) {
            next_stretch = stretches.size();
            return false;
        }
        if (av_seek_frame(input, -1, landed, AVSEEK_FLAG_BYTE) < 0) return false;
    }
    scheduler.Restart();
    key_seen = false;
    skipping = true;
    ++attempts;
    key_frames_read = 0;
    read_any = false;
    return true;
}

// Back to the packet where the skip began, which is read again.
bool DeletedStretchSkipper::SeekToByte(PacketScheduler& scheduler, int64_t position) {
    skipping = false;
    if (position < 0 || av_seek_frame(input, -1, position, AVSEEK_FLAG_BYTE) < 0) return false;
    scheduler.Restart();
    key_seen = false;
    skipping = true;
    attempts = kMaxAttempts;
    key_frames_read = 0;
    read_any = false;
    return true;
}

// Timestamps of the line's stream sampled across [from, to], both ends
// included (the place reading had reached, the landing place): each one in
// the deleted stretch, and none far before one sampled ahead of it.
bool DeletedStretchSkipper::TimesInOrderAcross(int64_t from, int64_t to,
                                               const DeletedStretch& deleted) {
    const int64_t inner = std::clamp<int64_t>((to - from) / kBytesPerSample, kMinSamples, kMaxSamples);
    double previous = -kInfinity;
    for (int64_t i = 0; i <= inner + 1; ++i) {
        const double time = SampleTimeAt(from + (to - from) / (inner + 1) * i);
        if (!std::isfinite(time) || time < deleted.start - kSampleToleranceSeconds ||
            time > deleted.end + kSampleToleranceSeconds ||
            time < previous - kSampleToleranceSeconds)
            return false;
        previous = std::max(previous, time);
    }
    return true;
}

// The time of the first packet of the line's stream with a timestamp read
// from `position` on; NaN when none is found nearby.
double DeletedStretchSkipper::SampleTimeAt(int64_t position) {
    if (av_seek_frame(input, -1, position, AVSEEK_FLAG_BYTE) < 0) return std::nan("");
    PacketPtr packet(av_packet_alloc());
    if (!packet) return std::nan("");
    const AVStream* stream = input->streams[line_stream];
    const int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    for (int i = 0; i < kPacketsPerSample; ++i) {
        av_packet_unref(packet.get());
        const int code = av_read_frame(input, packet.get());
        if (code == AVERROR(EAGAIN) || code == AVERROR_INVALIDDATA) continue;
        if (code < 0) break;
        if (packet->stream_index != line_stream) continue;
        const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (ts != AV_NOPTS_VALUE) return double(ts - start) * av_q2d(stream->time_base);
    }
    return std::nan("");
}

int64_t DeletedStretchSkipper::StreamTimestamp(double seconds) const {
    const AVStream* stream = input->streams[line_stream];
    const int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    return start + std::llround(seconds / av_q2d(stream->time_base));
}

}  // namespace kerf
