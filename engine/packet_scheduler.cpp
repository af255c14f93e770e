// Reads the input's packets and hands them out in presentation order across
// streams, with a backlog of the video stream since its last key frame.
#include "packet_scheduler.h"

#include <algorithm>
#include <new>

#include "key_frames.h"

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

static bool ReordersPictures(const AVCodecParameters* codec) {
    return codec->video_delay > 0 &&
           (codec->codec_id == AV_CODEC_ID_MPEG1VIDEO || codec->codec_id == AV_CODEC_ID_MPEG2VIDEO ||
            codec->codec_id == AV_CODEC_ID_MPEG4);
}

PacketReader::PacketReader(AVFormatContext* ctx, ReadFrameFunction read)
    : input_ctx(ctx), read_frame(read) {
    last_pts.reserve(ctx->nb_streams);
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        last_pts.push_back(ctx->streams[i]->start_time);
        reordered.push_back(ReordersPictures(ctx->streams[i]->codecpar));
    }
    held.resize(ctx->nb_streams);
}

// Hands the stream's held packets on, the waiting reference picture timed
// at next_reference_dts. False when nothing was held.
bool PacketReader::ReleaseHeld(size_t stream, int64_t next_reference_dts) {
    std::deque<PacketPtr>& waiting = held[stream];
    if (waiting.empty()) return false;
    waiting.front()->pts = next_reference_dts;
    for (PacketPtr& packet : waiting) ready.push_back(std::move(packet));
    waiting.clear();
    return true;
}

PacketPtr PacketReader::NextDemuxedPacket() {
    for (;;) {
        if (!ready.empty()) {
            PacketPtr packet = std::move(ready.front());
            ready.pop_front();
            return packet;
        }
        if (input_ended) return nullptr;
        PacketPtr packet(av_packet_alloc());
        if (!packet) return nullptr;
        if (read_frame(input_ctx, packet.get()) < 0) {
            // The last waiting reference picture is shown after everything
            // decoded behind it.
            input_ended = true;
            for (size_t s = 0; s < held.size(); ++s) {
                if (held[s].empty()) continue;
                const AVPacket* last = held[s].back().get();
                ReleaseHeld(s, last->dts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE
                                                           : last->dts + std::max<int64_t>(last->duration, 1));
            }
            continue;
        }
        const int s = packet->stream_index;
        if (s < 0 || size_t(s) >= held.size() || !reordered[size_t(s)]) return packet;
        const AVCodecID codec = input_ctx->streams[s]->codecpar->codec_id;
        const PictureKind kind = CodedPictureKind(packet.get(), codec);
        if (kind == PictureKind::kReference && packet->dts != AV_NOPTS_VALUE)
            ReleaseHeld(size_t(s), packet->dts);
        if (packet->pts == AV_NOPTS_VALUE && packet->dts != AV_NOPTS_VALUE) {
            if (kind == PictureKind::kBidirectional) packet->pts = packet->dts;
            if (kind == PictureKind::kReference) {
                held[size_t(s)].push_back(std::move(packet));
                continue;
            }
        }
        if (!held[size_t(s)].empty()) {  // keeps the stream in decoding order
            held[size_t(s)].push_back(std::move(packet));
            continue;
        }
        if (!ready.empty()) {
            ready.push_back(std::move(packet));
            continue;
        }
        return packet;
    }
}

PacketPtr PacketReader::ReadPacket() {
    for (;;) {
        PacketPtr packet = NextDemuxedPacket();
        if (!packet) return nullptr;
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
