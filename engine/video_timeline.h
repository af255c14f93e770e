// Decoding times of a video stream that is partly copied and partly
// re-encoded, and its frame rate.
#pragma once

#include <cstdint>
#include <set>

#include "frame_rate.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace kerf {

// Gives each packet of one output video stream, in writing order, a dts
// that rises strictly and lies at or below its pts, from the packets' pts
// alone: copied packets and re-encoded ones follow one rule, so the seams
// between them need no nudges.
//
// MPEG-1/2/4 pictures are reordered by at most one picture (a reference
// picture is decoded before the B pictures shown ahead of it). Such a
// stream's dts is the pts of the picture shown one place earlier in the
// output: the smallest pts written but not yet used as a dts. The first
// packet keeps its own dts where that lies at or below its pts, else one
// frame period below its pts. With every picture on its own grid slot,
// every dts then lies on the grid too, which a container counting one tick
// per frame (AVI) needs. (A reader guesses a picture's missing pts, as
// program streams leave some out, from the next packet's dts: dts must
// follow the shown pictures exactly, a lower dts would time it wrong.)
// After a gap (a dropout, pictures lost to damage: a pts more than
// kMaxReorderFrames beyond every pts before it) the line starts again at
// the next picture's own dts, and again at any picture that would
// otherwise be decoded as it is shown; a time pending that far beyond the
// picture in hand is dropped; a picture the muxer must refuse (shown before
// the last dts, or at a time already written when the stream has gone back
// in time) leaves the line as it was.
//
// A stream that is never reordered has dts = pts. Other codecs keep the
// packet's own dts, raised above the last one where it would not rise.
class DecodeTimeline {
public:
    enum class Rule { kReorderedByOne, kInOrder, kOwnDts };

    DecodeTimeline() = default;
    // reorder_depth: how many pictures the decoder holds back (kReorderedByOne
    // generalised: a picture's dts is the pts of the picture shown that many
    // places earlier).
    DecodeTimeline(Rule rule, int64_t frame_period, int reorder_depth = 1)
        : rule(rule), frame_period(frame_period), reorder_depth(reorder_depth < 1 ? 1 : reorder_depth) {}

    // The rule for a stream of these parameters; frame_period in the output
    // time base (at least 1).
    static Rule RuleFor(const AVCodecParameters* codec);

    // The dts of the next packet written, of pts `pts`; own_dts is the
    // packet's dts before the rule (kOwnDts only; AV_NOPTS_VALUE if none).
    // A packet without pts keeps own_dts.
    int64_t Next(int64_t pts, int64_t own_dts);

    // True when the packets' own dts matter (kOwnDts). An encoder's dts
    // follows its own output alone: re-encoded packets pass theirs only
    // then, so that the first packet of a run that starts re-encoded still
    // leaves room for the B pictures copied later.
    bool UsesOwnDts() const { return rule == Rule::kOwnDts; }

private:
    // kReorderedByOne. A dts above pts means the muxer refuses the packet.
    int64_t NextReordered(int64_t pts, int64_t own_dts);
    enum class Jump { kNone, kGap, kRepeat };
    Jump FollowJumps(int64_t pts);
    int64_t NextOnLine(int64_t pts, int64_t own_or_below);
    // The furthest a picture is shown after one decoded behind it.
    static constexpr int64_t kMaxReorderFrames = 16;

    Rule rule = Rule::kOwnDts;
    int64_t frame_period = 1;
    int64_t reorder_depth = 1;
    int64_t last_dts = AV_NOPTS_VALUE;
    // Pts written and not yet used as a dts (kReorderedByOne).
    std::set<int64_t> shown_later;
    // Packets placed on the line after its first, up to reorder_depth.
    int64_t lead_in = 0;
    // The latest pts written, and while the stream repeats times already
    // written, the latest of them (kReorderedByOne).
    int64_t largest_pts = AV_NOPTS_VALUE;
    int64_t repeating_until = AV_NOPTS_VALUE;
    // The latest pts before the picture just written leapt ahead of it.
    int64_t before_leap = AV_NOPTS_VALUE;
};

// One frame period of a stream in `time_base` ticks, at least 1; 1 when the
// stream names no frame rate.
int64_t FramePeriodTicks(const AVStream* stream, AVRational time_base);

}  // namespace kerf
