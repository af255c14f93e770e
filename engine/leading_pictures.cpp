#include "leading_pictures.h"

#include "frame_rate.h"

namespace kerf {

bool KeepsLeadingPictures(CutDecider* decider, const AVFormatContext* input_ctx, int video_index,
                          const std::deque<PacketPtr>& previous_group, double key_time,
                          double origin_offset) {
    if (previous_group.empty()) return false;
    const AVRational rate = StreamFrameRate(input_ctx->streams[video_index]);
    if (!decider || rate.num <= 0) return true;
    bool timed = false;
    double previous_latest = 0.0;
    for (const PacketPtr& packet : previous_group) {
        if (packet->pts == AV_NOPTS_VALUE) continue;
        const double t = PacketSeconds(packet.get(), input_ctx) + origin_offset;
        if (!timed || t > previous_latest) previous_latest = t;
        timed = true;
    }
    if (!timed) return true;
    const double period = av_q2d(av_inv_q(rate));
    // The frame times between, from the key frame's back; half a period
    // keeps the latest picture of the group before out of the count.
    for (double t = key_time - period; t > previous_latest + period / 2; t -= period) {
        double new_time = 0.0;
        if (decider->Decide(t, new_time) == TimeDecision::kKeep) return true;
    }
    return false;
}

}  // namespace kerf
