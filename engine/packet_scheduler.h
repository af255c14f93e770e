// Reads the input's packets and hands them out in presentation order across
// streams, keeping a backlog of the video stream since its last key frame.
#pragma once

#include <deque>
#include <vector>

#include "packet.h"

namespace kerf {

class PacketReader {
public:
    explicit PacketReader(AVFormatContext* input_ctx);
    // The next non-empty packet of a known stream, or null at the end of
    // the input, on a read error, or when memory runs out.
    PacketPtr ReadPacket();

private:
    std::vector<int64_t> last_pts;
    AVFormatContext* input_ctx;
};

class PacketScheduler {
public:
    explicit PacketScheduler(AVFormatContext* input_ctx);
    virtual ~PacketScheduler() = default;

    // True when some stream's queue is empty.
    virtual bool NeedsPackets() const;
    void FillQueues();
    // The next packet in time order, or null when the input is exhausted.
    PacketPtr NextPacket();

    void ClearBacklog();
    size_t BacklogSize() const { return backlog.size(); }
    PacketPtr TakeNewestFromBacklog();
    PacketPtr TakeOldestFromBacklog();
    int BacklogStream() const { return backlog_stream; }

private:
    PacketReader reader;
    AVFormatContext* input_ctx;
    int backlog_stream;
    std::vector<std::deque<PacketPtr>> queues;
    std::deque<PacketPtr> backlog;
    bool input_ended = false;
};

}  // namespace kerf
