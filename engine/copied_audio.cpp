#include "copied_audio.h"

#include <cstdlib>

namespace kerf {
namespace {

// Moves a packet onto the line at `next` when that is within half of its
// duration of its own time; false when it is not.
bool PullOntoLine(AVPacket* packet, int64_t next) {
    const int64_t pull = next - packet->pts;
    if (2 * std::llabs(pull) > packet->duration) return false;
    if (packet->dts != AV_NOPTS_VALUE) packet->dts += pull;
    packet->pts = next;
    return true;
}

}  // namespace

void CopiedAudioAligner::Hold(const AVPacket* packet) {
    if (packet->pts == AV_NOPTS_VALUE) return;
    PacketPtr copy(av_packet_alloc());
    if (!copy || av_packet_ref(copy.get(), packet) < 0) return;
    held_.push_back(std::move(copy));
    if (held_.size() > kHeldPackets) held_.pop_front();
}

// Pulls copied audio onto a continuous line where a cut leaves a small gap
// or overlap, but never further than half a packet from the packet's own
// new time, so the offset to the video stays within half a packet at every
// seam, however many cuts there are. Where the gap is wider than half a
// packet, the deleted packets just before this one fill it when they fit
// the line; a gap they cannot fill is left alone. The first packet of a
// stream sets the line at its own time: audio that starts before the first
// picture keeps its offset.
bool CopiedAudioAligner::Align(AVPacket* packet, PacketSink& sink) {
    if (packet->pts == AV_NOPTS_VALUE) return true;
    std::deque<PacketPtr> held;
    held.swap(held_);
    if (next_ == AV_NOPTS_VALUE) next_ = packet->pts;
    if (!PullOntoLine(packet, next_)) {
        if (next_ > packet->pts) return false;
        CloseGap(held, packet->pts, sink);
        if (!PullOntoLine(packet, next_)) next_ = packet->pts;
    }
    next_ = packet->pts + packet->duration;
    return true;
}

// The gap on the line before a kept packet at `pts`: the held packets are
// laid back to back before it, as few of them as reach the line within half
// a packet, and written there; the line moves past them. A stretch moves by
// whole video frames, so a seam between frames may leave a gap of up to a
// frame and a packet; in program and transport streams, which give several
// audio frames one timestamp, a gap left open would vanish on reading and
// move the audio after it early.
void CopiedAudioAligner::CloseGap(std::deque<PacketPtr>& held, int64_t pts, PacketSink& sink) {
    int64_t start = pts;
    size_t used = 0;
    for (auto p = held.rbegin(); p != held.rend(); ++p) {
        start -= (*p)->duration;
        ++used;
        if (2 * std::llabs(next_ - start) <= (*p)->duration) break;
        if (start < next_) return;
    }
    if (used == 0 || 2 * std::llabs(next_ - start) > held[held.size() - used]->duration) return;
    for (size_t i = held.size() - used; i < held.size(); ++i) {
        AVPacket* filler = held[i].get();
        if (filler->dts != AV_NOPTS_VALUE) filler->dts += next_ - filler->pts;
        filler->pts = next_;
        sink.Write(filler);
        next_ += filler->duration;
    }
}

}  // namespace kerf
