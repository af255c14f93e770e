// Reads the input's packets and hands them out in presentation order across
// streams, with a backlog of the video stream since its last key frame.
#include "packet_scheduler.h"

#include <new>

namespace kerf {

namespace {

// A packet's pts in microseconds for the comparison across streams. A
// packet without pts sorts first, as its signed value would.
int64_t HeadMicroseconds(const AVPacket* packet, const AVStream* stream) {
    if (packet->pts == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
    return av_rescale_q(packet->pts, stream->time_base, AV_TIME_BASE_Q);
}

// The last video stream of the input, or -1.
int LastVideoStream(const AVFormatContext* input_ctx) {
    int index = -1;
    for (unsigned i = 0; i < input_ctx->nb_streams; ++i)
        if (input_ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) index = int(i);
    return index;
}

}  // namespace

// ---- PacketReader ----

PacketReader::PacketReader(AVFormatContext* ctx, ReadFrameFunction read)
    : input_ctx(ctx), read_frame(read) {
    last_pts.reserve(ctx->nb_streams);
    for (unsigned i = 0; i < ctx->nb_streams; ++i) last_pts.push_back(ctx->streams[i]->start_time);
}

PacketPtr PacketReader::ReadPacket() {
    for (;;) {
        PacketPtr packet(av_packet_alloc());
        if (!packet) return nullptr;
        if (read_frame(input_ctx, packet.get()) < 0) return nullptr;
        const int s = packet->stream_index;
        // A stream the demuxer added while reading has no tables and no
        // output stream: its packets are dropped.
        if (s < 0 || size_t(s) >= last_pts.size()) continue;
        int64_t& expected = last_pts[size_t(s)];
        if (packet->pts == AV_NOPTS_VALUE)
            packet->pts = expected;
        else
            expected = packet->pts;
        // Until a stream has a known time its packets stay without pts;
        // adding durations to "unset" would make up a time.
        if (expected != AV_NOPTS_VALUE) expected += packet->duration;
        // An empty packet has advanced its stream's time; it is not handed on.
        if (packet->size != 0) return packet;
    }
}

// ---- PacketScheduler ----

PacketScheduler::PacketScheduler(AVFormatContext* ctx, ReadFrameFunction read)
    : reader(ctx, read),
      input_ctx(ctx),
      backlog_stream(LastVideoStream(ctx)),
      queues(ctx->nb_streams) {}

bool PacketScheduler::NeedsPackets() const {
    for (const auto& queue : queues)
        if (queue.empty()) return true;
    return false;
}

// Reads until every queue holds a packet or the input ends. Running out of
// memory ends reading for good, as the end of the input does.
void PacketScheduler::FillQueues() {
    while (!input_ended && NeedsPackets()) {
        PacketPtr packet = reader.ReadPacket();
        if (!packet || av_packet_make_refcounted(packet.get()) < 0) {
            input_ended = true;
            return;
        }
        try {
            queues[size_t(packet->stream_index)].push_back(std::move(packet));
        } catch (const std::bad_alloc&) {
            input_ended = true;  // the packet is still ours and is freed here
        }
    }
}

PacketPtr PacketScheduler::NextPacket() {
    FillQueues();
    int chosen = -1;
    int64_t chosen_time = 0;
    for (size_t i = 0; i < queues.size(); ++i) {
        if (queues[i].empty()) continue;
        const int64_t time = HeadMicroseconds(queues[i].front().get(), input_ctx->streams[i]);
        if (chosen == -1 || time < chosen_time) {
            chosen = int(i);
            chosen_time = time;
        }
    }
    if (chosen == -1) return nullptr;
    PacketPtr packet = std::move(queues[size_t(chosen)].front());
    queues[size_t(chosen)].pop_front();
    if (chosen == backlog_stream) {
        if (packet->flags & AV_PKT_FLAG_KEY) {
            ClearBacklog();
            previous_group = std::move(current_group);
            current_group.clear();
        }
        // Without memory for a copy the backlog misses this packet; a later
        // replay then decodes with a gap, which is all it can do.
        AppendCopy(backlog, packet.get());
        AppendCopy(current_group, packet.get());
    }
    return packet;
}

void PacketScheduler::AppendCopy(std::deque<PacketPtr>& list, const AVPacket* packet) {
    if (PacketPtr copy = CopyPacket(packet)) {
        try {
            list.push_back(std::move(copy));
        } catch (const std::bad_alloc&) {
        }
    }
}

std::deque<PacketPtr> PacketScheduler::TakePreviousGroup() {
    std::deque<PacketPtr> group = std::move(previous_group);
    previous_group.clear();
    return group;
}

void PacketScheduler::ClearBacklog() { backlog.clear(); }

PacketPtr PacketScheduler::TakeNewestFromBacklog() {
    if (backlog.empty()) return nullptr;
    PacketPtr packet = std::move(backlog.back());
    backlog.pop_back();
    return packet;
}

PacketPtr PacketScheduler::TakeOldestFromBacklog() {
    if (backlog.empty()) return nullptr;
    PacketPtr packet = std::move(backlog.front());
    backlog.pop_front();
    return packet;
}

}  // namespace kerf
