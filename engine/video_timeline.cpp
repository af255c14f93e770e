#include "video_timeline.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "media_rules.h"

namespace kerf {

DecodeTimeline::Rule DecodeTimeline::RuleFor(const AVCodecParameters* codec) {
    switch (TimelineRuleOf(codec)) {
        case TimelineRule::kReorderedByOne:
        case TimelineRule::kReorderedIfDelayed:  // resolved by TimelineRuleOf
        case TimelineRule::kReorderedByDelay:
            return Rule::kReorderedByOne;
        case TimelineRule::kInOrder:
            return Rule::kInOrder;
        case TimelineRule::kOwnDts:
            break;
    }
    return Rule::kOwnDts;
}

int64_t DecodeTimeline::Next(int64_t pts, int64_t own_dts) {
    if (pts == AV_NOPTS_VALUE) return own_dts;
    int64_t dts = pts;
    switch (rule) {
        case Rule::kReorderedByOne:
            dts = NextReordered(pts, own_dts);
            // A picture shown before the last dts (reordered by more than
            // one, or timed back across a gap) cannot be decoded in time:
            // the muxer refuses it, so it leaves the line as it was.
            if (dts > pts) return dts;
            break;
        case Rule::kInOrder:
            break;
        case Rule::kOwnDts:
            dts = own_dts;
            if (dts != AV_NOPTS_VALUE && last_dts != AV_NOPTS_VALUE && dts <= last_dts &&
                last_dts < pts)
                dts = last_dts + 1;
            break;
    }
    if (dts != AV_NOPTS_VALUE) last_dts = dts;
    return dts;
}

int64_t DecodeTimeline::NextReordered(int64_t pts, int64_t own_dts) {
    try {
        shown_later.insert(pts);
    } catch (const std::bad_alloc&) {
    }
    // The first packet: its own dts (at most its pts), else as many frame
    // periods below its pts as the decoder holds pictures back.
    const int64_t own_or_below =
        own_dts != AV_NOPTS_VALUE && own_dts <= pts ? own_dts : pts - reorder_depth * frame_period;
    const Jump jump = FollowJumps(pts);
    if (jump == Jump::kRepeat) {
        shown_later.erase(pts);
        return std::max(last_dts, pts) + 1;
    }
    // The first packet, and the first after a gap (pictures lost: the
    // pictures still pending before it will not be shown in their turn):
    // the line starts again at the packet's own times.
    if (last_dts == AV_NOPTS_VALUE || jump == Jump::kGap) {
        const int64_t dts =
            last_dts == AV_NOPTS_VALUE ? own_or_below : std::max(own_or_below, last_dts + 1);
        shown_later.erase(shown_later.begin(), shown_later.upper_bound(dts));
        return dts;
    }
    return NextOnLine(pts, own_or_below);
}

// Jumps of the stream's times: a gap ahead; a return to times already
// written (recordings joined, the clock restarting), whose pictures cannot
// be placed until they pass the latest one written; and the return from
// one stray time ahead, which is neither.
DecodeTimeline::Jump DecodeTimeline::FollowJumps(int64_t pts) {
    if (last_dts == AV_NOPTS_VALUE || frame_period <= 1) {
        largest_pts = std::max(largest_pts, pts);
        return Jump::kNone;
    }
    const int64_t reach = kMaxReorderFrames * frame_period;
    const bool gap = pts > largest_pts + reach;
    if (pts < largest_pts - reach) {
        if (before_leap != AV_NOPTS_VALUE && pts >= before_leap - reach)
            largest_pts = before_leap;
        else
            repeating_until = largest_pts;
    }
    before_leap = gap ? largest_pts : AV_NOPTS_VALUE;
    if (repeating_until != AV_NOPTS_VALUE) {
        if (pts <= repeating_until) return Jump::kRepeat;
        repeating_until = AV_NOPTS_VALUE;
    }
    largest_pts = std::max(largest_pts, pts);
    return gap ? Jump::kGap : Jump::kNone;
}

// The dts of a picture on a running line: the pts of the picture shown
// one place earlier.
int64_t DecodeTimeline::NextOnLine(int64_t pts, int64_t own_or_below) {
    // A picture is shown a few frames after the pictures decoded behind it,
    // never more: a time pending far beyond this one is left over from
    // before a gap, and would otherwise be every later picture's dts.
    if (frame_period > 1)
        shown_later.erase(shown_later.upper_bound(pts + kMaxReorderFrames * frame_period),
                          shown_later.end());
    const auto next = shown_later.upper_bound(last_dts);
    if (next == shown_later.end()) {  // shown before the last dts: refused
        shown_later.erase(pts);
        return last_dts + 1;
    }
    int64_t dts = *next;
    // AVI stores no pts and shows its first key frame one slot before the
    // pictures that follow: past that empty slot the second dts moves on
    // by one frame only, so that the B pictures decoded next still find
    // room. A decoder that holds more pictures back starts that many slots
    // below the first pts, one frame a packet.
    if (lead_in < reorder_depth) {
        dts = std::min(dts, last_dts + frame_period);
        ++lead_in;
    }
    if (dts > pts) {
        shown_later.erase(pts);
        return dts;
    }
    shown_later.erase(shown_later.begin(), shown_later.upper_bound(dts));
    // Nothing left to show later: this picture's dts is its own pts, one
    // picture late. After a gap (pictures lost, or a time that went astray)
    // the line takes up the stream's own times again here, so that the B
    // pictures decoded next find room; otherwise every later reference
    // picture would be decoded as it is shown.
    if (shown_later.empty() && dts == pts) {
        const int64_t lower = std::max(last_dts + 1, own_or_below);
        if (lower < pts) {
            dts = lower;
            try {
                shown_later.insert(pts);
            } catch (const std::bad_alloc&) {
            }
        }
    }
    return dts;
}

int64_t FramePeriodTicks(const AVStream* stream, AVRational time_base) {
    const AVRational rate = StreamFrameRate(stream);
    if (rate.num == 0) return 1;
    const int64_t ticks = av_rescale_q(1, av_inv_q(rate), time_base);
    return ticks > 0 ? ticks : 1;
}

}  // namespace kerf
