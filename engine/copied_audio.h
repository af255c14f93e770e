// The line of one copied audio stream across the seams of a cut: kept
// packets are pulled onto a continuous line where a seam leaves a small gap
// or overlap, and the last deleted packets may fill a wider gap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "packet.h"
#include "packet_sink.h"

namespace kerf {

class CopiedAudioAligner {
public:
    // Deleted packets held to close a seam's gap: more than a video frame
    // and a packet of audio at any common rate.
    static constexpr size_t kHeldPackets = 8;

    CopiedAudioAligner() = default;
    CopiedAudioAligner(CopiedAudioAligner&&) = default;
    CopiedAudioAligner& operator=(CopiedAudioAligner&&) = default;
    CopiedAudioAligner(const CopiedAudioAligner&) = delete;
    CopiedAudioAligner& operator=(const CopiedAudioAligner&) = delete;

    // A deleted packet: held (kHeldPackets at most) until the next kept one.
    void Hold(const AVPacket* packet);
    // A kept packet, its pts moved onto the line where that is within half
    // of its duration; the held packets that fill a wider gap are written
    // to `sink` first. False when the packet overlaps the written audio by
    // more than half of it: it is dropped.
    bool Align(AVPacket* packet, PacketSink& sink);

private:
    void CloseGap(std::deque<PacketPtr>& held, int64_t pts, PacketSink& sink);

    // Where the next packet continues the line; AV_NOPTS_VALUE until the
    // stream's first kept packet.
    int64_t next_ = AV_NOPTS_VALUE;
    // The last deleted packets, oldest first.
    std::deque<PacketPtr> held_;
};

}  // namespace kerf
