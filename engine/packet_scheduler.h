// Reads the input's packets and hands them out in presentation order across
// streams, keeping a backlog of the video stream since its last key frame.
#pragma once

#include <deque>
#include <vector>

#include "packet.h"

namespace kerf {

// The demuxer call that fills one packet: av_read_frame, or a stand-in.
using ReadFrameFunction = int (*)(AVFormatContext*, AVPacket*);

class PacketReader {
public:
    explicit PacketReader(AVFormatContext* input_ctx, ReadFrameFunction read_frame = av_read_frame);
    // The next non-empty packet of a known stream, or null at the end of
    // the input, on a read error, or when memory runs out.
    PacketPtr ReadPacket();

private:
    // The next packet in decoding order with its presentation time restored
    // where the container left it out (see ReorderedStream).
    PacketPtr NextDemuxedPacket();
    bool ReleaseHeld(size_t stream, int64_t next_reference_dts);

    // Per stream known at construction: the pts expected for its next
    // packet, in its time base (AV_NOPTS_VALUE while none is known).
    std::vector<int64_t> last_pts;
    AVFormatContext* input_ctx;
    ReadFrameFunction read_frame;

    // MPEG video with B pictures whose container leaves presentation times
    // out (AVI stores none; program streams skip some): a reference picture
    // is shown when the next reference picture is decoded, so its pts is
    // that picture's dts, and a B picture is shown as it is decoded. A
    // reference picture without pts waits here, with the pictures decoded
    // after it, until the next reference picture tells its time.
    std::vector<uint8_t> reordered;
    std::vector<std::deque<PacketPtr>> held;
    std::deque<PacketPtr> ready;
    bool input_ended = false;
};

class PacketScheduler {
public:
    // Throws std::bad_alloc when the per-stream tables cannot be built.
    explicit PacketScheduler(AVFormatContext* input_ctx,
                             ReadFrameFunction read_frame = av_read_frame);
    virtual ~PacketScheduler() = default;

    // True when some stream's queue is empty.
    virtual bool NeedsPackets() const;
    void FillQueues();
    // The next packet in time order, or null when the input is exhausted.
    PacketPtr NextPacket();

    // The backlog: copies of the packets of the last video stream handed
    // out since (and including) its last key frame, oldest first. A packet
    // taken out belongs to the taker; null when the backlog is empty.
    void ClearBacklog();
    size_t BacklogSize() const { return backlog.size(); }
    PacketPtr TakeNewestFromBacklog();
    PacketPtr TakeOldestFromBacklog();
    // The stream the backlog copies, or -1 when there is no video stream.
    int BacklogStream() const { return backlog_stream; }

    // Copies of every packet of the backlog stream handed out since (and
    // including) its last key frame, and of the group of pictures before
    // that. Unlike the backlog, nothing takes from them: a cut-in decodes
    // them to rebuild a fresh decoder's references.
    const std::deque<PacketPtr>& CurrentGroup() const { return current_group; }
    const std::deque<PacketPtr>& PreviousGroup() const { return previous_group; }

private:
    static void AppendCopy(std::deque<PacketPtr>& list, const AVPacket* packet);

    PacketReader reader;
    AVFormatContext* input_ctx;
    int backlog_stream;
    std::vector<std::deque<PacketPtr>> queues;
    std::deque<PacketPtr> backlog;
    std::deque<PacketPtr> previous_group, current_group;
    bool input_ended = false;
};

}  // namespace kerf
